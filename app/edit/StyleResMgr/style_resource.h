// The shared objects the resource loader makes from preset files and template folders: one
// CStyleResource per style or makeup set, one CFeaturemodelResource per makeup template, one
// CTemplateBin per template kind and one CColorPanel2 per makeup effect's recommended colours.
//
// All are reference counted (Vistrama3::CZBUnknown). Getters that hand out an object add a
// reference into an out parameter that must come in empty (E_FAIL otherwise, out untouched).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cleanup_params.h"
#include "effect_params.h"
#include "image_data.h"
#include "makeup_template.h"
#include "zb_unknown.h"

// The application's string table as the style resources see it: text id to text. Installed by
// the application framework while it exists; without one, display names come only from presets.
using StyleStringLookup = std::function<std::optional<std::string>(const std::string &text_id)>;
void SetStyleStringLookup(StyleStringLookup lookup);

class CStyleResource : public Vistrama3::CZBUnknown {
 public:
  // Both records at their defaults, then the given ones copied over them; style type 1.
  CStyleResource(const CleanupParams *cleanup, const EffectParams *effect);

  // The display name; when empty, the text of the resource text id in the string table (then
  // kept, and copied into the effect record's name field). Empty when neither gives one.
  std::string GetDisplayName();
  // Replaces the display name; a non-empty name also goes into the effect record's name field,
  // cut at a character boundary to 63 bytes. E_FAIL for null.
  HRESULT SetName(const char *name);
  const std::string &GetPreviewPath() const { return m_previewPath; }
  // E_FAIL, old path kept, for a null or empty text.
  HRESULT SetPreviewPath(const char *path);
  const std::string &GetPath() const { return m_path; }
  HRESULT SetPath(const char *path);
  // The file name of the path without its extension.
  std::string GetFileTitle() const;
  const std::string &GetResId() const { return m_resId; }
  HRESULT SetResId(const char *id);
  // S_OK also when there is none (out stays empty).
  HRESULT GetPreviewImage(CImageData **out) const;
  HRESULT SetPreviewImage(CImageData *image);
  int32_t GetStyleType() const { return m_styleType; }
  void SetStyleType(int32_t type) { m_styleType = type; }
  int32_t GetActionId() const { return m_actionId; }
  void SetActionId(int32_t id) { m_actionId = id; }
  const std::string &GetStyleId() const { return m_styleId; }
  void SetStyleId(const char *id) { m_styleId = id ? id : ""; }
  // A user preset whose file did not load cleanly: listed apart under its file name, never
  // applied, deletable.
  bool IsDamaged() const { return m_damaged; }
  void SetDamaged(bool damaged) { m_damaged = damaged; }

  // Copied in and out directly by the side panels.
  EffectParams m_effect;
  CleanupParams m_cleanup;

 private:
  std::string m_displayName;
  std::string m_previewPath;
  std::string m_path;
  std::string m_resId;
  CZBAutoPtr<CImageData> m_previewImage;
  int32_t m_styleType = 1;
  int32_t m_actionId = 0;
  std::string m_styleId;
  bool m_damaged = false;
};

class CFeaturemodelResource : public Vistrama3::CZBUnknown {
 public:
  explicit CFeaturemodelResource(int kind) : m_kind(kind) {}
  const std::string &GetName() const { return m_name; }
  HRESULT SetName(const char *name);
  HRESULT GetPreviewImage(CImageData **out) const;
  void SetPreviewImage(CImageData *image) { m_previewImage = image; }
  // Clears the out list, then the count and the colours. E_FAIL for null.
  HRESULT GetRecommendColors(TemplateColorList *out) const;
  void SetRecommendColors(const TemplateColorList &colors) { m_colors = colors; }
  int GetKind() const { return m_kind; }

 private:
  std::string m_name;
  CZBAutoPtr<CImageData> m_previewImage;
  TemplateColorList m_colors{};
  int m_kind;
};

class CTemplateBin : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  // `resource_root` is the resources folder the kind's folder lies in.
  CTemplateBin(int kind, std::string resource_root);
  ~CTemplateBin() override;
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN

  int GetCount();
  // E_FAIL for a null or non-empty out, an index out of range or an empty entry.
  HRESULT GetTemplateAt(int index, CFeaturemodelResource **out);
  // Fills the list from the ".jpg" pictures of the kind's folder, in name order (ignoring case):
  // each a template named by the picture's title, with a 256-pixel 32-bit preview and the
  // colours of its description file. E_FAIL for a kind outside 0 to 9.
  HRESULT LoadTemplates();
  int GetKind() const { return m_kind; }

 private:
  CZBLock m_lock;  // guards m_templates
  std::vector<CZBAutoPtr<CFeaturemodelResource>> m_templates;
  int m_kind;
  std::string m_root;
};

struct TagColorGroupInfo {
  std::string name;
  uint32_t group_color = 0xFFFFFFFF;  // -1: none
  std::vector<uint32_t> colors;
};

// Counts read from a colour panel file are bounded by these.
inline constexpr int kColorPanelMaxGroups = 100;
inline constexpr int kColorPanelMaxColors = 256;
inline constexpr int kColorPanelKindCount = 8;

class CColorPanel2 : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  CColorPanel2(int kind, std::string resource_root) : m_kind(kind), m_root(std::move(resource_root)) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN

  // Empties the groups and reads the kind's file. E_FAIL for a kind outside 0 to 7.
  HRESULT LoadColorGroups();
  int GetGroupCount() const { return static_cast<int>(m_groups.size()); }
  // 0 for a group out of range.
  int GetGroupColorCount(int group) const;
  // -1 (0xFFFFFFFF) for an index out of range.
  uint32_t GetGroupColor(int group, int index) const;
  // Empty for a group out of range.
  std::string GetGroupName(int group) const;
  uint32_t GetGroupRecommendColor(int group) const;
  int GetKind() const { return m_kind; }
  // The file of `kind` in the "featuremodel" folder; null for another kind.
  static const char *FileName(int kind);

 private:
  std::vector<TagColorGroupInfo> m_groups;
  int m_kind;
  std::string m_root;
};
