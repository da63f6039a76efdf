// Style resources, template resources, template bins and colour panels (see style_resource.h).
#include "style_resource.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "bundle.h"
#include "image_file.h"
#include "pixel_format.h"
#include "preset_file.h"
#include "style_res_files.h"

namespace {

std::mutex g_lookup_mutex;
StyleStringLookup g_lookup;  // guarded by g_lookup_mutex

// Shared by the getters that hand out an object. Holding nothing still gives S_OK, so callers must
// test the pointer as well as the result, and must release what they receive.
template <class T>
HRESULT HandOut(const CZBAutoPtr<T> &held, T **out) {
  if (!out || *out) return E_FAIL;
  if (held) {
    held->AddRef();
    *out = held.get();
  }
  return S_OK;
}

}  // namespace

void SetStyleStringLookup(StyleStringLookup lookup) {
  std::lock_guard<std::mutex> hold(g_lookup_mutex);
  g_lookup = std::move(lookup);
}

CStyleResource::CStyleResource(const CleanupParams *cleanup, const EffectParams *effect) {
  // The defaults go in first so that a null argument leaves a complete record.
  ResetCleanupParams(&m_cleanup);
  ResetEffectParams(&m_effect);
  if (cleanup) m_cleanup = *cleanup;
  if (effect) m_effect = *effect;
}

std::string CStyleResource::GetDisplayName() {
  if (!m_displayName.empty()) return m_displayName;
  StyleStringLookup lookup;
  {
    // The function is copied under the lock and called after it is released. A lookup that itself
    // asks for a display name or installs another table would otherwise block on this
    // non-recursive mutex.
    std::lock_guard<std::mutex> hold(g_lookup_mutex);
    lookup = g_lookup;
  }
  if (!lookup) {
    m_displayName.clear();
    return "";
  }
  if (m_resId.empty()) return "";
  std::optional<std::string> text = lookup(m_resId);
  // A failed look-up is not remembered, so a later call asks again once a table with the text is
  // installed.
  if (!text || text->empty()) return "";
  m_displayName = *text;
  CopyUtf8Cut(m_effect.StyleName, sizeof(m_effect.StyleName), m_displayName);
  return m_displayName;
}

HRESULT CStyleResource::SetName(const char *name) {
  if (!name) return E_FAIL;
  m_displayName = name;
  // An empty name clears only the display name: GetDisplayName then goes back to the string table,
  // while the effect record keeps its former name until a text is found.
  if (*name) CopyUtf8Cut(m_effect.StyleName, sizeof(m_effect.StyleName), name);
  return S_OK;
}

HRESULT CStyleResource::SetPreviewPath(const char *path) {
  if (!path || !*path) return E_FAIL;
  m_previewPath = path;
  return S_OK;
}

HRESULT CStyleResource::SetPath(const char *path) {
  if (!path) return E_FAIL;
  m_path = path;
  return S_OK;
}

std::string CStyleResource::GetFileTitle() const {
  const size_t slash = m_path.find_last_of('/');
  std::string name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // A name whose only dot comes first, such as ".ini", is kept whole and not reduced to nothing.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

HRESULT CStyleResource::SetResId(const char *id) {
  if (!id) return E_FAIL;
  m_resId = id;
  return S_OK;
}

HRESULT CStyleResource::GetPreviewImage(CImageData **out) const { return HandOut(m_previewImage, out); }

HRESULT CStyleResource::SetPreviewImage(CImageData *image) {
  if (!image) return E_FAIL;
  m_previewImage = image;
  return S_OK;
}

HRESULT CFeaturemodelResource::SetName(const char *name) {
  if (!name) return E_FAIL;
  m_name = name;
  return S_OK;
}

HRESULT CFeaturemodelResource::GetPreviewImage(CImageData **out) const { return HandOut(m_previewImage, out); }

HRESULT CFeaturemodelResource::GetRecommendColors(TemplateColorList *out) const {
  if (!out) return E_FAIL;
  std::memset(out, 0, sizeof(*out));
  // The clamp bounds the copy below whatever count was stored: 9 gives 4 and -1 gives 0. Entries
  // past the count stay zero from the memset.
  out->count = std::clamp(m_colors.count, 0, 4);
  std::copy(m_colors.colors, m_colors.colors + out->count, out->colors);
  return S_OK;
}

CTemplateBin::CTemplateBin(int kind, std::string resource_root) : m_kind(kind), m_root(std::move(resource_root)) {}

CTemplateBin::~CTemplateBin() {
  CZBAutoLock hold(m_lock);
  m_templates.clear();
}

int CTemplateBin::GetCount() {
  CZBAutoLock hold(m_lock);
  return static_cast<int>(m_templates.size());
}

HRESULT CTemplateBin::GetTemplateAt(int index, CFeaturemodelResource **out) {
  if (!out || *out) return E_FAIL;
  CZBAutoLock hold(m_lock);
  if (index < 0 || index >= static_cast<int>(m_templates.size()) || !m_templates[static_cast<size_t>(index)]) return E_FAIL;
  // HandOut adds its reference while the lock is still held, so the entry cannot be dropped by
  // another thread between being found and being referenced.
  return HandOut(m_templates[static_cast<size_t>(index)], out);
}

HRESULT CTemplateBin::LoadTemplates() {
  const char *folder = TemplateKindFolder(m_kind);
  if (!folder) return E_FAIL;
  // A missing folder gives an empty listing, so the result is S_OK with no templates; only an
  // unknown kind fails.
  for (const std::string &picture : ListFilesOfType(m_root, folder, "jpg")) {
    CZBAutoPtr<CFeaturemodelResource> resource = new CFeaturemodelResource(m_kind);
    // The base keeps its folder: "/r/b_arch.jpg" gives "/r/b_arch". Its last component names the
    // template, and the whole of it locates the description that belongs to the picture.
    const std::string base = PathWithoutExtension(picture);
    resource->SetName(FileNameOf(base).c_str());
    CZBAutoPtr<CImageData> preview;
    // A picture that cannot be turned into a thumbnail still becomes a template, just without a
    // preview.
    if (CreateThumbnailFromFile(picture.c_str(), &preview, 256, 32) == S_OK && preview) resource->SetPreviewImage(preview);
    // Starts at zero colours, and the result of the call below is not checked, because a template
    // without a description is a normal case.
    TemplateColorList colors{};
    LoadMakeupTemplateIni(nullptr, base.c_str(), nullptr, &colors);
    resource->SetRecommendColors(colors);
    // Taken only for the append, so GetCount and GetTemplateAt on other threads do not wait for
    // pictures to be decoded; they may see a partly filled list.
    CZBAutoLock hold(m_lock);
    m_templates.push_back(resource);
  }
  return S_OK;
}

const char *CColorPanel2::FileName(int kind) {
  // The position in this table is the panel kind, so the order must not change and a new kind also
  // needs kColorPanelKindCount raised.
  static const char *const kFiles[kColorPanelKindCount] = {"eyeLash.txt",  "eyeLiner.txt",  "IRIS.txt",  "EyeBrow.txt",
                                                            "eyeShadow.txt", "Fundation.txt", "Blush.txt", "Lipstick.txt"};
  return kind >= 0 && kind < kColorPanelKindCount ? kFiles[kind] : nullptr;
}

HRESULT CColorPanel2::LoadColorGroups() {
  const char *file = FileName(m_kind);
  if (!file) return E_FAIL;
  // Comes after the kind check, so an unknown kind leaves the old groups alone, while a missing
  // file leaves the panel empty and still returns S_OK.
  m_groups.clear();
  const std::optional<std::string> path = ResolveUnder(m_root, std::string("featuremodel/") + file);
  if (!path) return S_OK;
  const CIniDocument doc(path->c_str());
  // The count in the file drives the loop: a missing or negative one gives no groups, and 1000
  // gives 100.
  const int groups = std::clamp(doc.ReadInt("RecommendColorGroup", "nColorGroupNum", 0), 0, kColorPanelMaxGroups);
  for (int g = 0; g < groups; ++g) {
    const std::string section = "ColorGroup" + std::to_string(g);
    TagColorGroupInfo info;
    char name[260];
    doc.ReadText(section, "en", "", name, sizeof(name));
    info.name = name;
    std::string group_color;
    doc.ReadString(section, "GroupColor", &group_color);
    // An absent colour gets the "none" value and not black, which is a valid colour of value 0.
    info.group_color = group_color.empty() ? 0xFFFFFFFFu : ColorStringToInt(group_color.substr(0, 259).c_str());
    const int colors = std::clamp(doc.ReadInt(section, "nColorNum", 0), 0, kColorPanelMaxColors);
    for (int c = 0; c < colors; ++c) {
      // Set afresh for each entry so that a gap keeps later colours at their own index: with
      // nColorNum=3 and no Color1, index 1 is black and Color2 stays at index 2.
      std::string value = "#000000";
      doc.ReadString(section, "Color" + std::to_string(c), &value);
      info.colors.push_back(ColorStringToInt(value.substr(0, 259).c_str()));
    }
    m_groups.push_back(std::move(info));
  }
  return S_OK;
}

int CColorPanel2::GetGroupColorCount(int group) const {
  if (group < 0 || group >= GetGroupCount()) return 0;
  return static_cast<int>(m_groups[static_cast<size_t>(group)].colors.size());
}

uint32_t CColorPanel2::GetGroupColor(int group, int index) const {
  // The count is 0 for a group out of range, so this one test covers a bad group as well as a bad
  // index, and the access below stays in bounds.
  if (index < 0 || index >= GetGroupColorCount(group)) return 0xFFFFFFFFu;
  return m_groups[static_cast<size_t>(group)].colors[static_cast<size_t>(index)];
}

std::string CColorPanel2::GetGroupName(int group) const {
  if (group < 0 || group >= GetGroupCount()) return "";
  return m_groups[static_cast<size_t>(group)].name;
}

uint32_t CColorPanel2::GetGroupRecommendColor(int group) const {
  if (group < 0 || group >= GetGroupCount()) return 0xFFFFFFFFu;
  return m_groups[static_cast<size_t>(group)].group_color;
}
