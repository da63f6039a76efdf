// Property-list files: read (XML or binary), written as XML through a temporary file and a
// rename. Also the key-value file "MainIni.plist" of the user's settings folder.
#pragma once

#include <plist/plist.h>

#include <memory>
#include <optional>
#include <string>

namespace store {

struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
// An owned property-list node (a tree root, never a node inside someone else's tree).
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

enum class PlistReadResult {
  kOk,
  kMissing,  // no such file, or not a regular file
  kDamaged,  // the file exists but holds no property list whose top level is a dictionary
};

// Reads the dictionary at the top of the file `path`. On kOk, `*dict` owns it; otherwise it is
// reset.
PlistReadResult ReadPlistDictionary(const std::string &path, PlistPtr *dict);

// Writes `root` as an XML property list to `path` atomically (mode 0600). False on failure, the
// old file then untouched.
bool WritePlistAtomic(const std::string &path, plist_t root);

// The text form of a value: strings unchanged, integers in signed decimal, reals as the shortest
// decimal that reads back, booleans "1" or "0". std::nullopt for other kinds and for null.
std::optional<std::string> PlistValueText(plist_t node);

// The integer a text begins with: leading spaces, an optional sign, decimal digits; 0 when the
// text does not begin with a number. Values beyond the 32-bit range saturate.
int IntegerPrefix(const std::string &text);

// The text value of `key` in the dictionary file `path`; std::nullopt when the file is missing,
// is a folder, is not a dictionary, or lacks the key.
std::optional<std::string> GetPlistValue(const std::string &key, const std::string &path);

// Sets `key` to the text `value` in the dictionary file `path` (starting empty when the file is
// missing, a folder or damaged) and writes it back atomically. Serialised within the process.
// False when the file could not be written.
bool SetPlistValue(const std::string &key, const std::string &value, const std::string &path);

// "MainIni.plist" in the "Profile" folder of the support folder.
std::string MainIniPath();
std::optional<std::string> GetMainIniValue(const char *key);
bool SetMainIniValue(const char *key, const char *value);

}  // namespace store
