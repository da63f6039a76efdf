// Folder listings and path checks of the style resources.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// `relative` resolved under `root` with components matched ignoring case (as resource look-ups
// are); std::nullopt when missing or when it would leave the root.
std::optional<std::string> ResolveUnder(const std::string &root, std::string_view relative);

// The regular files of `folder` (relative to `root`, resolved as above) whose extension is
// `ext` ignoring case, as full paths; hidden entries left out; ordered by name ignoring case, then
// by bytes, so the order is the same on every machine. Empty when the folder is missing.
std::vector<std::string> ListFilesOfType(const std::string &root, std::string_view folder, std::string_view ext);

// Every entry of the folder at `path` (files and folders, hidden ones included), in the same
// order, as full paths.
std::vector<std::string> ListFolderEntries(const std::string &path);

// True when `path` names an existing file whose real location lies inside the real folder
// `root` (symbolic links followed), or a missing file whose folder does.
bool IsPathUnder(const std::string &root, const std::string &path);

std::string FileNameOf(const std::string &path);
// The path without the extension of its last component.
std::string PathWithoutExtension(const std::string &path);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
