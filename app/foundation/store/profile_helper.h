// The settings store: the application settings "ZBProfileHelper.plist" among the resources (read
// only) and the user's settings "UsersProfile.plist" in the "Profile" folder of the support
// folder. Both are dictionaries of sections, each a dictionary of keys. Nothing is cached: every
// call reads the file again, and every change rewrites the user file atomically.
#pragma once

#include <optional>
#include <string>

#include "plist_file.h"
#include "zb_unknown.h"

// The application settings file among the resources.
class ProFileInfo {
 public:
  // The path of the resource "ZBProfileHelper.plist"; std::nullopt when there is none.
  static std::optional<std::string> publicPathGet();
  // A copy of the dictionary of `section`; null when the file cannot be read or has no such
  // dictionary.
  static store::PlistPtr appProfileGetWithKey(const std::string &section);
};

// The user's settings file.
class UserInfoProfile {
 public:
  // Makes sure "UsersProfile.plist" exists in the "Profile" folder (copied from its resource when
  // missing) and returns its path; empty when there is no support folder.
  static std::string publicFilepathGet();
  // A copy of the dictionary of `section`, or null.
  static store::PlistPtr userProfileGetWithKey(const std::string &section);
  // Reads the whole file, puts `section_dict` in as `section` and writes the file back
  // atomically, when the dictionary is not empty. False when nothing could be written.
  static bool userProfileWrite(plist_t section_dict, const std::string &section);
};

// The settings object the application framework hands out with a reference added. Reads fall
// back to the caller's default when the file, the section or the key is missing or the value's
// text is empty. It has no state of its own, so any thread may use it.
class CZBProfileHelper : public Vistrama3::CZBUnknown {
 public:
  CZBProfileHelper() = default;
  ~CZBProfileHelper() override = default;

  // Start-up: removes the temporary files that writes killed midway left in the settings and
  // database folders and in the export folder the user settings name. 0.
  int Init();
  int Uninit() { return 0; }  // changes are already on disk

  int GetAppProfileInt(const char *section, const char *key, int default_value);
  std::string GetAppProfileString(const char *section, const char *key, const char *default_value);
  int GetUserProfileInt(const char *section, const char *key, int default_value);
  std::string GetUserProfileString(const char *section, const char *key, const char *default_value);

  // Store a number or a text under `section`/`key` in the user file, creating the section when
  // missing. 1 when the file was written, 0 when it could not be (null arguments included).
  int SetUserProfileInt(const char *section, const char *key, int value);
  int SetUserProfileString(const char *section, const char *key, const char *value);
};
