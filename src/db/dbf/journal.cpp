/*
 * Writes, replays and removes the rollback journal described in journal.h. begin() writes a header
 * holding a nonce and each file's name and prior size, sealed by a checksum. save() reads each
 * 512-byte block about to be overwritten and queues it as a checksummed record, and sync() appends
 * the queue and syncs it, together with the folder the first time. commit() only deletes the file,
 * while rollback() and recover() read it back, replay the valid block records newest first, cut
 * each file to its old size and then delete it. The helpers at the end publish a whole new file
 * without replacing an existing one.
 */
#include "db/dbf/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace nordel::db::dbf {
namespace {

constexpr uint64_t kBlock = 512;
constexpr char kMagic[8] = {'N', 'O', 'R', 'D', 'E', 'L', 'J', '1'};

// Every integer in the journal is stored low byte first, and getLe reads it back the same way.
void put16(std::string& s, uint16_t v) { s.append({char(v), char(v >> 8)}); }
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}
void put64(std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(char(v >> (8 * i)));
}
// Reads the n-byte little-endian integer at s[p]; the caller checks beforehand that p + n lies
// inside s.
uint64_t getLe(const std::string& s, size_t p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | uint8_t(s[p + size_t(i)]);
    return v;
}

// FNV-1a over the bytes, seeded with the journal's nonce: a block left by an
// earlier journal of the same name never passes for one of this journal.
uint32_t checksum(uint32_t nonce, const char* p, size_t n) {
    uint32_t h = 2166136261u ^ nonce;
    for (size_t i = 0; i < n; ++i) h = (h ^ uint8_t(p[i])) * 16777619u;
    return h;
}

std::string baseName(const std::string& p) { return std::filesystem::path(p).filename().string(); }
// A bare name such as "T.DBF.njr" has no parent part; "." lets syncFolder open the current folder
// instead of an empty path.
std::string folderOf(const std::string& p) {
    auto d = std::filesystem::path(p).parent_path().string();
    return d.empty() ? "." : d;
}

// A rename or a new name lasts only once its folder is synced.
bool syncFolder(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// pwrite may write less than asked, so the loop resumes at the rest and retries after a signal
// (EINTR). A zero-byte write counts as failure, so the loop cannot spin forever.
bool writeAll(int fd, const std::string& data, uint64_t off) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, off_t(off + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

Journal::~Journal() { close(); }

// Forgets the statement's state but keeps path_, so rollback() can still find the file it has just
// closed.
void Journal::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    files_.clear();
    sizes_.clear();
    touched_.clear();
    saved_.clear();
    pending_.clear();
    end_ = 0;
}

std::string Journal::pathFor(const std::string& tablePath) { return tablePath + ".njr"; }

int Journal::fileIndex(int fd) const {
    for (size_t i = 0; i < files_.size(); ++i)
        if (files_[i].fd == fd) return int(i);
    return -1;
}

// Header layout: magic, nonce, file count, then for each file its size (8 bytes), name length (2)
// and name, closed by a checksum over all of it. One file named "T.DBF" makes 8+4+4+8+2+5+4 = 35
// bytes. The sizes come from fstat before anything is written, so they are the sizes a rollback
// cuts back to.
void Journal::begin(const std::string& journalPath, std::vector<File> files) {
    close();
    path_ = journalPath;
    // Every failure in begin() closes and deletes the half-made journal, so no header is left
    // behind without its statement.
    auto fail = [&](const std::string& what) {
        close();
        ::unlink(path_.c_str());
        throw std::runtime_error("diário " + baseName(path_) + ": " + what + "; nada foi gravado");
    };
    // The nonce mixes the clock with the process id, so two journals written one after another
    // under the same name are unlikely to share a checksum seed.
    nonce_ = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ uint32_t(::getpid()) << 16;
    std::string h(kMagic, sizeof kMagic);
    put32(h, nonce_);
    put32(h, uint32_t(files.size()));
    for (auto& f : files) {
        struct stat st {};
        if (::fstat(f.fd, &st) != 0) fail("não foi possível ler o tamanho de " + f.name);
        sizes_.push_back(uint64_t(st.st_size));
        put64(h, uint64_t(st.st_size));
        put16(h, uint16_t(f.name.size()));
        h += f.name;
    }
    put32(h, checksum(nonce_, h.data(), h.size()));
    files_ = std::move(files);
    // O_TRUNC discards whatever an earlier journal of this name left. The header goes at offset 0
    // but is only synced by the first sync(), which still comes before any file changes.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(std::string("não foi possível criar (") + std::strerror(errno) + ")");
    // Rule 1: the sizes are written before any file changes; synced with the first saved blocks.
    if (!writeAll(fd_, h, 0)) fail("falha ao gravar");
    end_ = h.size();
    // Every file starts untouched; save() marks a file as touched so the caller knows it must sync
    // that file before commit().
    touched_.assign(files_.size(), false);
    synced_ = false;
}

// Example: a file 1000 bytes long before the statement, with off 500 and len 100, gives last =
// 599, so blocks 0 and 1 are saved, block 1 as the 488 bytes from 512 to 999. A range that starts
// at or past the old size saves nothing but still marks the file touched.
void Journal::save(int file, uint64_t off, uint64_t len) {
    if (fd_ < 0 || file < 0 || size_t(file) >= files_.size() || len == 0) return;
    touched_[size_t(file)] = true;
    const uint64_t size = sizes_[size_t(file)];
    if (off >= size) return;  // rule 3
    const uint64_t last = std::min(off + len, size) - 1;
    for (uint64_t b = off / kBlock; b <= last / kBlock; ++b) {
        // The key holds the file index in the top 16 bits and the block number below, so each
        // block is queued once per statement however often it is written.
        if (!saved_.insert(uint64_t(file) << 48 | b).second) continue;
        const uint64_t at = b * kBlock;
        std::string data(size_t(std::min(kBlock, size - at)), '\0');
        // A short read removes the key again, so a later save() of the same block tries once more
        // instead of treating it as saved.
        if (::pread(files_[size_t(file)].fd, data.data(), data.size(), off_t(at)) != ssize_t(data.size())) {
            saved_.erase(uint64_t(file) << 48 | b);
            throw std::runtime_error("diário " + baseName(path_) + ": falha ao ler " + files_[size_t(file)].name + " (byte " +
                                     std::to_string(at) + ")");
        }
        // Record layout: file index (4 bytes), offset (8), length (4), the original bytes, then a
        // checksum over those 16 + length bytes; a full block takes 532 bytes.
        const size_t start = pending_.size();
        put32(pending_, uint32_t(file));
        put64(pending_, at);
        put32(pending_, uint32_t(data.size()));
        pending_ += data;
        put32(pending_, checksum(nonce_, pending_.data() + start, pending_.size() - start));
    }
}

// The throw comes before end_ moves and before pending_ is cleared, so both still describe the
// last synced state.
void Journal::sync() {
    if (fd_ < 0 || pending_.empty()) return;
    // Rule 2: the saved blocks are on disk before the bytes they keep change.
    if (!writeAll(fd_, pending_, end_) || ::fdatasync(fd_) != 0 || (!synced_ && !syncFolder(folderOf(path_))))
        throw std::runtime_error("diário " + baseName(path_) + ": falha ao gravar");
    // The folder is synced only on the first successful sync, which makes the journal's own name
    // durable.
    synced_ = true;
    end_ += pending_.size();
    pending_.clear();
}

// Nothing is written here. Once the file is gone, a later recover() finds no journal, and that is
// what makes the statement final. A journal that is already missing counts as deleted.
void Journal::commit() {
    if (fd_ < 0) return;
    close();
    // Rule 4: the caller synced every file. A journal that comes back after a
    // power loss only undoes a whole statement.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        throw std::runtime_error("diário " + baseName(path_) + ": não foi possível apagar (" + std::strerror(errno) + ")");
}

void Journal::rollback() {
    if (fd_ < 0) return;
    // Blocks still pending were never written over: the journal on disk is enough.
    close();
    recover(path_);
}

// Reads the whole journal into memory in 64 KiB chunks, retrying after signals; a journal that
// cannot be opened returns false.
bool Journal::recover(const std::string& journalPath) {
    int jfd = ::open(journalPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (jfd < 0) return false;
    std::string j;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(jfd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        j.append(buf, size_t(n));
    }
    ::close(jfd);
    const std::string name = baseName(journalPath), dir = folderOf(journalPath);
    auto fail = [&](const std::string& what) { throw std::runtime_error("diário " + name + ": " + what); };

    // Rule 5: the header whole, or the journal is not hot.
    struct Target {
        std::string name;
        uint64_t size;
    };
    std::vector<Target> targets;
    // p starts after the magic, nonce and file count (16 bytes). Each file entry then needs 10
    // fixed bytes plus its name, and any shortfall marks the journal as not hot.
    size_t p = sizeof kMagic + 8;
    bool hot = j.size() >= p && std::memcmp(j.data(), kMagic, sizeof kMagic) == 0;
    uint32_t nonce = 0;
    if (hot) {
        nonce = uint32_t(getLe(j, 8, 4));
        const uint32_t n = uint32_t(getLe(j, 12, 4));
        for (uint32_t i = 0; hot && i < n; ++i) {
            if (j.size() < p + 10) {
                hot = false;
                break;
            }
            uint64_t size = getLe(j, p, 8);
            size_t len = size_t(getLe(j, p + 8, 2));
            p += 10;
            if (j.size() < p + len) {
                hot = false;
                break;
            }
            targets.push_back({j.substr(p, len), size});
            p += len;
        }
        // The header checksum covers every byte from the magic up to p and is seeded with the
        // nonce just read.
        hot = hot && j.size() >= p + 4 && uint32_t(getLe(j, p, 4)) == checksum(nonce, j.data(), p);
        p += 4;
    }
    if (!hot) {
        if (::unlink(journalPath.c_str()) != 0 && errno != ENOENT) fail("não foi possível apagar o diário incompleto");
        return false;
    }
    struct Block {
        uint32_t file;
        uint64_t off;
        size_t at, len;
    };
    std::vector<Block> blocks;
    // Block records are taken in order until one is short, names an unknown file, claims more than
    // 512 bytes or fails its checksum; everything after that record is ignored.
    while (j.size() >= p + 16) {
        const uint32_t file = uint32_t(getLe(j, p, 4));
        const uint64_t off = getLe(j, p + 4, 8);
        const size_t len = size_t(getLe(j, p + 12, 4));
        if (file >= targets.size() || len > kBlock || j.size() < p + 16 + len + 4) break;
        if (uint32_t(getLe(j, p + 16 + len, 4)) != checksum(nonce, j.data() + p, 16 + len)) break;  // cut short: never written over
        blocks.push_back({file, off, p + 16, len});
        p += 16 + len + 4;
    }
    std::vector<int> fds(targets.size(), -1);
    // Closes every opened target on any exit, including the throws from fail().
    struct CloseAll {
        std::vector<int>& fds;
        ~CloseAll() {
            for (int fd : fds)
                if (fd >= 0) ::close(fd);
        }
    } closeAll{fds};
    for (size_t i = 0; i < targets.size(); ++i) {
        // A target that no longer exists is skipped, with neither its blocks nor its size cut
        // applied. Any other open error stops recovery and keeps the journal.
        fds[i] = ::open((std::filesystem::path(dir) / targets[i].name).c_str(), O_RDWR | O_CLOEXEC);
        if (fds[i] < 0 && errno != ENOENT) fail("não foi possível abrir " + targets[i].name + " para desfazer o comando interrompido");
    }
    // Last saved first: a block saved twice ends as it was first.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
        if (fds[it->file] < 0) continue;
        if (!writeAll(fds[it->file], j.substr(it->at, it->len), it->off))
            fail("falha ao restaurar " + targets[it->file].name + " (byte " + std::to_string(it->off) + ")");
    }
    // Files the statement grew are cut back to their recorded size, and a file that is now smaller
    // is left as it is. Each file is fsynced before the journal is deleted.
    for (size_t i = 0; i < targets.size(); ++i) {
        if (fds[i] < 0) continue;
        struct stat st {};
        if (::fstat(fds[i], &st) != 0) fail("falha ao ler o tamanho de " + targets[i].name);
        if (uint64_t(st.st_size) > targets[i].size && ::ftruncate(fds[i], off_t(targets[i].size)) != 0)
            fail("falha ao cortar " + targets[i].name + " ao tamanho anterior");
        if (::fsync(fds[i]) != 0) fail("falha ao gravar " + targets[i].name);
    }
    // The files are back and on disk: only now may the journal go.
    if (::unlink(journalPath.c_str()) != 0 && errno != ENOENT) fail("não foi possível apagar o diário");
    (void)syncFolder(dir);  // at worst the journal comes back and is rolled back again, to the same bytes
    return true;
}

// The process id in the suffix keeps two processes writing the same file from sharing a temporary
// name, e.g. "T.CDX.tmp1234".
std::string tempNameFor(const std::string& path) { return path + ".tmp" + std::to_string(::getpid()); }

// RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing a file that appeared
// meanwhile. errno is saved across the unlink so the caller sees the rename's error.
bool publishFile(const std::string& tempPath, const std::string& path) {
    if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        const int e = errno;
        ::unlink(tempPath.c_str());
        errno = e;
        return false;
    }
    if (!syncFolder(folderOf(path))) return false;
    return true;
}

}  // namespace nordel::db::dbf
