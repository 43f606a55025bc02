/*
 * Takes a whole-file fcntl write lock on a lock file, polling until it succeeds or a deadline
 * passes. The open descriptor is the only lock state: while fd_ is open the lock is held, and
 * release or destruction closes it.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files.h"

namespace nordel::platform {

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (fd_ < 0) return;
    // Closing drops the process's fcntl locks on the file; nothing to report if it fails.
    (void)::close(fd_);
    fd_ = -1;
}

FileLock::Result FileLock::acquire(const std::string& path, int timeoutMs) {
    // Acquiring again first drops any lock this object already holds.
    release();
    std::error_code ec;
    const std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        // If the folder could not be created, that error is reported instead of open's.
        const int err = ec ? ec.value() : errno;
        error_ = path + ": " + describeWriteError(err);
        return Result::Failed;
    }
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // With l_start and l_len left zero, the lock covers the whole file, including bytes past
        // its end.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // F_SETLK never blocks; the loop does the waiting so the deadline is kept.
        if (::fcntl(fd_, F_SETLK, &fl) == 0) return Result::Taken;
        const int err = errno;
        // Only contention or an interruption is retried; any other error ends the attempt at once.
        if (err != EACCES && err != EAGAIN && err != EINTR) {
            error_ = path + ": " + describeWriteError(err);
            release();
            return Result::Failed;
        }
        // With timeoutMs 0 a single attempt is made before returning Busy; with 1000 it is about
        // twenty attempts.
        if (std::chrono::steady_clock::now() >= limite) {
            release();
            return Result::Busy;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace nordel::platform
