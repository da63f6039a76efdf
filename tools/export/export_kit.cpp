/*
 * Looks shipped presets up by file title and gives the photo reader its file type lists, both from
 * code that needs no window or settings store.
 */
#include "export_kit.h"

#include <strings.h>

#include <filesystem>

#include "file_ext_service.h"
#include "preset_file.h"

namespace fs = std::filesystem;

namespace exportkit {

bool PresetStyleByTitle(const std::string &resources, const std::string &title, CStyleResource **out) {
  if (!out) return false;
  for (const char *folder : {"PresetStyle", "MakeupStyle"}) {
    // With an error code, a folder that cannot be opened gives an empty listing, so the search
    // moves on to the next one.
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(resources + "/" + folder, ec)) {
      if (e.path().extension() != ".txt" || strcasecmp(e.path().stem().c_str(), title.c_str()) != 0) continue;
      CleanupParams cleanup;
      EffectParams effect;
      ResetCleanupParams(&cleanup);
      ResetEffectParams(&effect);
      ReadEffectParams(e.path().c_str(), &cleanup, &effect);
      CStyleResource *style = new CStyleResource(&cleanup, &effect);
      style->SetName(title.c_str());
      style->SetPath(e.path().c_str());
      style->AddRef();
      *out = style;
      return true;
    }
  }
  return false;
}

void InstallPhotoFileTypes() {
  // Static, because the provider below returns it on later calls, long after this function has
  // ended.
  static CZBAutoPtr<CFileExtService> types = new CFileExtService([](const char *, const char *key, const char *) {
    return std::string(key) == "OpenType" ? std::string("jpg;jpeg;png;tif;tiff") : std::string("cr2");
  });
  SetFileExtServiceProvider([] { return types; });
}

}  // namespace exportkit
