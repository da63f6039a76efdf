// The style and makeup resource manager. It loads every shipped and user style and makeup set,
// the template bins and the colour panels on a worker thread, posts 0x10000063 when the styles
// are loaded and 0x10000072 when the makeup sets are, and then serves the side panels (lists,
// look-ups, saving and deleting user presets, the last DIY settings) and the makeup processor
// (template models, read once and cached).
//
// Folders: shipped presets are in the resources' "PresetStyle" and "MakeupStyle", user presets
// in the support folder's "Customstyle2" and "CustomMakeup". Saves, overwrites and deletes work
// only on user presets inside the support folder; shipped files are never written or removed.
// Every save writes its file once, through a temporary file renamed into place, and reports
// failure.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common_thread.h"
#include "style_resource.h"

inline constexpr uint32_t kEventCmdLoadStyleRes = 0x10000064;

class CLumettaEditResLoader;

// The loading thread's callback: runs the loading on the worker, hands 0x10000063 on.
class CLoadStyleResThreadCallBack : public CCommonThreadCallBack {
 public:
  explicit CLoadStyleResThreadCallBack(CLumettaEditResLoader *loader) : m_pLoader(loader) {}
  int32_t OnThreadRun(CCommonThreadParam *param) override;
  void OnThreadEvent(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) override;

 private:
  CZBAutoPtr<CLumettaEditResLoader> m_pLoader;  // from Init to Uninit
};

using StyleList = std::vector<CZBAutoPtr<CStyleResource>>;

class CLumettaEditResLoader : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  CLumettaEditResLoader() = default;
  ~CLumettaEditResLoader() override;
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN

  // Takes the application folder's resources and the user's support folder, then starts the
  // loading thread. 1.
  int Init();
  // The same with given folders (the support folder is the product folder of the user's data).
  int Init(const std::string &resource_root, const std::string &support_root);
  // Reports usage action 2709 with the number of user styles, stops the loading (waiting for a
  // run in progress), and empties the lists, tables and template cache.
  void Uninit();

  // Hooks of the application framework: the main-thread step of 0x10000063 (the style panel
  // rebuilds its lists) and the usage reporter (action, bytes, size). Set before Init.
  void SetStylesLoadedHandler(std::function<void()> handler) { m_stylesLoaded = std::move(handler); }
  // The main-thread step of 0x10000072 (the custom panel lists the makeup sets again).
  void SetMakeupsLoadedHandler(std::function<void()> handler) { m_makeupsLoaded = std::move(handler); }
  // The main-thread dispatcher's delivery of 0x10000063 and 0x10000072: calls their hook.
  void OnLoadedEvent(uint32_t event_id);
  void SetUsageReporter(std::function<void(int, const void *, size_t)> reporter) { m_report = std::move(reporter); }

  // Queries; objects come with a reference added. Damaged user presets are listed only by the
  // two damaged queries and found by no name look-up; deleting takes them by their file name.
  void GetStylesOfType(int type, StyleList *out);
  void GetAllMakeupStyles(StyleList *out);
  void GetMakeupStylesOfType(int type, StyleList *out);
  // User presets whose files did not load cleanly (unreadable, cut, too large, or without the
  // folder's own style type): style type of their folder, display name the file name.
  void GetDamagedStyles(StyleList *out);
  void GetDamagedMakeups(StyleList *out);
  // The first whose display name equals `name` ignoring case; S_OK with out empty when none.
  // E_FAIL for a null or non-empty out.
  HRESULT GetStyleByName(CStyleResource **out, const char *name);
  HRESULT GetMakeupStyleByName(CStyleResource **out, const char *name);
  HRESULT FindMakeupStyleByFileName(CStyleResource **out, const char *file_title);
  int IsStyleNameUsed(const char *name);
  int IsMakeupNameUsed(const char *name);
  // Kinds 0 to 9 (lip tattoos included); S_OK with out empty until loaded.
  HRESULT GetTemplateBin(int kind, CTemplateBin **out);
  HRESULT GetColorPanel(int kind, CColorPanel2 **out);
  // The cached model of the template at `path` (inside the resources), read on first request;
  // owned by the loader until Uninit. Null for a path shorter than 4 characters or outside the
  // resources, and for a template whose description is refused (bad key points or masks).
  const MakeupTemplateModel *GetMakeupTemplate(const char *path);
  // The path of template `name` of `kind` (or of the catch-light folder for kind -1); empty for
  // a name holding "/", "\" or "..", or an unknown kind.
  std::string GetTemplatePath(int kind, const char *name) const;

  // Changes, main thread only.
  // Writes a user style (is_makeup 0) or makeup set to `path`, which must lie in the user's
  // style or makeup folder, and lists it in place of a user preset of the same name (whose own
  // file, when it is another, is removed). E_FAIL, nothing changed, when an argument is missing,
  // the name holds a line break, the path is elsewhere or the write fails.
  HRESULT SaveCustomStyle(const char *name, const char *path, const CleanupParams *cleanup, const EffectParams *effect,
                          CStyleResource **out, int is_makeup, const char *template_id);
  // Rewrites the preset keys of a user preset's file. E_FAIL for a missing argument, a shipped
  // preset, a file outside the support folder or a failed write.
  HRESULT UpdateStyleFile(CStyleResource *style, const CleanupParams *cleanup, const EffectParams *effect);
  // Removes the first user preset of the name from its list and deletes its file. S_OK also when
  // there is none; E_FAIL for a null name.
  HRESULT DeleteCustomStyle(const char *name);
  HRESULT DeleteCustomMakeup(const char *name);
  // Removes the user preset whose file is `path` (a style, or a makeup set when `makeup`) from
  // its list and deletes the file; shipped presets are never touched. S_OK also when none.
  HRESULT DeleteUserPresetByPath(const std::string &path, bool makeup);
  // The last DIY settings. Load: E_FAIL when there is no file or out is null or not empty.
  HRESULT LoadLastDIY(CStyleResource **out);
  // Save: E_FAIL for a missing record or a failed write. A null template id writes none; an
  // empty one writes an empty value.
  HRESULT SaveLastDIY(const CleanupParams *cleanup, const EffectParams *effect, const char *template_id);

  // The folders in use; empty before Init.
  std::string ResourceRoot() const { return m_resourceRoot; }
  std::string UserStyleFolder() const;
  std::string UserMakeupFolder() const;
  std::string LastDIYPath() const;

 private:
  friend class CLoadStyleResThreadCallBack;
  struct TagStylePathInfo {
    std::string preview_path;
    std::string file_path;
    bool user = false;  // from a user folder: never a shipped preset
  };
  void LoadingRun();
  CZBAutoPtr<CStyleResource> LoadOne(const TagStylePathInfo &info, bool makeup);
  HRESULT DeleteUserPreset(CZBLock &lock, StyleList &list, int user_type, const char *name);
  void OnStylesLoaded();
  void OnMakeupsLoaded();
  bool IsUserPresetPath(const std::string &path) const;
  std::string EnsureUserFolder(const char *name) const;

  CZBLock m_styleLock;
  StyleList m_styles;
  CZBLock m_makeupLock;
  StyleList m_makeups;
  std::unique_ptr<CLoadStyleResThread> m_pThread;
  std::unique_ptr<CLoadStyleResThreadCallBack> m_pCallBack;
  std::string m_resourceRoot;
  std::string m_supportRoot;
  std::vector<TagStylePathInfo> m_stylePaths;
  std::vector<TagStylePathInfo> m_makeupPaths;
  std::mutex m_tableLock;  // guards the two tables
  std::map<int, CZBAutoPtr<CTemplateBin>> m_bins;
  std::map<int, CZBAutoPtr<CColorPanel2>> m_panels;
  // Written by the loading run and read by makeup-set saves, under m_makeupLock.
  CZBAutoPtr<CImageData> m_defaultPreview;
  std::string m_defaultPreviewPath;
  CZBLock m_templateLock;
  std::map<std::string, std::unique_ptr<MakeupTemplateModel>> m_templates;
  std::function<void()> m_stylesLoaded;
  std::function<void()> m_makeupsLoaded;
  std::function<void(int, const void *, size_t)> m_report;
};
