#pragma once
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace nordel::db::dbf {

// The rollback journal of one table's statement, TABLE.DBF.njr beside the
// table, as SQLite keeps one beside its database. Rules (journal.cpp cites them):
//  (1) The journal names every file the statement may write (the table, its
//      index files, its memo) with its size before the statement; it is
//      written before any of them changes, and synced, with its folder,
//      together with the first blocks of rule 2.
//  (2) Before a byte that existed before the statement is overwritten, the
//      512-byte block holding it is saved in the journal as it was, once per
//      statement, and the journal is synced.
//  (3) Bytes beyond a file's size before the statement are not saved: the
//      rollback cuts the file back to that size.
//  (4) Every file is synced before the journal is deleted; deleting it is
//      what commits the statement.
//  (5) A journal whose header is incomplete or whose checksum fails is not
//      hot: nothing was written under it. Its blocks are replayed up to the
//      first one cut short, last saved first.
//  (6) Only the holder of the table's journal lock (locks.h) writes under a
//      journal; a journal found while that lock can be taken was left by a
//      process that ended mid-statement, and is rolled back, under the table's
//      exclusive lock, before anything reads the table.
class Journal {
public:
    struct File {
        std::string name;  // in the journal's folder
        int fd = -1;       // open for reading and writing; not owned
    };

    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The journal's path for a table: "MDFEDOC.DBF.njr".
    static std::string pathFor(const std::string& tablePath);

    // Starts a statement's journal (rule 1). The caller holds the table's
    // journal lock. Throws std::runtime_error naming the journal.
    void begin(const std::string& journalPath, std::vector<File> files);
    bool active() const { return fd_ >= 0; }
    // Index of a file named at begin(), -1 when not named.
    int fileIndex(int fd) const;

    // Gathers the original blocks of [off, off+len) of file i (rule 2).
    void save(int file, uint64_t off, uint64_t len);
    // Writes and syncs what save() gathered; a no-op when nothing is pending.
    void sync();
    // Whether the statement wrote file i (it must then be synced before commit()).
    bool touched(int file) const { return file >= 0 && size_t(file) < touched_.size() && touched_[size_t(file)]; }
    // save() then sync(): called before every write of a journaled file.
    void protect(int file, uint64_t off, uint64_t len) {
        save(file, off, len);
        sync();
    }

    // The files are synced (rule 4): the journal goes.
    void commit();
    // The statement failed: the files go back to how they were, the journal goes.
    void rollback();

    // Rolls back a hot journal left beside a table (rules 5 and 6); a journal
    // that is not hot is removed. The caller holds the table's exclusive lock.
    // Returns whether a hot journal was rolled back; throws std::runtime_error
    // when a file cannot be put back.
    static bool recover(const std::string& journalPath);

private:
    void close();

    std::string path_;
    int fd_ = -1;
    uint32_t nonce_ = 0;
    uint64_t end_ = 0;  // bytes of the journal written so far
    std::vector<File> files_;
    std::vector<uint64_t> sizes_;
    std::vector<bool> touched_;
    bool synced_ = false;  // the header and the folder are on disk
    std::unordered_set<uint64_t> saved_;  // file << 48 | block
    std::string pending_;                 // records gathered, not yet written
};

// A new file is written whole under a temporary name beside its place
// (tempNameFor), synced, then published: renamed to its name unless that
// name exists, and the folder synced. False, with errno set, when it could
// not be (EEXIST: the name is taken); the temporary file is then removed.
std::string tempNameFor(const std::string& path);
bool publishFile(const std::string& tempPath, const std::string& path);

}  // namespace nordel::db::dbf
