#include "common_controller.h"

#include "bundle.h"

CommonController &CommonController::sharedInstance() {
  static CommonController instance;
  return instance;
}

std::string CommonController::GetFolderPathByFolderName(const char *name) {
  if (!name || !*name) return {};
  std::optional<std::string> folder = bundle::ResourceFolderPath(name);
  return folder ? *folder : std::string();
}

std::string CommonController::GetResourcePath() { return bundle::ResourcesDir(); }

std::string CommonController::GetVersion() { return LUMETTA_VERSION; }
