/*
 * Runs the side area by finding or loading its layout, making panels on demand and moving between
 * them. SwitchPanel is the central step: it has CreatePanel make a missing panel, updates
 * current_, then hides the old panel and shows the new one. It leaves the tab toggles alone, so
 * callers pair it with CheckPanelButton. The queries for records, style id and leave permission
 * all branch on current_ and look the panel up in panels_. Uninit acts only after a successful
 * Init, and it saves state before it releases the panels. Usage reports work from the records
 * passed in, and panel requests go out through optional hooks.
 */
#include "side_panel_mgr.h"

#include <cstring>

#include "common_controller.h"
#include "main_frame.h"
#include "quindle/Application.h"
#include "side_panel_util.h"

using PubQuindle::CheckBox;
using PubQuindle::Element;
using PubQuindle::EventArgs;
using PubQuindle::Object;
using PubQuindle::QuiHandler;
using side_panels::SetChecked;
using side_panels::SetVisible;

namespace {

// A function-local static is built on the first call, so a factory can be registered during static
// initialization of another source file without depending on the order.
CSidePanelMgr::MakeupFactory &MakeupMaker() {
  static CSidePanelMgr::MakeupFactory maker;
  return maker;
}

// The layout of the side area, loaded into the host when the host does not hold it.
constexpr const char *kSideLayout = "LE_SidePanel.xml";

}  // namespace

// Integer division puts the full tens in the lower bucket: 20 gives 19 / 10 + 1 = 2, 21 gives 20 /
// 10 + 1 = 3, and 100 gives 99 / 10 + 1 = 10. A strength of 0 still counts as bucket 1, which
// keeps an enabled effect at 0 distinct from one that is off.
int IntensityBucket(int32_t strength) {
  if (strength < 0 || strength > 100) return 0;
  return strength <= 10 ? 1 : (strength - 1) / 10 + 1;
}

// Affects later CreatePanel calls only; a makeup panel that already exists stays. An empty factory
// makes CreatePanel(kMakeup) return null.
void CSidePanelMgr::SetMakeupPanelFactory(MakeupFactory factory) { MakeupMaker() = std::move(factory); }

CSidePanelMgr::CSidePanelMgr(CAppFramework *framework, Element *root, CUIMainFrame *frame)
    : CUIComponentBase(framework, root), frame_(frame) {}

// Harmless after an explicit Uninit, because inited_ is already false then.
CSidePanelMgr::~CSidePanelMgr() { Uninit(); }

void CSidePanelMgr::AttachEventHandlers() {
  AddHandler("Chk_Style", PubQuindle::kEventClicked, QuiHandler(&CSidePanelMgr::OnStyleToggle));
  AddHandler("Chk_DIY", PubQuindle::kEventClicked, QuiHandler(&CSidePanelMgr::OnCustomToggle));
}

// Creates no panel; that waits for the first Show or SwitchPanel. Returns 0 without a root or a
// main frame, and handlers are attached only once both are known to exist.
HRESULT CSidePanelMgr::Init() {
  Element *root = GetRootElement();
  if (!root) return 0;
  // loaded_ is set only when the host lacks "np_SidePanel" and the layout is loaded here. The
  // strip is then looked up again under the root, where the new tree now hangs.
  if (!(strip_ = side_panels::FindAs<Element>(root, "np_SidePanel")) && framework_ && framework_->GetApplication()) {
    std::string path = CommonController::GetFolderPathByFolderName("UI") + "/" + kSideLayout;
    if (framework_->GetApplication()->LoadUIByAbsolutePath(path.c_str(), &loaded_, nullptr) && loaded_) {
      root->InsertChild(-1, loaded_);
      strip_ = side_panels::FindAs<Element>(root, "np_SidePanel");
    }
  }
  const char *toggles[2] = {"Chk_Style", "Chk_DIY"};
  const char *hosts[2] = {"MTG_Style", "Dpn_DIY"};
  // Index 0 is the style list and 1 the custom panel, matching kStyle and kCustom. Both start
  // unchecked and hidden, so nothing appears before a panel is chosen.
  for (int i = 0; i < 2; ++i) {
    toggles_[i] = side_panels::FindAs<CheckBox>(root, toggles[i]);
    SetChecked(toggles_[i], false);
    SetVisible(toggles_[i], true);
    hosts_[i] = side_panels::FindAs<Element>(root, hosts[i]);
    SetVisible(hosts_[i], false);
  }
  if (!frame_) return 0;
  frame_->AddFocusElement(root);
  AttachEventHandlers();
  if (CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr) {
    // The loader's handlers capture this, so Uninit has to clear them. They look the panel up when
    // called, because it may not have been made yet.
    loader->SetStylesLoadedHandler([this] {
      if (CStylePanel *styles = GetStylePanel()) styles->ReloadStyleList();
    });
    loader->SetMakeupsLoadedHandler([this] {
      if (CCustomPanel *custom = GetCustomPanel()) custom->ReloadMakeupTemplates();
    });
  }
  inited_ = true;
  return 1;
}

// The order matters: the custom records are read while their panel is still alive, the loader's
// handlers are cleared before the panels go, and the elements are let go last. Clearing inited_
// first turns a nested or repeated call into a no-op.
void CSidePanelMgr::Uninit() {
  if (!inited_) return;
  inited_ = false;
  if (CZBProfileHelper *profile = framework_ ? framework_->GetProfile() : nullptr)
    profile->SetUserProfileInt("SidePanel", "LastPanel", current_ == kCustom ? 1 : 0);
  // Only a custom panel that is current at the end has its records saved. Ending on the style list
  // or the makeup panel stores 0 as the last panel and leaves the saved custom parameters
  // untouched.
  if (current_ == kCustom && framework_ && framework_->GetResLoader())
    if (CCustomPanel *custom = GetCustomPanel()) {
      CleanupParams *cleanup = nullptr;
      EffectParams *effect = nullptr;
      custom->GetParams(&cleanup, &effect);
      framework_->GetResLoader()->SaveLastDIY(cleanup, effect, custom->GetMakeupName().c_str());
    }
  if (CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr) {
    loader->SetStylesLoadedHandler(nullptr);
    loader->SetMakeupsLoadedHandler(nullptr);
  }
  if (frame_ && GetRootElement()) frame_->RemoveFocusElement(GetRootElement());
  DetachEventHandlers();
  // Release here balances the AddRef in CreatePanel. Panels are hidden before Uninit, while they
  // can still react to Show.
  for (auto &[index, panel] : panels_) {
    panel->Show(false, 0);
    panel->Uninit();
    panel->Release();
  }
  panels_.clear();
  side_panels::ReleaseElement(strip_);
  for (int i = 0; i < 2; ++i) {
    side_panels::ReleaseElement(toggles_[i]);
    side_panels::ReleaseElement(hosts_[i]);
  }
  side_panels::DestroyTree(loaded_, GetRootElement());
  SetRootElement(nullptr);
}

// The saved index counts only while no panel has been chosen; later calls just toggle visibility
// and keep the current panel. Any value other than 1, including 2 for makeup, opens the style
// list.
void CSidePanelMgr::Show(bool visible, int32_t last_panel) {
  if (visible == visible_) return;
  visible_ = visible;
  if (visible && current_ == kNone) {
    const int index = last_panel == kCustom ? kCustom : kStyle;
    SwitchPanel(index);
    CheckPanelButton(index);
  }
  SetVisible(GetRootElement(), visible);
}

// Returns a borrowed pointer with no added reference. For kNone, or a panel not made yet, it
// returns null.
CSidePanelBase *CSidePanelMgr::GetPanel(int index) const {
  auto it = panels_.find(index);
  return it == panels_.end() ? nullptr : it->second;
}
CStylePanel *CSidePanelMgr::GetStylePanel() const { return dynamic_cast<CStylePanel *>(GetPanel(kStyle)); }
CCustomPanel *CSidePanelMgr::GetCustomPanel() const { return dynamic_cast<CCustomPanel *>(GetPanel(kCustom)); }
CSideMakeupPanel *CSidePanelMgr::GetMakeupPanel() const { return dynamic_cast<CSideMakeupPanel *>(GetPanel(kMakeup)); }

// Makes a new panel even if one exists at that index, and the new one takes its place. The map is
// written after Init, so GetPanel(index) called during Init does not find the new panel yet.
CSidePanelBase *CSidePanelMgr::CreatePanel(int index) {
  CSidePanelBase *panel = nullptr;
  switch (index) {
    case kStyle: panel = new CStylePanel(framework_, hosts_[0], this); break;
    case kCustom: panel = new CCustomPanel(framework_, hosts_[1], this); break;
    case kMakeup:
      if (MakeupMaker()) panel = MakeupMaker()(framework_, GetRootElement(), this);
      break;
    default: break;
  }
  if (!panel) return nullptr;
  // This reference belongs to panels_ and is dropped in Uninit or when the entry is replaced.
  panel->AddRef();
  panel->Init();
  if (auto it = panels_.find(index); it != panels_.end()) {
    it->second->Uninit();
    it->second->Release();
  }
  panels_[index] = panel;
  return panel;
}

// A missing panel is created even when index is already current. With skip_showing, current_
// changes but neither panel gets a Show call, so the caller must handle their visibility.
void CSidePanelMgr::SwitchPanel(int index, intptr_t context, bool skip_showing) {
  CSidePanelBase *panel = GetPanel(index);
  if (!panel) panel = CreatePanel(index);
  if (index == current_) return;
  // Brings the strip back after the makeup panel hid it. It comes before the skip_showing return
  // so that path restores it too.
  if (index != kMakeup) SetVisible(strip_, true);
  CSidePanelBase *previous = GetPanel(current_);
  // Set before the Show calls, so code that runs inside them already sees the new index.
  current_ = index;
  if (skip_showing) return;
  if (previous) previous->Show(false, 0);
  if (panel) panel->Show(true, context);
  if (index == kMakeup) SetVisible(strip_, false);
}

// The makeup panel has no tab, so for kMakeup and kNone the toggles keep their last state.
void CSidePanelMgr::CheckPanelButton(int index) {
  if (index != kStyle && index != kCustom) return;
  SetChecked(toggles_[1], index == kCustom);
  SetChecked(toggles_[0], index == kStyle);
}

// SwitchPanel goes first because it creates the custom panel if needed; OpenStyle then fills a
// panel that is already showing.
void CSidePanelMgr::ShowCustomPanelWithStyle(int style_kind, CStyleResource *style) {
  SwitchPanel(kCustom);
  CheckPanelButton(kCustom);
  if (CCustomPanel *custom = GetCustomPanel()) custom->OpenStyle(style_kind, style);
}

int CSidePanelMgr::QueryLeaveCurrentPanel() {
  switch (current_) {
    case kMakeup: {
      CSideMakeupPanel *makeup = GetMakeupPanel();
      return makeup ? makeup->QueryLeave() : 0;
    }
    case kCustom: {
      CCustomPanel *custom = GetCustomPanel();
      return custom ? custom->QueryLeave() : 0;
    }
    default:
      return 1;
  }
}

// Returns 1 both with records and without a selected style, so callers should set the pointers to
// null first and check them afterwards.
int CSidePanelMgr::GetCurrentEffectParams(CleanupParams **cleanup, EffectParams **effect) {
  switch (current_) {
    case kStyle: {
      CStylePanel *style = GetStylePanel();
      return style ? style->GetSelectedStyleParams(cleanup, effect) : 0;
    }
    case kCustom: {
      CCustomPanel *custom = GetCustomPanel();
      return custom ? custom->GetParams(cleanup, effect) : 0;
    }
    case kMakeup: {
      CSideMakeupPanel *makeup = GetMakeupPanel();
      return makeup ? makeup->GetParams(cleanup, effect) : 0;
    }
    default:
      return 1;
  }
}

// For the makeup panel and for no panel the result is empty and is_custom is left unwritten. A
// custom panel without a style id of its own reports kCustomStyleId.
std::optional<std::string> CSidePanelMgr::GetCurrentStyleId(bool *is_custom) {
  if (current_ == kStyle) {
    if (is_custom) *is_custom = false;
    CStylePanel *style = GetStylePanel();
    return style ? style->GetSelectedStyleId() : std::nullopt;
  }
  if (current_ == kCustom) {
    if (is_custom) *is_custom = true;
    CCustomPanel *custom = GetCustomPanel();
    if (!custom) return std::nullopt;
    return custom->GetStyleId().empty() ? std::string(kCustomStyleId) : custom->GetStyleId();
  }
  return std::nullopt;
}

void CSidePanelMgr::SelectStyleById(const char *id, CMediaInfo *photo) {
  if (!id || !photo) return;
  // Letter case does not matter in this match. If the photo carries no custom style, the current
  // panel stays as it is.
  if (side_panels::SameName(id, kCustomStyleId)) {
    CZBAutoPtr<CStyleResource> style;
    if (photo->GetStyleResource(&style) && style) ShowCustomPanelWithStyle(0, style.get());
    return;
  }
  SwitchPanel(kStyle);
  CheckPanelButton(kStyle);
  if (CStylePanel *style = GetStylePanel()) style->SelectStyle(id);
}

// Reports in a fixed order: 2801 to 2809, the makeup actions, then the set's own action if one is
// found, and 2600 last. Without a loader it stops before 2600.
void CSidePanelMgr::TrackAppliedParams(const CleanupParams *cleanup, const EffectParams *e, const char *makeup_name) {
  if (!cleanup || !e) return;
  auto track = [this](uint32_t code, int value) { side_panels::TrackByte(framework_, code, uint8_t(value)); };
  const bool soft = cleanup->EnableCleanup && cleanup->ManualFaceCleanup.Enable;
  track(2801, soft ? IntensityBucket(cleanup->ManualFaceCleanup.nIntensity) : 0);
  // Needs both the master switch and the effect's own switch. Enabled at 0 reports 1, switched off
  // at 90 reports 0, and enabled at 101 also reports 0.
  auto level = [&](const _TagEffectLevel &b) { return e->EnableCleanup && b.Enable ? IntensityBucket(b.nIntensity) : 0; };
  track(2802, level(e->AntiShine));
  track(2803, level(e->SlenderFace));
  track(2804, level(e->EyeBrighten));
  track(2805, level(e->TZone));
  track(2806, e->EnableCleanup && e->Depoush.Enable ? 1 : 0);
  track(2807, level(e->EyeEnlarger));
  track(2808, level(e->Smile));
  track(2809, level(e->TeethWhiten));
  TrackMakeupParams(e);
  CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr;
  if (!loader) return;
  CZBAutoPtr<CStyleResource> set;
  if (makeup_name && *makeup_name && loader->FindMakeupStyleByFileName(&set, makeup_name) == S_OK && set) {
    track(uint32_t(set->GetActionId()), 1);
    track(2600, 1);
  } else {
    track(2600, 0);
  }
}

void CSidePanelMgr::TrackMakeupParams(const EffectParams *e) {
  if (!e) return;
  // The position in this array is the action code's offset: Fundation is 2850, Blush 2852 and
  // Lipstick, at index 10, 2860. Reordering or inserting entries would shift the reported codes.
  const uint8_t enables[] = {e->Fundation.Enable, e->SkinWhiten.Enable, e->Blush.Enable,    e->CheekUp.Enable,
                             e->EyeLiner.Enable,  e->ContactLens.Enable, e->Iris.Enable,    e->EyeLash.Enable,
                             e->EyeShadow.Enable, e->EyeBrow.Enable,    e->Lipstick.Enable};
  for (uint32_t i = 0; i < std::size(enables); ++i)
    side_panels::TrackByte(framework_, 2850 + i, e->EnableMakeup && enables[i] ? 1 : 0);
}

void CSidePanelMgr::ResubmitEdit() {
  if (frame_) frame_->ResubmitEdit(false);
}

// Leaving the custom panel may ask the user, and a refusal puts the check back on "Chk_DIY". From
// the makeup panel it switches without a question or a new render.
void CSidePanelMgr::OnStyleToggle(Object *, EventArgs *) {
  if (current_ == kStyle) {
    CheckPanelButton(kStyle);
    return;
  }
  bool render = false;
  if (current_ == kCustom) {
    CCustomPanel *custom = GetCustomPanel();
    const int leave = custom ? custom->QueryLeave() : 1;
    if (custom) {
      // Unsaved changes always call for a new render. Otherwise the custom records are compared
      // with the selected style's; with none selected both pointers stay null, which counts as
      // different.
      if (custom->IsChanged()) {
        render = true;
      } else {
        CStylePanel *style = GetStylePanel();
        CleanupParams *c = nullptr;
        EffectParams *e = nullptr;
        if (style) style->GetSelectedStyleParams(&c, &e);
        render = custom->DiffersFrom(c, e);
      }
    }
    if (!leave) {
      CheckPanelButton(kCustom);
      return;
    }
  }
  SwitchPanel(kStyle);
  CheckPanelButton(kStyle);
  // Comes after the switch, so GetCurrentEffectParams already answers for the style list.
  if (render) ResubmitEdit();
}

void CSidePanelMgr::OnCustomToggle(Object *, EventArgs *) {
  if (current_ == kCustom) {
    CheckPanelButton(kCustom);
    return;
  }
  // The custom panel starts from the style list's selection, which stays readable because a hidden
  // panel remains in panels_.
  if (CStylePanel *style = GetStylePanel()) ShowCustomPanelWithStyle(0, style->GetSelectedStyle());
}

void CSidePanelMgr::ShowWaiting(bool on, const std::string &text) {
  if (hooks_.show_waiting) hooks_.show_waiting(on, text);
}
void CSidePanelMgr::ShowStyleTip(const std::string &text, int mode) {
  if (hooks_.style_tip) hooks_.style_tip(text, mode);
}
// When the hook returns true it has taken over after, so running it here as well would call it
// twice. A hook that returns false must not have run it.
void CSidePanelMgr::PreviewEdit(const CleanupParams *cleanup, const EffectParams *effect, std::function<void()> after) {
  if (hooks_.preview_edit && hooks_.preview_edit(cleanup, effect, after)) return;
  if (after) after();
}
void CSidePanelMgr::EndPreview(bool rendered) {
  if (hooks_.end_preview) hooks_.end_preview(rendered);
}
void CSidePanelMgr::RefreshBin() {
  if (hooks_.refresh_bin) hooks_.refresh_bin();
}
void CSidePanelMgr::RefreshBinItem(const std::string &path) {
  if (hooks_.refresh_bin_item) hooks_.refresh_bin_item(path);
}
void CSidePanelMgr::ShowGuide(int first, int last) {
  if (hooks_.show_guide) hooks_.show_guide(first, last);
}
