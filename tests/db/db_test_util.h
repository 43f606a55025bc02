/*
 * Gives the database tests a self-removing temp folder, shell command runs, the tool and source
 * paths, file read and write helpers, and checks run by Perl's XBase package. ExternalLock starts
 * a separate Perl process that holds a POSIX byte-range lock on a file until the object is
 * destroyed, so a test can meet a lock held by another program.
 */
#pragma once
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_shell.h"

namespace nordel::dbtest {

namespace fs = std::filesystem;

// A unique folder under the temp dir, removed at the end.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> n{0};
        // The pid and a counter shared by all TempDirs keep names apart across processes and
        // within one; remove_all first clears a folder left by an earlier run with the same pid.
        path_ = fs::temp_directory_path() / ("nordel_db_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string str() const { return path_.string(); }
    std::string operator/(const std::string& s) const { return (path_ / s).string(); }

private:
    fs::path path_;
};

using RunResult = shelltest::Shell;
using shelltest::shq;
inline RunResult run(const std::string& cmd) { return shelltest::shell(cmd); }

inline std::string tool() {
    const char* b = std::getenv("NORDEL_TEST_BIN");
    // An unset NORDEL_TEST_BIN falls back to build/bin, relative to the working directory.
    return std::string(b ? b : "build/bin") + "/nordel-tool";
}

inline std::string sourceDir() {
    const char* s = std::getenv("NORDEL_SOURCE_DIR");
    return s ? s : ".";
}

// Runs a Perl script (with the XBase package) given as text.
inline RunResult perl(const std::string& script, const std::string& args = "") {
    static std::atomic<int> n{0};
    // Script files get the same pid-plus-counter names, and each is removed once perl returns.
    std::string f = (fs::temp_directory_path() / ("nordel_db_pl_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".pl")).string();
    std::ofstream(f) << "use strict; use warnings; use XBase; use XBase::Index;\n" << script;
    auto r = run("perl " + shq(f) + " " + args);
    fs::remove(f);
    return r;
}

// A file that cannot be opened gives an empty string.
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeAll(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Checks with Perl XBase that the tag of `cdx` lists every record of `dbf`
// in key order (key of field `field`, ties by record number).
inline RunResult checkIndexWithPerl(const std::string& dbf, const std::string& cdx, const std::string& tag, const std::string& field,
                                    const std::string& type = "C") {
    // The script dies, so rc is nonzero, when the counts or any entry differ. Deleted records are
    // still expected. Trailing blanks are cut from the field values and, for type C, from the
    // keys; other types compare as numbers.
    return perl(R"PL(
my ($dbf, $cdx, $tag, $field, $type) = @ARGV;
my $t = XBase->new($dbf) or die XBase->errstr;
my @exp;
for my $i (0 .. $t->last_record) {
    my ($del, $v) = $t->get_record($i, $field);
    $v = '' unless defined $v; $v =~ s/\s+$//;
    push @exp, [$v, $i + 1];
}
if ($type eq 'C') { @exp = sort { $a->[0] cmp $b->[0] or $a->[1] <=> $b->[1] } @exp; }
else { @exp = sort { $a->[0] <=> $b->[0] or $a->[1] <=> $b->[1] } @exp; }
my $idx = XBase::Index->new($cdx, tag => $tag, type => $type) or die XBase::Index->errstr;
$idx->prepare_select;
my @got;
while (my ($k, $r) = $idx->fetch) { $k =~ s/\s+$// if $type eq 'C'; push @got, [$k, $r]; }
print "records ", scalar(@exp), " keys ", scalar(@got), "\n";
die "count differs\n" if @exp != @got;
for (0 .. $#exp) {
    my $same = $type eq 'C' ? $exp[$_][0] eq $got[$_][0] : $exp[$_][0] == $got[$_][0];
    die "entry $_: expected $exp[$_][0]/$exp[$_][1] got $got[$_][0]/$got[$_][1]\n" unless $same && $exp[$_][1] == $got[$_][1];
}
print "OK\n";
)PL",
                shq(dbf) + " " + shq(cdx) + " " + shq(tag) + " " + shq(field) + " " + type);
}

}  // namespace nordel::dbtest

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace nordel::dbtest {

// Another program (Perl, classic POSIX fcntl lock) holding a byte range of a file.
class ExternalLock {
public:
    // The script takes the write lock with F_SETLK, which fails at once rather than waiting if the
    // range is busy. It then creates the marker file and sleeps 60 seconds, keeping the lock.
    ExternalLock(const std::string& file, unsigned long long start, unsigned long long len) {
        marker_ = file + ".locked." + std::to_string(::getpid());
        script_ = marker_ + ".pl";
        std::ofstream(script_) << "use Fcntl qw(F_SETLK F_WRLCK SEEK_SET);\n"
                                  "open(my $fh, '+<', $ARGV[0]) or die;\n"
                                  "my $fl = pack('s s x4 q q i x4', F_WRLCK, SEEK_SET, $ARGV[1], $ARGV[2], 0);\n"
                                  "fcntl($fh, F_SETLK, $fl) or die \"lock: $!\";\n"
                                  "open(my $m, '>', $ARGV[3]); close $m;\n"
                                  "sleep 60;\n";
        std::string s = std::to_string(start), l = std::to_string(len);
        const char* argv[] = {"perl", script_.c_str(), file.c_str(), s.c_str(), l.c_str(), marker_.c_str(), nullptr};
        posix_spawnp(&pid_, "perl", nullptr, nullptr, const_cast<char* const*>(argv), environ);
        // Waits at most 500 × 10 ms = 5 s for the marker; the constructor returns either way, and
        // held() tells whether the lock was taken.
        for (int i = 0; i < 500 && !std::filesystem::exists(marker_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~ExternalLock() {
        // SIGTERM ends perl, and the lock goes with its process; waitpid reaps the child before
        // the files are removed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        std::filesystem::remove(marker_);
        std::filesystem::remove(script_);
    }
    bool held() const { return std::filesystem::exists(marker_); }

private:
    pid_t pid_ = -1;
    std::string marker_, script_;
};

}  // namespace nordel::dbtest
