/*
 * Reads and changes compound index files made of 512-byte pages that hold one B-tree per tag, plus
 * a directory tag whose header sits at offset 0 and lists every tag's header page. open reads the
 * directory and the tag headers; find, forEach and first descend from a tag's root to a leaf and
 * then follow the leaves' right links. insert and remove work inside a batch: touched pages are
 * decoded into memory, changed there, and written together by writeBatch, after their old bytes go
 * to the journal when one is set. An optional read cache keeps decoded pages between reads and is
 * dropped whenever a batch begins. create builds a new file whole through write under a temporary
 * name and then publishes it.
 */
#include "db/dbf/cdx.h"

#include "db/dbf/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace nordel::db::dbf {
namespace {

// Node pages are 512 bytes; tag headers, the directory's at offset 0 included, take 1024.
constexpr uint32_t kPage = 512;
// Marks a missing left or right sibling; as a page pointer it is refused as corrupt.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Leaf and header fields are little-endian; the record and child numbers of interior entries are
// big-endian (be32, putBe32).
uint16_t le16(const char* p) { return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8); }
uint32_t le32(const char* p) { return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 | uint32_t(uint8_t(p[3])) << 24; }
uint32_t be32(const char* p) { return uint32_t(uint8_t(p[3])) | uint32_t(uint8_t(p[2])) << 8 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[0])) << 24; }
void put16(char* p, uint16_t v) { p[0] = char(v); p[1] = char(v >> 8); }
void put32(char* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = char(v >> (8 * i)); }
void putBe32(char* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = char(v >> (24 - 8 * i)); }

// Number of bits needed to hold v: bitsFor(0) is 0, bitsFor(5) is 3, bitsFor(240) is 8.
int bitsFor(uint64_t v) {
    int b = 0;
    while (v >> b) ++b;
    return b;
}

// (key, recno) order of the tree.
int cmpEntry(std::string_view ak, uint32_t ar, std::string_view bk, uint32_t br) {
    // Keys compare bytewise first; equal keys are then ordered by record number, so duplicate keys
    // of different records have a fixed place.
    int c = ak.compare(bk);
    if (c) return c;
    return ar < br ? -1 : ar > br ? 1 : 0;
}

}  // namespace

// In a leaf, key and rec are the entry itself. In an interior node they are the last entry of the
// subtree under child, which is that subtree's page offset.
struct CdxFile::Entry {
    std::string key;
    uint32_t rec = 0;
    uint32_t child = 0;
};

// A decoded page: attr bit 0 marks the root and bit 1 a leaf; left and right link the pages of one
// level.
struct CdxFile::Node {
    uint32_t off = 0;
    uint16_t attr = 0;
    uint32_t left = kNone, right = kNone;
    std::vector<Entry> e;
    bool dirty = false;  // changed in a batch, not yet written
    // Bytes a leaf's keys take once packed, kept up to date by inserts; npos: not known.
    size_t keyBytes = std::string::npos;
    uint32_t maxRec = 0;  // known with keyBytes
    bool leaf() const { return attr & 2; }
    bool isRoot() const { return attr & 1; }
};

// Pages decoded during an insert or removal, and during any nested ones, are held here until the
// outermost flush. New pages are numbered from end without touching the file.
struct CdxFile::Batch {
    const CdxTag* tag = nullptr;                 // pages of one tag are decoded with its key length
    std::unordered_map<uint32_t, Node> nodes;    // by page offset; references stay valid as it grows
    std::unordered_map<uint32_t, uint32_t> roots;  // tag header -> new root
    std::unordered_map<uint32_t, uint32_t> rootsRead;  // tag header -> root as read
    std::unordered_map<uint32_t, const CdxTag*> tagOf;  // page -> its tag, for the write
    // Starts at the file size rounded up to a whole page, e.g. 5000 bytes gives 5120.
    uint32_t end = 0;                            // next free page
    // Counts nested beginBatch calls; only the outermost flush or drop ends the batch.
    int depth = 0;
};

// The node key puts the tag header in the upper 32 bits and the page offset in the lower ones.
// size holds the file size once read, 0 meaning not yet read.
struct CdxFile::ReadCache {
    std::unordered_map<uint64_t, Node> nodes;  // by tag header and page offset
    std::unordered_map<uint32_t, uint32_t> roots;
    uint64_t size = 0;
};

// Opens a batch for one insert or removal unless the caller holds one.
class CdxFile::BatchScope {
public:
    // If the scope ends without commit, as when an exception passes, the batch is dropped and none
    // of its changes are written.
    explicit BatchScope(CdxFile& f) : f_(f) { f_.beginBatch(); }
    ~BatchScope() {
        if (!done_) f_.dropBatch();
    }
    void commit() {
        done_ = true;
        f_.flushBatch();
    }

private:
    CdxFile& f_;
    bool done_ = false;
};

CdxFile::~CdxFile() {
    if (fd_ >= 0) ::close(fd_);
}

// Pages read while the cache is set are kept until endReadCache is called or a batch begins.
void CdxFile::beginReadCache() { read_ = std::make_unique<ReadCache>(); }

void CdxFile::endReadCache() { read_.reset(); }

// The read cache is dropped first because the batch may change pages it holds; a nested call only
// deepens the open batch.
void CdxFile::beginBatch() {
    read_.reset();
    if (batch_) {
        ++batch_->depth;
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw std::runtime_error("falha ao ler o índice " + path_);
    batch_ = std::make_unique<Batch>();
    batch_->end = uint32_t((st.st_size + kPage - 1) / kPage * kPage);
    batch_->depth = 1;
}

// Only the outermost flush writes. If writing throws, the batch is still discarded and the error
// passes on.
void CdxFile::flushBatch() {
    if (!batch_ || --batch_->depth > 0) return;
    try {
        writeBatch();
    } catch (...) {
        batch_.reset();
        throw;
    }
    batch_.reset();
}

void CdxFile::dropBatch() {
    if (!batch_) return;
    if (--batch_->depth > 0) return;
    batch_.reset();
}

// Dirty pages are written in ascending offset order, and the tags' new root pointers after them.
// Each written root is copied into rootsRead, so later lookups in a batch that goes on still find
// it.
void CdxFile::writeBatch() {
    Batch& b = *batch_;
    std::vector<uint32_t> offs;
    for (auto& [off, n] : b.nodes)
        if (n.dirty) offs.push_back(off);
    std::sort(offs.begin(), offs.end());
    // Every page's old bytes in the journal with one sync, then the pages.
    if (journal_) {
        journalBatch();
        journal_->sync();
    }
    char p[kPage];
    for (uint32_t off : offs) {
        Node& n = b.nodes.at(off);
        encodeNode(n, *b.tagOf.at(off), p);
        writePage(off, p, kPage);
        n.dirty = false;
    }
    // A root pointer is the first four bytes of its tag header, the same field root() reads.
    for (auto& [header, r] : b.roots) {
        char v[4];
        put32(v, r);
        writePage(header, v, 4);
        b.rootsRead[header] = r;
    }
    // Clearing keeps a later writeBatch in the same batch from writing these roots again.
    b.roots.clear();
}

// Saves the current bytes of every page about to be written, the 4-byte root fields included,
// under journalIndex_.
void CdxFile::journalBatch() {
    if (!journal_ || !batch_) return;
    for (auto& [off, n] : batch_->nodes)
        if (n.dirty) journal_->save(journalIndex_, off, kPage);
    for (auto& [header, r] : batch_->roots) journal_->save(journalIndex_, header, 4);
}

// Needs an open batch. Returns the batch's copy of the page and decodes it from the file on first
// touch; all later changes go to that copy.
CdxFile::Node& CdxFile::node(uint32_t off, const CdxTag& t) {
    auto it = batch_->nodes.find(off);
    if (it != batch_->nodes.end()) return it->second;
    Node& n = batch_->nodes.emplace(off, readNodeFromFile(off, t)).first->second;
    n.e.reserve(n.e.size() + 16);  // room for the inserts to come without moving the keys each time
    batch_->tagOf[off] = &t;
    return n;
}

// Adds a page made in memory (a split half or a new root) to the batch as dirty, replacing any
// copy at that offset.
void CdxFile::keep(Node n, const CdxTag& t) {
    n.dirty = true;
    uint32_t off = n.off;
    batch_->tagOf[off] = &t;
    batch_->nodes.insert_or_assign(off, std::move(n));
}

// A short read is reported as a truncated or corrupt index, e.g. a page that reaches past the end
// of the file.
void CdxFile::readPage(uint32_t off, char* buf, size_t len) const {
    if (::pread(fd_, buf, len, off) != static_cast<ssize_t>(len))
        throw std::runtime_error("índice " + path_ + " truncado ou corrompido (página " + std::to_string(off) + " ilegível)");
}

void CdxFile::writePage(uint32_t off, const char* buf, size_t len) {
    if (journal_) journal_->protect(journalIndex_, off, len);
    if (::pwrite(fd_, buf, len, off) != static_cast<ssize_t>(len))
        throw std::runtime_error("falha ao gravar o índice " + path_);
}

// Builds the error without throwing it; callers write `throw corrupt(...)`.
std::runtime_error CdxFile::corrupt(const CdxTag& t, uint32_t off, const std::string& why) const {
    return std::runtime_error("índice " + path_ + " corrompido (tag " + t.name + ", página " + std::to_string(off) + ": " + why + ")");
}

// With a read cache the size is read once and reused; without one, each call asks the system
// again.
uint64_t CdxFile::fileSize() const {
    if (read_ && read_->size) return read_->size;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw std::runtime_error("falha ao ler o índice " + path_);
    if (read_) read_->size = uint64_t(st.st_size);
    return uint64_t(st.st_size);
}

// Returns a copy and prefers the batch's changed page over the file; it never uses the read cache.
CdxFile::Node CdxFile::readNode(uint32_t off, const CdxTag& t) const {
    if (batch_) {
        auto it = batch_->nodes.find(off);
        if (it != batch_->nodes.end()) return it->second;
    }
    return readNodeFromFile(off, t);
}

// Returns a reference to the batch copy, to a read-cache entry, or to scratch. The caller owns
// scratch, and the next call that fills it overwrites it.
const CdxFile::Node& CdxFile::page(uint32_t off, const CdxTag& t, Node& scratch) const {
    if (batch_) {
        auto it = batch_->nodes.find(off);
        if (it != batch_->nodes.end()) return it->second;
    }
    if (read_) {
        const uint64_t k = uint64_t(t.header) << 32 | off;
        auto it = read_->nodes.find(k);
        if (it != read_->nodes.end()) return it->second;
        // Clearing invalidates every reference handed out before, so callers may rely only on the
        // latest page they got.
        if (read_->nodes.size() >= 4096) read_->nodes.clear();  // a bound on what one statement keeps
        return read_->nodes.emplace(k, readNodeFromFile(off, t)).first->second;
    }
    scratch = readNodeFromFile(off, t);
    return scratch;
}

CdxFile::Node CdxFile::readNodeFromFile(uint32_t off, const CdxTag& t) const {
    auto corrupt = [&](const std::string& why) { return this->corrupt(t, off, why); };
    if (off == kNone) throw corrupt("ponteiro de página vazio");
    if (off % kPage) throw corrupt("deslocamento fora do limite de página");
    // Pages come from a file another program writes: never trust a pointer.
    const uint64_t size = fileSize();
    // The first 1024 bytes are the directory header, so no node lies below offset 1024 or ends
    // past the file.
    if (off < 1024 || uint64_t(off) + kPage > size)
        throw corrupt("página fora do arquivo de " + std::to_string(size) + " bytes");
    char p[kPage];
    readPage(off, p, kPage);
    Node n;
    n.off = off;
    n.attr = le16(p);
    uint16_t cnt = le16(p + 2);
    n.left = le32(p + 4);
    n.right = le32(p + 8);
    // Bits 0 root, 1 leaf; Visual FoxPro also sets bit 2 on some nodes. Anything else is no node.
    if (n.attr & ~uint16_t(7)) {
        char a[8];
        std::snprintf(a, sizeof a, "0x%04X", n.attr);
        throw corrupt(std::string("atributos de nó ") + a + " desconhecidos");
    }
    // The right link gets the same checks as a page offset and may not point at the page itself;
    // the left link is not checked here.
    if (n.right != kNone && (n.right == off || n.right % kPage || n.right < 1024 || uint64_t(n.right) + kPage > size))
        throw corrupt("ponteiro para a página seguinte (" + std::to_string(n.right) + ") inválido");
    const size_t L = t.keyLen;
    if (n.leaf()) {
        // A leaf header holds the free-byte count at 12, then the record mask, the masks and bit
        // widths of the repeat and blank counts, and the bytes per entry at 23. Entries grow
        // upward from offset 24, and key bytes downward from the page's end.
        uint32_t recMask = le32(p + 14);
        uint8_t dupMask = uint8_t(p[18]), trailMask = uint8_t(p[19]);
        int recBits = uint8_t(p[20]), dupBits = uint8_t(p[21]), trailBits = uint8_t(p[22]);
        int bytes = uint8_t(p[23]);
        if (cnt && (bytes < 1 || bytes > 8)) throw corrupt(std::to_string(bytes) + " bytes por entrada de folha");
        // Record numbers have 32 bits and the two counts one byte each (their masks).
        if (cnt && (recBits > 32 || dupBits > 8 || trailBits > 8))
            throw corrupt("número de bits inválido (registro " + std::to_string(recBits) + ", repetição " + std::to_string(dupBits) +
                          ", brancos " + std::to_string(trailBits) + ")");
        if (cnt && recBits + dupBits + trailBits > bytes * 8)
            throw corrupt("os bits de registro, repetição e brancos (" + std::to_string(recBits) + "+" + std::to_string(dupBits) + "+" +
                          std::to_string(trailBits) + ") não cabem em " + std::to_string(bytes) + " bytes");
        if (24 + size_t(cnt) * bytes > kPage) throw corrupt(std::to_string(cnt) + " entradas não cabem na página");
        size_t kpos = kPage;
        std::string prev;
        n.e.reserve(cnt);
        // Each entry is a little-endian integer of `bytes` bytes: the record number in the low
        // bits, then the count of bytes repeated from the previous key, then the count of blanks.
        // With L 10 and previous key "ABCDE     ", repeat 3 and blanks 4 read 3 stored bytes "XYZ"
        // and give "ABCXYZ    ".
        for (size_t i = 0; i < cnt; ++i) {
            uint64_t v = 0;
            for (int b = bytes - 1; b >= 0; --b) v = (v << 8) | uint8_t(p[24 + i * bytes + b]);
            uint32_t rec = uint32_t(v & recMask);
            size_t dup = (v >> recBits) & dupMask;
            size_t trail = (v >> (recBits + dupBits)) & trailMask;
            if (dup + trail > L)
                throw corrupt("entrada " + std::to_string(i + 1) + " com " + std::to_string(dup) + " bytes repetidos e " + std::to_string(trail) +
                              " brancos numa chave de " + std::to_string(L));
            if (dup > prev.size()) throw corrupt("a primeira entrada repete bytes de uma chave anterior");
            size_t len = L - dup - trail;
            // The key bytes going down may not cross the entry bytes going up.
            if (kpos < 24 + (i + 1) * bytes + len) throw corrupt("as chaves das " + std::to_string(cnt) + " entradas não cabem na página");
            kpos -= len;
            std::string k = prev.substr(0, dup);
            k.append(p + kpos, len);
            k.append(trail, t.fill);
            n.e.push_back({k, rec, 0});
            prev = std::move(k);
        }
    } else {
        // Interior entries are L key bytes followed by the big-endian record and child, L + 8
        // bytes each, starting at offset 12.
        if (12 + size_t(cnt) * (L + 8) > kPage)
            throw corrupt(std::to_string(cnt) + " entradas de " + std::to_string(L + 8) + " bytes não cabem num nó interior");
        n.e.reserve(cnt);
        for (size_t i = 0; i < cnt; ++i) {
            const char* q = p + 12 + i * (L + 8);
            n.e.push_back({std::string(q, L), be32(q + L), be32(q + L + 4)});
        }
    }
    return n;
}

namespace {

struct LeafLayout {
    int bytes, recBits, dupBits;
};

// Picks the bytes per entry that hold the largest record number plus two counts of bitsFor(keyLen)
// bits each, at least 3 bytes; record bits take the rest, up to 32. For keyLen 10 and maxRec 1000:
// counts of 4 bits, 18 bits needed, 3 bytes, 16 record bits.
LeafLayout leafLayout(uint32_t maxRec, uint16_t keyLen) {
    // Raised to 1 so a leaf with no entries, or only record 0, still gets one record bit.
    maxRec = std::max<uint32_t>(maxRec, 1);
    int db = bitsFor(keyLen);
    int need = bitsFor(maxRec) + 2 * db;
    int bytes = std::max(3, (need + 7) / 8);
    int recBits = std::min(32, bytes * 8 - 2 * db);
    return {bytes, recBits, db};
}

}  // namespace

namespace {

// Bytes a leaf key takes after its blanks and the bytes it shares with the previous key.
size_t packedKey(const std::string* prev, const std::string& k, size_t L, char fill) {
    // With L 6, fill ' ', previous "ABC   " and key "ABD   ": 3 blanks and 2 shared bytes leave 1
    // stored byte.
    size_t trail = 0;
    while (trail < L && k[L - 1 - trail] == fill) ++trail;
    size_t dup = 0;
    if (prev)
        while (dup < L - trail && (*prev)[dup] == k[dup]) ++dup;
    return L - dup - trail;
}

}  // namespace

// Interior nodes take a fixed L + 8 bytes per entry: for keyLen 10, 27 entries fit (12 + 27 * 18 =
// 498) and 28 do not. Leaves use the cached keyBytes and maxRec when known, else recount them from
// every entry. A larger record number can widen every entry of the leaf.
bool CdxFile::fits(const Node& n, const CdxTag& t) const {
    const size_t L = t.keyLen;
    if (!n.leaf()) return 12 + n.e.size() * (L + 8) <= kPage;
    uint32_t maxRec = n.maxRec;
    if (n.keyBytes == std::string::npos)
        for (auto& e : n.e) maxRec = std::max(maxRec, e.rec);
    LeafLayout lay = leafLayout(maxRec, t.keyLen);
    size_t keys = n.keyBytes;
    if (keys == std::string::npos) {
        keys = 0;
        for (size_t i = 0; i < n.e.size(); ++i) keys += packedKey(i ? &n.e[i - 1].key : nullptr, n.e[i].key, L, t.fill);
    }
    return 24 + n.e.size() * lay.bytes + keys <= kPage;
}

void CdxFile::writeNode(const Node& n, const CdxTag& t) {
    char p[kPage];
    encodeNode(n, t, p);
    writePage(n.off, p, kPage);
}

// The layout comes from the node's own largest record number each time it is encoded, and the
// repeat and blank counts share one width.
void CdxFile::encodeNode(const Node& n, const CdxTag& t, char* p) const {
    std::memset(p, 0, kPage);
    put16(p, n.attr);
    put16(p + 2, uint16_t(n.e.size()));
    put32(p + 4, n.left);
    put32(p + 8, n.right);
    const size_t L = t.keyLen;
    if (n.leaf()) {
        uint32_t maxRec = 0;
        for (auto& e : n.e) maxRec = std::max(maxRec, e.rec);
        LeafLayout lay = leafLayout(maxRec, t.keyLen);
        uint64_t smallMask = (uint64_t(1) << lay.dupBits) - 1;
        put32(p + 14, lay.recBits >= 32 ? 0xFFFFFFFFu : uint32_t((uint64_t(1) << lay.recBits) - 1));
        p[18] = char(smallMask);
        p[19] = char(smallMask);
        p[20] = char(lay.recBits);
        p[21] = char(lay.dupBits);
        p[22] = char(lay.dupBits);
        p[23] = char(lay.bytes);
        size_t kpos = kPage;
        const std::string* prev = nullptr;
        for (size_t i = 0; i < n.e.size(); ++i) {
            const std::string& k = n.e[i].key;
            size_t trail = 0;
            while (trail < L && k[L - 1 - trail] == t.fill) ++trail;
            size_t dup = 0;
            if (prev)
                while (dup < L - trail && (*prev)[dup] == k[dup]) ++dup;
            size_t len = L - dup - trail;
            // Throws when the entries do not fit; inserts check fits() before a page is written.
            if (kpos < 24 + (i + 1) * lay.bytes + len) throw std::runtime_error("página de índice excedida em " + path_);
            kpos -= len;
            std::memcpy(p + kpos, k.data() + dup, len);
            uint64_t v = n.e[i].rec | (uint64_t(dup) << lay.recBits) | (uint64_t(trail) << (lay.recBits + lay.dupBits));
            for (int b = 0; b < lay.bytes; ++b) p[24 + i * lay.bytes + b] = char(v >> (8 * b));
            prev = &k;
        }
        // Free bytes between the last entry and the lowest key byte.
        put16(p + 12, uint16_t(kpos - 24 - n.e.size() * lay.bytes));
    } else {
        for (size_t i = 0; i < n.e.size(); ++i) {
            char* q = p + 12 + i * (L + 8);
            std::memcpy(q, n.e[i].key.data(), L);
            putBe32(q + L, n.e[i].rec);
            putBe32(q + L + 4, n.e[i].child);
        }
    }
}

// Inside a batch, pages are only numbered from end. Outside one, the page is written as zeros at
// once at the rounded-up end of the file, so the next call gets the page after it.
uint32_t CdxFile::allocPage() {
    if (batch_) {
        uint32_t off = batch_->end;
        batch_->end += kPage;
        return off;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw std::runtime_error("falha ao ler o índice " + path_);
    uint32_t off = uint32_t((st.st_size + kPage - 1) / kPage * kPage);
    char z[kPage] = {};
    writePage(off, z, kPage);
    return off;
}

// Lookup order: a new root pending in the batch, the root already read in this batch, the read
// cache, then the file. A value read from the file is remembered in whichever of the two exists.
uint32_t CdxFile::root(const CdxTag& t) const {
    if (batch_) {
        auto it = batch_->roots.find(t.header);
        if (it != batch_->roots.end()) return it->second;
        it = batch_->rootsRead.find(t.header);
        if (it != batch_->rootsRead.end()) return it->second;
    }
    if (read_)
        if (auto it = read_->roots.find(t.header); it != read_->roots.end()) return it->second;
    char b[4];
    readPage(t.header, b, 4);
    if (batch_) batch_->rootsRead[t.header] = le32(b);
    if (read_) read_->roots[t.header] = le32(b);
    return le32(b);
}

// Inside a batch the root is only recorded; writeBatch writes it to the header.
void CdxFile::setRoot(const CdxTag& t, uint32_t off) {
    if (batch_) {
        batch_->roots[t.header] = off;
        return;
    }
    char b[4];
    put32(b, off);
    writePage(t.header, b, 4);
}

// ASCII case-insensitive comparison; returns the first match in tags_ order, or nullptr when there
// is none.
const CdxTag* CdxFile::tag(std::string_view name) const {
    for (auto& t : tags_)
        if (t.name.size() == name.size() && std::equal(t.name.begin(), t.name.end(), name.begin(), [](char a, char b) { return std::toupper(uint8_t(a)) == std::toupper(uint8_t(b)); }))
            return &t;
    return nullptr;
}

// A writable open that fails falls back to read-only. The file must hold at least 1024 + 512 bytes
// and a whole number of pages. The directory's entries are tag names whose record numbers are the
// offsets of their headers.
std::unique_ptr<CdxFile> CdxFile::open(const std::string& path, bool writable) {
    std::unique_ptr<CdxFile> f(new CdxFile);
    f->path_ = path;
    f->fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (f->fd_ < 0 && writable) f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f->fd_ < 0) throw std::runtime_error("não foi possível abrir o índice " + path);
    struct stat st {};
    ::fstat(f->fd_, &st);
    if (st.st_size < 1024 + kPage || st.st_size % kPage) throw std::runtime_error("índice " + path + " truncado ou corrompido");
    char h[1024];
    f->readPage(0, h, 1024);
    CdxTag& dir = f->dir_;
    dir.name = "(diretório)";
    dir.header = 0;
    dir.keyLen = le16(h + 12);
    dir.fill = ' ';
    if (dir.keyLen == 0 || dir.keyLen > 240) throw std::runtime_error("índice " + path + " corrompido (diretório de tags)");
    std::vector<std::pair<std::string, uint32_t>> names;
    f->forEach(dir, [&](const std::string& k, uint32_t rec) {
        std::string n = k;
        while (!n.empty() && (n.back() == ' ' || n.back() == '\0')) n.pop_back();
        names.emplace_back(n, rec);
        return true;
    });
    // Tags are kept in the order of their headers in the file (creation order).
    std::sort(names.begin(), names.end(), [](auto& a, auto& b) { return a.second < b.second; });
    for (auto& [n, off] : names) {
        // Each header must be page-aligned and its 1024 bytes must lie inside the file.
        if (off % kPage || off + 1024 > uint64_t(st.st_size)) throw std::runtime_error("índice " + path + " corrompido (tag " + n + ")");
        char th[1024];
        f->readPage(off, th, 1024);
        CdxTag t;
        t.name = n;
        t.header = off;
        t.keyLen = le16(th + 12);
        t.options = uint8_t(th[14]);
        t.descending = le16(th + 502) != 0;
        // The key expression and the FOR expression are NUL-ended strings, one after the other,
        // from byte 512 of the header.
        const char* pool = th + 512;
        size_t kl = strnlen(pool, 512);
        t.keyExpr.assign(pool, kl);
        if (kl + 1 < 512) t.forExpr.assign(pool + kl + 1, strnlen(pool + kl + 1, 512 - kl - 1));
        if (t.keyLen == 0 || t.keyLen > 240) throw std::runtime_error("índice " + path + " corrompido (tag " + n + ")");
        // A collation sequence other than the machine order leaves its name in the header.
        for (size_t i = 16; i + 4 < 502; ++i) {
            size_t j = i;
            while (j < 502 && th[j] >= 'A' && th[j] <= 'Z') ++j;
            if (j - i >= 4) {
                std::string c(th + i, j - i);
                if (c != "MACHINE") t.collation = c;
                break;
            }
            if (j > i) i = j;
        }
        f->tags_.push_back(std::move(t));
    }
    return f;
}

namespace {
// The remaining CdxTagDef fields keep their defaults.
CdxTagDef tagDef(const std::string& name, const std::string& keyExpr, uint16_t keyLen, char fill,
                 std::vector<std::pair<std::string, uint32_t>> entries) {
    CdxTagDef def;
    def.name = name;
    def.keyExpr = keyExpr;
    def.keyLen = keyLen;
    def.fill = fill;
    def.entries = std::move(entries);
    return def;
}
}  // namespace

void CdxFile::create(const std::string& path, const std::string& tagName, const std::string& keyExpr, uint16_t keyLen,
                     char fill, std::vector<std::pair<std::string, uint32_t>> entries) {
    // Written whole under a temporary name, then published: a crash never leaves a torn index under its name.
    if (::access(path.c_str(), F_OK) == 0) throw std::runtime_error("o índice " + path + " já existe");
    // A temporary name is used so a failed write is removed and the real path is only created by
    // publishing.
    const std::string tmp = tempNameFor(path);
    ::unlink(tmp.c_str());  // left by an earlier run of this process id that ended
    std::vector<CdxTagDef> tags;
    tags.push_back(tagDef(tagName, keyExpr, keyLen, fill, std::move(entries)));
    write(tmp, std::move(tags));
    if (!publishFile(tmp, path))
        throw std::runtime_error(errno == EEXIST ? "o índice " + path + " já existe" : "falha ao gravar o índice " + path);
}

// O_EXCL keeps any existing file from being overwritten, and any failure removes the partly
// written file. The directory header and an empty root leaf at 1024 are written first, then each
// tag through addTag, then an fsync.
void CdxFile::write(const std::string& path, std::vector<CdxTagDef> tags) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw std::runtime_error("não foi possível criar o índice " + path);
    try {
        std::unique_ptr<CdxFile> f(new CdxFile);
        f->path_ = path;
        f->fd_ = fd;
        // The tag directory: its header and an empty root leaf.
        char h[1024] = {};
        put32(h, 1024);
        put16(h + 12, 10);
        h[14] = char(0xE0);
        h[15] = 1;
        put16(h + 504, 1);
        put16(h + 506, 1);
        put16(h + 510, 1);
        f->writePage(0, h, 1024);
        // Matches the key length written into the directory header, so directory keys are 10-byte
        // names.
        f->dir_.keyLen = 10;
        f->dir_.fill = ' ';
        // attr 3 is root and leaf at once: an empty tree.
        Node dn;
        dn.off = 1024;
        dn.attr = 3;
        f->writeNode(dn, f->dir_);
        for (auto& t : tags) f->addTag(std::move(t));
        if (::fsync(fd) != 0) throw std::runtime_error("falha ao gravar o índice " + path);
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

void CdxFile::addTag(const std::string& tagName, const std::string& keyExpr, uint16_t keyLen, char fill,
                     std::vector<std::pair<std::string, uint32_t>> entries) {
    addTag(tagDef(tagName, keyExpr, keyLen, fill, std::move(entries)));
}

// Builds a whole tree bottom-up past the end of the file, then lists it in the directory.
void CdxFile::addTag(CdxTagDef def) {
    const std::string& tagName = def.name;
    const std::string& keyExpr = def.keyExpr;
    const uint16_t keyLen = def.keyLen;
    auto& entries = def.entries;
    if (keyLen == 0 || keyLen > 240) throw std::runtime_error("tamanho de chave inválido para o índice " + path_);
    if (keyExpr.size() + def.forExpr.size() > 500) throw std::runtime_error("expressão de índice longa demais para " + path_);
    if (tagName.empty() || tag(tagName)) throw std::runtime_error("tag " + tagName + " inválida ou repetida em " + path_);
    // Unless marked in order, entries are sorted by key and record. With option bit 0x01 set, only
    // the lowest record of each key is kept.
    if (!def.inOrder) {
        std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return cmpEntry(a.first, a.second, b.first, b.second) < 0; });
        // A unique tag keeps the first record of each key.
        if (def.options & 0x01)
            entries.erase(std::unique(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.first == b.first; }), entries.end());
    }
    CdxTag t;
    t.name = tagName;
    t.keyLen = keyLen;
    t.fill = def.fill;
    t.keyExpr = keyExpr;
    t.forExpr = def.forExpr;
    t.options = def.options;
    t.descending = def.descending;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw std::runtime_error("falha ao ler o índice " + path_);
    // The header goes at the file's end, rounded up to a page, and the tree pages follow from
    // header + 1024.
    t.header = uint32_t((st.st_size + kPage - 1) / kPage * kPage);
    uint32_t next = t.header + 1024;

    // Leaves packed full, then interior levels of up to (500 / (keyLen + 8)) entries.
    std::vector<Node> level;
    {
        // An entry that overflows the current leaf starts the next one. With no entries, one empty
        // leaf is pushed, and it becomes the root.
        Node cur;
        cur.attr = 2;
        for (auto& [k, r] : entries) {
            cur.e.push_back({k, r, 0});
            if (!fits(cur, t)) {
                cur.e.pop_back();
                level.push_back(std::move(cur));
                cur = Node{};
                cur.attr = 2;
                cur.e.push_back({k, r, 0});
            }
        }
        level.push_back(std::move(cur));
    }
    std::vector<Node> all;
    // Interior entries per page, e.g. 27 for keyLen 10.
    size_t cap = (kPage - 12) / (keyLen + 8);
    // Each pass gives one level consecutive offsets, links its siblings, and builds parents whose
    // entries hold each child's last key, record and offset. It stops at a level of one node,
    // which gets the root bit. 60 leaves with keyLen 10 give parents of 27, 27 and 6 entries, then
    // one root.
    for (;;) {
        for (size_t i = 0; i < level.size(); ++i) level[i].off = next + uint32_t(i) * kPage;
        next += uint32_t(level.size()) * kPage;
        for (size_t i = 0; i < level.size(); ++i) {
            level[i].left = i ? level[i - 1].off : kNone;
            level[i].right = i + 1 < level.size() ? level[i + 1].off : kNone;
        }
        if (level.size() == 1) {
            level[0].attr |= 1;
            all.push_back(std::move(level[0]));
            break;
        }
        std::vector<Node> up;
        for (size_t i = 0; i < level.size(); i += cap) {
            Node p;
            p.attr = 0;
            for (size_t j = i; j < std::min(level.size(), i + cap); ++j)
                p.e.push_back({level[j].e.back().key, level[j].e.back().rec, level[j].off});
            up.push_back(std::move(p));
        }
        // Lower levels go in first, so the root is always the last element of all.
        for (auto& n : level) all.push_back(std::move(n));
        level = std::move(up);
    }
    char th[1024] = {};
    put32(th, all.back().off);
    put16(th + 12, keyLen);
    th[14] = char(t.options);
    th[15] = 1;
    put16(th + 502, t.descending ? 1 : 0);
    put16(th + 504, uint16_t(keyExpr.size() + 1));
    put16(th + 506, uint16_t(t.forExpr.size() + 1));
    put16(th + 510, uint16_t(keyExpr.size() + 1));
    std::memcpy(th + 512, keyExpr.data(), keyExpr.size());
    std::memcpy(th + 512 + keyExpr.size() + 1, t.forExpr.data(), t.forExpr.size());
    // The tag's pages first, its directory entry last: a half-written tag is never listed.
    writePage(t.header, th, 1024);
    for (auto& n : all) writeNode(n, t);
    // The directory key is the tag name cut or blank-padded to the directory key length; its
    // record number is the header offset.
    std::string dk = tagName.substr(0, dir_.keyLen);
    dk.resize(dir_.keyLen, ' ');
    insert(dir_, dk, t.header);
    tags_.push_back(std::move(t));
}

namespace {

// The pages one walk has read: a pointer back to any of them is a cycle,
// which would otherwise make the walk go round for ever.
// One bit per page of the file.
class Visited {
public:
    // One bit per page, sized from the file size at the start of the walk.
    explicit Visited(uint64_t fileSize) : seen_(size_t(fileSize / kPage) + 1) {}
    bool add(uint32_t off) {
        size_t i = off / kPage;
        if (i >= seen_.size()) seen_.resize(i + 1);  // the file grew meanwhile
        if (seen_[i]) return false;
        seen_[i] = true;
        return true;
    }

private:
    std::vector<bool> seen_;
};

// Bounds how many levels a descent may pass, so corrupt child pointers cannot make it go on
// without end.
constexpr int kMaxDepth = 64;

}  // namespace

// Each interior node sends the search to the first child whose last key is at least the prefix.
// The leaf walk then follows right links while keys still start with the prefix. Record numbers
// come back in key order, and a limit of 0 means no limit.
std::vector<uint32_t> CdxFile::find(const CdxTag& t, std::string_view prefix, size_t limit) const {
    std::vector<uint32_t> out;
    Visited seen(fileSize());
    Node scratch;
    auto visit = [&](uint32_t off) -> const Node& {
        const Node& n = page(off, t, scratch);  // checks the page lies in the file
        if (!seen.add(off)) throw corrupt(t, off, "ciclo: a página é apontada de novo");
        return n;
    };
    const Node* n = &visit(root(t));
    int depth = 0;
    while (!n->leaf()) {
        if (++depth > kMaxDepth) throw corrupt(t, n->off, "árvore com mais de " + std::to_string(kMaxDepth) + " níveis");
        auto it = std::find_if(n->e.begin(), n->e.end(), [&](const Entry& e) { return std::string_view(e.key) >= prefix; });
        // The last key of the subtree is below the prefix, so no key can start with it.
        if (it == n->e.end()) return out;
        n = &visit(it->child);
    }
    size_t i = std::find_if(n->e.begin(), n->e.end(), [&](const Entry& e) { return std::string_view(e.key) >= prefix; }) - n->e.begin();
    for (;;) {
        for (; i < n->e.size(); ++i) {
            // Keys are sorted, so the first key that does not start with the prefix ends the run.
            if (n->e[i].key.compare(0, prefix.size(), prefix) != 0) return out;
            out.push_back(n->e[i].rec);
            if (limit && out.size() >= limit) return out;
        }
        if (n->right == kNone) return out;
        n = &visit(n->right);
        i = 0;
    }
}

// Goes down through first children to the leftmost leaf, then calls fn on each entry in order
// across the leaves; fn returning false stops the walk. It works on copies from readNode, so it
// sees batch changes but not the read cache.
void CdxFile::forEach(const CdxTag& t, const std::function<bool(const std::string&, uint32_t)>& fn) const {
    Visited seen(fileSize());
    auto visit = [&](uint32_t off) {
        Node n = readNode(off, t);  // checks the page lies in the file
        if (!seen.add(off)) throw corrupt(t, off, "ciclo: a página é apontada de novo");
        return n;
    };
    Node n = visit(root(t));
    int depth = 0;
    while (!n.leaf()) {
        if (n.e.empty()) throw corrupt(t, n.off, "nó interior sem entradas");
        if (++depth > kMaxDepth) throw corrupt(t, n.off, "árvore com mais de " + std::to_string(kMaxDepth) + " níveis");
        n = visit(n.e.front().child);
    }
    for (;;) {
        for (auto& e : n.e)
            if (!fn(e.key, e.rec)) return;
        if (n.right == kNone) return;
        n = visit(n.right);
    }
}

// The smallest entry of the tag; false when the tag is empty.
bool CdxFile::first(const CdxTag& t, std::string& key, uint32_t& recno) const {
    bool found = false;
    forEach(t, [&](const std::string& k, uint32_t r) {
        key = k;
        recno = r;
        found = true;
        return false;
    });
    return found;
}

// Returns what the parent must put in place of its entry for this child. Empty means the child's
// last entry did not change; one entry means it changed; two entries mean the node split, one for
// each half.
std::vector<CdxFile::Entry> CdxFile::insertRec(uint32_t off, const CdxTag& t, const std::string& key, uint32_t recno, int depth) {
    if (depth > kMaxDepth) throw corrupt(t, off, "árvore com mais de " + std::to_string(kMaxDepth) + " níveis");
    Node& n = node(off, t);
    // Copied before any change, so the end can tell whether the last entry moved.
    Entry oldLast = n.e.empty() ? Entry{} : n.e.back();
    if (n.leaf()) {
        const size_t L = t.keyLen;
        // Counted once per decoded leaf, then kept up to date by each insert.
        if (n.keyBytes == std::string::npos) {
            n.keyBytes = 0;
            n.maxRec = 0;
            for (size_t i = 0; i < n.e.size(); ++i) {
                n.keyBytes += packedKey(i ? &n.e[i - 1].key : nullptr, n.e[i].key, L, t.fill);
                n.maxRec = std::max(n.maxRec, n.e[i].rec);
            }
        }
        n.maxRec = std::max(n.maxRec, recno);
        // upper_bound places the new entry after any equal key and record pair.
        auto it = std::upper_bound(n.e.begin(), n.e.end(), Entry{key, recno, 0},
                                   [](const Entry& a, const Entry& b) { return cmpEntry(a.key, a.rec, b.key, b.rec) < 0; });
        const size_t i = size_t(it - n.e.begin());
        const std::string* before = i ? &n.e[i - 1].key : nullptr;
        // Only the new key and the one after it change their packed length.
        if (i < n.e.size()) n.keyBytes -= packedKey(before, n.e[i].key, L, t.fill);
        n.e.insert(it, Entry{key, recno, 0});
        before = i ? &n.e[i - 1].key : nullptr;
        n.keyBytes += packedKey(before, n.e[i].key, L, t.fill);
        if (i + 1 < n.e.size()) n.keyBytes += packedKey(&n.e[i].key, n.e[i + 1].key, L, t.fill);
    } else {
        if (n.e.empty()) throw corrupt(t, off, "nó interior sem entradas");
        // The first entry at or above the new pair picks the child. Past the end the last child is
        // used, and its last entry then grows.
        size_t ci = std::find_if(n.e.begin(), n.e.end(), [&](const Entry& e) { return cmpEntry(e.key, e.rec, key, recno) >= 0; }) - n.e.begin();
        if (ci == n.e.size()) ci = n.e.size() - 1;
        auto res = insertRec(n.e[ci].child, t, key, recno, depth + 1);
        if (res.empty()) return {};
        // One parent entry is replaced by one or two; they come from the same child in key order,
        // so the node stays sorted.
        n.e.erase(n.e.begin() + ci);
        n.e.insert(n.e.begin() + ci, res.begin(), res.end());
    }
    n.dirty = true;
    if (fits(n, t)) {
        const Entry& last = n.e.back();
        // An unchanged last entry needs no change in the parent; a node that was empty always
        // reports its new last entry.
        if (!oldLast.key.empty() && last.key == oldLast.key && last.rec == oldLast.rec) return {};
        return {Entry{last.key, last.rec, off}};
    }
    Node r;
    r.off = allocPage();
    n.attr &= ~uint16_t(5);  // no longer the root: a plain leaf or interior node (Visual FoxPro's bit 2 marks roots too)
    r.attr = n.attr;
    // Split in half by entry count, not by bytes. The right half moves to a new page linked
    // between n and its old right sibling.
    size_t half = n.e.size() / 2;
    r.e.assign(n.e.begin() + half, n.e.end());
    n.e.resize(half);
    // Forgotten so the next fits() recounts the smaller leaf.
    n.keyBytes = std::string::npos;
    r.left = n.off;
    r.right = n.right;
    n.right = r.off;
    if (r.right != kNone) {
        Node& after = node(r.right, t);
        after.left = r.off;
        after.dirty = true;
    }
    // The parent replaces its single entry with these two, the last entry of each half.
    std::vector<Entry> out{Entry{n.e.back().key, n.e.back().rec, n.off}, Entry{r.e.back().key, r.e.back().rec, r.off}};
    keep(std::move(r), t);
    return out;
}

namespace {
// Decoded pages held by one batch before they are written and let go.
constexpr size_t kBatchPages = 4096;
}  // namespace

// The key must be exactly keyLen bytes; callers pad it with the tag's fill.
void CdxFile::insert(const CdxTag& t, const std::string& key, uint32_t recno) {
    if (key.size() != t.keyLen) throw std::runtime_error("chave de tamanho errado para a tag " + t.name);
    BatchScope scope(*this);
    // For a unique tag whose key is already present nothing is inserted, and the batch is still
    // closed normally.
    if (t.unique() && !find(t, key, 1).empty()) {
        scope.commit();
        return;  // a unique tag keeps the first record of a key
    }
    uint32_t r = root(t);
    auto res = insertRec(r, t, key, recno, 0);
    // The root split: a new interior root with the two halves' entries, and the tag header is
    // pointed at it.
    if (res.size() == 2) {
        Node nr;
        nr.off = allocPage();
        nr.attr = 1;
        nr.e = res;
        const uint32_t novaRaiz = nr.off;
        keep(std::move(nr), t);
        setRoot(t, novaRaiz);
    }
    // Past kBatchPages decoded pages, everything is written and dropped in the middle of the
    // batch. Roots already written stay in rootsRead.
    if (batch_->nodes.size() > kBatchPages) {
        writeBatch();
        batch_->nodes.clear();
        batch_->tagOf.clear();
    }
    scope.commit();
}

// Return codes: 0 means not found; 1 means removed with the parent unchanged; 2 means the node's
// last entry changed and repl holds the new one; 3 means the node became empty, left its level's
// chain, and the parent must drop its entry.
int CdxFile::removeRec(uint32_t off, const CdxTag& t, const std::string& key, uint32_t recno, Entry& repl, int depth) {
    if (depth > kMaxDepth) throw corrupt(t, off, "árvore com mais de " + std::to_string(kMaxDepth) + " níveis");
    Node& n = node(off, t);
    size_t i;
    if (n.leaf()) {
        i = std::find_if(n.e.begin(), n.e.end(), [&](const Entry& e) { return e.key == key && e.rec == recno; }) - n.e.begin();
        if (i == n.e.size()) return 0;
        n.e.erase(n.e.begin() + i);
        n.keyBytes = std::string::npos;
    } else {
        // Only the first child whose last entry is at or above the target is searched; a pair not
        // found there counts as missing.
        i = std::find_if(n.e.begin(), n.e.end(), [&](const Entry& e) { return cmpEntry(e.key, e.rec, key, recno) >= 0; }) - n.e.begin();
        if (i == n.e.size()) return 0;
        Entry sub;
        int r = removeRec(n.e[i].child, t, key, recno, sub, depth + 1);
        if (r == 0 || r == 1) return r;
        if (r == 2) {
            n.e[i].key = sub.key;
            n.e[i].rec = sub.rec;
        } else {
            n.e.erase(n.e.begin() + i);
        }
    }
    n.dirty = true;
    // The removed entry was at the end, so the parent's entry for this node must change.
    bool wasLast = i >= n.e.size();
    if (n.e.empty()) {
        if (n.isRoot()) {
            // The root page stays even when empty; an emptied interior root becomes a leaf.
            n.attr |= 3;  // an empty tree is one empty root leaf
            return 1;
        }
        // The empty page leaves the chain; nothing points at it any more, so it is not written.
        n.dirty = false;
        const uint32_t left = n.left, right = n.right;
        if (left == off || right == off)
            throw corrupt(t, off, "ponteiro para a própria página");
        if (left != kNone) {
            Node& l = node(left, t);
            l.right = right;
            l.dirty = true;
        }
        if (right != kNone) {
            Node& r = node(right, t);
            r.left = left;
            r.dirty = true;
        }
        return 3;
    }
    if (!wasLast) return 1;
    repl = Entry{n.e.back().key, n.e.back().rec, off};
    return 2;
}

// True when the exact key and record pair was found and removed.
bool CdxFile::remove(const CdxTag& t, const std::string& key, uint32_t recno) {
    BatchScope scope(*this);
    Entry repl;
    bool found = removeRec(root(t), t, key, recno, repl, 0) != 0;
    scope.commit();
    return found;
}

}  // namespace nordel::db::dbf
