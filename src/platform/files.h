#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace nordel::platform {

// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);
// Writes through a temporary file in the same folder, syncs it, renames it and
// syncs the folder, so a reader never sees half a file and a crash keeps
// either the old or the new one. Creates missing folders. False on failure,
// with lastWriteFailure() naming the file and the cause.
bool writeFileAtomic(const std::string& path, std::string_view data);
// "<file>: <cause>" of this thread's last failed writeFileAtomic (empty: none).
std::string lastWriteFailure();
// The cause of an errno value in the user's words (disk full, read-only file
// system, permission denied, else strerror).
std::string describeWriteError(int err);
// mkdir -p; true when the folder exists afterwards.
bool ensureDir(const std::string& path);
// Copies src to dst unless dst exists; true when dst exists afterwards.
bool copyNoOverwrite(const std::string& src, const std::string& dst);
// Last modification time; nullopt when the file is missing.
std::optional<std::chrono::system_clock::time_point> fileAge(const std::string& path);
// Read-only mark as file permissions (write bits removed / owner write restored).
bool setReadOnly(const std::string& path, bool readOnly);
bool isReadOnly(const std::string& path);
bool removeFile(const std::string& path);

}  // namespace nordel::platform
