/*
 * Takes and releases the byte-range locks declared in the header through non-blocking
 * open-file-description fcntl calls. lockRange retries with growing pauses until a time-out read
 * once from the environment, tryLockRange tries once, and RangeLock unlocks what it took when
 * destroyed or moved over.
 */
#include "db/dbf/locks.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace nordel::db::dbf {
namespace {

// Cached time-out in milliseconds; a negative value means not yet read, so the next
// lockTimeoutMs() reads the environment again.
std::atomic<int> g_timeout{-1};

bool setLock(int fd, short type, uint64_t off, uint64_t len) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(off);
    // A len of 0 would make fcntl lock from off to the end of the file and beyond.
    fl.l_len = static_cast<off_t>(len);
    // F_OFD_SETLK requires l_pid to be 0.
    fl.l_pid = 0;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

int lockTimeoutMs() {
    int t = g_timeout.load();
    if (t < 0) {
        t = 10000;
        // atoi turns a non-numeric value into 0, which allows a single attempt: the deadline has
        // passed at the first failure.
        if (const char* e = std::getenv("NORDEL_DBF_LOCK_TIMEOUT_MS"); e && *e) t = std::atoi(e);
        g_timeout = t;
    }
    return t;
}

void setLockTimeoutMs(int ms) { g_timeout = ms; }

bool lockRange(int fd, uint64_t offset, uint64_t len, bool exclusive) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lockTimeoutMs());
    int pause = 1;
    for (;;) {
        if (setLock(fd, exclusive ? F_WRLCK : F_RDLCK, offset, len)) return true;
        // EACCES and EAGAIN mean another open file holds a conflicting lock, EINTR an interrupted
        // call; no other error can pass by waiting.
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        // Pauses grow 1, 2, 4, 8, 16 ms, then stay at 20 ms.
        pause = pause < 20 ? pause * 2 : 20;
    }
}

bool tryLockRange(int fd, uint64_t offset, uint64_t len, bool exclusive) {
    return setLock(fd, exclusive ? F_WRLCK : F_RDLCK, offset, len);
}

void unlockRange(int fd, uint64_t offset, uint64_t len) { setLock(fd, F_UNLCK, offset, len); }

RangeLock::RangeLock(int fd, uint64_t offset, uint64_t len, bool exclusive) {
    // On failure fd_ stays -1, so ok() is false and the destructor unlocks nothing.
    if (lockRange(fd, offset, len, exclusive)) {
        fd_ = fd;
        off_ = offset;
        len_ = len;
    }
}

// The source gives up its lock, so only one object unlocks it.
RangeLock::RangeLock(RangeLock&& o) noexcept : fd_(o.fd_), off_(o.off_), len_(o.len_) { o.fd_ = -1; }

RangeLock& RangeLock::operator=(RangeLock&& o) noexcept {
    if (this != &o) {
        release();
        fd_ = o.fd_;
        off_ = o.off_;
        len_ = o.len_;
        o.fd_ = -1;
    }
    return *this;
}

void RangeLock::release() {
    if (fd_ >= 0) unlockRange(fd_, off_, len_);
    fd_ = -1;
}

}  // namespace nordel::db::dbf
