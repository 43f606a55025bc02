#pragma once
// An exclusive advisory lock on a lock file (fcntl, so it holds between
// processes and machines sharing the folder), released when the object dies
// or the process ends, however it ends.
#include <string>

namespace nordel::platform {

class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    enum class Result { Taken, Busy, Failed };
    // Creates the file (and its folder) when missing and waits up to
    // timeoutMs for the lock. Failed: error() names the file and the cause.
    Result acquire(const std::string& path, int timeoutMs);
    void release();
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace nordel::platform
