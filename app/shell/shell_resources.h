// Skin and language choice and the resource helpers: the module helper merges the skin, its
// animations and the language into one dictionary; the string helper keeps the application's
// text table ("App_String.xml") apart for menus, alerts and window titles.
//
// Folder names match without regard to case ("Language" and "language" are one folder).
// Texts used as formats are checked at load: a translation whose placeholders differ from the
// English text's, or that uses one other than %s, %d, %u and %%, is refused and the English
// text stands in for it. Main thread only.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quindle/Application.h"
#include "quindle/Resources.h"
#include "text_format.h"

class CZBProfileHelper;

// The folder of `name` under `parent`, matched without regard to case; nullopt when missing.
std::optional<std::string> FindFolderNoCase(const std::string &parent, const std::string &name);

// The folders offered and the current one (-1 until chosen); selection by exact name.
class FolderChoice {
 public:
  const char *Current() const;
  void Select(const char *name);
  const std::vector<std::string> &Names() const { return names_; }

 protected:
  std::vector<std::string> names_;
  int current_ = -1;
};

class CQIStyleParser : public FolderChoice {
 public:
  explicit CQIStyleParser(std::string ui_folder) : ui_folder_(std::move(ui_folder)) {}
  virtual ~CQIStyleParser() = default;
  int Init();
  int Uninit() { return 1; }
  // The current skin, or null when none was found.
  const char *GetCurrentSkin() const { return Current(); }
  void SelectSkin(const char *name) { Select(name); }

 private:
  std::string ui_folder_;
};

class CQILanguageParser : public FolderChoice {
 public:
  // `preferred` is the user's first preferred language (GetPreferredLanguage form, "de-DE").
  CQILanguageParser(std::string ui_folder, CZBProfileHelper *profile, std::string preferred)
      : ui_folder_(std::move(ui_folder)), profile_(profile), preferred_(std::move(preferred)) {}
  virtual ~CQILanguageParser() = default;
  int Init();
  int Uninit() { return 1; }
  const char *GetCurrentLanguage() const { return Current(); }
  void SelectLanguage(const char *name) { Select(name); }
  // The folder name for a preferred-language code of the table (compared without case).
  static std::string MapLanguageCode(const std::string &code);
  // The desktop's tag ("zh-TW", "pt-PT", "de-DE") as a code of the table ("zh-Hant", "pt", "de").
  static std::string DesktopLanguageCode(const std::string &tag);

 private:
  std::string ui_folder_;
  CZBProfileHelper *profile_;
  std::string preferred_;
  std::string default_language_;
};

class CQuiModuleResHelp {
 public:
  enum ResourceType { ResSkin = 0, ResAnimation = 1, ResLanguage = 2, ResString = 3 };
  explicit CQuiModuleResHelp(PubQuindle::Application *app) : app_(app) {}
  ~CQuiModuleResHelp();
  CQuiModuleResHelp(const CQuiModuleResHelp &) = delete;
  CQuiModuleResHelp &operator=(const CQuiModuleResHelp &) = delete;

  void SetUIFolder(const std::string &path) { ui_folder_ = path; }
  int AddResource(ResourceType type, const char *name, const char *suffix);
  // The loaded dictionary (one reference for the caller) or null.
  PubQuindle::Resources *LoadResource(ResourceType type, const char *name, const char *suffix);
  // The file's path under the UI folder; the case of each name is resolved on disk when it exists.
  static std::string BuildResourcePath(const std::string &ui_folder, int type, const char *name, const char *suffix);
  PubQuindle::Resources *GetMergedResource() const { return merged_; }
  const char *NameOf(ResourceType type) const;

 private:
  struct CResInfo {
    PubQuindle::Resources *resources = nullptr;  // one reference
    std::string name;
  };
  PubQuindle::Application *app_;
  std::string ui_folder_;
  PubQuindle::Resources *merged_ = nullptr;  // one reference
  std::map<ResourceType, CResInfo> entries_;
};

class CQuiStringResHelp {
 public:
  explicit CQuiStringResHelp(PubQuindle::Application *app) : app_(app) {}
  ~CQuiStringResHelp();
  CQuiStringResHelp(const CQuiStringResHelp &) = delete;
  CQuiStringResHelp &operator=(const CQuiStringResHelp &) = delete;

  int Init(const char *file_name, const char *language, const char *ui_folder);
  PubQuindle::Resources *LoadStringResource(const char *language);
  // The text of the id, or nullopt (no table, no id, not text, refused placeholders without an
  // English text).
  std::optional<std::string> GetString(const char *id) const;
  // Ids whose translation was refused at load for its placeholders.
  const std::set<std::string> &RefusedIds() const { return refused_; }

 private:
  std::optional<std::string> TextIn(PubQuindle::Resources *table, const char *id) const;
  void CheckPlaceholders();

  PubQuindle::Application *app_;
  std::string language_, file_name_, ui_folder_;
  PubQuindle::Resources *strings_ = nullptr;  // one reference
  PubQuindle::Resources *english_ = nullptr;  // the reference table of a translation
  std::set<std::string> refused_;
};
