// The folders of the user's files under the data folder: the product folder
// "Ovantis/Ovantis Lumetta+" and the folders in it ("LumettaDB", "Profile", the preset folders).
#pragma once

#include <string>

// Modes of the base folder: the product folder, or the data folder itself.
constexpr int kSupportModeProduct = 0;
constexpr int kSupportModeDataHome = 1;

// Folder names used beneath the product folder.
inline constexpr const char *kProfileFolder = "Profile";
inline constexpr const char *kDatabaseFolder = "LumettaDB";

// Kinds of settings file for createProfilePlistWithProfile.
constexpr int kProfileKindApplication = 0;  // "ZBProfileHelper.plist"
constexpr int kProfileKindUser = 1;         // "UsersProfile.plist"

class LumettaDocumentManager {
 public:
  // The base folder of `mode` (product folder for 0, data folder for 1), "/" and `folder`, created
  // with its parents (mode 0700) when missing, then "/" and `file` when it is given. Empty when
  // there is no base folder, the folder cannot be created, or a name is not a plain name (empty,
  // "." or "..", or holding "/"); `folder` may be a relative path of plain names.
  static std::string getApplicationSupportDocumentWithDocumentName(const std::string &folder,
                                                                   const char *file, int mode);

  // False when the folder `folder` exists in the base folder of `mode` (or cannot be named);
  // otherwise creates it with its parents and returns whether that worked.
  static bool createApplicationSupportDocumentsWithFileName(const std::string &folder, int mode);

  // True when the settings file of `kind` exists in the "Profile" folder or was copied there from
  // the resource of the same name; the folder is created first. Any other kind gives false.
  static bool createProfilePlistWithProfile(int kind);

  // The base folder of `mode`, not created; empty when there is none.
  static std::string BaseFolder(int mode);
};
