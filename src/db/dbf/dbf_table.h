#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/dbf/cdx.h"
#include "db/dbf/dbf_field.h"
#include "db/dbf/journal.h"
#include "db/dbf/key_expr.h"
#include "db/dbf/locks.h"
#include "db/value.h"
#include "platform/codepage.h"

namespace nordel::db::dbf {

struct FieldDef {
    std::string name;
    char type;  // C N D L M
    uint32_t length;
    uint8_t decimals = 0;
};

struct TableOptions {
    // Code page of the text; by default from the header's code page mark
    // (DOS marks: CP850; otherwise CP1252).
    std::optional<platform::CodePage> codePage;
    // Further index files kept in step besides the structural TABLE.CDX
    // (names without extension, looked up in the table's folder).
    std::vector<std::string> extraIndexes;
    // Opens the table alone, without its index files (to rebuild them).
    bool withoutIndexes = false;
};

// A record being built or changed: its raw bytes plus memo texts to write.
struct Record {
    std::string bytes;
    std::map<int, std::string> memos;  // field index -> bytes in the table's code page
    std::set<int> autoAssign;          // autoincrement fields that take the table's next value on append
};

// Name of a code page mark (header byte 29), e.g. "Windows-1251"; empty when unknown.
std::string codePageMarkName(uint8_t mark);

// A DBF table (dBase III / FoxPro 2 / Visual FoxPro layouts) with its FPT memo
// and its CDX index files, shared on disk with other xBase programs.
// Every failure raises EDatabaseError with a Portuguese text naming the table.
class DbfTable {
public:
    static std::unique_ptr<DbfTable> open(const std::string& path, const TableOptions& opts = {});
    // Creates the file (never overwrites). Character fields may be up to 65535 wide.
    static void create(const std::string& path, const std::vector<FieldDef>& fields, platform::CodePage cp);
    ~DbfTable();

    const std::string& path() const { return path_; }
    const std::string& fileName() const { return fileName_; }  // "SIMDFE.DBF" as on disk
    const Fields& fields() const { return fields_; }
    int field(std::string_view name) const { return findField(fields_, name); }
    platform::CodePage codePage() const { return cp_; }
    uint8_t version() const { return version_; }
    uint32_t headerLength() const { return headerLen_; }
    uint32_t recordLength() const { return recordLen_; }
    uint8_t codePageMark() const { return codeMark_; }
    uint8_t tableFlags() const { return tableFlags_; }  // 0x01 structural index, 0x02 memo, 0x04 database container
    // A warning when the header's code page mark names another code page than
    // the one the text is read and written in; empty when they agree.
    std::string codePageWarning() const;
    // A field name that appears twice (empty when none).
    std::string duplicateField() const;
    // Whether the field holds NULL (its bit in _NullFlags).
    bool isNull(const char* rec, int field) const;
    // Rows counted in the header right now (re-read from the file).
    uint32_t recordCount() const;

    // Raw bytes of record recno (1-based); false beyond the end.
    bool read(uint32_t recno, std::string& rec) const;
    // Reads up to `count` records from `first` into buf; returns how many.
    uint32_t readBlock(uint32_t first, uint32_t count, std::string& buf) const;
    static bool deleted(const char* rec) { return rec[0] == '*'; }
    // Field value as the program sees it: text in UTF-8 without trailing
    // blanks, blank numbers and dates as null.
    Value value(const char* rec, int field) const;
    std::string memoText(const char* rec, int field) const;  // raw bytes

    Record blankRecord() const;
    Record recordOf(const std::string& bytes) const { return Record{bytes, {}, {}}; }
    // Converts and stores a value; throws when it does not fit the field.
    void setValue(Record& rec, int field, const Value& v) const;

    // Each write runs in a statement (one of its own outside beginStatement):
    // appends go to the file at once; rows changed in place, the count and
    // the index keys only at the end, under the statement's rollback journal
    // (journal.h), so a statement is whole or not at all even when the process
    // dies. The journal and index locks are held from the first write to the
    // end, the header lock from the first append.
    // Appends, keeping every index in step; returns recno.
    uint32_t append(Record rec);
    // Rewrites record recno, keeping every index in step.
    void update(uint32_t recno, Record rec);
    void markDeleted(uint32_t recno, bool del);

    // Calls nest (one per SQL table over this file).
    void beginStatement();
    void endStatement();      // journal, rows, count, keys, sync, journal deleted
    void abandonStatement();  // the files back as before the statement

    // Rebuilds an index file of the table from its rows (every tag, or only
    // `tag`, the others copied), keeping each tag's expression and options;
    // the new index is written whole apart, then copied over the old one under
    // the table's journal. The table is locked as a whole meanwhile. Returns
    // the tags rebuilt.
    static std::vector<std::string> reindex(const std::string& tablePath, const std::string& indexFile, const std::string& tag,
                                            const TableOptions& opts = {});

    // One statement's reads (calls nest): each index file's read lock is taken
    // at its first look-up and held until the last endRead, and meanwhile the
    // index pages, the row count and the rows read are kept, so a statement
    // that looks up thousands of rows reads each page once. Nothing is kept
    // while a write statement of this table is under way.
    void beginRead();
    void endRead();
    // Lets go of what the reads keep and of their locks (before a write).
    void dropReadState();

    // Index tags of the table's index files.
    struct Tag {
        CdxFile* file;
        const CdxTag* tag;
        std::unique_ptr<KeyExpr> expr;  // null when the engine cannot evaluate it
        std::string problem;            // why writes are refused / lookups skipped
        bool damaged = false;           // the problem is a damaged index, not one this engine does not support
        bool checked = false;
        bool walked = false;  // every page read once (before the first write)
    };
    std::vector<Tag>& tags();
    // Record numbers whose key starts with `key` (all of it when keyLen long) in tag t, deleted rows included.
    std::vector<uint32_t> seek(Tag& t, const std::string& key);
    // Whether the tag may serve look-ups (checks its first key once).
    bool usable(Tag& t);

    // Creates an index file with one tag over the current rows; the table is
    // locked as a whole meanwhile. Throws when the file exists.
    void createIndex(const std::string& indexPath, const std::string& tagName, const std::string& keyExpr);
    // Adds a tag to one of the table's open index files (by file name, e.g. "SIMDFE.CDX").
    void addTag(const std::string& indexFile, const std::string& tagName, const std::string& keyExpr);

    std::string describe() const;  // "tabela SIMDFE.DBF"

private:
    DbfTable() = default;
    [[noreturn]] void fail(const std::string& what) const;
    void openIndex(const std::string& path);
    void addTagState(CdxFile* f, CdxTag& tg);
    // A new tag's key expression, checked against the fields and the key size limit.
    std::unique_ptr<KeyExpr> newKeyExpr(const std::string& keyExpr) const;
    std::vector<std::pair<std::string, uint32_t>> buildKeys(const KeyExpr& e, size_t keyLen);
    void checkTag(Tag& t);
    void checkWritable();
    std::vector<std::pair<Tag*, std::string>> keysOf(const std::string& bytes);
    uint32_t writeMemo(const std::string& data, uint32_t type);
    void writeMemos(Record& rec);
    void setBit(Record& rec, int bit, bool on) const;
    void assignAutoIncrements(Record& rec);
    void putMemoRef(std::string& bytes, int field, uint32_t block) const;
    void openMemo();

    std::string path_, fileName_;
    int readOnlyCause_ = 0;  // errno of the read-write open when the table could only be read
    int fd_ = -1;
    uint8_t version_ = 0;
    uint32_t headerLen_ = 0, recordLen_ = 0;
    Fields fields_;
    platform::CodePage cp_ = platform::CodePage::CP1252;
    std::vector<std::unique_ptr<CdxFile>> indexes_;
    std::vector<Tag> tags_;
    std::string memoPath_;
    int memoFd_ = -1;
    uint32_t memoBlock_ = 64;
    enum class MemoKind { Fpt, Dbt3, Dbt4 } memoKind_ = MemoKind::Fpt;
    uint8_t codeMark_ = 0, tableFlags_ = 0;
    int nullFlags_ = -1;  // index of the _NullFlags field

    // The statement under way (see beginStatement).
    struct PendingAppend {
        uint32_t recno;
        std::vector<std::pair<Tag*, std::string>> keys;
    };
    struct KeyChange {
        Tag* tag;
        std::string oldKey, newKey;
        uint32_t recno;
    };
    int statementDepth_ = 0;
    RangeLock statementJournalLock_, statementHeaderLock_;
    std::vector<RangeLock> statementIndexLocks_;
    uint32_t statementBase_ = 0, statementCount_ = 0;
    std::vector<PendingAppend> pending_;
    std::map<uint32_t, std::string> changed_;  // rows changed in place: recno -> new bytes (reads see them)
    std::vector<KeyChange> keyChanges_;
    mutable Journal journal_;
    int memoJournal_ = -1;  // the memo's index in the journal
    void startWriting();
    void commitStatement();
    void dropStatement();
    void clearStatement();
    void recoverJournal();
    void writeDbf(const char* p, size_t n, uint64_t off, const char* what) const;
    std::string repairHint() const;
    // The statement's new records not yet written, from appendOff_ on: many
    // rows go out in one write. Written before any other read or write of the file.
    mutable std::string appendBuf_;
    mutable uint64_t appendOff_ = 0;
    void flushAppends() const;

    // What beginRead keeps (declared last: let go before the files close).
    bool keeping() const { return readDepth_ > 0 && statementDepth_ == 0; }
    int readDepth_ = 0;
    std::map<const CdxFile*, RangeLock> readLocks_;
    mutable uint32_t readCount_ = 0;
    mutable bool readCountKept_ = false;
    mutable std::map<uint32_t, std::string> readBlocks_;  // blocks of rows by number
};

}  // namespace nordel::db::dbf
