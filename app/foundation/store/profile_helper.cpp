// The settings store over the two settings files.
#include "profile_helper.h"

#include <cstdio>
#include <mutex>

#include "document_manager.h"
#include "safefile.h"
#include "bundle.h"
#include "store_files.h"
#include "store_internal.h"

namespace {

using store::PlistPtr;
using store::PlistReadResult;

constexpr const char *kUserFileName = "UsersProfile.plist";
constexpr const char *kDamagedTag = "damaged";
constexpr size_t kDamagedKept = 3;
// Folders of the product folder that the program writes through temporary files, besides the
// product folder itself.
constexpr const char *const kWrittenFolders[] = {kProfileFolder, kDatabaseFolder, "Customstyle2", "CustomMakeup",
                                                 "LastDIY"};

// Caller holds PlistFileMutex(). Reads the user file into `*root`, repairing it on the way: a
// missing file is copied from its resource; a damaged one is moved aside to
// "UsersProfile.plist.damaged-<UTC time>" (the last three kept) and replaced by a fresh copy.
// When no copy can be had, `*root`
// is an empty dictionary, so reads give the defaults and a write starts a new file.
void LoadUserFileLocked(const std::string &path, PlistPtr *root) {
  if (path.empty()) {
    root->reset(plist_new_dict());
    return;
  }
  PlistReadResult result = store::ReadPlistDictionary(path, root);
  if (result == PlistReadResult::kDamaged) {
    ::rename(path.c_str(), store::SetAsideName(path, kDamagedTag).c_str());
    store::PruneSetAside(path, kDamagedTag, kDamagedKept);
    if (LumettaDocumentManager::createProfilePlistWithProfile(kProfileKindUser))
      result = store::ReadPlistDictionary(path, root);
  }
  if (result != PlistReadResult::kOk) root->reset(plist_new_dict());
}

std::string UserFilePath() {
  return LumettaDocumentManager::getApplicationSupportDocumentWithDocumentName(
      kProfileFolder, kUserFileName, kSupportModeProduct);
}

// The text of `key` in `section` of `root`; std::nullopt when any is missing.
std::optional<std::string> ValueText(plist_t root, const char *section, const char *key) {
  if (!root || !section || !key) return std::nullopt;
  plist_t dict = plist_dict_get_item(root, section);
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return std::nullopt;
  return store::PlistValueText(plist_dict_get_item(dict, key));
}

std::optional<std::string> AppValueText(const char *section, const char *key) {
  auto path = ProFileInfo::publicPathGet();
  if (!path) return std::nullopt;
  PlistPtr root;
  if (store::ReadPlistDictionary(*path, &root) != PlistReadResult::kOk) return std::nullopt;
  return ValueText(root.get(), section, key);
}

std::optional<std::string> UserValueText(const char *section, const char *key) {
  if (!section || !key) return std::nullopt;
  std::string path = UserInfoProfile::publicFilepathGet();
  PlistPtr root;
  {
    std::lock_guard<std::mutex> hold(store::PlistFileMutex());
    LoadUserFileLocked(path, &root);
  }
  return ValueText(root.get(), section, key);
}

int IntOrDefault(const std::optional<std::string> &text, int default_value) {
  if (!text || text->empty()) return default_value;
  return store::IntegerPrefix(*text);
}

std::string StringOrDefault(const std::optional<std::string> &text, const char *default_value) {
  if (!text || text->empty()) return default_value ? default_value : "";
  return *text;
}

// Sets `key` in `section` of the user file to `value` (which this takes) and writes the file.
int SetUserValue(const char *section, const char *key, plist_t value) {
  PlistPtr owned_value(value);
  if (!section || !key) return 0;
  std::string path = UserInfoProfile::publicFilepathGet();
  if (path.empty()) return 0;
  std::lock_guard<std::mutex> hold(store::PlistFileMutex());
  PlistPtr root;
  LoadUserFileLocked(path, &root);
  plist_t dict = plist_dict_get_item(root.get(), section);
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) {
    dict = plist_new_dict();
    plist_dict_set_item(root.get(), section, dict);  // the root owns it now
  }
  plist_dict_set_item(dict, key, owned_value.release());
  return store::WritePlistAtomic(path, root.get()) ? 1 : 0;
}

}  // namespace

std::optional<std::string> ProFileInfo::publicPathGet() {
  return bundle::ResourcePath("ZBProfileHelper", "plist");
}

PlistPtr ProFileInfo::appProfileGetWithKey(const std::string &section) {
  auto path = publicPathGet();
  if (!path) return nullptr;
  PlistPtr root;
  if (store::ReadPlistDictionary(*path, &root) != PlistReadResult::kOk) return nullptr;
  plist_t dict = plist_dict_get_item(root.get(), section.c_str());
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
  return PlistPtr(plist_copy(dict));
}

std::string UserInfoProfile::publicFilepathGet() {
  LumettaDocumentManager::createProfilePlistWithProfile(kProfileKindUser);
  return UserFilePath();
}

PlistPtr UserInfoProfile::userProfileGetWithKey(const std::string &section) {
  std::string path = publicFilepathGet();
  PlistPtr root;
  {
    std::lock_guard<std::mutex> hold(store::PlistFileMutex());
    LoadUserFileLocked(path, &root);
  }
  plist_t dict = plist_dict_get_item(root.get(), section.c_str());
  if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
  return PlistPtr(plist_copy(dict));
}

bool UserInfoProfile::userProfileWrite(plist_t section_dict, const std::string &section) {
  if (!section_dict || plist_get_node_type(section_dict) != PLIST_DICT ||
      plist_dict_get_size(section_dict) == 0)
    return false;
  std::string path = publicFilepathGet();
  if (path.empty()) return false;
  std::lock_guard<std::mutex> hold(store::PlistFileMutex());
  PlistPtr root;
  LoadUserFileLocked(path, &root);
  plist_dict_set_item(root.get(), section.c_str(), plist_copy(section_dict));
  return store::WritePlistAtomic(path, root.get());
}

int CZBProfileHelper::Init() {
  // Leftovers of writes that a crash cut short, wherever the program writes through temporary
  // files (the last-DIY settings lie in the product folder itself).
  const std::string product = LumettaDocumentManager::BaseFolder(kSupportModeProduct);
  if (!product.empty()) safefile::RemoveLeftoverTempFiles(product);
  for (const char *folder : kWrittenFolders) {
    if (!product.empty() && !store::IsFolder(product + "/" + folder)) continue;
    const std::string path =
        LumettaDocumentManager::getApplicationSupportDocumentWithDocumentName(folder, nullptr, kSupportModeProduct);
    if (!path.empty()) safefile::RemoveLeftoverTempFiles(path);
  }
  const std::string export_folder = GetUserProfileString("ExportSetting", "ExportPath", "");
  if (!export_folder.empty()) safefile::RemoveLeftoverTempFiles(export_folder);
  return 0;
}

int CZBProfileHelper::GetAppProfileInt(const char *section, const char *key, int default_value) {
  return IntOrDefault(AppValueText(section, key), default_value);
}

std::string CZBProfileHelper::GetAppProfileString(const char *section, const char *key,
                                                  const char *default_value) {
  return StringOrDefault(AppValueText(section, key), default_value);
}

int CZBProfileHelper::GetUserProfileInt(const char *section, const char *key, int default_value) {
  return IntOrDefault(UserValueText(section, key), default_value);
}

std::string CZBProfileHelper::GetUserProfileString(const char *section, const char *key,
                                                   const char *default_value) {
  return StringOrDefault(UserValueText(section, key), default_value);
}

int CZBProfileHelper::SetUserProfileInt(const char *section, const char *key, int value) {
  return SetUserValue(section, key, plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(value))));
}

int CZBProfileHelper::SetUserProfileString(const char *section, const char *key, const char *value) {
  if (!value) return 0;
  return SetUserValue(section, key, plist_new_string(value));
}
