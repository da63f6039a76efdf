/*
 * Places the makeup panel in the side area and links its manager with the rest of the program.
 * Init loads the layout, inserts it into the side body and gives it to the manager, which calls
 * back into this object to submit edits, reset the photo, fetch texts and ask questions. Calls
 * from the side area are forwarded to the manager while there is one. Both directions share
 * shown_, the effect record last handed in or accepted, against which each new edit is logged.
 */
#include "makeup_side_panel.h"

#include <algorithm>
#include <cstdio>

#include "common_controller.h"
#include "custom_panel.h"
#include "edit_processor_mgr.h"
#include "edit_res_loader.h"
#include "main_frame.h"
#include "makeup_block_dump.h"
#include "quindle/Application.h"
#include "quindle/Resources.h"
#include "save_style_dlg.h"
#include "side_panel_mgr.h"
#include "side_panel_util.h"

namespace {

// The heights of the rows above and below the effect panels in "LE_Makeup.xml", margins included.
constexpr double kRowsAroundEffects = 38 + 36 + 34 + 48;

}  // namespace

CMakeupSidePanel::CMakeupSidePanel(CAppFramework *framework, PubQuindle::Element *host, CSidePanelMgr *owner)
    : CSideMakeupPanel(framework, host, owner) {}

CMakeupSidePanel::~CMakeupSidePanel() { Uninit(); }

// Returns 1 on success and 0 otherwise. A second call while a manager exists returns 0 and leaves
// the running panel untouched.
int CMakeupSidePanel::Init() {
  PubQuindle::Element *host = GetRootElement();
  if (!framework_ || !host || mgr_) return 0;
  PubQuindle::Application *app = framework_->GetApplication();
  if (!app) return 0;
  const std::string path = CommonController::GetFolderPathByFolderName("UI") + "/" + kMakeupLayoutFile;
  PubQuindle::Element *layout = nullptr;
  if (!app->LoadUIByAbsolutePath(path.c_str(), &layout, nullptr) || !layout) return 0;
  body_ = side_panels::FindAs<PubQuindle::Element>(host, "Grd_SideBody");
  if (!body_) {
    // The fallback takes a reference of its own, because Uninit releases body_ whichever element
    // it is.
    host->AddRef();
    body_ = host;
  }
  // Stored before the manager is initialised, so that Uninit finds the tree to destroy if that
  // step fails.
  layout_ = layout;
  layout_->SetVisible(0);
  body_->InsertChild(-1, layout_);
  mgr_ = new CMakeupPanelMgr(this, framework_->GetResLoader());
  if (!mgr_->Init(layout_)) {
    Uninit();
    return 0;
  }
  if (CUIMainFrame *frame = owner_ ? owner_->GetMainFrame() : nullptr) frame->AddFocusElement(layout_);
  return 1;
}

// The order matters: the frame drops the layout from its focus elements while the layout still
// exists, the manager ends before the elements it works on are destroyed, and body_ is released
// last because destroying the tree still needs it.
void CMakeupSidePanel::Uninit() {
  if (CUIMainFrame *frame = owner_ ? owner_->GetMainFrame() : nullptr; frame && layout_)
    frame->RemoveFocusElement(layout_);
  if (mgr_) {
    mgr_->Uninit();
    mgr_->Release();
    mgr_ = nullptr;
  }
  side_panels::DestroyTree(layout_, body_);
  side_panels::ReleaseElement(body_);
  SetRootElement(nullptr);
}

void CMakeupSidePanel::Show(bool visible, intptr_t context) {
  // A repeated call with the same visibility ends here, so a new context alone is not taken over:
  // Show(true, 2) after Show(true, 0) keeps 0.
  if (visible == visible_) return;
  visible_ = visible;
  context_ = context;
  if (visible) FitToSideArea();
  if (mgr_) mgr_->Show(visible, int32_t(context));
}

// Does nothing while the side area has no width yet.
void CMakeupSidePanel::FitToSideArea() {
  PubQuindle::Element *side = GetRootElement();
  if (!layout_ || !side || side->GetActualWidth() <= 0) return;
  // The layout is drawn for a taller, wider window: here it takes the side area's width, and the
  // effect panels the height the other rows leave.
  layout_->SetWidth(side->GetActualWidth());
  PubQuindle::Element *effects = nullptr;
  if (layout_->FindElement("Spn_Enhance", &effects) && effects) {
    // The rows around the effects take 38 + 36 + 34 + 48 = 156. A side area 700 high leaves 544;
    // one 250 high would leave 94 and gets the minimum of 120 instead.
    effects->SetHeight(std::max(120.0, side->GetActualHeight() - kRowsAroundEffects));
    effects->Release();
  }
}

int CMakeupSidePanel::QueryLeave() { return mgr_ ? mgr_->QueryLeave() : 1; }

int CMakeupSidePanel::GetParams(CleanupParams **cleanup, EffectParams **effect) {
  return mgr_ ? mgr_->GetParams(cleanup, effect) : 0;
}

void CMakeupSidePanel::SetMakeupParams(bool, const char *, const CleanupParams *cleanup, const EffectParams *effect) {
  // Set before the manager is called, so an edit submitted during that call is compared with the
  // new record. A null effect keeps the previous one.
  if (effect) shown_ = *effect;
  if (mgr_) mgr_->SetMakeupParams(cleanup, effect);
}

// Compares the text dumps of each panel's block, so a change that the dump does not print goes
// unlogged. shown_ is replaced after the loop, since every panel has to be compared with the old
// record.
void CMakeupSidePanel::LogChangedBlocks(const EffectParams &effect) {
  for (int panel = 0; panel < kEffectPanelCount; ++panel) {
    const std::string now = makeup_render::DumpBlock(panel, effect);
    if (now != makeup_render::DumpBlock(panel, shown_))
      std::fprintf(stderr, "makeup panel: block %d %s\n", panel, now.c_str());
  }
  shown_ = effect;
}

void CMakeupSidePanel::LeaveToDIYPanel() {
  if (mgr_) mgr_->LeaveToDIYPanel();
}

void CMakeupSidePanel::OnMakeupSaved(const std::string &name) {
  if (mgr_) mgr_->OnMakeupSaved(name);
}

bool CMakeupSidePanel::HasEditProcessor() { return framework_ && framework_->GetEditMgr(); }

bool CMakeupSidePanel::SubmitEdit(const CleanupParams &cleanup, const EffectParams &effect) {
  CEditProcessorMgr *edit = framework_ ? framework_->GetEditMgr() : nullptr;
  // A missing or refusing edit manager gives false before anything is logged, and shown_ stays at
  // the last accepted record.
  if (!edit || !edit->SubmitOperation(false, 17, &cleanup, &effect, false)) return false;
  std::fprintf(stderr, "makeup panel: edit %s\n", side_panels::DescribeRecords(&cleanup, &effect).c_str());
  LogChangedBlocks(effect);
  return true;
}

bool CMakeupSidePanel::ResetPhoto() {
  CEditProcessorMgr *edit = framework_ ? framework_->GetEditMgr() : nullptr;
  if (!edit || !edit->SubmitFaceOperations()) return false;
  std::fprintf(stderr, "makeup panel: plain photo\n");
  EffectParams *effect = nullptr;
  // No record is passed in here, so the baseline for the next log is read back from the manager.
  if (mgr_ && mgr_->GetParams(nullptr, &effect) && effect) shown_ = *effect;
  return true;
}

void CMakeupSidePanel::ShowWaiting(const std::string &text) {
  if (owner_) owner_->ShowWaiting(true, text);
}

// Asks the side panels' text lookup first and the UI resources second. The result is empty if
// neither has the id.
std::string CMakeupSidePanel::Text(const char *id) {
  std::string text = side_panels::Text(framework_, id);
  if (!text.empty() || !framework_ || !framework_->GetApplication() || !id) return text;
  // The layout's own texts live in the UI resources.
  PubQuindle::Resources *res = framework_->GetApplication()->RetainResource();
  if (!res) return text;
  if (PubQuindle::QuiValue *v = res->RetainResValue(id)) {
    const char *s = nullptr;
    // Copied into the string before the value that supplied the pointer is released.
    if (v->GetStr(&s) && s) text = s;
    v->Release();
  }
  res->Release();
  return text;
}

bool CMakeupSidePanel::AskLeaveUnsaved() {
  const bool leave = side_panels::AskYesNo(framework_, "IDS_MAKEUP_NOTSAVETIP");
  std::fprintf(stderr, "makeup panel: unsaved makeup, %s\n", leave ? "left" : "stayed");
  return leave;
}

void CMakeupSidePanel::SwitchPanel(int index) {
  if (!owner_) return;
  owner_->SwitchPanel(index);
  // The button is set separately so that it matches the panel just switched to.
  owner_->CheckPanelButton(index);
}

void CMakeupSidePanel::ResubmitEdit() {
  if (CUIMainFrame *frame = owner_ ? owner_->GetMainFrame() : nullptr) frame->ResubmitEdit(false);
}

void CMakeupSidePanel::RunSaveDialog() { RunSaveMakeupDialog(owner_); }

// Looks the set up by name and does nothing if the loader has none. The set is added to the custom
// panel before its parameters are applied, and the auto pointer holds it through both calls.
void CMakeupSidePanel::ApplySavedMakeup(const std::string &name) {
  CCustomPanel *custom = owner_ ? owner_->GetCustomPanel() : nullptr;
  CLumettaEditResLoader *loader = framework_ ? framework_->GetResLoader() : nullptr;
  if (!custom || !loader) return;
  CZBAutoPtr<CStyleResource> set;
  loader->GetMakeupStyleByName(&set, name.c_str());
  if (!set) return;
  custom->AddMakeupSet(name, set.get());
  custom->ApplyParams();
}

void CMakeupSidePanel::TrackAction(int code, uint8_t value) {
  side_panels::TrackByte(framework_, uint32_t(code), value);
}

// Has to run before the side panel manager creates its makeup panel. The factory just constructs
// the object; the layout is not loaded until Init.
void InstallMakeupSidePanel() {
  CSidePanelMgr::SetMakeupPanelFactory([](CAppFramework *framework, PubQuindle::Element *root, CSidePanelMgr *mgr) {
    return new CMakeupSidePanel(framework, root, mgr);
  });
}
