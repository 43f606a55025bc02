#pragma once
#include <cstdint>
#include <string>

namespace nordel::db::dbf {

// Byte-range locks shared with the other xBase programs that open the same
// files (Visual FoxPro's scheme, also used by Harbour's DB_DBFLOCK_VFP):
//   DBF append (header) lock  : offset 0x7FFFFFFE, 1 byte
//   DBF record lock of recno n: offset 0x7FFFFFFE - n, 1 byte
//   DBF file lock             : 0x7FFFFFFE - 0x07FFFFFF + 1 .. 0x7FFFFFFE
//   CDX and FPT write lock    : offset 0x7FFFFFFE, 1 byte
//   DBF journal lock (ours)   : offset 0x7FFFFFFF, 1 byte, held by the one
//                               writer of a statement's rollback journal
// The offsets lie beyond any real file size, so they never block plain reads.
// Locks are open-file-description locks (fcntl F_OFD_SETLK), which conflict
// with the classic POSIX locks of other processes and belong to one open file
// rather than to the whole process. They are held only around one write.
constexpr uint64_t kLockBase = 0x7FFFFFFEULL;
constexpr uint64_t kFileLockSize = 0x07FFFFFFULL;

inline uint64_t headerLockOffset() { return kLockBase; }
inline uint64_t recordLockOffset(uint32_t recno) { return kLockBase - recno; }
inline uint64_t journalLockOffset() { return kLockBase + 1; }

// One try, no waiting: false when another open file holds a conflicting lock.
bool tryLockRange(int fd, uint64_t offset, uint64_t len, bool exclusive);

// How long a lock is retried before giving up (milliseconds). Default 10 s;
// the environment variable NORDEL_DBF_LOCK_TIMEOUT_MS overrides it.
int lockTimeoutMs();
void setLockTimeoutMs(int ms);

// Takes a lock on [offset, offset+len) of fd, retrying until the time-out.
// False when another program kept it.
bool lockRange(int fd, uint64_t offset, uint64_t len, bool exclusive);
void unlockRange(int fd, uint64_t offset, uint64_t len);

// Scoped lock; check ok() after construction.
class RangeLock {
public:
    RangeLock() = default;
    RangeLock(int fd, uint64_t offset, uint64_t len, bool exclusive = true);
    ~RangeLock() { release(); }
    RangeLock(RangeLock&& o) noexcept;
    RangeLock& operator=(RangeLock&& o) noexcept;
    RangeLock(const RangeLock&) = delete;
    RangeLock& operator=(const RangeLock&) = delete;
    bool ok() const { return fd_ >= 0; }
    void release();

private:
    int fd_ = -1;
    uint64_t off_ = 0, len_ = 0;
};

}  // namespace nordel::db::dbf
