/* LD_PRELOAD shim for the crash tests: ends the process before its N-th write
 * to a file under one folder, as a power cut or a kill would.
 *   NORDEL_CRASH_DIR    the folder (absolute, as /proc/self/fd shows it)
 *   NORDEL_CRASH_AT     N (1-based); unset or 0: only count
 *   NORDEL_CRASH_HALF   "1": the N-th write puts down half its bytes first
 *   NORDEL_CRASH_MATCH  optional: only files whose path holds this text count
 *   NORDEL_CRASH_COUNT  file that holds the number of writes seen so far
 * Only the process started with the shim counts and ends (not the programs
 * it starts). The process ends with SIGKILL: no destructor, flush or unlink runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long seen;

static int under_dir(int fd) {
    const char* dir = getenv("NORDEL_CRASH_DIR");
    if (!dir || !*dir) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = 0;
    size_t d = strlen(dir);
    if (strncmp(path, dir, d) != 0 || (path[d] != '/' && path[d] != 0)) return 0;
    const char* match = getenv("NORDEL_CRASH_MATCH");
    return !match || !*match || strstr(path + d, match) != NULL;
}

static int first_process;

__attribute__((constructor)) static void start(void) {
    char pid[32];
    snprintf(pid, sizeof pid, "%ld", (long)getpid());
    const char* owner = getenv("NORDEL_CRASH_PID");
    first_process = !owner || !*owner || strcmp(owner, pid) == 0;
    if (!owner || !*owner) setenv("NORDEL_CRASH_PID", pid, 1);
}

static ssize_t real_pwrite(int fd, const void* buf, size_t count, off_t off);

/* The count so far, kept on disk at every write: the process may end without exit handlers. */
static void record(void) {
    const char* f = getenv("NORDEL_CRASH_COUNT");
    if (!f || !*f) return;
    int fd = open(f, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[32];
    int n = snprintf(line, sizeof line, "%11ld\n", seen);
    real_pwrite(fd, line, (size_t)n, 0);
    close(fd);
}

/* 1: the write goes on; 0: half of it first (the caller writes it), then the end. */
static int before_write(int fd) {
    if (!first_process || !under_dir(fd)) return 1;
    ++seen;
    record();
    const char* at = getenv("NORDEL_CRASH_AT");
    long n = at ? atol(at) : 0;
    if (n <= 0 || seen != n) return 1;
    const char* half = getenv("NORDEL_CRASH_HALF");
    if (half && strcmp(half, "1") == 0) return 0;
    kill(getpid(), SIGKILL);
    return 1;
}

static void end_now(void) { kill(getpid(), SIGKILL); }

ssize_t write(int fd, const void* buf, size_t count) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (!before_write(fd)) {
        real(fd, buf, count / 2);
        end_now();
    }
    return real(fd, buf, count);
}

static ssize_t real_pwrite(int fd, const void* buf, size_t count, off_t off) {
    static ssize_t (*real)(int, const void*, size_t, off_t);
    if (!real) real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    return real(fd, buf, count, off);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t off) {
    if (!before_write(fd)) {
        real_pwrite(fd, buf, count / 2, off);
        end_now();
    }
    return real_pwrite(fd, buf, count, off);
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t off) { return pwrite(fd, buf, count, off); }

ssize_t writev(int fd, const struct iovec* iov, int cnt) {
    static ssize_t (*real)(int, const struct iovec*, int);
    if (!real) real = (ssize_t(*)(int, const struct iovec*, int))dlsym(RTLD_NEXT, "writev");
    if (!before_write(fd)) {
        if (cnt > 0) {
            static ssize_t (*rw)(int, const void*, size_t);
            if (!rw) rw = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
            rw(fd, iov[0].iov_base, iov[0].iov_len / 2);
        }
        end_now();
    }
    return real(fd, iov, cnt);
}
