// The file-extension service: tells whether a file-name extension is a photo kind the program
// opens and whether it is a camera-raw kind decoded through the raw path. Both lists come from
// the application settings, section "PhotoSupport", keys "OpenType" and "RawFileType", as texts
// of extensions separated by ";".
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "profile_helper.h"
#include "zb_unknown.h"

// Reads one text of the application settings: (section, key, default) → value.
// CZBProfileHelper::GetAppProfileString has this shape; the application framework hands the
// service a reader over its settings store. An empty reader means there is no store.
using AppProfileStringReader = std::function<std::string(const char *section, const char *key, const char *fallback)>;

class CFileExtService : public Vistrama3::CZBUnknown {
 public:
  // Over the settings store, which it keeps with a reference added; null means no store.
  explicit CFileExtService(CZBProfileHelper *store);
  explicit CFileExtService(AppProfileStringReader profile);
  ~CFileExtService() override;

  // True when `extension` (the text after the last dot of a file name, without the dot) equals
  // an entry of the list ignoring letter case. Null or empty extensions are false. A list is read
  // from the settings on its first query and never again; without a store it stays empty, every
  // answer is false and the next query tries again.
  bool IsOpenType(const char *extension);
  bool IsRawType(const char *extension);

  // The entries as split from the setting, for tests and diagnostics.
  std::vector<std::string> OpenTypesForTesting();
  std::vector<std::string> RawTypesForTesting();

 private:
  struct List {
    const char *key;
    std::vector<std::string> entries;
    std::atomic<bool> loaded{false};  // set once the entries are filled; they never change after
  };

  bool Query(List &list, const char *extension);
  void Load(List &list);

  List m_openTypes{"OpenType", {}, {}};
  List m_rawTypes{"RawFileType", {}, {}};
  AppProfileStringReader m_profile;
  std::mutex m_loadLock;  // taken only while a list is empty
};

// The service of the running application, as the image readers reach it. The application
// framework sets the provider during its Init; until then (and after it is cleared) there is none.
using FileExtServiceProvider = std::function<CZBAutoPtr<CFileExtService>()>;
void SetFileExtServiceProvider(FileExtServiceProvider provider);
CZBAutoPtr<CFileExtService> GetAppFileExtService();
