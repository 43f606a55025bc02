#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace nordel::platform {

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives nullopt; an empty file gives an empty string.
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool ensureDir(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // Success is judged by the folder existing afterwards, so a folder that was already there
    // counts too.
    return fs::is_directory(path, ec);
}

namespace {

// thread_local, so writers on other threads do not overwrite each other's message.
thread_local std::string lastFailure;

bool failed(const std::string& path, int err) {
    lastFailure = path + ": " + describeWriteError(err);
    // errno is set back so a caller checking it after a false return sees the original cause, not
    // one disturbed by building the message.
    errno = err;
    return false;
}

}  // namespace

std::string lastWriteFailure() { return lastFailure; }

std::string describeWriteError(int err) {
    switch (err) {
        case ENOSPC:
        // A full disk and an exceeded quota get the same message.
        case EDQUOT: return "disco cheio (sem espaço livre)";
        case EROFS: return "sistema de arquivos somente leitura";
        case EACCES:
        case EPERM: return "permissão negada";
        default: return std::strerror(err);
    }
}

bool writeFileAtomic(const std::string& path, std::string_view data) {
    fs::path p(path);
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : std::string(".");
    if (p.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!fs::is_directory(folder, ec)) return failed(folder, ec ? ec.value() : ENOTDIR);
    }
    // The pid suffix, as in "a.xml.tmp1234", keeps two processes writing the same file off one
    // temporary. Being in the target's folder keeps the rename on one file system.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed(path, errno);
    const char* d = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, d, left);
        if (n < 0) {
            // An interrupted write is retried, and a short write advances by the bytes actually
            // written.
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return failed(path, err);
        }
        d += n;
        left -= static_cast<size_t>(n);
    }
    // The data is synced before the rename, so after a crash the name never points at contents
    // that were not written.
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return failed(path, err);
    }
    // rename replaces an existing target in one step, so readers see either the old file or the
    // new one.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return failed(path, err);
    }
    // The rename is durable only once the folder is synced.
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return failed(folder, errno);
    const bool synced = ::fsync(dfd) == 0;
    const int err = errno;
    ::close(dfd);
    // EINVAL means the file system cannot sync a directory; that case is accepted as success.
    if (!synced && err != EINVAL) return failed(folder, err);
    return true;
}

bool copyNoOverwrite(const std::string& src, const std::string& dst) {
    std::error_code ec;
    // An existing target counts as success and is left untouched.
    if (fs::exists(dst, ec)) return true;
    // Through the atomic write: a crash never leaves half a copy that later runs would keep.
    auto data = readFile(src);
    // When errno is 0, EIO is reported so the message still names a cause.
    if (!data) return failed(src, errno ? errno : EIO);
    return writeFileAtomic(dst, *data);
}

std::optional<std::chrono::system_clock::time_point> fileAge(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Modification time including nanoseconds, converted to the system clock's tick.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool setReadOnly(const std::string& path, bool readOnly) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    mode_t m = st.st_mode & 07777;
    // Read-only clears all three write bits, while undoing it restores only the owner's: 0664
    // becomes 0444, then 0644.
    m = readOnly ? (m & ~static_cast<mode_t>(0222)) : (m | S_IWUSR);
    return ::chmod(path.c_str(), m) == 0;
}

bool isReadOnly(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Read-only means no write bit for owner, group or others; a file that cannot be stat'ed reads
    // as not read-only.
    return (st.st_mode & 0222) == 0;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

}  // namespace nordel::platform
