// The style and makeup resource manager (see edit_res_loader.h).
#include "edit_res_loader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "bundle.h"
#include "document_manager.h"
#include "image_file.h"
#include "preset_file.h"
#include "safefile.h"
#include "style_res_files.h"
#include "thread_event.h"

namespace {

constexpr char kShippedStyleFolder[] = "PresetStyle";
constexpr char kShippedMakeupFolder[] = "MakeupStyle";
// These names are folders on the user's disk. Renaming one would leave the presets already saved
// there unlisted.
constexpr char kUserStyleFolder[] = "Customstyle2";
constexpr char kUserMakeupFolder[] = "CustomMakeup";
constexpr char kLastDIYFolder[] = "LastDIY";
constexpr char kDefaultPreview[] = "CustomDefaut.jpg";
constexpr int kActionUserStyleCount = 2709;

// stat follows links, so a link to a regular file counts as a file, while folders and missing
// paths do not.
bool IsFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Files of a user folder that a preset list may take: regular files, not a write's leftover.
std::vector<std::string> UserEntries(const std::string &folder) {
  // Leftovers go before the listing is taken. The name check in the loop below still skips a
  // temporary file that remains.
  safefile::RemoveLeftoverTempFiles(folder);
  std::vector<std::string> out;
  for (const std::string &entry : ListFolderEntries(folder))
    if (IsFile(entry) && !safefile::IsTempName(FileNameOf(entry))) out.push_back(entry);
  return out;
}

// A preset name is stored as one line of the file, so a line break in it would start a new line
// and could be read as another key.
bool HasLineBreak(const char *text) { return std::strpbrk(text, "\r\n") != nullptr; }

// Callers check that *out is null first, then get a reference of their own. A null object leaves
// *out untouched and still gives S_OK, which is how the look-ups say "nothing found".
template <class T>
HRESULT HandOut(T *object, T **out) {
  if (object) {
    object->AddRef();
    *out = object;
  }
  return S_OK;
}

// A missing file and a failed decode both give null, so callers need a single test and can keep
// whatever picture they had.
CZBAutoPtr<CImageData> LoadPicture(const std::string &path) {
  CZBAutoPtr<CImageData> image;
  if (!IsFile(path) || !LoadImageFromURL(path.c_str(), &image, 24, true)) return nullptr;
  return image;
}

}  // namespace

int32_t CLoadStyleResThreadCallBack::OnThreadRun(CCommonThreadParam *) {
  if (m_pLoader) m_pLoader->LoadingRun();
  return 0;
}

// Takes the same two events as OnLoadedEvent, by way of the thread's callback. Other ids fall
// through without effect, for example the start command 0x10000064.
void CLoadStyleResThreadCallBack::OnThreadEvent(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *) {
  if (event_id == kEventPresetStylesLoaded && m_pLoader) m_pLoader->OnStylesLoaded();
  if (event_id == kEventMakeupStylesLoaded && m_pLoader) m_pLoader->OnMakeupsLoaded();
}

// The callback holds a reference from Init to Uninit, so dropping the owner's references does not
// destroy a started loader; Uninit has to be called first. When it has been, this second call
// returns at once because m_pThread is null.
CLumettaEditResLoader::~CLumettaEditResLoader() { Uninit(); }

int CLumettaEditResLoader::Init() {
  return Init(bundle::ResourcesDir(), LumettaDocumentManager::BaseFolder(kSupportModeProduct));
}

// Returns 1 before anything is loaded. Results show up through the two events, and until then the
// lists may be empty or partly filled.
int CLumettaEditResLoader::Init(const std::string &resource_root, const std::string &support_root) {
  // Both roots are set before Start because the worker reads them without a lock.
  m_resourceRoot = resource_root;
  m_supportRoot = support_root;
  if (!m_pCallBack) m_pCallBack = std::make_unique<CLoadStyleResThreadCallBack>(this);
  // The thread keeps a plain pointer to the callback, so the callback is made first here and
  // destroyed last in Uninit.
  if (!m_pThread) m_pThread = std::make_unique<CLoadStyleResThread>(m_pCallBack.get());
  m_pThread->Start(CCommonThreadParam::initParam(kEventCmdLoadStyleRes));
  return 1;
}

void CLumettaEditResLoader::Uninit() {
  // No thread means Init was not called or Uninit has already run. This also keeps a second Uninit
  // from reporting the count again.
  if (!m_pThread) return;
  // The count is taken while the list is still filled, so this stays ahead of the clearing below.
  // Damaged presets are left out, since GetStylesOfType skips them. The reporter gets a pointer to
  // a local and must copy the 4 bytes during the call.
  if (m_report) {
    StyleList users;
    GetStylesOfType(kStyleTypeUser, &users);
    const int32_t count = static_cast<int32_t>(users.size());
    m_report(kActionUserStyleCount, &count, sizeof(count));
  }
  // Waits for a run in progress. The path vectors cleared further down have no lock, so the worker
  // must have finished with them by then.
  if (m_pThread) m_pThread->Stop(true);
  m_pThread.reset();
  // The callback's reference to this loader goes last: it may be the one keeping it alive.
  std::unique_ptr<CLoadStyleResThreadCallBack> callback = std::move(m_pCallBack);
  {
    CZBAutoLock hold(m_styleLock);
    m_styles.clear();
  }
  {
    CZBAutoLock hold(m_makeupLock);
    m_makeups.clear();
  }
  {
    std::lock_guard<std::mutex> hold(m_tableLock);
    m_bins.clear();
    m_panels.clear();
  }
  m_stylePaths.clear();
  m_makeupPaths.clear();
  {
    CZBAutoLock hold(m_templateLock);
    // Frees what the model holds; the struct itself goes with its unique_ptr on the next line.
    // Pointers handed out by GetMakeupTemplate are invalid from here on.
    for (auto &entry : m_templates) FreeMakeupTemplate(nullptr, entry.second.get());
    m_templates.clear();
  }
  // This may release the last reference and destroy the loader, so no member may be used after it.
  // The destructor then enters Uninit again and leaves at the first line, as m_pThread is already
  // null.
  callback.reset();
}

// Makes the folder on each call if it is missing, so even the path getters write to disk. An empty
// result means there is no support root or the folder could not be made, and callers take it as
// "no folder".
std::string CLumettaEditResLoader::EnsureUserFolder(const char *name) const {
  if (m_supportRoot.empty()) return "";
  const std::string folder = m_supportRoot + "/" + name;
  return bundle::MakeDirs(folder) ? folder : "";
}

std::string CLumettaEditResLoader::UserStyleFolder() const { return EnsureUserFolder(kUserStyleFolder); }
std::string CLumettaEditResLoader::UserMakeupFolder() const { return EnsureUserFolder(kUserMakeupFolder); }

std::string CLumettaEditResLoader::LastDIYPath() const {
  // The sub-folder's path with the file name joined on without a separator: a file beside the
  // (empty) sub-folder.
  const std::string folder = EnsureUserFolder(kLastDIYFolder);
  // With the support root "/s" this gives "/s/LastDIYLastDIY.txt". Adding a separator would stop
  // LoadLastDIY from finding settings that were saved earlier.
  return folder.empty() ? "" : folder + "LastDIY.txt";
}

// The gate in front of each preset write and delete: the path must lie under one of the two user
// folders. It does not check which of the two, so a style path also passes for a makeup call.
bool CLumettaEditResLoader::IsUserPresetPath(const std::string &path) const {
  if (m_supportRoot.empty() || path.empty()) return false;
  // Tested first, so a path under the resources is refused even if the two roots overlap.
  if (!m_resourceRoot.empty() && IsPathUnder(m_resourceRoot, path)) return false;
  for (const char *folder : {kUserStyleFolder, kUserMakeupFolder}) {
    const std::string root = EnsureUserFolder(folder);
    if (!root.empty() && IsPathUnder(root, path)) return true;
  }
  return false;
}

// Builds one preset from its file: records first, then type and damage, then preview and names. It
// adds nothing to a list; LoadingRun does that, so files are parsed and pictures decoded with no
// list lock held.
CZBAutoPtr<CStyleResource> CLumettaEditResLoader::LoadOne(const TagStylePathInfo &info, bool makeup) {
  CleanupParams cleanup;
  EffectParams effect;
  // The records are locals without initial values, so they are reset before the file is read into
  // them.
  ResetCleanupParams(&cleanup);
  ResetEffectParams(&effect);
  const CIniDocument doc(info.file_path.c_str());
  ReadEffectParams(doc, &cleanup, &effect);
  CZBAutoPtr<CStyleResource> style = new CStyleResource(&cleanup, &effect);
  char text[64];
  if (doc.ReadText(kPresetSectionMakeupTemplate, kPresetKeyTemplate, "", text, 32) && text[0]) style->SetStyleId(text);
  // The default applies to a file without a style type: a shipped "01_fresh.txt" that has none
  // becomes type 1, a shipped style.
  int type = doc.ReadInt(kPresetSectionAppCustom, kPresetKeyStyleType, makeup ? kStyleTypeShippedMakeup : kStyleTypeShipped);
  // A file of a user folder is a user preset whatever it claims; one that is not whole or does
  // not carry the folder's own type is damaged.
  bool damaged = false;
  if (info.user) {
    const int user_type = makeup ? kStyleTypeUserMakeup : kStyleTypeUser;
    // The default of -1 matches no user type, so a missing key counts as damage too. A file in
    // "Customstyle2" with styletype=1 reads 1 against the expected 0: it is marked damaged and
    // listed as type 0.
    damaged = doc.status() != ini::LoadStatus::kLoaded || doc.ReadInt(kPresetSectionAppCustom, kPresetKeyStyleType, -1) != user_type;
    type = user_type;
  }
  style->SetStyleType(type);
  style->SetDamaged(damaged);
  style->SetPath(info.file_path.c_str());
  if (!makeup) {
    style->SetPreviewPath(info.preview_path.c_str());
  } else if (type == kStyleTypeUserMakeup) {
    // A user set starts with the default picture, which LoadingRun loads before it reaches the
    // makeup sets. The set's own picture, if there is one, replaces the image at the end, but the
    // preview path stays the default one.
    style->SetPreviewPath(m_defaultPreviewPath.c_str());
    if (m_defaultPreview) style->SetPreviewImage(m_defaultPreview);
  } else if (type == kStyleTypeShippedMakeup) {
    style->SetPreviewPath(info.preview_path.c_str());
  }
  std::string name;
  doc.ReadString(kPresetSectionAppCustom, kPresetKeyCustomName, &name);
  char cut[64];
  // A name too long for the 64-byte buffer is cut to fit, so the listed name can be shorter than
  // the one in the file.
  CopyUtf8Cut(cut, sizeof(cut), name);
  style->SetName(cut);
  std::string resid;
  doc.ReadString(kPresetSectionAppCustom, kPresetKeyResId, &resid);
  CopyUtf8Cut(cut, sizeof(cut), resid);
  style->SetResId(cut);
  style->SetActionId(doc.ReadInt(kPresetSectionAppCustom, kPresetKeyActionId, 0));
  // Runs after the normal names are set, so that it overrides them. A damaged "cut.txt" claiming
  // the name "Cut" is listed as "cut.txt", and that is the name DeleteUserPreset then matches.
  if (damaged) {
    style->SetResId("");
    style->SetName(FileNameOf(info.file_path).c_str());
  }
  // Without a readable picture the preview set above stays in place.
  if (makeup) {
    if (CZBAutoPtr<CImageData> preview = LoadPicture(info.preview_path)) style->SetPreviewImage(preview);
  }
  return style;
}

// The worker's whole run. It appends to the lists and so counts on finding them empty, as Uninit
// leaves them. Each event is posted once its list is complete, but the bins and panels come after
// both events and have none of their own.
void CLumettaEditResLoader::LoadingRun() {
  // 1. Styles: shipped, then the user's.
  m_stylePaths.clear();
  if (std::optional<std::string> shipped = ResolveUnder(m_resourceRoot, kShippedStyleFolder))
    for (const std::string &entry : ListFolderEntries(*shipped))
      if (IsFile(entry)) m_stylePaths.push_back({"", entry});
  // Asking for the path also creates the folder, so a first start leaves it ready for saves.
  const std::string user_styles = UserStyleFolder();
  if (!user_styles.empty())
    for (const std::string &entry : UserEntries(user_styles)) m_stylePaths.push_back({"", entry, true});
  for (const TagStylePathInfo &info : m_stylePaths) {
    CZBAutoPtr<CStyleResource> style = LoadOne(info, false);
    // Held for the append alone, so a reader is not kept waiting while a file is parsed. A query
    // made during the run can therefore see a partial list.
    CZBAutoLock hold(m_styleLock);
    m_styles.push_back(style);
  }
  PostThreadDidFinished(CCommonThreadParam::initParam(kEventPresetStylesLoaded));

  // 2. Makeup sets: the shipped ".txt" files, then the user's. Only ".txt" files of the user's
  // folder are presets: the previews beside them are pictures.
  m_makeupPaths.clear();
  for (const std::string &file : ListFilesOfType(m_resourceRoot, kShippedMakeupFolder, "txt"))
    m_makeupPaths.push_back({PathWithoutExtension(file) + ".jpg", file});
  const std::string user_makeups = UserMakeupFolder();
  if (!user_makeups.empty())
    for (const std::string &entry : UserEntries(user_makeups)) {
      const std::string name = FileNameOf(entry);
      if (EqualsIgnoringCase(name, ".DS_Store")) continue;
      const size_t dot = name.find_last_of('.');
      // "MakeupDIY_1.TXT" passes because case is ignored; "MakeupDIY_1.jpg" and a name without a
      // dot do not. The style folder has no such filter, so a stray file there is listed as a
      // damaged style.
      if (dot == std::string::npos || !EqualsIgnoringCase(std::string_view(name).substr(dot + 1), "txt")) continue;
      m_makeupPaths.push_back({PathWithoutExtension(entry) + ".jpg", entry, true});
    }
  if (std::optional<std::string> preview = ResolveUnder(m_resourceRoot, std::string(kShippedMakeupFolder) + "/" + kDefaultPreview)) {
    // Decoded before the lock is taken, and before the loop below, because LoadOne gives this
    // picture to the user's sets.
    CZBAutoPtr<CImageData> picture = LoadPicture(*preview);
    // A save on the main thread reads these under the makeup lock.
    CZBAutoLock hold(m_makeupLock);
    m_defaultPreviewPath = *preview;
    m_defaultPreview = picture;
  }
  for (const TagStylePathInfo &info : m_makeupPaths) {
    // Pictures are decoded before the list lock is taken.
    CZBAutoPtr<CStyleResource> style = LoadOne(info, true);
    CZBAutoLock hold(m_makeupLock);
    m_makeups.push_back(style);
  }
  PostThreadDidFinished(CCommonThreadParam::initParam(kEventMakeupStylesLoaded));

  // 3. Template bins and colour panels, each entered once complete.
  for (int kind = 0; kind < kTemplateKindCount; ++kind) {
    CZBAutoPtr<CTemplateBin> bin = new CTemplateBin(kind, m_resourceRoot);
    bin->LoadTemplates();
    std::lock_guard<std::mutex> hold(m_tableLock);
    m_bins[kind] = bin;
  }
  for (int kind = 0; kind < kColorPanelKindCount; ++kind) {
    CZBAutoPtr<CColorPanel2> panel = new CColorPanel2(kind, m_resourceRoot);
    panel->LoadColorGroups();
    std::lock_guard<std::mutex> hold(m_tableLock);
    m_panels[kind] = panel;
  }
}

void CLumettaEditResLoader::OnStylesLoaded() {
  // Calling an empty std::function throws, so a hook that was not set is skipped.
  if (m_stylesLoaded) m_stylesLoaded();
}

void CLumettaEditResLoader::OnLoadedEvent(uint32_t event_id) {
  if (event_id == kEventPresetStylesLoaded) OnStylesLoaded();
  if (event_id == kEventMakeupStylesLoaded) OnMakeupsLoaded();
}

void CLumettaEditResLoader::OnMakeupsLoaded() {
  if (m_makeupsLoaded) m_makeupsLoaded();
}

namespace {

// Filters by type unless `all` is set. The damaged flag must match exactly, so one call returns
// either whole presets or damaged ones, not a mix. The copied entries hold references and stay
// valid after the lock is released or the preset is deleted.
void CopyOfType(CZBLock &lock, const StyleList &list, int type, bool all, StyleList *out, bool damaged = false) {
  if (!out) return;
  CZBAutoLock hold(lock);
  out->clear();
  for (const CZBAutoPtr<CStyleResource> &s : list)
    if (s->IsDamaged() == damaged && (all || s->GetStyleType() == type)) out->push_back(s);
}

// Returns the first match in list order. Shipped presets are loaded first and saves go to the end,
// so a shipped preset wins over a user preset of the same name.
HRESULT FindByName(CZBLock &lock, const StyleList &list, CStyleResource **out, const char *name, bool by_title) {
  // A filled *out is refused because overwriting it would lose the reference it holds.
  if (!out || *out) return E_FAIL;
  if (!name) return S_OK;
  CZBAutoLock hold(lock);
  for (const CZBAutoPtr<CStyleResource> &s : list)
    if (!s->IsDamaged() && EqualsIgnoringCase(by_title ? s->GetFileTitle() : s->GetDisplayName(), name))
      return HandOut(s.get(), out);
  return S_OK;
}

}  // namespace

void CLumettaEditResLoader::GetStylesOfType(int type, StyleList *out) { CopyOfType(m_styleLock, m_styles, type, false, out); }
void CLumettaEditResLoader::GetAllMakeupStyles(StyleList *out) { CopyOfType(m_makeupLock, m_makeups, 0, true, out); }
void CLumettaEditResLoader::GetMakeupStylesOfType(int type, StyleList *out) {
  CopyOfType(m_makeupLock, m_makeups, type, false, out);
}
void CLumettaEditResLoader::GetDamagedStyles(StyleList *out) { CopyOfType(m_styleLock, m_styles, 0, true, out, true); }
void CLumettaEditResLoader::GetDamagedMakeups(StyleList *out) { CopyOfType(m_makeupLock, m_makeups, 0, true, out, true); }

HRESULT CLumettaEditResLoader::GetStyleByName(CStyleResource **out, const char *name) {
  return FindByName(m_styleLock, m_styles, out, name, false);
}
HRESULT CLumettaEditResLoader::GetMakeupStyleByName(CStyleResource **out, const char *name) {
  return FindByName(m_makeupLock, m_makeups, out, name, false);
}
HRESULT CLumettaEditResLoader::FindMakeupStyleByFileName(CStyleResource **out, const char *file_title) {
  return FindByName(m_makeupLock, m_makeups, out, file_title, true);
}

// Looks at shipped and user styles alike. A damaged file does not take up a name, neither the one
// it claims nor its file name.
int CLumettaEditResLoader::IsStyleNameUsed(const char *name) {
  CZBAutoPtr<CStyleResource> found;
  if (!name) return 0;
  GetStyleByName(&found, name);
  return found ? 1 : 0;
}

int CLumettaEditResLoader::IsMakeupNameUsed(const char *name) {
  CZBAutoPtr<CStyleResource> found;
  if (!name) return 0;
  GetMakeupStyleByName(&found, name);
  return found ? 1 : 0;
}

HRESULT CLumettaEditResLoader::GetTemplateBin(int kind, CTemplateBin **out) {
  // A kind out of range is an error. A valid kind that is not loaded yet gives S_OK with out still
  // null, so callers have to check the pointer as well.
  if (kind < 0 || kind >= kTemplateKindCount || !out || *out) return E_FAIL;
  std::lock_guard<std::mutex> hold(m_tableLock);
  auto it = m_bins.find(kind);
  return it == m_bins.end() ? S_OK : HandOut(it->second.get(), out);
}

HRESULT CLumettaEditResLoader::GetColorPanel(int kind, CColorPanel2 **out) {
  if (kind < 0 || kind >= kColorPanelKindCount || !out || *out) return E_FAIL;
  std::lock_guard<std::mutex> hold(m_tableLock);
  auto it = m_panels.find(kind);
  return it == m_panels.end() ? S_OK : HandOut(it->second.get(), out);
}

std::string CLumettaEditResLoader::GetTemplatePath(int kind, const char *name) const {
  const char *folder = kind == -1 ? kCatchLightFolder : TemplateKindFolder(kind);
  if (!folder || !name || !IsPlainTemplateName(name) || m_resourceRoot.empty()) return "";
  const std::optional<std::string> dir = ResolveUnder(m_resourceRoot, folder);
  // If the folder cannot be resolved, the plain join is returned. A path from here is therefore no
  // proof that the file exists.
  return (dir ? *dir : m_resourceRoot + "/" + folder) + "/" + name;
}

const MakeupTemplateModel *CLumettaEditResLoader::GetMakeupTemplate(const char *path) {
  if (!path || std::strlen(path) < 4) return nullptr;
  // Held through the read as well, so two callers asking for the same template cannot both load
  // it.
  CZBAutoLock hold(m_templateLock);
  // The key is the path exactly as given: "blush_a.jpg" and "blush_a" lead to the same ".ini" but
  // get separate models. A stored null, from a refused template, is returned like any other entry.
  auto it = m_templates.find(path);
  if (it != m_templates.end()) return it->second.get();
  // Only templates of the resources: a path from a preset never reads files elsewhere.
  const std::string base = PathWithoutExtension(path);
  if (m_resourceRoot.empty() || !IsPathUnder(m_resourceRoot, base + ".ini")) return nullptr;
  auto model = std::make_unique<MakeupTemplateModel>();
  // A template without a description file keeps this zeroed model and is handed out as an empty
  // one, not as null.
  std::memset(model.get(), 0, sizeof(*model));
  // A refused description (key points or masks) is no template: none is handed out, and none is
  // read again.
  if (LoadMakeupTemplateIni(nullptr, base.c_str(), model.get(), nullptr) != kTemplateOk) {
    // Masks may have been read before the refusal, so the contents are freed before the struct.
    FreeMakeupTemplate(nullptr, model.get());
    model.reset();
  }
  // Taken before the move empties `model`. The model stays at its address while the map grows, so
  // the pointer holds until Uninit.
  const MakeupTemplateModel *result = model.get();
  m_templates.emplace(path, std::move(model));
  return result;
}

// Writes the file first and changes the list only after the commit, so a failed save leaves the
// list as it was.
HRESULT CLumettaEditResLoader::SaveCustomStyle(const char *name, const char *path, const CleanupParams *cleanup,
                                               const EffectParams *effect, CStyleResource **out, int is_makeup,
                                               const char *template_id) {
  if (!name || !path || !cleanup || !effect || !out || *out) return E_FAIL;
  if (HasLineBreak(name) || !IsUserPresetPath(path)) return E_FAIL;
  CIniDocument doc(path);
  bool ok = WriteEffectParams(&doc, cleanup, effect);
  // Must agree with the user type LoadOne expects for the folder, 3 for makeup and 0 for styles,
  // or the preset would come back as damaged at the next start.
  ok &= doc.WriteString(kPresetSectionAppCustom, kPresetKeyStyleType, is_makeup ? "3" : "0");
  ok &= doc.WriteString(kPresetSectionAppCustom, kPresetKeyCustomName, name);
  const bool has_template = template_id && *template_id;
  if (has_template) ok &= doc.WriteString(kPresetSectionMakeupTemplate, kPresetKeyTemplate, template_id);
  if (!ok || !doc.Commit()) return E_FAIL;

  CZBAutoPtr<CStyleResource> style = new CStyleResource(cleanup, effect);
  style->SetStyleType(is_makeup ? kStyleTypeUserMakeup : kStyleTypeUser);
  style->SetName(name);
  style->SetPath(path);
  if (has_template) style->SetStyleId(template_id);
  if (is_makeup) {
    // This lock ends with the block, before the list lock is taken below, which for a makeup set
    // is the same lock.
    CZBAutoLock hold(m_makeupLock);
    style->SetPreviewPath(m_defaultPreviewPath.c_str());
    if (m_defaultPreview) style->SetPreviewImage(m_defaultPreview);
  }
  CZBLock &lock = is_makeup ? m_makeupLock : m_styleLock;
  StyleList &list = is_makeup ? m_makeups : m_styles;
  const int user_type = is_makeup ? kStyleTypeUserMakeup : kStyleTypeUser;
  std::string replaced_file;
  {
    // Replacing and adding happen under one hold, so no reader sees the name missing or listed
    // twice. A shipped preset of that name stays, because the type has to match.
    CZBAutoLock hold(lock);
    for (auto it = list.begin(); it != list.end(); ++it) {
      if ((*it)->GetStyleType() == user_type && !(*it)->IsDamaged() && EqualsIgnoringCase((*it)->GetDisplayName(), name)) {
        // Copied before the erase, which may destroy the entry. The erase also invalidates the
        // iterator, so the loop has to end there.
        replaced_file = (*it)->GetPath();
        list.erase(it);
        break;
      }
    }
    list.push_back(style);
  }
  // The replaced preset's own file would come back as a second entry at the next start.
  if (!replaced_file.empty() && replaced_file != path && IsUserPresetPath(replaced_file)) unlink(replaced_file.c_str());
  return HandOut(style.get(), out);
}

// Changes the file alone: the style object, and so the list, keeps its old records until the next
// load.
HRESULT CLumettaEditResLoader::UpdateStyleFile(CStyleResource *style, const CleanupParams *cleanup,
                                               const EffectParams *effect) {
  if (!style || !cleanup || !effect) return E_FAIL;
  const int type = style->GetStyleType();
  // Both the type and the path must say "user preset", since the type alone is just a value in the
  // object.
  if ((type != kStyleTypeUser && type != kStyleTypeUserMakeup) || !IsUserPresetPath(style->GetPath())) return E_FAIL;
  CIniDocument doc(style->GetPath().c_str());
  bool ok = WriteEffectParams(&doc, cleanup, effect);
  const std::string name = style->GetDisplayName();
  if (!name.empty()) ok &= doc.WriteString(kPresetSectionAppCustom, kPresetKeyCustomName, name);
  if (!style->GetStyleId().empty()) ok &= doc.WriteString(kPresetSectionMakeupTemplate, kPresetKeyTemplate, style->GetStyleId());
  return ok && doc.Commit() ? S_OK : E_FAIL;
}

// Unlike the look-ups this matches damaged presets too, which is how they can be removed by their
// file name. The type test keeps shipped presets of the same name.
HRESULT CLumettaEditResLoader::DeleteUserPreset(CZBLock &lock, StyleList &list, int user_type, const char *name) {
  if (!name) return E_FAIL;
  std::string file;
  {
    CZBAutoLock hold(lock);
    for (auto it = list.begin(); it != list.end(); ++it) {
      if ((*it)->GetStyleType() == user_type && EqualsIgnoringCase((*it)->GetDisplayName(), name)) {
        file = (*it)->GetPath();
        list.erase(it);
        break;
      }
    }
  }
  // A failure to remove the file is not reported; the preset has left the list all the same.
  if (!file.empty() && IsUserPresetPath(file)) unlink(file.c_str());
  return S_OK;
}

HRESULT CLumettaEditResLoader::DeleteCustomStyle(const char *name) {
  return DeleteUserPreset(m_styleLock, m_styles, kStyleTypeUser, name);
}

HRESULT CLumettaEditResLoader::DeleteCustomMakeup(const char *name) {
  return DeleteUserPreset(m_makeupLock, m_makeups, kStyleTypeUserMakeup, name);
}

// A path that is refused or not listed gives S_OK with nothing done. The comparison is exact, so
// the path must be spelled as the entry holds it.
HRESULT CLumettaEditResLoader::DeleteUserPresetByPath(const std::string &path, bool makeup) {
  if (path.empty() || !IsUserPresetPath(path)) return S_OK;
  CZBLock &lock = makeup ? m_makeupLock : m_styleLock;
  StyleList &list = makeup ? m_makeups : m_styles;
  bool listed = false;
  {
    CZBAutoLock hold(lock);
    for (auto it = list.begin(); it != list.end(); ++it)
      if ((*it)->GetPath() == path) {
        list.erase(it);
        listed = true;
        break;
      }
  }
  // The file goes only if its entry was in the chosen list. A file put into the folder after
  // loading stays, and so does a style asked for as a makeup set.
  if (listed) unlink(path.c_str());
  return S_OK;
}

// The result belongs to the caller and is not put into a list, so name look-ups and deletes do not
// see it.
HRESULT CLumettaEditResLoader::LoadLastDIY(CStyleResource **out) {
  if (!out || *out) return E_FAIL;
  const std::string path = LastDIYPath();
  if (path.empty() || !IsFile(path)) return E_FAIL;
  CleanupParams cleanup;
  EffectParams effect;
  ResetCleanupParams(&cleanup);
  ResetEffectParams(&effect);
  const CIniDocument doc(path.c_str());
  ReadEffectParams(doc, &cleanup, &effect);
  CZBAutoPtr<CStyleResource> style = new CStyleResource(&cleanup, &effect);
  char id[32];
  // An empty value leaves the id unset, so settings saved with a null or an empty template id both
  // load without one.
  if (doc.ReadText(kPresetSectionMakeupTemplate, kPresetKeyTemplate, "", id, sizeof(id)) && id[0]) style->SetStyleId(id);
  style->SetStyleType(kStyleTypeUser);
  style->SetPath(path.c_str());
  style->SetName("LastDIY");
  return HandOut(style.get(), out);
}

HRESULT CLumettaEditResLoader::SaveLastDIY(const CleanupParams *cleanup, const EffectParams *effect,
                                           const char *template_id) {
  if (!cleanup || !effect) return E_FAIL;
  const std::string path = LastDIYPath();
  if (path.empty()) return E_FAIL;
  CIniDocument doc(path.c_str());
  bool ok = WriteEffectParams(&doc, cleanup, effect);
  ok &= doc.WriteString(kPresetSectionAppCustom, kPresetKeyStyleType, "0");
  if (template_id) ok &= doc.WriteString(kPresetSectionMakeupTemplate, kPresetKeyTemplate, template_id);
  return ok && doc.Commit() ? S_OK : E_FAIL;
}
