// File helpers shared inside the store: whole-file reads and atomic replacement of files that
// hold the user's work. Internal to app/foundation/store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store {

// Permissions of the user's files and folders: the settings, faces and thumbnails are personal.
constexpr unsigned kPrivateFileMode = 0600;
constexpr unsigned kPrivateFolderMode = 0700;

// The whole content of a regular file; std::nullopt when it is missing, not a regular file or
// cannot be read. A file longer than `max_bytes` gives its first max_bytes + 1 bytes, so the
// caller sees it is too long without the rest ever being read.
std::optional<std::vector<uint8_t>> ReadWholeFile(const std::string &path, size_t max_bytes = SIZE_MAX);

// Writes `data` to a new temporary file in the folder of `path`, flushes it to disk and renames
// it over `path`, so readers see the old file or the new one, never a part. The file gets mode
// 0600. False (and `path` untouched) on any failure.
bool WriteFileAtomic(const std::string &path, const void *data, size_t size);

// Copies the file `from` to `to` atomically as WriteFileAtomic does. False on any failure.
bool CopyFileAtomic(const std::string &from, const std::string &to);

// Copies `from` to `to` only when `to` does not exist yet: the copy is written to a temporary
// file and linked into place, so two processes racing for it never replace a file the other has
// begun to use. True when `to` exists afterwards (made by this call or another).
bool CopyFileIfMissing(const std::string &from, const std::string &to);

// A free name "<path>.<tag>-<UTC time>" (with "-2", "-3", ... past the highest of that second
// when taken) for a damaged file to be set aside under, so each set-aside file keeps its own
// name and a newer one never sorts before an older one.
std::string SetAsideName(const std::string &path, const char *tag);
// Removes all but the `keep` newest files "<path>.<tag>-..." of SetAsideName (and their
// "-journal" files). Returns how many were removed.
int PruneSetAside(const std::string &path, const char *tag, size_t keep);

// True when `path` names an existing entry (of any kind).
bool PathExists(const std::string &path);
bool IsRegularFile(const std::string &path);
bool IsFolder(const std::string &path);

// The folder part of `path` ("." when it has none).
std::string ParentFolder(const std::string &path);

// A name for one component under a root: not empty, not "." or "..", and free of "/".
bool IsPlainName(std::string_view name);

}  // namespace store
