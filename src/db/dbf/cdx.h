#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nordel::db::dbf {

class Journal;

// One tag of a compound index file.
struct CdxTag {
    std::string name;
    uint32_t header = 0;  // offset of the tag's 1024-byte header
    uint16_t keyLen = 0;
    uint8_t options = 0;  // 1 unique, 8 FOR, 0x20 compact, 0x40 compound
    bool descending = false;
    std::string keyExpr, forExpr;
    std::string collation;  // a collation name found in the header, other than MACHINE
    char fill = ' ';        // trailing byte of keys: blank for text, NUL for numbers and dates

    bool unique() const { return options & 0x01; }
};

// A tag to write into an index file, with its entries.
struct CdxTagDef {
    std::string name, keyExpr, forExpr;
    uint16_t keyLen = 0;
    char fill = ' ';
    uint8_t options = 0x60;  // compact, compound; 0x01 unique, 0x08 FOR
    bool descending = false;
    bool inOrder = false;  // entries already in the tag's order (copied from a tag): kept as given
    std::vector<std::pair<std::string, uint32_t>> entries;
};

// A FoxPro compound index (.CDX): 512-byte pages, a tag directory at offset
// 0, then per tag a 1024-byte header and a B+ tree whose interior entries
// carry the greatest key of their child. Keys are ordered by their bytes and
// then by record number. Every operation re-reads the pages it needs (another
// program may change the file between calls), except between beginReadCache
// and endReadCache; callers hold the file's lock (locks.h) around writes and
// around reads that must see one state.
class CdxFile {
public:
    // Throws std::runtime_error with a Portuguese message on a bad file.
    static std::unique_ptr<CdxFile> open(const std::string& path, bool writable);
    // Writes a new index file with one tag built from the entries (any order).
    static void create(const std::string& path, const std::string& tagName, const std::string& keyExpr,
                       uint16_t keyLen, char fill, std::vector<std::pair<std::string, uint32_t>> entries);
    // Writes a new index file at path (which must not exist) holding the tags, synced; not yet under its final name.
    static void write(const std::string& path, std::vector<CdxTagDef> tags);
    ~CdxFile();
    // Adds a tag built from the entries; the caller holds the file's write lock.
    void addTag(const std::string& tagName, const std::string& keyExpr, uint16_t keyLen, char fill,
                std::vector<std::pair<std::string, uint32_t>> entries);
    void addTag(CdxTagDef def);

    const std::string& path() const { return path_; }
    int fd() const { return fd_; }
    std::deque<CdxTag>& tags() { return tags_; }  // stable addresses
    const CdxTag* tag(std::string_view name) const;

    // Record numbers whose key starts with `prefix` (the whole key when it has
    // keyLen bytes), in index order. Stops after `limit` matches (0: no limit).
    std::vector<uint32_t> find(const CdxTag& t, std::string_view prefix, size_t limit = 0) const;
    // Every (key, recno) in index order; stop by returning false.
    void forEach(const CdxTag& t, const std::function<bool(const std::string&, uint32_t)>& fn) const;
    // First entry in index order, if any.
    bool first(const CdxTag& t, std::string& key, uint32_t& recno) const;

    void insert(const CdxTag& t, const std::string& key, uint32_t recno);
    // False when the entry is not there.
    bool remove(const CdxTag& t, const std::string& key, uint32_t recno);

    // Between these, the pages that inserts and removals touch stay decoded in
    // memory and are written once, at the flush (or when many are held): a
    // statement's thousands of keys cost one write per page, not one per key.
    // The caller holds the file's write lock throughout. dropBatch() forgets
    // what was not written (after a failure the index is reported as such).
    void beginBatch();
    void flushBatch();
    void dropBatch();
    // Saves in the journal the old bytes of every page the batch will write (before one sync for all).
    void journalBatch();

    // The statement's journal: every page is saved in it before being
    // written over (journal.h, rule 2). Null: writes go straight to the file.
    void setJournal(Journal* j, int fileIndex) {
        journal_ = j;
        journalIndex_ = fileIndex;
    }

    // Between these, pages read are kept decoded (with the tag roots and the
    // file size), so one statement's many look-ups read each page once. The
    // caller holds the file's read lock throughout, so the file cannot change
    // meanwhile; a batch (a write) drops what was kept.
    void beginReadCache();
    void endReadCache();

private:
    CdxFile() = default;
    struct Node;
    struct Entry;
    struct Batch;
    struct ReadCache;
    class BatchScope;
    Node readNode(uint32_t off, const CdxTag& t) const;
    // A page as the walks read it: from the batch, the read cache or the file (into scratch).
    const Node& page(uint32_t off, const CdxTag& t, Node& scratch) const;
    Node readNodeFromFile(uint32_t off, const CdxTag& t) const;
    Node& node(uint32_t off, const CdxTag& t);  // the batch's copy of a page
    void keep(Node n, const CdxTag& t);          // a new page of the batch
    void writeBatch();
    void encodeNode(const Node& n, const CdxTag& t, char* page) const;
    // The error of a damaged page: names the file, the tag and the page.
    std::runtime_error corrupt(const CdxTag& t, uint32_t off, const std::string& why) const;
    uint64_t fileSize() const;
    void writeNode(const Node& n, const CdxTag& t);
    bool fits(const Node& n, const CdxTag& t) const;
    uint32_t allocPage();
    uint32_t root(const CdxTag& t) const;
    void setRoot(const CdxTag& t, uint32_t off);
    std::vector<Entry> insertRec(uint32_t off, const CdxTag& t, const std::string& key, uint32_t recno, int depth);
    int removeRec(uint32_t off, const CdxTag& t, const std::string& key, uint32_t recno, Entry& repl, int depth);
    void readPage(uint32_t off, char* buf, size_t len) const;
    void writePage(uint32_t off, const char* buf, size_t len);

    std::string path_;
    int fd_ = -1;
    std::deque<CdxTag> tags_;
    CdxTag dir_;  // the tag directory
    std::unique_ptr<Batch> batch_;
    Journal* journal_ = nullptr;
    int journalIndex_ = -1;
    mutable std::unique_ptr<ReadCache> read_;
};

}  // namespace nordel::db::dbf
