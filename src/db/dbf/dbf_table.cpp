// DBF tables with their memo and CDX files. Every write belongs to a
// statement under a rollback journal (journal.h, whose numbered rules the
// comments here cite): appends go past the table's end as they come (rule 3);
// rows changed in place, the count and the index pages wait in memory until
// the statement ends, when their old bytes go to the journal with one sync
// (rule 2) and then they are written; every file is synced and the journal
// deleted (rule 4). A failed statement, or one whose process died, is rolled
// back from its journal, so readers never see part of one.
#include "db/dbf/dbf_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "db/dbf/locks.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace nordel::db::dbf {
namespace {

// Reads a little-endian 16-bit value, low byte first: the bytes 0x41 0x01 give 0x0141, that is
// 321. Header and record lengths are read this way.
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Reads a big-endian 32-bit value. FPT memo headers and FPT block prefixes keep their numbers this
// way.
uint32_t be32(const unsigned char* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }
// Writes v little-endian, lowest byte first: 0x00000102 becomes 02 01 00 00.
void put32(char* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = char(v >> (8 * i)); }
// Writes v big-endian, highest byte first, for FPT memo headers and block prefixes.
void putBe32(char* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = char(v >> (24 - 8 * i)); }

// Byte 0 values that open accepts as a table. Every other value fails as "not a DBF". 0x04 and
// 0x8C are rejected earlier with their own dBase 7 message.
bool knownVersion(uint8_t v) {
    switch (v) {
        case 0x02: case 0x03: case 0x05: case 0x7B: case 0x30: case 0x31: case 0x32: case 0x43: case 0x63:
        case 0x83: case 0x8B: case 0x8E: case 0xB3: case 0xCB: case 0xE5: case 0xF5: case 0xFB:
            return true;
    }
    return false;
}

// Code page marks of DOS code pages (437, 850, 852, 865, 866, 861, 895, 620, 737, 857, 863).
bool dosMark(uint8_t m) {
    // open uses this only when no code page is passed in: a mark listed here reads as CP850, and
    // every other mark, 0 included, reads as CP1252.
    switch (m) {
        case 0x01: case 0x02: case 0x64: case 0x65: case 0x66: case 0x67: case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C:
            return true;
    }
    return false;
}

// Last component of a path. Messages and the journal's file list use it.
std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// A file in the table's folder with another stem and extension. It goes through
// platform::findExisting, as the table's own path does in open.
std::string siblingPath(const std::string& path, const std::string& nameNoExt, const std::string& ext) {
    auto dir = std::filesystem::path(path).parent_path().string();
    return platform::findExisting(platform::joinPath({dir, nameNoExt + ext}));
}

// Writes the last-update date as three header bytes: tm_year (years since 1900), month 1-12 and
// day. localtime_r fills a caller-owned tm instead of a shared static one.
void todayBytes(char* p) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    p[0] = char(tm.tm_year);
    p[1] = char(tm.tm_mon + 1);
    p[2] = char(tm.tm_mday);
}

// Digits an exact number holds (int64).
constexpr int kMaxDecimals = 18;

// True for empty text and for text of only spaces and NULs. Blank numeric and date fields read as
// NULL through it, and blank text written to N, F, D or T fields clears them.
bool allBlank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\0') return false;
    return true;
}

}  // namespace

// Closes only the table and memo descriptors. The CDX files are owned by indexes_ and close with
// them.
DbfTable::~DbfTable() {
    if (fd_ >= 0) ::close(fd_);
    if (memoFd_ >= 0) ::close(memoFd_);
}

// Always throws, with the table's file name in front. Callers rely on it never returning, so no
// return follows a fail.
void DbfTable::fail(const std::string& what) const { throw EDatabaseError("Tabela " + fileName_ + ": " + what); }

std::string DbfTable::describe() const { return "tabela " + fileName_; }

// Resolves the path and opens read-write, falling back to read-only. It rolls back a leftover
// journal, then checks the header and each field descriptor, assigns the _NullFlags bits and picks
// the memo kind and code page. Unless withoutIndexes is set, it then opens the structural CDX and
// any extra indexes.
std::unique_ptr<DbfTable> DbfTable::open(const std::string& rawPath, const TableOptions& opts) {
    std::unique_ptr<DbfTable> t(new DbfTable);
    t->path_ = platform::findExisting(rawPath);
    t->fileName_ = baseName(t->path_);
    // Read-write is tried first so that later writes can use the same descriptor.
    t->fd_ = ::open(t->path_.c_str(), O_RDWR | O_CLOEXEC);
    if (t->fd_ < 0) {
        // errno is kept before the read-only attempt overwrites it, so checkWritable can name the
        // real cause.
        t->readOnlyCause_ = errno;  // said when a write is attempted, instead of a lock failure
        t->fd_ = ::open(t->path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (t->fd_ < 0) t->fail(errno == ENOENT ? "arquivo não encontrado" : std::string("não foi possível abrir (") + std::strerror(errno) + ")");
    // Any leftover journal is rolled back before the header is read, so the sizes checked below
    // are those of the rolled-back files.
    if (::access(Journal::pathFor(t->path_).c_str(), F_OK) == 0) t->recoverJournal();
    struct stat st {};
    if (::fstat(t->fd_, &st) != 0) t->fail(std::string("não foi possível ler o tamanho (") + std::strerror(errno) + ")");
    unsigned char h[32];
    // At least 33 bytes: the 32-byte header plus one byte of descriptor area, needed for a
    // terminator.
    if (st.st_size < 33 || ::pread(t->fd_, h, 32, 0) != 32) t->fail("arquivo truncado (cabeçalho incompleto)");
    t->version_ = h[0];
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", h[0]);
    // dBase 7 bytes get their own message before the general version check.
    if (h[0] == 0x04 || h[0] == 0x8C) t->fail(std::string("dBase 7 não suportado (versão ") + hex + ", byte 0 do cabeçalho)");
    if (!knownVersion(h[0])) t->fail(std::string("não é uma tabela DBF válida (versão ") + hex + ", byte 0 do cabeçalho)");
    // Bytes 8-9 hold the header length, 10-11 the record length, 28 the table flags and 29 the
    // code page mark. Bytes 4-7 hold the record count.
    t->headerLen_ = le16(h + 8);
    t->recordLen_ = le16(h + 10);
    t->tableFlags_ = h[28];
    t->codeMark_ = h[29];
    uint32_t count = le32(h + 4);
    // The header must hold more than the fixed 32 bytes and must end inside the file.
    if (t->headerLen_ < 33 || t->headerLen_ > st.st_size)
        t->fail("cabeçalho corrompido (tamanho do cabeçalho " + std::to_string(t->headerLen_) + ", bytes 8-9, fora do arquivo de " +
                std::to_string(st.st_size) + " bytes)");
    // A record needs its deletion byte plus at least one byte of field data.
    if (t->recordLen_ < 2) t->fail("cabeçalho corrompido (tamanho do registro " + std::to_string(t->recordLen_) + ", bytes 10-11)");
    // The descriptor area starts after the fixed 32 bytes and runs to the header length, one
    // descriptor per 32 bytes.
    std::string fh(t->headerLen_ - 32, '\0');
    if (::pread(t->fd_, fh.data(), fh.size(), 32) != static_cast<ssize_t>(fh.size())) t->fail("arquivo truncado (cabeçalho incompleto)");
    // Descriptors up to the 0x0D terminator; some writers leave it out when
    // the header length alone closes the list (or a NUL backlink follows).
    std::vector<uint32_t> plain;  // plain width of each field (wide C fields: the length byte alone)
    // Both sums start at 1 for the deletion byte. off uses wide C lengths and plainOff the length
    // byte alone; whichever one matches the record length decides how C fields are read.
    uint32_t off = 1, plainOff = 1;
    bool ended = false;
    // A piece shorter than 32 bytes at the end is handled inside the loop, not read as a
    // descriptor.
    for (size_t p = 0; p < fh.size(); p += 32) {
        if (fh[p] == 0x0D) {
            ended = true;
            break;
        }
        // Without a 0x0D, the list also ends at a piece shorter than a descriptor, or at a
        // descriptor starting with NUL once the fields fill the record. This is accepted only when
        // one of the two sums equals the record length.
        if (p + 32 > fh.size() || (fh[p] == 0 && off == t->recordLen_ && !t->fields_.empty())) {
            ended = off == t->recordLen_ || plainOff == t->recordLen_;
            if (!ended)
                t->fail("cabeçalho corrompido (lista de campos sem o terminador 0x0D no byte " + std::to_string(32 + p) + ")");
            break;
        }
        const auto* d = reinterpret_cast<const unsigned char*>(fh.data() + p);
        Field f;
        // Names take up to 11 bytes and stop at the first NUL; they are upper-cased so findField
        // and duplicateField compare them without regard to case.
        f.name.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), 11));
        f.name = platform::upperAscii(f.name);
        // Lower-case type letters read like upper-case ones.
        f.type = char(std::toupper(d[11]));
        f.length = d[16];
        f.decimals = d[17];
        f.flags = d[18];
        plain.push_back(d[16]);
        // A C field with length byte 44 and decimals byte 1 gets length 44 + 256 = 300. Its
        // decimals are then zeroed, since C fields have none.
        if (f.type == 'C' && f.decimals) {  // wide character field: length + 256 * decimals byte
            f.length = d[16] + 256u * d[17];
            f.decimals = 0;
        }
        f.offset = off;
        off += f.length;
        plainOff += d[16];
        // A 1-based field number and the descriptor's byte position in the file, for the messages
        // below.
        std::string where = "campo n.º " + std::to_string(t->fields_.size() + 1) + ", byte " + std::to_string(32 + p);
        if (f.name.empty()) t->fail("descrição de campo corrompida (" + where + ": nome vazio)");
        if (f.length == 0) t->fail("descrição de campo corrompida (campo " + f.name + ", " + where + ": tamanho zero)");
        t->fields_.push_back(std::move(f));
    }
    if (t->fields_.empty()) t->fail("cabeçalho corrompido (nenhum campo descrito)");
    // No terminator was found, but the header length closed the list exactly where the field
    // offsets fill the record.
    if (!ended && (off == t->recordLen_ || plainOff == t->recordLen_)) ended = true;  // the header length closes the list
    if (!ended) t->fail("cabeçalho corrompido (lista de campos sem o terminador 0x0D)");
    // Example: a C field with bytes 10 and 2 reads as wide length 522. If the record length equals
    // the plain sum, the field goes back to 10 bytes.
    if (off != t->recordLen_ && plainOff == t->recordLen_) {
        // A program that keeps something else in the decimal byte of its character
        // fields: the plain widths are the ones that match the record.
        off = 1;
        // Every offset is recomputed, because shortening one C field moves each field after it.
        for (size_t i = 0; i < t->fields_.size(); ++i) {
            Field& f = t->fields_[i];
            if (f.type == 'C') f.length = plain[i];
            f.offset = off;
            off += f.length;
        }
    }
    // After both readings, the fields must fill the record exactly, or reads would fall outside
    // field bounds.
    if (off != t->recordLen_)
        t->fail("cabeçalho corrompido (os campos somam " + std::to_string(off) + " bytes e o tamanho do registro, bytes 10-11, é " +
                std::to_string(t->recordLen_) + ")");
    // Types read at a fixed size must have it: a shorter field would be read past its record.
    const bool vfp = h[0] == 0x30 || h[0] == 0x31 || h[0] == 0x32;
    // A need of 0 means the type has no fixed size, and only the decimals check below applies to
    // it.
    for (auto& f : t->fields_) {
        uint32_t need = 0;
        switch (f.type) {
            case 'I': need = 4; break;
            case 'D': case 'T': case 'Y': need = 8; break;
            case 'L': need = 1; break;
            case 'B': need = vfp ? 8 : 0; break;  // a double in Visual FoxPro, a memo in dBase
        }
        if (need && f.length != need)
            t->fail("campo " + f.name + " de tipo " + std::string(1, f.type) + " com tamanho " + std::to_string(f.length) + " (o tipo ocupa " +
                    std::to_string(need) + (need == 1 ? " byte)" : " bytes)"));
        // Numbers are read exactly with up to 18 digits.
        if ((f.type == 'N' || f.type == 'F') && f.decimals > kMaxDecimals)
            t->fail("campo " + f.name + " " + std::string(1, f.type) + "(" + std::to_string(f.length) + "," + std::to_string(f.decimals) +
                    ") com mais casas decimais do que um número guarda (no máximo " + std::to_string(kMaxDecimals) + ")");
    }
    // _NullFlags bits, in field order: a V/Q field's length bit, then its null bit.
    int bits = 0;
    // Bits are handed out in field order. Example: a nullable V field then a nullable N field give
    // V length bit 0, V null bit 1 and N null bit 2. The '0' field itself gets no bit.
    for (size_t i = 0; i < t->fields_.size(); ++i) {
        Field& f = t->fields_[i];
        if (f.type == '0') {
            // Only the first '0' field is kept as the bit store.
            if (t->nullFlags_ < 0) t->nullFlags_ = int(i);
            continue;
        }
        if (f.type == 'V' || f.type == 'Q') f.lengthBit = bits++;
        if (f.flags & 0x02) f.nullBit = bits++;
    }
    // The store needs length * 8 bits: 9 bits need at least a 2-byte _NullFlags field.
    if (bits && (t->nullFlags_ < 0 || t->fields_[t->nullFlags_].length * 8 < uint32_t(bits)))
        t->fail("campo _NullFlags ausente ou curto demais para as " + std::to_string(bits) + " marcas de nulo e de tamanho dos campos");
    // 64-bit arithmetic, so a large count times the record length cannot wrap before the
    // comparison.
    uint64_t need = uint64_t(t->headerLen_) + uint64_t(count) * t->recordLen_;
    if (uint64_t(st.st_size) < need)
        t->fail("arquivo truncado: o cabeçalho indica " + std::to_string(count) + " registros e o arquivo tem " +
                std::to_string((st.st_size - t->headerLen_) / t->recordLen_));
    // dBase III/IV keep their memos in a .DBT file; FoxPro in a .FPT.
    if (h[0] == 0x83 || h[0] == 0x8B || h[0] == 0xCB || h[0] == 0x7B)
        t->memoKind_ = (h[0] & 0x0F) == 0x03 ? MemoKind::Dbt3 : MemoKind::Dbt4;
    // An explicit code page always wins. Otherwise a DOS mark selects CP850 and anything else,
    // including no mark (0), selects CP1252.
    t->cp_ = opts.codePage ? *opts.codePage : (dosMark(h[29]) ? platform::CodePage::CP850 : platform::CodePage::CP1252);

    // reindex opens this way, because a damaged index must not stop the table from opening.
    if (opts.withoutIndexes) return t;
    // The name without its last extension. A name with no dot gives npos, and substr keeps the
    // whole name.
    std::string stem = t->fileName_.substr(0, t->fileName_.rfind('.'));
    std::string structural = siblingPath(t->path_, stem, ".CDX");
    if (std::filesystem::exists(structural)) t->openIndex(structural);
    for (auto& x : opts.extraIndexes) {
        std::string p = siblingPath(t->path_, x, ".CDX");
        // An extra index that resolves to the structural file is skipped so it is not opened
        // twice. A missing extra index is passed over without error.
        if (p != structural && std::filesystem::exists(p)) t->openIndex(p);
    }
    return t;
}

// A journal beside the table (journal.h, rule 6): when no writer holds the
// journal lock it was left by a process that ended mid-statement, and the
// table goes back as it was before that statement, under its exclusive lock.
void DbfTable::recoverJournal() {
    // A non-blocking try at the journal lock byte: if it succeeds, no writer is inside a
    // statement.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = off_t(journalLockOffset());
    probe.l_len = 1;
    // While some writer holds that byte, the journal belongs to its running statement and must not
    // be touched.
    if (::fcntl(fd_, F_OFD_SETLK, &probe) != 0) return;  // a writer is in its statement: the journal is its own
    // Releases the probe lock on every exit, including the throws of fail below.
    struct Unlock {
        int fd;
        ~Unlock() { unlockRange(fd, journalLockOffset(), 1); }
    } unlock{fd_};
    // The whole-table range ending at kLockBase, the same range createIndex, addTag and reindex
    // take. It stops other openers from reading half-restored files.
    RangeLock fl(fd_, kLockBase - kFileLockSize + 1, kFileLockSize);
    if (!fl.ok()) {
        fail("um comando interrompido precisa ser desfeito (" + baseName(Journal::pathFor(path_)) +
             "), mas a tabela está em uso por outro usuário; tente de novo");
    }
    // Any error from recovery is rethrown as this table's error, and the journal stays for the
    // next opening.
    try {
        Journal::recover(Journal::pathFor(path_));
    } catch (const std::exception& e) {
        fail(std::string("o comando interrompido não pôde ser desfeito: ") + e.what());
    }
}

// Appended to messages about damaged indexes. The stem is built as in open.
std::string DbfTable::repairHint() const {
    return "; para reconstruir o índice: nordel-tool reindexar <pastaEmpresa> " + fileName_.substr(0, fileName_.rfind('.'));
}

// An index that cannot be opened fails the whole table open, with the repair hint.
void DbfTable::openIndex(const std::string& path) {
    std::unique_ptr<CdxFile> f;
    try {
        f = CdxFile::open(path, true);
    } catch (const std::exception& e) {
        fail(e.what() + repairHint());
    }
    // f.get() stays valid after the move into indexes_, because moving a unique_ptr does not move
    // the CdxFile it owns.
    for (auto& tg : f->tags()) addTagState(f.get(), tg);
    indexes_.push_back(std::move(f));
}

// Builds the engine's state for one tag. A tag with a problem is still kept in tags_: reads skip
// it through usable, and checkWritable refuses writes because of it. damaged is set only for
// corrupt data, and selects the repair hint.
void DbfTable::addTagState(CdxFile* f, CdxTag& tg) {
    Tag t;
    t.file = f;
    t.tag = &tg;
    try {
        t.expr = std::make_unique<KeyExpr>(tg.keyExpr, fields_);
        // Keys that are not character or logical are padded with NUL, so the tag's fill byte is
        // set to match.
        if (t.expr->type() != KeyExpr::Type::Char && t.expr->type() != KeyExpr::Type::Logical) tg.fill = '\0';
    } catch (const KeyTooWide& e) {
        t.problem = "índice " + baseName(f->path()) + " corrompido (tag " + tg.name + ", expressão \"" + tg.keyExpr + "\": " + e.what() + ")";
        t.damaged = true;
    } catch (const std::exception& e) {
        // An expression this engine cannot evaluate is not damage, so no repair hint is offered.
        t.problem = "a expressão \"" + tg.keyExpr + "\" da tag " + tg.name + " não pode ser avaliada (" + e.what() + ")";
    }
    // Each check runs only while no earlier problem is recorded, so the first problem found is the
    // one reported.
    if (t.problem.empty() && !tg.forExpr.empty())
        t.problem = "a tag " + tg.name + " tem condição FOR (\"" + tg.forExpr + "\"), não suportada";
    if (t.problem.empty() && tg.descending) t.problem = "a tag " + tg.name + " é descendente, não suportada";
    if (t.problem.empty() && !tg.collation.empty())
        t.problem = "a tag " + tg.name + " usa a ordem de classificação " + tg.collation + ", não suportada";
    // Number and date keys are compared as 8-byte values, so any other stored key length is
    // refused.
    bool numeric = t.expr && (t.expr->type() == KeyExpr::Type::Number || t.expr->type() == KeyExpr::Type::Date);
    if (t.problem.empty() && numeric && tg.keyLen != 8)
        t.problem = "a tag " + tg.name + " tem chave numérica de tamanho " + std::to_string(tg.keyLen) + ", não suportada";
    tags_.push_back(std::move(t));
}

std::vector<DbfTable::Tag>& DbfTable::tags() { return tags_; }

// A tag is trusted once the key stored for its first entry equals the key this
// engine computes for that record: this catches collations and expressions we
// would evaluate differently.
void DbfTable::checkTag(Tag& t) {
    // checked is set first, so each tag is compared at most once, whatever the outcome.
    if (t.checked) return;
    t.checked = true;
    if (!t.problem.empty()) return;
    std::string key;
    uint32_t rec = 0;
    try {
        // An empty tag has nothing to compare and stays usable. An error reading its first page
        // marks it damaged.
        if (!t.file->first(*t.tag, key, rec)) return;
    } catch (const std::exception& e) {
        t.problem = e.what();
        t.damaged = true;
        return;
    }
    std::string bytes;
    // A record that cannot be read leaves the tag usable, with nothing recorded.
    if (!read(rec, bytes)) return;
    std::string ours;
    try {
        // The key is computed at the tag's stored length, so the two strings are compared at the
        // same width.
        ours = t.expr->key(bytes.data(), t.tag->keyLen);
    } catch (const KeyTooWide& e) {
        t.problem = "índice " + baseName(t.file->path()) + " corrompido (tag " + t.tag->name + ", expressão \"" + t.tag->keyExpr +
                    "\" no registro " + std::to_string(rec) + ": " + e.what() + ")";
        t.damaged = true;
        return;
    }
    if (ours != key)
        t.problem = "a chave da tag " + t.tag->name + " (\"" + t.tag->keyExpr + "\") não confere com a calculada (ordem de classificação ou expressão não suportada)";
}

// Checks the tag lazily on first use, then answers from the stored problem.
bool DbfTable::usable(Tag& t) {
    checkTag(t);
    return t.problem.empty();
}

// Runs before every append and update in a statement. Its order: the read-only cause first, then
// each tag's first-entry check, then one full walk of its pages.
void DbfTable::checkWritable() {
    if (readOnlyCause_ != 0) fail(platform::describeWriteError(readOnlyCause_) + "; nada foi gravado");
    for (auto& t : tags_) {
        checkTag(t);
        if (t.problem.empty() && !t.walked) {
            // Before the first write every page of the tag is read once: a
            // damaged page deeper in the tree must refuse the write, not take it.
            t.walked = true;
            try {
                // The callback returns true so that every entry is visited; only the page reads
                // matter.
                t.file->forEach(*t.tag, [](const std::string&, uint32_t) { return true; });
            } catch (const std::exception& e) {
                t.problem = e.what();
                t.damaged = true;
            }
        }
        // Any problem refuses the write. Writing rows while an index could not take their keys
        // would leave that index stale.
        if (!t.problem.empty())
            fail("gravação recusada para não deixar o índice " + baseName(t.file->path()) + " desatualizado: " + t.problem + "; nada foi gravado" +
                 (t.damaged ? repairHint() : std::string()));
    }
}

namespace {

// Takes an index's read lock in one attempt (the header byte, as RangeLock does).
bool readLockFree(int fd) {
    // On success the read lock stays held. This is the single non-blocking attempt that seek uses
    // to decide whether waiting is risky.
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(headerLockOffset());
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

// Inside a read (keeping), the lock and page cache of each index are kept in readLocks_ across
// lookups until dropReadState. Outside one, the lock lasts for this lookup only.
std::vector<uint32_t> DbfTable::seek(Tag& t, const std::string& key) {
    if (keeping()) {
        auto it = readLocks_.find(t.file);
        if (it == readLocks_.end() || !it->second.ok()) {
            // Waiting for this index while holding others could stall a writer
            // that holds it and waits for one of ours: let go of them first.
            if (!readLocks_.empty() && !readLockFree(t.file->fd())) dropReadState();
            RangeLock lk(t.file->fd(), headerLockOffset(), 1, false);
            if (!lk.ok()) fail("índice " + baseName(t.file->path()) + " bloqueado por outro usuário");
            t.file->beginReadCache();
            // insert_or_assign also replaces an entry whose lock was not obtained.
            readLocks_.insert_or_assign(t.file, std::move(lk));
        }
        try {
            return t.file->find(*t.tag, key);
        } catch (const std::exception& e) {
            // fail always throws, so no value is needed after it.
            fail(e.what());
        }
    }
    RangeLock lk(t.file->fd(), headerLockOffset(), 1, false);
    if (!lk.ok()) fail("índice " + baseName(t.file->path()) + " bloqueado por outro usuário");
    try {
        return t.file->find(*t.tag, key);
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

// Reads nest. Only the outermost endRead drops the kept locks, counts and blocks.
void DbfTable::beginRead() { ++readDepth_; }

void DbfTable::endRead() {
    // The depth check keeps an unmatched endRead from wrapping the counter below zero.
    if (readDepth_ > 0 && --readDepth_ == 0) dropReadState();
}

// Ends each index's page cache and releases its lock, then forgets the cached count and record
// blocks, so the next read sees other writers' changes.
void DbfTable::dropReadState() {
    for (auto& [file, lock] : readLocks_) {
        // readLocks_ keys are const CdxFile pointers, but ending the cache changes the file
        // object.
        const_cast<CdxFile*>(file)->endReadCache();
        lock.release();
    }
    readLocks_.clear();
    readCountKept_ = false;
    readBlocks_.clear();
}

// The smaller of the header count and the whole records the file holds. Example: count 100, header
// 289 bytes, record 50 bytes, file 4289 bytes gives avail (4289 - 289) / 50 = 80, so 80 is
// returned.
uint32_t DbfTable::recordCount() const {
    // Inside a read, the first count found is reused for the rest of that read.
    if (readCountKept_ && keeping()) return readCount_;
    unsigned char b[4];
    if (::pread(fd_, b, 4, 4) != 4) fail("falha de leitura do cabeçalho");
    uint32_t n = le32(b);
    struct stat st {};
    ::fstat(fd_, &st);
    // A file no longer than its header holds no records.
    uint64_t avail = st.st_size > headerLen_ ? (uint64_t(st.st_size) - headerLen_) / recordLen_ : 0;
    const uint32_t count = uint32_t(std::min<uint64_t>(n, avail));
    if (keeping()) {
        readCount_ = count;
        readCountKept_ = true;
    }
    return count;
}

// Writes the buffered appends in one pwrite at appendOff_. The journal first protects the range
// they cover, so a rollback can put the old bytes back.
void DbfTable::flushAppends() const {
    if (appendBuf_.empty()) return;
    // The 0x1A end mark follows the last record. The next append written at that spot overwrites
    // it.
    appendBuf_.push_back(0x1A);
    try {
        journal_.protect(0, appendOff_, appendBuf_.size());  // the end mark they write over
    } catch (const std::exception& e) {
        // The buffer is emptied even on failure, so the same bytes are never written later without
        // protection.
        appendBuf_.clear();
        fail(e.what());
    }
    const bool ok = ::pwrite(fd_, appendBuf_.data(), appendBuf_.size(), off_t(appendOff_)) == static_cast<ssize_t>(appendBuf_.size());
    appendBuf_.clear();
    if (!ok) fail("falha ao gravar o registro");
}

// Buffered appends are flushed first, so records added in this statement can be read from the
// file. Rows changed in this statement come from changed_ before the file; record 0 never exists.
bool DbfTable::read(uint32_t recno, std::string& rec) const {
    flushAppends();
    if (recno == 0) return false;
    if (auto it = changed_.find(recno); it != changed_.end()) {
        rec = it->second;
        return true;
    }
    if (keeping()) {
        // Rows a statement looks up one by one lie mostly near each other: read them by the block.
        const uint32_t per = std::max<uint32_t>(1, 16384 / recordLen_);
        const uint32_t block = (recno - 1) / per;
        auto it = readBlocks_.find(block);
        if (it == readBlocks_.end()) {
            // At most 64 blocks are cached; when full, the whole cache is emptied, not one block
            // evicted.
            if (readBlocks_.size() >= 64) readBlocks_.clear();
            std::string buf(size_t(per) * recordLen_, '\0');
            const ssize_t got = ::pread(fd_, buf.data(), buf.size(), off_t(uint64_t(headerLen_) + uint64_t(block) * per * recordLen_));
            // A short read at the end of the file keeps only what was read, and a record past that
            // returns false below.
            buf.resize(got > 0 ? size_t(got) : 0);
            it = readBlocks_.emplace(block, std::move(buf)).first;
        }
        const size_t at = size_t((recno - 1) % per) * recordLen_;
        if (at + recordLen_ > it->second.size()) return false;
        rec.assign(it->second, at, recordLen_);
        return true;
    }
    // Outside a read, each record is read directly from the file at its own offset.
    rec.resize(recordLen_);
    uint64_t off = uint64_t(headerLen_) + uint64_t(recno - 1) * recordLen_;
    return ::pread(fd_, rec.data(), recordLen_, off) == static_cast<ssize_t>(recordLen_);
}

// first is 1-based. Returns how many whole records were read. Rows changed in this statement are
// copied over the file bytes, so callers see the statement's own edits.
uint32_t DbfTable::readBlock(uint32_t first, uint32_t count, std::string& buf) const {
    flushAppends();
    buf.resize(size_t(count) * recordLen_);
    uint64_t off = uint64_t(headerLen_) + uint64_t(first - 1) * recordLen_;
    ssize_t got = ::pread(fd_, buf.data(), buf.size(), off);
    if (got < 0) return 0;
    const uint32_t n = uint32_t(got / recordLen_);
    // changed_ is ordered, so lower_bound starts at the first changed row in the range and the
    // loop stops after the last record read.
    for (auto it = changed_.lower_bound(first); it != changed_.end() && it->first < first + n; ++it)
        std::memcpy(buf.data() + size_t(it->first - first) * recordLen_, it->second.data(), recordLen_);
    return n;
}

// Opens the memo file once and sets its block size by kind. The table's memo kind decides between
// the .FPT and .DBT extension.
void DbfTable::openMemo() {
    if (memoFd_ >= 0) return;
    std::string stem = fileName_.substr(0, fileName_.rfind('.'));
    memoPath_ = siblingPath(path_, stem, memoKind_ == MemoKind::Fpt ? ".FPT" : ".DBT");
    memoFd_ = ::open(memoPath_.c_str(), O_RDWR | O_CLOEXEC);
    if (memoFd_ < 0) memoFd_ = ::open(memoPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (memoFd_ < 0) fail("arquivo de memo " + baseName(memoPath_) + " não encontrado");
    unsigned char h[32];
    if (::pread(memoFd_, h, 32, 0) != 32) fail("arquivo de memo " + baseName(memoPath_) + " truncado");
    if (memoKind_ == MemoKind::Fpt) {
        // The FPT block size is read big-endian from bytes 6-7: bytes 0x00 0x40 give 64.
        memoBlock_ = uint32_t(h[6]) << 8 | h[7];
        if (memoBlock_ == 0) memoBlock_ = 64;  // some writers leave 0: FoxPro's default
    } else if (memoKind_ == MemoKind::Dbt3) {
        memoBlock_ = 512;  // fixed in dBase III
    } else {
        // The dBase IV block size is read little-endian from bytes 20-21.
        memoBlock_ = le16(h + 20);
        if (memoBlock_ == 0) memoBlock_ = 512;
    }
}

namespace {

const char* kDigits = "0123456789";

// "YYYY-MM-DD HH:MM:SS" (".mmm" when the milliseconds are not whole seconds).
std::string dateTimeText(int32_t jd, uint32_t ms) {
    Date d = Date::fromJulianDay(jd);
    char b[40];
    uint32_t s = ms / 1000;
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02u:%02u:%02u", d.year, d.month, d.day, s / 3600, s / 60 % 60, s % 60);
    std::string out = b;
    if (ms % 1000) {
        std::snprintf(b, sizeof b, ".%03u", ms % 1000);
        out += b;
    }
    return out;
}

// Accepts "YYYY-MM-DD[ |T]HH:MM[:SS[.mmm]]" and "DD/MM/YYYY[ HH:MM[:SS[.mmm]]]", a date alone at midnight.
bool parseDateTime(std::string_view t, int32_t& jd, uint32_t& ms) {
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    // The first space or T at or after index 8 splits date from time. npos means a date alone,
    // read as midnight.
    size_t sep = t.find_first_of(" T", 8);
    auto d = Date::parse(t.substr(0, sep));
    if (!d || !d->valid()) return false;
    jd = int32_t(d->julianDay());
    ms = 0;
    if (sep == std::string_view::npos) return true;
    std::string_view r = t.substr(sep + 1);
    unsigned h = 0, m = 0, s = 0, f = 0;
    int n = 0;
    std::string tmp(r);
    char frac[8] = {};
    // Hours and minutes are required, each read as at most two digits. %n records how many
    // characters were used.
    if (std::sscanf(tmp.c_str(), "%2u:%2u%n", &h, &m, &n) != 2) return false;
    size_t pos = size_t(n);
    if (pos < tmp.size() && tmp[pos] == ':') {
        if (std::sscanf(tmp.c_str() + pos, ":%2u%n", &s, &n) != 1) return false;
        pos += size_t(n);
        if (pos < tmp.size() && tmp[pos] == '.') {
            size_t k = pos + 1;
            while (k < tmp.size() && std::strchr(kDigits, tmp[k]) && k - pos <= 3) frac[k - pos - 1] = tmp[k], ++k;
            // A '.' with no digit after it, or any characters left over, is refused.
            if (k == pos + 1 || k < tmp.size()) return false;
            std::string fs(frac);
            fs.resize(3, '0');
            // The fraction is padded on the right to milliseconds: ".5" becomes "500", that is 500
            // ms.
            f = unsigned(std::atoi(fs.c_str()));
            pos = k;
        }
    }
    // The whole text must be used up. Example: "13:05:07.25" gives ((13 * 60 + 5) * 60 + 7) * 1000
    // + 250 = 47107250.
    if (pos != tmp.size() || h > 23 || m > 59 || s > 59) return false;
    ms = ((h * 60 + m) * 60 + s) * 1000 + f;
    return true;
}

}  // namespace

// The record holds a block number: binary when the field is 4 bytes, decimal text otherwise. For
// example, "       123" gives 123, as strtoul skips the leading blanks. Block 0 means an empty
// memo.
std::string DbfTable::memoText(const char* rec, int fi) const {
    const Field& f = fields_[fi];
    uint32_t block = 0;
    if (f.length == 4) {
        block = le32(reinterpret_cast<const unsigned char*>(rec + f.offset));
    } else {
        std::string s(rec + f.offset, f.length);
        block = uint32_t(std::strtoul(s.c_str(), nullptr, 10));
    }
    if (block == 0) return {};
    // openMemo sets members lazily, so the const method casts to call it.
    const_cast<DbfTable*>(this)->openMemo();
    struct stat st {};
    ::fstat(memoFd_, &st);
    // Example: block 8 with 64-byte blocks starts at byte 512.
    uint64_t off = uint64_t(block) * memoBlock_;
    std::string where = "memo do campo " + f.name + " (bloco " + std::to_string(block) + ")";
    // dBase III memos have no length prefix. They are read in 512-byte chunks up to the first
    // 0x1A.
    if (memoKind_ == MemoKind::Dbt3) {
        // Text up to the 0x1A end mark, over as many blocks as it takes.
        if (off >= uint64_t(st.st_size)) fail(where + " fora do arquivo " + baseName(memoPath_));
        std::string data;
        char buf[512];
        for (uint64_t p = off; p < uint64_t(st.st_size); p += sizeof buf) {
            ssize_t got = ::pread(memoFd_, buf, sizeof buf, p);
            if (got <= 0) break;
            const char* end = static_cast<const char*>(std::memchr(buf, 0x1A, size_t(got)));
            if (end) return data.append(buf, size_t(end - buf));
            data.append(buf, size_t(got));
        }
        return data;  // no end mark: the file's end closes it
    }
    unsigned char h[8];
    // dBase IV and FPT memos start with an 8-byte block header.
    if (::pread(memoFd_, h, 8, off) != 8) fail(where + " fora do arquivo " + baseName(memoPath_));
    uint32_t len;
    if (memoKind_ == MemoKind::Dbt4) {
        // In dBase IV, the stored length counts the 8-byte header, so 8 is subtracted and a stored
        // length below 8 is refused.
        if (h[0] != 0xFF || h[1] != 0xFF || h[2] != 0x08 || h[3] != 0x00)
            fail(where + " sem a marca FF FF 08 00 em " + baseName(memoPath_));
        len = le32(h + 4);
        if (len < 8) fail(where + " com tamanho inválido em " + baseName(memoPath_));
        len -= 8;
    } else {
        // In FPT, bytes 0-3 give the block type, which is not used here, and bytes 4-7 the
        // big-endian length of the data alone.
        len = be32(h + 4);
    }
    // The whole memo must lie inside the file before it is read.
    if (off + 8 + len > uint64_t(st.st_size)) fail(where + " truncado em " + baseName(memoPath_));
    std::string data(len, '\0');
    if (len && ::pread(memoFd_, data.data(), len, off + 8) != static_cast<ssize_t>(len)) fail("falha de leitura do memo " + baseName(memoPath_));
    return data;
}

// Example: nullBit 10 tests byte 1 of _NullFlags with mask 1 << 2. Fields with no null bit are
// never NULL.
bool DbfTable::isNull(const char* rec, int fi) const {
    const Field& f = fields_[fi];
    if (f.nullBit < 0) return false;
    const Field& nf = fields_[nullFlags_];
    return uint8_t(rec[nf.offset + f.nullBit / 8]) & (1u << (f.nullBit % 8));
}

// A negative bit is ignored, so callers may pass lengthBit or nullBit without checking them.
void DbfTable::setBit(Record& rec, int bit, bool on) const {
    if (bit < 0) return;
    char& b = rec.bytes[fields_[nullFlags_].offset + bit / 8];
    if (on) b = char(uint8_t(b) | (1u << (bit % 8)));
    else b = char(uint8_t(b) & ~(1u << (bit % 8)));
}

// The null test comes before the memo read, so a NULL memo never opens the memo file.
Value DbfTable::value(const char* rec, int fi) const {
    const Field& f = fields_[fi];
    std::string_view raw(rec + f.offset, f.length);
    if (isNull(rec, fi)) return Value();
    if (f.memo()) {
        std::string m = memoText(rec, fi);
        // Binary memos are returned as raw bytes; text is converted from the table's code page to
        // UTF-8.
        return Value(f.binary() ? m : platform::toUtf8(m, cp_));
    }
    switch (f.type) {
        case 'C': {
            if (f.binary()) return Value(std::string(raw));
            size_t n = raw.size();
            while (n && (raw[n - 1] == ' ' || raw[n - 1] == '\0')) --n;
            return Value(platform::toUtf8(raw.substr(0, n), cp_));
        }
        case 'V':
        case 'Q': {
            std::string_view v = raw;
            // When the length bit is set, the value is shorter than the field and its length is in
            // the last byte, capped at length - 1. Example: a 10-byte field whose last byte is 4
            // gives its first 4 bytes.
            if (f.lengthBit >= 0) {
                const Field& nf = fields_[nullFlags_];
                if (uint8_t(rec[nf.offset + f.lengthBit / 8]) & (1u << (f.lengthBit % 8)))
                    v = raw.substr(0, std::min<size_t>(uint8_t(raw.back()), raw.size() - 1));
            }
            return Value(f.type == 'Q' || f.binary() ? std::string(v) : platform::toUtf8(v, cp_));
        }
        case 'N':
        case 'F': {
            // Blank text and text that does not parse both read as NULL.
            if (allBlank(raw)) return Value();
            auto d = Decimal::parse(raw);
            if (!d) return Value();
            // A whole number in a field with no decimals reads as an integer. Otherwise the value
            // is brought to the field's scale: in N(8,2), "12.5" becomes 12.50.
            if (f.decimals == 0 && d->scale == 0) return Value::integer(d->unscaled);
            if (d->scale > f.decimals) return Value(d->rescaled(f.decimals));
            return Value(d->widened(f.decimals));
        }
        case 'D': {
            // A date that does not parse, such as a blank one, reads as NULL.
            auto d = Date::parse(raw);
            return d ? Value(*d) : Value();
        }
        case 'L':
            // T, t, Y and y read as 1; F, f, N and n as 0; any other byte, such as a blank, as
            // NULL.
            if (raw[0] == 'T' || raw[0] == 't' || raw[0] == 'Y' || raw[0] == 'y') return Value(1);
            if (raw[0] == 'F' || raw[0] == 'f' || raw[0] == 'N' || raw[0] == 'n') return Value(0);
            return Value();
        // A signed 32-bit little-endian value.
        case 'I': return Value::integer(int32_t(le32(reinterpret_cast<const unsigned char*>(raw.data()))));
        // Kept as a Decimal when its text is at most 19 characters long; otherwise returned as its
        // text.
        case 'B': {
            double v;
            std::memcpy(&v, raw.data(), 8);
            std::string s = doubleText(v);
            if (auto d = Decimal::parse(s); d && d->toString().size() <= 19) return Value(*d);
            return Value(s);
        }
        case 'Y': {
            int64_t v;
            std::memcpy(&v, raw.data(), 8);
            // Currency is an int64 in units of 1/10000: a stored 123450 reads as 12.3450.
            return Value(Decimal{v, 4});
        }
        case 'T': {
            // The Julian day is in the first four bytes and milliseconds since midnight in the
            // last four. A day of 0 or less, as an all-zero blank field has, reads as NULL.
            int32_t jd = int32_t(le32(reinterpret_cast<const unsigned char*>(raw.data())));
            uint32_t ms = le32(reinterpret_cast<const unsigned char*>(raw.data() + 4));
            if (jd <= 0) return Value();
            return Value(dateTimeText(jd, ms));
        }
        // Types with no case here are returned as their raw bytes.
        default: return Value(std::string(raw));
    }
}

// A new row: all blanks, so the deletion byte is ' '. Binary types and 4-byte memo references are
// zeroed, each V/Q field is marked empty, and autoincrement fields are queued for append to fill.
Record DbfTable::blankRecord() const {
    Record r;
    r.bytes.assign(recordLen_, ' ');
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field& f = fields_[i];
        if (f.type == 'I' || f.type == 'B' || f.type == 'Y' || f.type == 'T' || f.type == '0' || f.type == 'V' || f.type == 'Q' ||
            (f.memo() && f.length == 4))
            std::memset(r.bytes.data() + f.offset, 0, f.length);
        // The V/Q bytes are zero, so the last byte gives length 0, and the set length bit says to
        // use it.
        setBit(r, f.lengthBit, true);  // an empty V/Q value: length 0 in its last byte
        if (f.autoIncrement()) r.autoAssign.insert(int(i));
    }
    return r;
}

// Encodes v into the field's bytes in rec. bad always throws, naming the field and adding the code
// page warning for text fields. Memo text is only queued here; writeMemos stores it.
void DbfTable::setValue(Record& rec, int fi, const Value& v) const {
    const Field& f = fields_[fi];
    char* p = rec.bytes.data() + f.offset;
    auto bad = [&](const std::string& why) {
        std::string w = codePageWarning();
        bool text = f.type == 'C' || f.type == 'V' || f.type == 'M';
        fail("valor \"" + v.asText() + "\" inválido para o campo " + f.name + ": " + why + (text && !w.empty() ? " (aviso: " + w + ")" : "") +
             "; nada foi gravado");
    };
    // _NullFlags and system fields are passed over without error.
    if (f.type == '0' || f.system()) return;  // kept by the engine, never set from outside
    // A value given by the caller replaces the automatic one.
    rec.autoAssign.erase(fi);
    // Characters the code page lacks become "?" as the suite's own translation does; but when
    // the table's mark names another code page the text was probably meant for that one.
    if (!v.isNull() && (f.type == 'C' || f.type == 'V' || f.type == 'M') && !f.binary() && !codePageWarning().empty() &&
        !platform::representable(v.asText(), cp_))
        bad("o texto tem caracteres que não existem em " + std::string(cp_ == platform::CodePage::CP850 ? "CP850" : "CP1252"));
    // NULL sets the null bit and blanks the bytes (zeros for binary types, as blankRecord does).
    // It also drops any queued memo and clears the length bit.
    if (f.nullable()) {
        setBit(rec, f.nullBit, v.isNull());
        if (v.isNull()) {
            bool zeros = f.type == 'I' || f.type == 'B' || f.type == 'Y' || f.type == 'T' || f.type == 'V' || f.type == 'Q' || (f.memo() && f.length == 4);
            std::memset(p, zeros ? 0 : ' ', f.length);
            rec.memos.erase(fi);
            setBit(rec, f.lengthBit, false);
            return;
        }
    }
    // Empty text clears the reference instead of using a block. Other text is queued in rec.memos
    // and written by writeMemos at append or update.
    if (f.memo()) {
        std::string s = f.binary() ? v.asText() : platform::fromUtf8(v.asText(), cp_);
        if (s.empty()) {
            rec.memos.erase(fi);
            std::memset(p, f.length == 4 ? 0 : ' ', f.length);
        } else {
            rec.memos[fi] = s;
        }
        return;
    }
    switch (f.type) {
        case 'C': {
            std::string s = f.binary() ? v.asText() : platform::fromUtf8(v.asText(), cp_);
            if (s.size() > f.length) s.resize(f.length);  // as every xBase engine does
            // Shorter text is padded with spaces to the field's length.
            s.resize(f.length, ' ');
            std::memcpy(p, s.data(), f.length);
            return;
        }
        case 'V':
        case 'Q': {
            std::string s = f.type == 'Q' || f.binary() ? v.asText() : platform::fromUtf8(v.asText(), cp_);
            // Longer text is refused. Shorter text needs a length bit. Example: "abc" in a 10-byte
            // V field stores a b c, zeros, and 3 in byte 9. Exactly 10 bytes leave the bit clear.
            if (s.size() > f.length) bad("tem " + std::to_string(s.size()) + " bytes e o campo " + std::to_string(f.length));
            bool full = s.size() == f.length;
            if (!full && f.lengthBit < 0) bad("o campo não tem marca de tamanho em _NullFlags");
            std::memset(p, 0, f.length);
            std::memcpy(p, s.data(), s.size());
            if (!full) p[f.length - 1] = char(s.size());
            setBit(rec, f.lengthBit, !full);
            return;
        }
        case 'N':
        case 'F': {
            // NULL or blank text clears the field to spaces, which read back as NULL.
            if (v.isNull() || (v.type() == Value::Type::Text && allBlank(v.asText()))) {
                std::memset(p, ' ', f.length);
                return;
            }
            Decimal d;
            if (v.type() == Value::Type::Text) {
                auto x = Decimal::parse(v.asText());
                if (!x) bad("não é um número");
                d = *x;
            } else if (v.type() == Value::Type::Date) {
                bad("data em campo numérico");
            } else {
                d = v.asDecimal();
            }
            // The value is refused when it cannot be widened to the field's scale.
            if (d.scale < f.decimals && d.widened(f.decimals).scale < f.decimals)
                bad("não cabe em N(" + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")");
            // The value is rescaled to the field's decimals and right-aligned. Example: 3.5 in
            // N(6,2) gives "  3.50", while 12345.6 gives "12345.60", 8 characters, and is refused.
            std::string s = d.rescaled(f.decimals).toString();
            if (s.size() > f.length) bad("não cabe em N(" + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")");
            s.insert(0, f.length - s.size(), ' ');
            std::memcpy(p, s.data(), f.length);
            return;
        }
        case 'D': {
            if (v.isNull() || (v.type() == Value::Type::Text && allBlank(v.asText()))) {
                std::memset(p, ' ', f.length);
                return;
            }
            // The date is stored as its 8-character dtos text.
            auto d = v.asDate();
            if (!d || !d->valid()) bad("não é uma data");
            std::memcpy(p, d->dtos().data(), 8);
            return;
        }
        case 'T': {
            if (v.isNull() || (v.type() == Value::Type::Text && allBlank(v.asText()))) {
                // An all-zero T field reads back as NULL, since its day is 0.
                std::memset(p, 0, 8);
                return;
            }
            int32_t jd = 0;
            uint32_t ms = 0;
            // A date value alone is stored at midnight, with ms left at 0.
            if (v.type() == Value::Type::Date) jd = int32_t(v.asDate()->julianDay());
            else if (v.type() != Value::Type::Text || !parseDateTime(v.asText(), jd, ms)) bad("não é uma data e hora");
            put32(p, uint32_t(jd));
            put32(p + 4, ms);
            return;
        }
        case 'L': {
            char c = ' ';
            // Nonzero numbers store T and zero stores F. Text T, S, Y, 1, TRUE or .T. (any case)
            // stores T, empty text a blank, other text F. NULL and dates store a blank.
            if (v.type() == Value::Type::Integer || v.type() == Value::Type::Decimal) c = v.asDouble() != 0 ? 'T' : 'F';
            else if (v.type() == Value::Type::Text) {
                std::string s = platform::upperAscii(v.asText());
                c = (s == "T" || s == "S" || s == "Y" || s == "1" || s == "TRUE" || s == ".T.") ? 'T' : s.empty() ? ' ' : 'F';
            }
            *p = c;
            return;
        }
        case 'I': {
            if (v.isNull()) { std::memset(p, 0, 4); return; }
            int64_t i = 0;
            if (v.type() == Value::Type::Text) {
                auto x = Decimal::parse(v.asText());
                // Text must parse with scale 0, so "12.0" is refused here, while the Decimal 12.0
                // below passes: it equals its rescaling to 0 decimals.
                if (!x || x->scale) bad("não é um número inteiro");
                i = x->unscaled;
            } else if (v.type() == Value::Type::Decimal) {
                Decimal d = v.asDecimal();
                const Decimal whole = d.rescaled(0);
                if (!(whole == d)) bad("não é um número inteiro");
                i = whole.unscaled;
            } else if (v.type() == Value::Type::Date) {
                bad("data em campo inteiro");
            } else {
                i = v.asInt();
            }
            // Range is checked in 64 bits before narrowing, so out-of-range input cannot wrap.
            if (i < INT32_MIN || i > INT32_MAX) bad("fora do intervalo de um inteiro de 32 bits");
            put32(p, uint32_t(int32_t(i)));
            return;
        }
        case 'B': {
            if (v.isNull()) { std::memset(p, 0, 8); return; }
            double d = 0;
            if (v.type() == Value::Type::Text) {
                std::string s = v.asText();
                char* end = nullptr;
                d = std::strtod(s.c_str(), &end);
                // strtod must use the whole text, and empty text is refused.
                if (s.empty() || *end) bad("não é um número");
            } else if (v.type() == Value::Type::Date) {
                bad("data em campo numérico");
            } else {
                d = v.asDouble();
            }
            std::memcpy(p, &d, 8);
            return;
        }
        case 'Y': {
            if (v.isNull()) { std::memset(p, 0, 8); return; }
            Decimal d;
            if (v.type() == Value::Type::Text) {
                auto x = Decimal::parse(v.asText());
                if (!x) bad("não é um número");
                d = *x;
            } else if (v.type() == Value::Type::Date) {
                bad("data em campo de moeda");
            } else {
                d = v.asDecimal();
            }
            // The range is checked on the double value before rescaling.
            if (std::fabs(d.toDouble()) >= 922337203685477.0) bad("fora do intervalo do tipo moeda");
            // More than 4 decimals pass only when the extra digits are zero: 1.23450 becomes
            // 1.2345, while 1.23456 is refused.
            if (d.scale > 4 && !(d.rescaled(4) == d)) bad("moeda tem no máximo 4 casas decimais");
            int64_t u = d.rescaled(4).unscaled;
            std::memcpy(p, &u, 8);
            return;
        }
        // Type letters not handled above cannot be written.
        default: fail("tipo de campo " + std::string(1, f.type) + " (" + f.name + ") não suportado para gravação; nada foi gravado");
    }
}

// Example: block 8 in a 10-byte field is stored as nine blanks then "8"; a 4-byte field stores the
// block as binary.
void DbfTable::putMemoRef(std::string& bytes, int fi, uint32_t block) const {
    const Field& f = fields_[fi];
    char* p = bytes.data() + f.offset;
    if (f.length == 4) {
        put32(p, block);
    } else {
        std::string s = std::to_string(block);
        s.insert(0, f.length > s.size() ? f.length - s.size() : 0, ' ');
        std::memcpy(p, s.data(), f.length);
    }
}

// Appends one memo at the first free block, under the memo header lock, and returns that block.
// The block header depends on the memo kind. The new blocks and the next-free pointer are
// protected in the journal before being written.
uint32_t DbfTable::writeMemo(const std::string& data, uint32_t type) {
    openMemo();
    RangeLock lk(memoFd_, headerLockOffset(), 1);
    if (!lk.ok()) fail("memo " + baseName(memoPath_) + " bloqueado por outro usuário; nada foi gravado");
    unsigned char h[4];
    if (::pread(memoFd_, h, 4, 0) != 4) fail("memo " + baseName(memoPath_) + " corrompido");
    uint32_t next = memoKind_ == MemoKind::Fpt ? be32(h) : le32(h);
    struct stat st {};
    ::fstat(memoFd_, &st);
    // Example: a 1000-byte file with 64-byte blocks already uses (1000 + 63) / 64 = 16 blocks.
    uint32_t endBlock = uint32_t((st.st_size + memoBlock_ - 1) / memoBlock_);
    if (next < endBlock) next = endBlock;  // never overwrite what is there
    std::string buf;
    if (memoKind_ == MemoKind::Fpt) {
        buf.assign(8, '\0');
        putBe32(buf.data(), type);
        putBe32(buf.data() + 4, uint32_t(data.size()));
        buf += data;
    } else if (memoKind_ == MemoKind::Dbt4) {
        // The dBase IV block header holds its marker, then a length that counts these 8 bytes.
        buf = std::string("\xFF\xFF\x08\x00", 4) + std::string(4, '\0');
        put32(buf.data() + 4, uint32_t(data.size() + 8));
        buf += data;
    } else {
        // dBase III memos end at 0x1A, so text holding that byte could not be read back whole.
        if (data.find('\x1A') != std::string::npos) fail("memo com o byte 0x1A não cabe em " + baseName(memoPath_) + " (dBase III); nada foi gravado");
        buf = data + "\x1A\x1A";
    }
    // Padded to whole blocks: 100 bytes plus the 8-byte FPT header, 108 in all, become 128 bytes
    // with 64-byte blocks.
    buf.resize((buf.size() + memoBlock_ - 1) / memoBlock_ * memoBlock_, '\0');
    try {
        journal_.protect(memoJournal_, uint64_t(next) * memoBlock_, buf.size());
        journal_.protect(memoJournal_, 0, 4);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    if (::pwrite(memoFd_, buf.data(), buf.size(), uint64_t(next) * memoBlock_) != static_cast<ssize_t>(buf.size()))
        fail("falha ao gravar o memo " + baseName(memoPath_));
    char nb[4];
    // The next-free pointer moves past the blocks written: 128 / 64 = 2, so next + 2. FPT stores
    // it big-endian, dBase little-endian.
    if (memoKind_ == MemoKind::Fpt) putBe32(nb, next + uint32_t(buf.size() / memoBlock_));
    else put32(nb, next + uint32_t(buf.size() / memoBlock_));
    if (::pwrite(memoFd_, nb, 4, 0) != 4) fail("falha ao gravar o memo " + baseName(memoPath_));
    return next;
}

// Each queued memo is written and its block number put into the row's bytes. M fields use block
// type 1, P fields 0 and other memo types 2.
void DbfTable::writeMemos(Record& rec) {
    for (auto& [fi, data] : rec.memos) {
        char t = fields_[fi].type;
        // FoxPro block types: 0 picture, 1 text, 2 object.
        putMemoRef(rec.bytes, fi, writeMemo(data, t == 'M' ? 1 : t == 'P' ? 0 : 2));
    }
}

// The next value of each autoincrement field comes from its descriptor
// (bytes 19-22, step in byte 23), read and advanced under the header lock.
void DbfTable::assignAutoIncrements(Record& rec) {
    // Buffered appends reach the file before any descriptor is read and rewritten.
    if (!rec.autoAssign.empty()) flushAppends();
    for (int fi : rec.autoAssign) {
        // Descriptor fi starts at 32 + 32 * fi. Example: next 41 with a step byte of 0 gives the
        // row 41 and stores 42, since 0 counts as step 1.
        off_t d = 32 + off_t(fi) * 32;
        unsigned char b[5];
        if (::pread(fd_, b, 5, d + 19) != 5) fail("falha de leitura do cabeçalho");
        uint32_t next = le32(b);
        put32(rec.bytes.data() + fields_[fi].offset, next);
        // An assigned value is never NULL.
        setBit(rec, fields_[fi].nullBit, false);
        char nb[4];
        put32(nb, next + (b[4] ? b[4] : 1));
        // writeDbf protects the descriptor bytes in the journal, so a rollback puts the counter
        // back.
        writeDbf(nb, 4, uint64_t(d) + 19, "falha ao gravar o cabeçalho");
    }
}

// Names of marks for messages. An unknown mark gives empty text, shown as "(desconhecida)".
std::string codePageMarkName(uint8_t m) {
    switch (m) {
        case 0x01: return "DOS EUA (437)";
        case 0x02: return "DOS multilíngue (850)";
        case 0x03: return "Windows ANSI (1252)";
        case 0x04: return "Macintosh padrão (10000)";
        case 0x64: return "DOS Europa Oriental (852)";
        case 0x65: return "DOS russo (866)";
        case 0x66: return "DOS nórdico (865)";
        case 0x67: return "DOS islandês (861)";
        case 0x68: return "DOS Kamenicky (895)";
        case 0x69: return "DOS Mazovia (620)";
        case 0x6A: return "DOS grego (737)";
        case 0x6B: return "DOS turco (857)";
        case 0x78: return "Windows chinês tradicional (950)";
        case 0x79: return "Windows coreano (949)";
        case 0x7A: return "Windows chinês simplificado (936)";
        case 0x7B: return "Windows japonês (932)";
        case 0x7C: return "Windows tailandês (874)";
        case 0x7D: return "Windows hebraico (1255)";
        case 0x7E: return "Windows árabe (1256)";
        case 0x96: return "Macintosh russo (10007)";
        case 0x97: return "Macintosh Europa Oriental (10029)";
        case 0x98: return "Macintosh grego (10006)";
        case 0xC8: return "Windows Europa Oriental (1250)";
        case 0xC9: return "Windows-1251 (cirílico)";
        case 0xCA: return "Windows turco (1254)";
        case 0xCB: return "Windows grego (1253)";
        case 0xCC: return "Windows báltico (1257)";
    }
    return {};
}

// Empty when the table has no mark, or when its mark matches the page used (0x02 for CP850, 0x03
// for CP1252). Example: mark 0x01 leads open to CP850, and 0x01 is not 0x02, so a warning is
// returned.
std::string DbfTable::codePageWarning() const {
    if (codeMark_ == 0) return {};  // no mark: nothing claimed
    uint8_t ours = cp_ == platform::CodePage::CP850 ? 0x02 : 0x03;
    if (codeMark_ == ours) return {};
    char hx[8];
    std::snprintf(hx, sizeof hx, "0x%02X", codeMark_);
    std::string name = codePageMarkName(codeMark_);
    return std::string("a marca de página de código da tabela (byte 29) é ") + hx + (name.empty() ? " (desconhecida)" : " (" + name + ")") +
           ", mas o texto é lido e gravado em " + (cp_ == platform::CodePage::CP850 ? "CP850" : "CP1252");
}

// Returns the first name seen twice, or empty text. Names are already upper case, so names
// differing only in case count as duplicates.
std::string DbfTable::duplicateField() const {
    std::set<std::string> seen;
    for (auto& f : fields_)
        if (!seen.insert(f.name).second) return f.name;
    return {};
}

// One key per tag, in tags_ order. update relies on that order to pair old and new keys by
// position. A key that cannot be computed throws before anything is written.
std::vector<std::pair<DbfTable::Tag*, std::string>> DbfTable::keysOf(const std::string& bytes) {
    std::vector<std::pair<Tag*, std::string>> k;
    k.reserve(tags_.size());
    for (auto& t : tags_) {
        try {
            k.emplace_back(&t, t.expr->key(bytes.data(), t.tag->keyLen));
        } catch (const std::exception& e) {
            fail("a chave da tag " + t.tag->name + " (\"" + t.tag->keyExpr + "\") não pode ser calculada: " + e.what() + "; nada foi gravado");
        }
    }
    return k;
}

namespace {

// Exclusive write locks on every index file, in a fixed order.
std::vector<RangeLock> lockIndexes(const std::vector<std::unique_ptr<CdxFile>>& idx, const std::function<void(const std::string&)>& fail) {
    // Locks are taken in indexes_ order. If one fails, fail throws and the locks already taken are
    // released as the vector is destroyed.
    std::vector<RangeLock> locks;
    for (auto& f : idx) {
        locks.emplace_back(f->fd(), headerLockOffset(), 1, true);
        if (!locks.back().ok()) fail("índice " + std::filesystem::path(f->path()).filename().string() + " bloqueado por outro usuário; nada foi gravado");
    }
    return locks;
}

}  // namespace

// Runs one write as a statement of its own.
#define NORDEL_DBF_ALONE(call)          \
    do {                                \
        beginStatement();               \
        try {                           \
            call;                       \
        } catch (...) {                 \
            abandonStatement();         \
            throw;                      \
        }                               \
        endStatement();                 \
    } while (0)

// Outside a statement the append runs as its own statement. Inside one, the row is buffered past
// the table's end and its keys are held in pending_ until commit. The returned record number
// counts from the statement's starting count.
uint32_t DbfTable::append(Record rec) {
    if (statementDepth_ == 0) {
        uint32_t recno = 0;
        NORDEL_DBF_ALONE(recno = append(std::move(rec)));
        return recno;
    }
    checkWritable();
    if (rec.bytes.size() != recordLen_) fail("registro de tamanho errado");
    // A new row is never marked deleted.
    rec.bytes[0] = ' ';
    startWriting();
    // The header lock, once taken, is held to the end of the statement, so no other program
    // appends in between.
    if (!statementHeaderLock_.ok()) {
        RangeLock hl(fd_, headerLockOffset(), 1);
        if (!hl.ok()) fail("bloqueada por outro usuário (não foi possível travar o cabeçalho para incluir); nada foi gravado");
        statementHeaderLock_ = std::move(hl);
        // Nothing appended yet in this statement: the count read by startWriting, before this
        // lock, is read again.
        if (statementCount_ == statementBase_) {
            // The count as it is under the header lock (another program may have appended meanwhile).
            unsigned char h[8];
            if (::pread(fd_, h, 8, 0) != 8) fail("falha de leitura do cabeçalho");
            statementBase_ = statementCount_ = le32(h + 4);
        }
    }
    // A key that cannot be computed fails before anything is written; an
    // autoincrement value the keys may use is only known afterwards.
    PendingAppend p{statementCount_ + 1, keysOf(rec.bytes)};
    writeMemos(rec);
    if (!rec.autoAssign.empty()) {
        assignAutoIncrements(rec);
        p.keys = keysOf(rec.bytes);
    }
    const uint64_t off = uint64_t(headerLen_) + uint64_t(p.recno - 1) * recordLen_;
    // appendBuf_ covers one contiguous range, so a row that does not follow it flushes the buffer
    // first.
    if (!appendBuf_.empty() && appendOff_ + appendBuf_.size() != off) flushAppends();
    constexpr size_t kAppendWrite = size_t(256) << 10;
    if (appendBuf_.empty()) {
        appendOff_ = off;
        // Room for a full buffer, one more record and the end mark.
        appendBuf_.reserve(kAppendWrite + recordLen_ + 1);  // kept between writes: no growing copies
    }
    appendBuf_ += rec.bytes;
    // At 256 KiB the buffer goes to the file within the statement. flushAppends protects it in the
    // journal first.
    if (appendBuf_.size() >= kAppendWrite) flushAppends();
    statementCount_ = p.recno;
    pending_.push_back(std::move(p));
    return statementCount_;
}

// Statements nest. Only the outermost endStatement commits, and only the outermost
// abandonStatement rolls back.
void DbfTable::beginStatement() { ++statementDepth_; }

// The statement's first write: its locks, a journal some process left
// (journal.h, rule 6), the count, and the statement's own journal (rule 1).
void DbfTable::startWriting() {
    // Runs once per statement, at its first write; the journal is active from then on.
    if (journal_.active()) return;
    // The journal lock byte admits one writing statement per table at a time.
    RangeLock jl(fd_, journalLockOffset(), 1);
    if (!jl.ok()) fail("em uso por outro programa que grava nela agora; nada foi gravado");
    // The index locks are taken before recovery, so no other writer touches an index while a
    // leftover journal is rolled back.
    auto il = lockIndexes(indexes_, [this](const std::string& w) { fail(w); });
    try {
        Journal::recover(Journal::pathFor(path_));
    } catch (const std::exception& e) {
        fail(std::string("o comando interrompido não pôde ser desfeito: ") + e.what() + "; nada foi gravado");
    }
    unsigned char h[8];
    if (::pread(fd_, h, 8, 0) != 8) fail("falha de leitura do cabeçalho");
    // Base and count start equal; append raises the count, and commit compares the two to tell
    // whether rows were added.
    statementBase_ = statementCount_ = le32(h + 4);
    // Journal slot 0 is the table and slots 1 onward are the indexes in indexes_ order, matching
    // setJournal's i + 1. The memo, when it exists, comes last, at memoJournal_.
    std::vector<Journal::File> files{{fileName_, fd_}};
    for (auto& f : indexes_) files.push_back({baseName(f->path()), f->fd()});
    memoJournal_ = -1;
    const bool memo = std::any_of(fields_.begin(), fields_.end(), [](const Field& f) { return f.memo(); });
    if (memo) {
        std::string stem = fileName_.substr(0, fileName_.rfind('.'));
        // Without a memo file, memoJournal_ stays -1.
        if (std::filesystem::exists(siblingPath(path_, stem, memoKind_ == MemoKind::Fpt ? ".FPT" : ".DBT"))) {
            openMemo();
            memoJournal_ = int(files.size());
            files.push_back({baseName(memoPath_), memoFd_});
        }
    }
    try {
        journal_.begin(Journal::pathFor(path_), std::move(files));
    } catch (const std::exception& e) {
        fail(e.what());
    }
    for (size_t i = 0; i < indexes_.size(); ++i) indexes_[i]->setJournal(&journal_, int(i) + 1);
    // The locks move into members only after the journal has begun. Any earlier failure releases
    // them as locals.
    statementJournalLock_ = std::move(jl);
    statementIndexLocks_ = std::move(il);
}

// Every write to the table file goes through here, except flushAppends, which protects its own
// range.
void DbfTable::writeDbf(const char* p, size_t n, uint64_t off, const char* what) const {
    try {
        journal_.protect(0, off, n);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    if (::pwrite(fd_, p, n, off_t(off)) != static_cast<ssize_t>(n)) fail(what);
}

// A statement that never wrote has no journal, and only its state is cleared. When commit fails,
// the files are rolled back and the error is passed on.
void DbfTable::endStatement() {
    if (statementDepth_ == 0 || --statementDepth_ > 0) return;
    if (!journal_.active()) {
        clearStatement();
        return;
    }
    try {
        commitStatement();
    } catch (...) {
        dropStatement();
        throw;
    }
    clearStatement();
}

void DbfTable::commitStatement() {
    // The count moved, so the header count must be written.
    const bool grew = statementCount_ != statementBase_;
    // The statement's keys go into batches, each index page changed once in memory.
    try {
        for (auto& f : indexes_) {
            f->beginBatch();
            // A changed key is removed under its old value, then inserted under its new one.
            // Appended rows only get inserts.
            for (auto& k : keyChanges_)
                if (k.tag->file == f.get()) {
                    f->remove(*k.tag->tag, k.oldKey, k.recno);
                    f->insert(*k.tag->tag, k.newKey, k.recno);
                }
            for (auto& p : pending_)
                for (auto& [t, key] : p.keys)
                    if (t->file == f.get()) f->insert(*t->tag, key, p.recno);
        }
    } catch (const std::exception& e) {
        for (auto& f : indexes_) f->dropBatch();
        fail(std::string("falha ao atualizar o índice: ") + e.what());
    }
    // The old bytes of every row changed in place, of the end mark the last
    // appends write over, of the header and of every index page go to the
    // journal with one sync (rule 2); then rows, count and pages are written.
    for (auto& [recno, bytes] : changed_) journal_.save(0, uint64_t(headerLen_) + uint64_t(recno - 1) * recordLen_, recordLen_);
    if (!appendBuf_.empty()) journal_.save(0, appendOff_, appendBuf_.size() + 1);
    // Bytes 0-7 hold the date and count written below.
    if (grew || !changed_.empty()) journal_.save(0, 0, 8);
    try {
        for (auto& f : indexes_) f->journalBatch();
        journal_.sync();
    } catch (const std::exception& e) {
        for (auto& f : indexes_) f->dropBatch();
        fail(e.what());
    }
    try {
        // The appends go first, so changed_ bytes for rows appended and then updated in this
        // statement overwrite them.
        flushAppends();
        // Runs of consecutive rows in one write each.
        std::string run;
        uint32_t runFirst = 0, runNext = 0;
        auto writeRun = [&] {
            if (!run.empty()) writeDbf(run.data(), run.size(), uint64_t(headerLen_) + uint64_t(runFirst - 1) * recordLen_, "falha ao gravar o registro");
            run.clear();
        };
        // Example: changed rows 5, 6, 7 and 10 are written as one pwrite for 5-7 and one for 10. A
        // run is also cut at 256 KiB.
        for (auto& [recno, bytes] : changed_) {
            if (recno != runNext || run.size() >= (size_t(256) << 10)) {
                writeRun();
                runFirst = recno;
            }
            run += bytes;
            runNext = recno + 1;
        }
        writeRun();
        if (grew || !changed_.empty()) {
            // Three date bytes, then the count. Example: with only in-place changes, 3 bytes go to
            // offset 1, updating the date but not the count.
            char nh[7];
            todayBytes(nh);
            put32(nh + 3, statementCount_);
            writeDbf(nh, grew ? 7 : 3, 1, "falha ao gravar o cabeçalho");
        }
    } catch (...) {
        for (auto& f : indexes_) f->dropBatch();
        throw;
    }
    try {
        for (auto& f : indexes_) f->flushBatch();
    } catch (const std::exception& e) {
        for (auto& f : indexes_) f->dropBatch();
        fail(std::string("falha ao atualizar o índice: ") + e.what());
    }
    // Rule 4: every file the statement wrote on disk, then the journal goes.
    if (journal_.touched(memoJournal_) && ::fdatasync(memoFd_) != 0) fail("falha ao gravar o memo " + baseName(memoPath_));
    if (journal_.touched(0) && ::fdatasync(fd_) != 0) fail("falha ao gravar os registros no disco");
    for (size_t i = 0; i < indexes_.size(); ++i)
        if (journal_.touched(int(i) + 1) && ::fdatasync(indexes_[i]->fd()) != 0) fail("falha ao gravar o índice " + baseName(indexes_[i]->path()));
    try {
        journal_.commit();
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

// The statement failed or was abandoned: the files go back as they were.
void DbfTable::dropStatement() {
    // Buffered appends never reach the file; what was already flushed is undone by the rollback.
    appendBuf_.clear();
    if (journal_.active()) {
        try {
            journal_.rollback();
        } catch (const std::exception&) {
            // The journal stays beside the table: the next opening rolls it back.
        }
    }
    clearStatement();
}

// Clears every pending change and releases the statement's locks. It detaches the indexes from the
// journal but leaves the statement depth to its callers.
void DbfTable::clearStatement() {
    appendBuf_.clear();
    pending_.clear();
    changed_.clear();
    keyChanges_.clear();
    for (auto& f : indexes_) f->setJournal(nullptr, -1);
    statementIndexLocks_.clear();
    statementHeaderLock_.release();
    statementJournalLock_.release();
}

// A failure in a nested write only unwinds the depth; the outermost level rolls the whole
// statement back.
void DbfTable::abandonStatement() {
    if (statementDepth_ == 0 || --statementDepth_ > 0) return;
    dropStatement();
}

// Outside a statement the update runs as its own statement. Inside one, the new bytes wait in
// changed_ and the changed keys in keyChanges_, until commit.
void DbfTable::update(uint32_t recno, Record rec) {
    if (statementDepth_ == 0) {
        NORDEL_DBF_ALONE(update(recno, std::move(rec)));
        return;
    }
    checkWritable();
    if (rec.bytes.size() != recordLen_) fail("registro de tamanho errado");
    startWriting();
    // The check is against statementCount_, so rows appended earlier in this statement can be
    // updated too.
    if (recno == 0 || recno > statementCount_) fail("registro " + std::to_string(recno) + " inexistente");
    // Another xBase program editing the row keeps its lock; ours is needed only now, the row is written at the end.
    RangeLock rl(fd_, recordLockOffset(recno), 1);
    if (!rl.ok()) fail("registro " + std::to_string(recno) + " bloqueado por outro usuário; nada foi gravado");
    std::string old;
    if (!read(recno, old)) fail("falha de leitura do registro " + std::to_string(recno));
    // The deletion byte is kept from the stored row.
    rec.bytes[0] = old[0];
    // Keys first (memo fields are never part of one): one that cannot be computed fails before anything is written.
    auto oldKeys = keysOf(old);
    auto newKeys = keysOf(rec.bytes);
    writeMemos(rec);
    if (recno > statementBase_) {
        // Example: base 100, record 103 is pending_[2]. Each append pushes one entry in record
        // order, so its keys are simply replaced.
        pending_[recno - statementBase_ - 1].keys = std::move(newKeys);  // appended by this statement: its keys go in once
    } else {
        // Only keys that differ become index changes.
        for (size_t i = 0; i < oldKeys.size(); ++i)
            if (oldKeys[i].second != newKeys[i].second)
                keyChanges_.push_back({oldKeys[i].first, std::move(oldKeys[i].second), std::move(newKeys[i].second), recno});
    }
    changed_[recno] = std::move(rec.bytes);
}

// Sets the deletion byte ('*' or ' ') in the row held for commit. Index keys are left as they are.
void DbfTable::markDeleted(uint32_t recno, bool del) {
    if (statementDepth_ == 0) {
        NORDEL_DBF_ALONE(markDeleted(recno, del));
        return;
    }
    startWriting();
    if (recno == 0 || recno > statementCount_) fail("registro " + std::to_string(recno) + " inexistente");
    RangeLock rl(fd_, recordLockOffset(recno), 1);
    if (!rl.ok()) fail("registro " + std::to_string(recno) + " bloqueado por outro usuário; nada foi gravado");
    std::string bytes;
    if (!read(recno, bytes)) fail("falha de leitura do registro " + std::to_string(recno));
    bytes[0] = del ? '*' : ' ';
    changed_[recno] = std::move(bytes);
}

// Builds the header and descriptors for C, N, D, L and M fields only. A memo field also creates an
// FPT file. Both files are written whole under temporary names before the table gets its name.
void DbfTable::create(const std::string& path, const std::vector<FieldDef>& defs, platform::CodePage cp) {
    std::string name = baseName(path);
    auto failC = [&](const std::string& w) { throw EDatabaseError("Tabela " + name + ": " + w); };
    // Between 1 and 255 fields.
    if (defs.empty() || defs.size() > 255) failC("número de campos inválido");
    bool memo = false;
    uint32_t recLen = 1;
    std::string desc;
    for (auto& d : defs) {
        // Names of 1 to 10 characters, so the 11-byte name slot keeps a NUL at its end.
        if (d.name.empty() || d.name.size() > 10) failC("nome de campo inválido: " + d.name);
        char type = char(std::toupper(uint8_t(d.type)));
        uint32_t len = d.length;
        uint8_t dec = d.decimals;
        if (type == 'D') len = 8;
        if (type == 'L') len = 1;
        // Memo fields hold a 10-character block number.
        if (type == 'M') { len = 10; memo = true; }
        // N fields take 1 to 20 characters, with decimals below the length.
        if (type == 'N' && (len < 1 || len > 20 || dec >= len)) failC("tamanho inválido para o campo " + d.name);
        // C fields up to 65535 characters, stored as length byte plus high byte, as open reads
        // them: 300 becomes 0x2C and 0x01.
        if (type == 'C' && (len < 1 || len > 65535)) failC("tamanho inválido para o campo " + d.name);
        if (type != 'C' && type != 'N' && type != 'D' && type != 'L' && type != 'M') failC("tipo inválido para o campo " + d.name);
        char fd[32] = {};
        std::string n = platform::upperAscii(d.name);
        std::memcpy(fd, n.data(), n.size());
        fd[11] = type;
        // Bytes 12-15 of each descriptor hold the field's offset in the record.
        put32(fd + 12, recLen);
        if (type == 'C') {
            fd[16] = char(len & 0xFF);
            fd[17] = char(len >> 8);  // wide character fields keep the high byte here
        } else {
            fd[16] = char(len);
            fd[17] = char(type == 'N' ? dec : 0);
        }
        desc.append(fd, 32);
        recLen += len;
    }
    if (recLen > 65535) failC("registro longo demais");
    std::string h(32, '\0');
    h[0] = char(memo ? 0xF5 : 0x03);
    todayBytes(h.data() + 1);
    // 32 + 32 per field + 1 for the terminator: 3 fields give 129.
    uint16_t hl = uint16_t(32 + desc.size() + 1);
    h[8] = char(hl);
    h[9] = char(hl >> 8);
    h[10] = char(recLen);
    h[11] = char(recLen >> 8);
    h[29] = char(cp == platform::CodePage::CP850 ? 0x02 : 0x03);
    // Header, descriptors, terminator and end mark, with no records.
    std::string file = h + desc + "\x0D" + "\x1A";

    // Written whole under temporary names and published, memo first: a crash
    // never leaves a torn table under its name, nor a table without its memo.
    if (::access(path.c_str(), F_OK) == 0) failC("já existe");
    // Creates or truncates the file, writes it whole and syncs it. On any failure it removes the
    // file.
    auto writeNew = [](const std::string& p, const std::string& bytes) {
        int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        bool ok = ::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) ::unlink(p.c_str());
        return ok;
    };
    const std::string tmp = tempNameFor(path);
    if (!writeNew(tmp, file)) failC(std::string("não foi possível criar (") + std::strerror(errno) + ")");
    if (memo) {
        std::string stem = name.substr(0, name.rfind('.'));
        std::string mp = platform::joinPath({std::filesystem::path(path).parent_path().string(), stem + ".FPT"});
        // The memo header: next free block 512 / 64 = 8, big-endian at byte 0, and block size 64
        // in byte 7, which openMemo reads from bytes 6-7.
        std::string mh(512, '\0');
        putBe32(mh.data(), 512 / 64);
        mh[7] = 64;
        const std::string mtmp = tempNameFor(mp);
        // A memo without its table is what a crash between the two names left: it is replaced.
        if (!writeNew(mtmp, mh) || ::rename(mtmp.c_str(), mp.c_str()) != 0) {
            ::unlink(mtmp.c_str());
            ::unlink(tmp.c_str());
            failC("falha ao gravar o arquivo de memo");
        }
    }
    if (!publishFile(tmp, path)) failC(errno == EEXIST ? "já existe" : "falha ao gravar o arquivo");
}

// Keys of all records, deleted ones included, paired with their numbers. Records are read 4096 at
// a time. Example: 10000 records are read as 1-4096, 4097-8192 and 8193-10000.
std::vector<std::pair<std::string, uint32_t>> DbfTable::buildKeys(const KeyExpr& e, size_t keyLen) {
    std::vector<std::pair<std::string, uint32_t>> entries;
    uint32_t n = recordCount();
    std::string buf;
    const uint32_t chunk = 4096;
    for (uint32_t first = 1; first <= n; first += chunk) {
        uint32_t got = readBlock(first, std::min(chunk, n - first + 1), buf);
        for (uint32_t i = 0; i < got; ++i) entries.emplace_back(e.key(buf.data() + size_t(i) * recordLen_, keyLen), first + i);
    }
    return entries;
}

// The key width must be 1 to 240 bytes.
std::unique_ptr<KeyExpr> DbfTable::newKeyExpr(const std::string& keyExpr) const {
    std::unique_ptr<KeyExpr> e;
    try {
        e = std::make_unique<KeyExpr>(keyExpr, fields_);
    } catch (const std::exception& x) {
        fail("expressão de índice \"" + keyExpr + "\" inválida: " + x.what());
    }
    if (e->width() == 0 || e->width() > 240) fail("expressão de índice \"" + keyExpr + "\" com tamanho de chave inválido");
    return e;
}

void DbfTable::createIndex(const std::string& indexPath, const std::string& tagName, const std::string& keyExpr) {
    if (std::filesystem::exists(indexPath)) fail("o índice " + baseName(indexPath) + " já existe");
    std::unique_ptr<KeyExpr> e = newKeyExpr(keyExpr);
    size_t keyLen = e->width();
    // The whole table is locked while its keys are read, as an exclusive opening would.
    RangeLock fl(fd_, kLockBase - kFileLockSize + 1, kFileLockSize);
    if (!fl.ok()) fail("em uso por outro usuário; não foi possível abri-la com exclusividade para criar o índice " + baseName(indexPath));
    // Character and logical keys are padded with spaces, others with NUL, as addTagState expects.
    char fill = (e->type() == KeyExpr::Type::Char || e->type() == KeyExpr::Type::Logical) ? ' ' : '\0';
    try {
        CdxFile::create(indexPath, platform::upperAscii(tagName), keyExpr, uint16_t(keyLen), fill, buildKeys(*e, keyLen));
    } catch (const std::exception& x) {
        fail(x.what());
    }
    openIndex(indexPath);
}

// Adds a tag to an index file already open, under the whole-table lock and the index header lock.
// The write runs as its own statement, then the tag's state is added.
void DbfTable::addTag(const std::string& indexFile, const std::string& tagName, const std::string& keyExpr) {
    CdxFile* f = nullptr;
    for (auto& x : indexes_)
        if (platform::iequalsAscii(baseName(x->path()), indexFile)) f = x.get();
    if (!f) fail("índice " + indexFile + " não está aberto");
    std::unique_ptr<KeyExpr> e = newKeyExpr(keyExpr);
    size_t keyLen = e->width();
    RangeLock fl(fd_, kLockBase - kFileLockSize + 1, kFileLockSize);
    if (!fl.ok()) fail("em uso por outro usuário; não foi possível criar a tag " + tagName);
    RangeLock il(f->fd(), headerLockOffset(), 1);
    if (!il.ok()) fail("índice " + indexFile + " bloqueado por outro usuário");
    char fill = (e->type() == KeyExpr::Type::Char || e->type() == KeyExpr::Type::Logical) ? ' ' : '\0';
    auto keys = buildKeys(*e, keyLen);
    // Under the journal: a crash leaves the file with or without the whole tag.
    beginStatement();
    try {
        startWriting();
        f->addTag(platform::upperAscii(tagName), keyExpr, uint16_t(keyLen), fill, std::move(keys));
    } catch (const EDatabaseError&) {
        abandonStatement();
        throw;
    } catch (const std::exception& x) {
        abandonStatement();
        fail(x.what());
    }
    endStatement();
    // The new tag is the last in the file's list.
    addTagState(f, f->tags().back());
}

// Rebuilds one tag, or all, from the table's rows under the whole-table lock. Other tags are
// copied entry by entry. The new file replaces the old bytes in place under a journal. Returns the
// names of the tags rebuilt.
std::vector<std::string> DbfTable::reindex(const std::string& tablePath, const std::string& indexFile, const std::string& only,
                                           const TableOptions& opts) {
    TableOptions alone = opts;
    alone.withoutIndexes = true;  // the index may be past opening
    auto t = open(tablePath, alone);
    const std::string stem = t->fileName_.substr(0, t->fileName_.rfind('.'));
    // With no index named, the structural index is rebuilt.
    const std::string file = indexFile.empty() ? stem : indexFile;
    const std::string cdx = siblingPath(t->path_, file, ".CDX");
    const std::string cdxName = baseName(cdx);
    if (!std::filesystem::exists(cdx)) t->fail("o índice " + cdxName + " não existe");
    // The whole table is locked, as an exclusive opening would: nobody writes rows or keys meanwhile.
    RangeLock fl(t->fd_, kLockBase - kFileLockSize + 1, kFileLockSize);
    if (!fl.ok()) t->fail("em uso por outro usuário; não foi possível abri-la com exclusividade para reconstruir o índice " + cdxName);
    std::unique_ptr<CdxFile> old;
    try {
        old = CdxFile::open(cdx, false);
    } catch (const std::exception& e) {
        t->fail(std::string("a lista de tags do índice não pode ser lida, o índice não pode ser reconstruído a partir dela (") + e.what() +
                "); apague-o e crie as tags de novo");
    }
    // A named tag must exist.
    if (!only.empty() && !old->tag(only)) t->fail("o índice " + cdxName + " não tem a tag " + platform::upperAscii(only));
    std::vector<CdxTagDef> defs;
    std::vector<std::string> rebuilt;
    for (auto& tg : old->tags()) {
        CdxTagDef s;
        s.name = tg.name;
        s.keyExpr = tg.keyExpr;
        s.forExpr = tg.forExpr;
        s.options = tg.options;
        s.descending = tg.descending;
        // A tag not chosen is copied from its own entries. If it cannot be read, the whole index
        // must be rebuilt.
        if (!only.empty() && !platform::iequalsAscii(tg.name, only)) {
            // Another tag, copied as it is: its entries in its own order.
            s.keyLen = tg.keyLen;
            s.fill = tg.fill;
            s.inOrder = true;
            try {
                old->forEach(tg, [&](const std::string& k, uint32_t r) {
                    s.entries.emplace_back(k, r);
                    return true;
                });
            } catch (const std::exception& e) {
                t->fail(std::string("a tag ") + tg.name + " também está danificada (" + e.what() + "); reconstrua o índice inteiro, sem --tag");
            }
            defs.push_back(std::move(s));
            continue;
        }
        // FOR, descending and collated tags cannot be built here, and nothing is changed.
        if (!tg.forExpr.empty()) t->fail("a tag " + tg.name + " tem condição FOR (\"" + tg.forExpr + "\"), não suportada; nada foi alterado");
        if (tg.descending) t->fail("a tag " + tg.name + " é descendente, não suportada; nada foi alterado");
        if (!tg.collation.empty()) t->fail("a tag " + tg.name + " usa a ordem de classificação " + tg.collation + ", não suportada; nada foi alterado");
        auto e = t->newKeyExpr(tg.keyExpr);
        s.keyLen = uint16_t(e->width());
        s.fill = (e->type() == KeyExpr::Type::Char || e->type() == KeyExpr::Type::Logical) ? ' ' : '\0';
        try {
            s.entries = t->buildKeys(*e, s.keyLen);
        } catch (const std::exception& x) {
            t->fail("a chave da tag " + tg.name + " (\"" + tg.keyExpr + "\") não pode ser calculada: " + x.what() + "; nada foi alterado");
        }
        rebuilt.push_back(tg.name);
        defs.push_back(std::move(s));
    }
    // The old file is closed before the new one is written.
    old.reset();
    // The new index is written whole beside the old one, then copied over it
    // under the table's journal: a crash leaves the old index or the new one,
    // and programs that keep the file open see the new one (a rename would
    // leave them writing to the old file).
    const std::string tmp = tempNameFor(cdx);
    ::unlink(tmp.c_str());
    try {
        CdxFile::write(tmp, std::move(defs));
    } catch (const std::exception& e) {
        t->fail(e.what());
    }
    // The temporary file is removed on every exit, after success too.
    struct RemoveTemp {
        const std::string& p;
        ~RemoveTemp() { ::unlink(p.c_str()); }
    } removeTemp{tmp};
    // The new index is read whole into memory, to be copied over the old file.
    const std::string fresh = [&] {
        std::string b;
        int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return b;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) b.append(buf, size_t(n));
        ::close(fd);
        return b;
    }();
    // An empty read means the new file could not be read.
    if (fresh.empty()) t->fail("falha ao ler o índice novo " + baseName(tmp));
    // Held so that no statement of this engine writes to the table during the copy.
    RangeLock jl(t->fd_, journalLockOffset(), 1);  // no statement of ours writes meanwhile
    if (!jl.ok()) t->fail("em uso por outro programa que grava nela agora; o índice " + cdxName + " não foi alterado");
    int cfd = ::open(cdx.c_str(), O_RDWR | O_CLOEXEC);
    if (cfd < 0) t->fail("não foi possível abrir o índice " + cdxName + " (" + std::strerror(errno) + ")");
    struct CloseFd {
        int fd;
        ~CloseFd() { ::close(fd); }
    } closeCdx{cfd};
    RangeLock il(cfd, headerLockOffset(), 1);
    if (!il.ok()) t->fail("índice " + cdxName + " bloqueado por outro usuário; nada foi alterado");
    // A journal holding only the index file, at slot 0.
    Journal j;
    try {
        j.begin(Journal::pathFor(t->path_), {{cdxName, cfd}});
        struct stat st {};
        if (::fstat(cfd, &st) != 0) throw std::runtime_error("falha ao ler o índice " + cdxName);
        // The whole old index is saved, so a rollback or the next opening can restore it.
        j.save(0, 0, uint64_t(st.st_size));  // the whole old index (rule 2)
        j.sync();
        // The file is truncated to the new size, since the old index may have been longer, and
        // synced before commit.
        if (::pwrite(cfd, fresh.data(), fresh.size(), 0) != static_cast<ssize_t>(fresh.size()) || ::ftruncate(cfd, off_t(fresh.size())) != 0 ||
            ::fsync(cfd) != 0)
            throw std::runtime_error("falha ao gravar o índice " + cdxName);
        j.commit();
    } catch (const std::exception& e) {
        try {
            // The old index goes back; a failed rollback leaves the journal for the next opening.
            j.rollback();
        } catch (const std::exception&) {
            // The journal stays beside the table: the next opening puts the old index back.
        }
        t->fail(e.what());
    }
    return rebuilt;
}

}  // namespace nordel::db::dbf
