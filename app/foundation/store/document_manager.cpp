// The user's support folders.
#include "document_manager.h"

#include <string_view>

#include "bundle.h"
#include "store_files.h"

namespace {

// A relative path of plain names ("LumettaDB", "Customstyle2/1001"); never leaves its base.
bool IsPlainRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  // The `<=` lets a trailing slash count: for "a/" the last round starts at the end and hands
  // IsPlainName an empty part.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (!store::IsPlainName(part)) return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

const char *ProfileFileName(int kind) {
  switch (kind) {
    case kProfileKindApplication: return "ZBProfileHelper";
    case kProfileKindUser: return "UsersProfile";
    default: return nullptr;
  }
}

}  // namespace

std::string LumettaDocumentManager::BaseFolder(int mode) {
  // Any mode other than kSupportModeProduct selects the data home folder.
  return mode == kSupportModeProduct ? bundle::SupportDir() : bundle::DataHomeDir();
}

// Creates the folder but not the file, and returns the folder itself when `file` is null. Both
// names are checked before anything is created, and an empty string is the only sign of failure.
std::string LumettaDocumentManager::getApplicationSupportDocumentWithDocumentName(
    const std::string &folder, const char *file, int mode) {
  if (!IsPlainRelativePath(folder)) return {};
  if (file && !store::IsPlainName(file)) return {};
  std::string base = BaseFolder(mode);
  if (base.empty()) return {};
  std::string path = base + "/" + folder;
  if (!bundle::MakeDirs(path, store::kPrivateFolderMode)) return {};
  if (file) path += std::string("/") + file;
  return path;
}

bool LumettaDocumentManager::createApplicationSupportDocumentsWithFileName(const std::string &folder,
                                                                           int mode) {
  if (!IsPlainRelativePath(folder)) return false;
  std::string base = BaseFolder(mode);
  if (base.empty()) return false;
  std::string path = base + "/" + folder;
  // An existing path gives false, so true means the folder was made by this call; false alone does
  // not mean that the folder is absent.
  if (store::PathExists(path)) return false;
  return bundle::MakeDirs(path, store::kPrivateFolderMode);
}

bool LumettaDocumentManager::createProfilePlistWithProfile(int kind) {
  const char *name = ProfileFileName(kind);
  if (!name) return false;
  std::string file = std::string(name) + ".plist";
  // This call also creates the profile folder, so the copy below has a place to go.
  std::string target = getApplicationSupportDocumentWithDocumentName(kProfileFolder, file.c_str(),
                                                                     kSupportModeProduct);
  if (target.empty()) return false;
  // An existing profile counts as success and keeps its content; the bundled resource is looked up
  // only when the file is absent.
  if (store::IsRegularFile(target)) return true;
  auto source = bundle::ResourcePath(name, "plist");
  // Never replaces: a file another thread or process made meanwhile may already hold changes.
  return source && store::CopyFileIfMissing(*source, target);
}
