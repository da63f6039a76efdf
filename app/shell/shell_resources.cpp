/*
 * Chooses the skin and language folders under the UI folder and loads the dictionaries found in
 * them. Both parsers list the folders that hold the right file, in name order, and keep an index
 * into that list, so Init has to run before a name can be read or selected. The chosen name then
 * goes to the module helper, which merges the dictionaries by type, or to the string helper, which
 * looks up single texts. Both helpers own references to what they load and load a replacement
 * before they let go of the old one.
 */
#include "shell_resources.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "bundle.h"
#include "profile_helper.h"

using PubQuindle::QuiRetain;
using PubQuindle::QuiValue;
using PubQuindle::Resources;

namespace {

// stat follows symbolic links, so a link to a folder counts as one; a path that cannot be read
// counts as none.
bool IsFolder(const std::string &path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Entries of a folder in listing order without "." and "_" names.
std::vector<std::string> ListOffered(const std::string &folder) {
  std::vector<std::string> names;
  DIR *dir = ::opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list, the same as an empty folder.
  if (!dir) return names;
  while (dirent *entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' || entry->d_name[0] == '_') continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // readdir's order differs between file systems; name order keeps the choice the same everywhere.
  std::sort(names.begin(), names.end());
  return names;
}

// Asks only whether the name resolves; the content is not read, so a folder with a broken file is
// still offered.
bool HoldsFile(const std::string &folder, const char *file) {
  return bundle::ResolveCaseInsensitive(folder, file).has_value();
}

}  // namespace

// The name may also resolve to a plain file, which is turned down here so that callers can list
// the result.
std::optional<std::string> FindFolderNoCase(const std::string &parent, const std::string &name) {
  std::optional<std::string> found = bundle::ResolveCaseInsensitive(parent, name);
  if (!found || !IsFolder(*found)) return std::nullopt;
  return found;
}

// Returns 0 only without a UI folder. A missing "Skin" folder still gives 1, with an empty list
// and no current skin.
int CQIStyleParser::Init() {
  current_ = -1;
  names_.clear();
  if (ui_folder_.empty()) return 0;
  if (std::optional<std::string> folder = FindFolderNoCase(ui_folder_, "Skin"))
    for (const std::string &name : ListOffered(*folder))
      if (HoldsFile(*folder + "/" + name, "Skin-Resource.xml")) names_.push_back(name);
  // Set even when the list is empty; the range check in Current() then turns it into null.
  current_ = 0;
  return 1;
}

// The pointer belongs to an element of names_ and is valid only until the next Init() or the end
// of the object.
const char *FolderChoice::Current() const {
  return current_ >= 0 && current_ < int(names_.size()) ? names_[current_].c_str() : nullptr;
}

// A null or unknown name leaves the choice as it was.
void FolderChoice::Select(const char *name) {
  if (!name) return;
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it != names_.end()) current_ = int(it - names_.begin());
}

// Takes the folder of the user's language, else that of the default language, else the first in
// name order. With "cs", "de", "en", "fr", a preferred "pt-BR" and the default "de", "br" is not
// found, fallback becomes 1 and "de" is chosen.
int CQILanguageParser::Init() {
  default_language_ = profile_ ? profile_->GetAppProfileString("LanguageSet", "DefaultLanguage", "en") : "en";
  std::string wanted = MapLanguageCode(DesktopLanguageCode(preferred_));
  current_ = -1;
  names_.clear();
  if (ui_folder_.empty()) return 0;
  int fallback = -1;
  if (std::optional<std::string> folder = FindFolderNoCase(ui_folder_, "language"))
    for (const std::string &name : ListOffered(*folder)) {
      // Skipped before it is added, so both indexes below count offered folders only.
      if (!HoldsFile(*folder + "/" + name, "Lang-Resource.xml")) continue;
      names_.push_back(name);
      if (strcasecmp(name.c_str(), wanted.c_str()) == 0) current_ = int(names_.size()) - 1;
      if (strcasecmp(name.c_str(), default_language_.c_str()) == 0) fallback = int(names_.size()) - 1;
    }
  // Decided after the loop, because a match for the wanted language may come later in the list
  // than the default one.
  if (current_ < 0) current_ = fallback >= 0 ? fallback : 0;
  return 1;
}

// A region not in the table is not cut off here: "pt-PT" gives "en". Init() therefore passes the
// tag through DesktopLanguageCode() first, which makes it "pt" and so "br".
std::string CQILanguageParser::MapLanguageCode(const std::string &code) {
  static const struct {
    const char *code, *folder;
  } kTable[] = {{"en", "en"}, {"zh-Hans", "cs"}, {"zh-Hant", "cs"}, {"pt", "br"}, {"pt-br", "br"},
                {"de", "de"}, {"es", "es"},      {"fr", "fr"},      {"it", "it"}, {"ja", "ja"},
                {"ko", "ko"}};
  for (const auto &row : kTable)
    if (strcasecmp(row.code, code.c_str()) == 0) return row.folder;
  return "en";
}

std::string CQILanguageParser::DesktopLanguageCode(const std::string &tag) {
  std::string lower = tag;
  // The cast matters for bytes from 0x80 up, since tolower is undefined for negative values other
  // than EOF.
  for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::replace(lower.begin(), lower.end(), '_', '-');
  // Without a '-' find returns npos and substr keeps the whole tag.
  std::string primary = lower.substr(0, lower.find('-'));
  if (primary == "zh") {
    // The script may stand anywhere, as in "zh-Hant-TW", but the regions count only as the whole
    // tag: "zh_HK" has become "zh-hk" by now.
    if (lower.find("hant") != std::string::npos || lower == "zh-tw" || lower == "zh-hk" || lower == "zh-mo")
      return "zh-Hant";
    return "zh-Hans";
  }
  if (lower == "pt-br") return "pt-BR";
  return primary;
}

// Gives back the reference held by each entry and the one on the merged dictionary.
CQuiModuleResHelp::~CQuiModuleResHelp() {
  for (auto &[type, info] : entries_) PubQuindle::QuiReleaseClear(info.resources);
  PubQuindle::QuiReleaseClear(merged_);
}

// When nothing matches on disk the plain joined path is returned, so a result does not mean that
// the file exists. An unknown type gives the UI folder itself.
std::string CQuiModuleResHelp::BuildResourcePath(const std::string &ui_folder, int type, const char *name,
                                                 const char *suffix) {
  std::string n = name ? name : "";
  std::string relative;
  switch (type) {
    case ResSkin:
      relative = "Skin/" + n + "/Skin-Resource.xml";
      break;
    case ResAnimation:
      relative = "Skin/" + n + "/Animation-Res.xml";
      break;
    case ResLanguage:
      relative = "Language/" + n + "/Lang-Resource.xml";
      break;
    case ResString:
      relative = "Language/" + n + (suffix && *suffix ? "/String-Resource-" + std::string(suffix) + ".xml"
                                                     : std::string("/String-Resource.xml"));
      break;
    default:
      return ui_folder;
  }
  std::optional<std::string> found = bundle::ResolveCaseInsensitive(ui_folder, relative);
  return found ? *found : ui_folder + "/" + relative;
}

Resources *CQuiModuleResHelp::LoadResource(ResourceType type, const char *name, const char *suffix) {
  if (!app_ || ui_folder_.empty()) return nullptr;
  Resources *out = nullptr;
  if (!app_->LoadAbsResource(BuildResourcePath(ui_folder_, type, name, suffix).c_str(), &out)) return nullptr;
  return out;
}

// The pointer is into the entry and ends with it when AddResource() replaces that type.
const char *CQuiModuleResHelp::NameOf(ResourceType type) const {
  auto it = entries_.find(type);
  return it == entries_.end() ? nullptr : it->second.name.c_str();
}

// Returns 1 only when the dictionary changed. 0 covers failures as well as a name that is already
// loaded, so it is not an error by itself.
int CQuiModuleResHelp::AddResource(ResourceType type, const char *name, const char *suffix) {
  if (!name || !*name || !app_) return 0;
  auto it = entries_.find(type);
  if (it != entries_.end() && it->second.name == name) return 0;
  if (!merged_) merged_ = PubQuindle::Application::CreateResource();
  if (!merged_) return 0;
  // Loaded before the old entry is touched: if this fails, the present skin or language stays in
  // use.
  Resources *loaded = LoadResource(type, name, suffix);
  if (!loaded) return 0;
  if (it != entries_.end()) {
    // Must come before the release, while the entry's pointer still identifies the dictionary to
    // take out.
    merged_->RemoveMergedResource(it->second.resources, 0);
    PubQuindle::QuiReleaseClear(it->second.resources);
    entries_.erase(it);
  }
  // Inserting at the count appends, so a replaced type moves behind the others.
  merged_->InsertMergedResource(merged_->GetMergedResourceCount(), loaded);
  entries_[type] = CResInfo{loaded, name};
  return 1;
}

CQuiStringResHelp::~CQuiStringResHelp() {
  PubQuindle::QuiReleaseClear(strings_);
  PubQuindle::QuiReleaseClear(english_);
}

// File name and folder are remembered, so a later call may pass null or empty for them to change
// only the language. On failure the texts loaded before stay.
int CQuiStringResHelp::Init(const char *file_name, const char *language, const char *ui_folder) {
  if (file_name && *file_name) file_name_ = file_name;
  if (ui_folder && *ui_folder) ui_folder_ = ui_folder;
  if (!language || !*language) return 0;
  Resources *table = LoadStringResource(language);
  if (!table) return 0;
  PubQuindle::QuiReleaseClear(strings_);
  PubQuindle::QuiReleaseClear(english_);
  strings_ = table;
  language_ = language;
  // English needs no reference table. If this load fails, translations are judged by their own
  // placeholders alone.
  if (strcasecmp(language, "en") != 0) english_ = LoadStringResource("en");
  CheckPlaceholders();
  return 1;
}

// The path has the form language/de/App_String.xml. The reference in the result passes to the
// caller.
Resources *CQuiStringResHelp::LoadStringResource(const char *language) {
  if (!app_ || file_name_.empty() || ui_folder_.empty() || !language) return nullptr;
  std::string relative = std::string("language/") + language + "/" + file_name_;
  std::optional<std::string> path = bundle::ResolveCaseInsensitive(ui_folder_, relative);
  if (!path) return nullptr;
  Resources *out = nullptr;
  if (!app_->LoadAbsResource(path->c_str(), &out)) return nullptr;
  return out;
}

std::optional<std::string> CQuiStringResHelp::TextIn(Resources *table, const char *id) const {
  if (!table || !id) return std::nullopt;
  QuiValue *value = table->RetainResValue(id);
  if (!value) return std::nullopt;
  const char *text = nullptr;
  std::optional<std::string> result;
  // The text is copied before Release(), because the pointer belongs to the value.
  if (value->GetType() == PubQuindle::VT_Str && value->GetStr(&text) && text) result = std::string(text);
  value->Release();
  return result;
}

// Needs both tables in place, so Init() calls it last. The placeholder lists must agree in order
// and kind: "%d von %s" against "%d of %d" is refused.
void CQuiStringResHelp::CheckPlaceholders() {
  refused_.clear();
  if (!strings_) return;
  for (const auto &[key, value] : strings_->Entries()) {
    std::optional<std::string> text = TextIn(strings_, key.Text());
    if (!text) continue;
    std::optional<std::vector<std::string>> own = FormatPlaceholders(*text);
    bool bad = !own;
    if (!bad && english_) {
      std::optional<std::string> reference = TextIn(english_, key.Text());
      // Without an English text, or with one whose own placeholders are not allowed, there is
      // nothing to compare with.
      std::optional<std::vector<std::string>> wanted = reference ? FormatPlaceholders(*reference) : std::nullopt;
      bad = reference && wanted && *wanted != *own;
    }
    if (bad) refused_.insert(key.Text());
  }
}

// English stands in for refused ids only; an id the translation lacks gives nullopt even if the
// English table has it.
std::optional<std::string> CQuiStringResHelp::GetString(const char *id) const {
  if (!strings_ || !id) return std::nullopt;
  if (refused_.count(id)) return english_ ? TextIn(english_, id) : std::nullopt;
  return TextIn(strings_, id);
}
