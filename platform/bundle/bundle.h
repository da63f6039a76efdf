// The application folder and the user's folders.
//
// The program runs from one relocatable folder that the build lays out:
//
//   <root>/Contents/bin/          the program
//   <root>/Contents/Frameworks/   private frameworks (the shared libraries)
//   <root>/Contents/dylib/        plug-ins, files named <name>.bundle
//   <root>/Contents/Resources/    resources
//
// Everything the program opens from it goes by absolute paths built here, never by a search path.
// Resource names match case-insensitively per path component, so "Language/en" finds
// "language/EN" when no exact spelling exists.
//
// Strings are UTF-8 paths without a trailing "/". Functions that can find nothing return an empty
// string or std::nullopt, as documented; none throws. All are safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bundle {

// The running program's file, read from /proc/self/exe; empty when it cannot be read.
std::string ExecutablePath();

// The application folder (the folder that holds Contents/), chosen in this order:
//   1. the folder given to SetAppDir;
//   2. the folder the program runs from, when it lies in <root>/Contents/bin/;
//   3. the environment variable LUMETTA_APP_DIR, when it is an absolute path.
// Tests and tools, which live outside the application folder, use 1 or 3. The shipped program
// always finds its own folder (2) whatever the environment says. Empty when none applies.
std::string AppDir();

// Sets the application folder for this process (relative paths are made absolute against the
// current folder now); an empty string clears it.
void SetAppDir(std::string_view dir);

// Folders of the application folder; each is empty when AppDir() is.
std::string ContentsDir();    // <root>/Contents
std::string ResourcesDir();   // <root>/Contents/Resources
std::string FrameworksDir();  // <root>/Contents/Frameworks
std::string PluginsDir();     // <root>/Contents/dylib

// Resolves `relative` under `root`, component by component: a component whose exact name exists
// is taken as it is; otherwise the entry whose name equals it ignoring ASCII case (when several do,
// the first in byte order). Empty and "." components are skipped, so "" gives `root` itself.
// Returns the path with the names as they are on disk, or std::nullopt when a component is
// missing, when a component before the last is not a folder, or when `relative` is absolute or has
// a ".." component (look-ups never leave their root). Symbolic links inside the tree are followed
// like the entries they point at; the tree is the application's own and trusted.
std::optional<std::string> ResolveCaseInsensitive(std::string_view root, std::string_view relative);

// ResolveCaseInsensitive under ResourcesDir(); std::nullopt also when there is no application
// folder.
std::optional<std::string> ResolveResource(std::string_view relative);

// The resource `name` of type `type` at the top of the resources: the entry "<name>.<type>", or
// "<name>" when `type` is empty. The type may carry its leading dot (".jpg" and "jpg" are one).
// The entry may be a file or a folder. std::nullopt when there is none.
std::optional<std::string> ResourcePath(std::string_view name, std::string_view type);

// The resource folder `name` at the top of the resources; std::nullopt when there is none or the
// entry is not a folder.
std::optional<std::string> ResourceFolderPath(std::string_view name);

// The paths of the files of type `type` in the resource folder `folder` (a relative path, ""
// for the top of the resources); the type may carry its leading dot and matches the text after
// the name's last dot ignoring ASCII case; an empty type takes every file. Folders and hidden
// entries (names starting with ".") are left out. Order: by name ignoring ASCII case, then by
// byte order, so the list is the same on every machine. Empty when the folder is missing.
std::vector<std::string> ResourcePathsByType(std::string_view type, std::string_view folder);

// The user's home folder: $HOME when absolute, else the password database's entry; empty when
// neither gives one.
std::string HomeDir();

// The user's data folder, our Application Support folder: $XDG_DATA_HOME when it is an absolute
// path, else ~/.local/share (also when it is unset, empty or relative). Empty without a home.
std::string DataHomeDir();

// The product's support folder for the user's files: "Ovantis/Ovantis Lumetta+" in DataHomeDir().
// Not created; empty without a data folder.
std::string SupportDir();

// SupportDir(), created with its missing parents (mode 0700) when needed. Returns the path, or
// std::nullopt when there is none or it cannot be created (errno then tells why).
std::optional<std::string> EnsureSupportDir();

// The user's Pictures folder: XDG_PICTURES_DIR of user-dirs.dirs in $XDG_CONFIG_HOME (default
// ~/.config) when the file names one, else ~/Pictures. Not checked for existence, not created.
// Empty without a home.
std::string PicturesDir();

// Creates `path` and its missing parents as folders with `mode`. True when it is a folder
// afterwards; false with errno set otherwise.
bool MakeDirs(const std::string &path, unsigned mode = 0700);

}  // namespace bundle
