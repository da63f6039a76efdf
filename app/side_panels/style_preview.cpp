/*
 * Shows one photo's styles in a pop-up built from three nested owners: StyleViewWindowController
 * holds the native GTK window and the framework window, StyleViewController holds the loaded
 * layout, and CStlyleViewWindow holds the grid, its tiles and the auto-hide timer. Showing runs
 * down this chain with the anchor point and the photo, and the computed width then comes back up
 * to size and place the windows. The photo is remembered by path and looked up again at each use,
 * so a photo that left the set reads as null. Tiles, timer callback and window logic point back to
 * their owners without a reference, so teardown has to clear those pointers before the owners go.
 */
#include "style_preview.h"

#include <gtk/gtk.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "common_controller.h"
#include "custom_panel.h"
#include "edit_operation.h"
#include "global_controller.h"
#include "main_frame.h"
#include "photo_bin.h"
#include "profile_helper.h"
#include "quindle/Application.h"
#include "quindle/EventArgs.h"
#include "quindle/Image.h"
#include "quindle/QuindleView.h"
#include "quindle/TemplateGrid.h"
#include "quindle/TextBlock.h"
#include "side_panel_mgr.h"
#include "side_panel_util.h"
#include "style_resource.h"

using PubQuindle::Element;
using PubQuindle::EventArgs;
using PubQuindle::Object;
using PubQuindle::QuiHandler;

namespace {

// Styles beyond the fifth do not widen the pop-up: 7 styles give the same width as 5.
constexpr size_t kMaxShownStyles = 5;
constexpr int kAroundTiles = 43;
constexpr int kBelowTileTop = 30;
constexpr double kAutoHideInterval = 1.0;
constexpr uint32_t kGridStyleBits = 32;

// Ignores ASCII case, so "/p/A.JPG" and "/p/a.jpg" count as the same photo.
bool SamePath(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

// With a template width of 80, a margin of 4 and a spacing of 6, 7 styles count as 5: 5 * 84 + 4 *
// 6 + 43 = 487. The spacing term counts gaps between tiles, one fewer than the tiles.
int StylePreviewWidth(size_t style_count, double template_width, double margin_left, double hspace) {
  const double n = double(std::min(style_count, kMaxShownStyles));
  return int(n * (template_width + margin_left) + (n - 1) * hspace + kAroundTiles);
}

// With the main view at (100, 50), centre_x 400, bottom_y 600 and width 487, x is 100 + 400 - 243
// = 257, the half width being cut to a whole number, and y is 50 + 600 + 30 - 118 = 562. The
// bottom edge is then at 562 + 118 = 680. Nothing here keeps the result within the screen.
StylePreviewFrame PlaceStylePreview(int main_x, int main_y, int centre_x, int bottom_y, int width) {
  // The pop-up's bottom edge lies 30 below the tile's top.
  StylePreviewFrame f;
  f.x = main_x + centre_x - width / 2;
  f.y = main_y + bottom_y + kBelowTileTop - kStylePreviewHeight;
  f.width = width;
  f.height = kStylePreviewHeight;
  return f;
}

// ---- CAutoHideTimerCallBack ----

void CAutoHideTimerCallBack::OnTimer(double) {
  // The owner is null once Forget has run, so a tick that arrives after Uninit does nothing.
  if (owner_) owner_->OnAutoHideTimer(kAutoHideTimerValue);
}

// ---- CStylePreviewTemplateGrid ----

CStylePreviewTemplateGrid::CStylePreviewTemplateGrid(CAppFramework *framework, PubQuindle::TemplateGrid *grid)
    : CMyTemplateGridCtrl(grid, kGridStyleBits, false, nullptr) {
  m_pAppFramework = framework;
}

// ---- CStyleItemPreview ----

namespace {
// Indexed by the part enum in CStyleItemPreview, so the order here must follow kName, kImage,
// kSelect, kDelete, kDIY.
const char *const kItemPartNames[CStyleItemPreview::kPartCount] = {"Txt_EftName", "img_display", "Item_Select",
                                                                   "Btn_DeleteW", "Item_DIY"};
}

CStyleItemPreview::CStyleItemPreview(const std::string &id, CStlyleViewWindow *owner) : id_(id), owner_(owner) {}

CStyleItemPreview::~CStyleItemPreview() { Release_(); }

// A part the layout lacks is null in parts_ and is passed over, so callers need no check of their
// own.
void CStyleItemPreview::ShowPart(int index, bool on) {
  if (parts_[index]) parts_[index]->SetVisible(on ? 1 : 0);
}

// Handlers come off first because BindHandlers needs root_ and the delete button, both of which
// are dropped just below. Clearing thumb_loaded_ makes the next CustomizeUI fetch the thumbnail
// again. A second call finds null parts and no root, so the destructor can run it after OnDetach
// or WillDestroyUI.
void CStyleItemPreview::Release_() {
  BindHandlers(false);
  for (Element *&part : parts_) PubQuindle::QuiReleaseClear(part);
  SetRootElement(nullptr);
  thumb_loaded_ = false;
  if (thumb_) thumb_->Clear();
  thumb_ = nullptr;
}

// The owner is held without a reference. Clearing it here makes the owner checks in the selection
// and delete handlers stop a detached tile from reaching the window.
void CStyleItemPreview::OnDetach() {
  Release_();
  owner_ = nullptr;
}

// Binds the tile to a freshly created element, first letting go of an earlier one so its handlers
// and references do not linger. The selection mark starts hidden; selected is stored and
// CustomizeUI applies it. Handlers are linked last, since they need the root and the parts.
void CStyleItemPreview::DidCreateUI(PubQuindle::DataContainer *, long, Element *e, bool selected) {
  if (!e) return;
  Release_();
  SetRootElement(e);
  selected_ = selected;
  for (int i = 0; i < kPartCount; ++i) parts_[i] = RetainPart(root_, kItemPartNames[i]);
  ShowPart(kName, true);
  ShowPart(kImage, true);
  ShowPart(kSelect, false);
  ShowPart(kDelete, false);
  ShowPart(kDIY, false);
  BindHandlers(true);
}

// Fills the bound element and ignores a call for a different one. The custom style shows a
// localised name instead of its id, and its own marker part.
void CStyleItemPreview::CustomizeUI(PubQuindle::DataContainer *, long, Element *e) {
  if (!e || e != root_) return;
  const bool diy = side_panels::SameName(id_, kDIYStyleId);
  if (auto *name = dynamic_cast<PubQuindle::TextBlock *>(parts_[kName])) {
    CAppFramework *framework = owner_ ? owner_->GetFramework() : nullptr;
    const std::string text = diy ? side_panels::Text(framework, "IDS_DIY_TEMPNAME") : id_;
    name->SetText(text.c_str());
    name->SetTips(text.c_str());
  }
  ShowPart(kSelect, selected_);
  if (auto *image = dynamic_cast<PubQuindle::Image *>(parts_[kImage])) {
    image->SetVisible(1);
    CZBAutoPtr<CMediaInfo> photo = owner_ ? owner_->GetPhoto() : CZBAutoPtr<CMediaInfo>();
    // The thumbnail is taken once per binding. While the photo's thumbnail is still loading,
    // thumb_loaded_ stays false and a later call tries again.
    if (!thumb_loaded_ && photo && photo->GetThumbStatus() == kThumbLoaded) {
      CZBAutoPtr<CImageData> thumb;
      if (photo->GetThumbImage(&thumb) && thumb) {
        thumb_ = new CPBImageData(thumb);
        thumb_loaded_ = true;
      }
    }
    if (thumb_) {
      image->SetImage(thumb_.get());
      image->UpdateImage();
    }
  }
  ShowPart(kDIY, diy);
}

void CStyleItemPreview::WillDestroyUI(PubQuindle::DataContainer *, long, Element *) { Release_(); }

// Updates the mark for a selection from whatever source, but goes on to the side panels only when
// the user selected the tile. Without that test a selection set by the program could change the
// edit as a click does.
bool CStyleItemPreview::OnSelectChanged(bool selected, long, bool by_user) {
  selected_ = selected;
  ShowPart(kSelect, selected);
  if (!selected || !by_user || !owner_) return selected_;
  CAppFramework *framework = owner_->GetFramework();
  CMediaFileSetMgr *set = framework ? framework->GetMediaSet() : nullptr;
  CUIMainFrame *frame = owner_->GetMainFrame();
  CSidePanelMgr *mgr = frame ? frame->GetSidePanelMgr() : nullptr;
  CZBAutoPtr<CMediaInfo> photo = owner_->GetPhoto();
  if (!set || !mgr || !photo) return selected_;
  const std::string id = id_;  // the side panels may refill the pop-up
  mgr->SelectStyleById(id.c_str(), photo.get());
  std::optional<std::string> current = set->GetCurrentPath();
  std::optional<std::string> path = photo->GetPath();
  // The style has already been chosen in the side panels at this point. If the photo is not the
  // current one it is made current; if it already is, the edit is submitted again so the new style
  // takes effect.
  if (!current || !path || !SamePath(*current, *path)) set->SetCurrentByMediaInfo(photo.get(), 9, true, nullptr);
  else frame->ResubmitEdit(false);
  return selected_;
}

// bound_ makes repeated calls harmless: a second attach does not link the handlers twice, and a
// second detach does nothing. Without a root the state stays as it is.
void CStyleItemPreview::BindHandlers(bool attach) {
  if (!root_ || attach == bound_) return;
  bound_ = attach;
  LinkHandler(root_, kGridEventPropertyChanged, QuiHandler(&CStyleItemPreview::OnPropertyChanged), attach);
  LinkHandler(parts_[kDelete], kGridEventClicked, QuiHandler(&CStyleItemPreview::OnDeleteClicked), attach);
}

// Shows the delete button while the pointer is over the tile. Changes of other properties, or from
// a sender other than the tile's root, are ignored.
void CStyleItemPreview::OnPropertyChanged(Object *sender, EventArgs *args) {
  auto *change = dynamic_cast<PubQuindle::PropertyChgArgs *>(args);
  if (!change || change->GetPropertyIndex() != PubQuindle::kPropIsMouseOver || !root_ || sender != root_) return;
  ShowPart(kDelete, root_->IsMouseOver() != 0);
}

void CStyleItemPreview::OnDeleteClicked(Object *, EventArgs *) {
  if (!owner_) return;
  CZBAutoPtr<CStyleItemPreview> keep(this);  // the deletion removes this tile
  const std::string id = id_;
  owner_->DeleteStyle(id.c_str());
}

// ---- CStlyleViewWindow ----

CStlyleViewWindow::CStlyleViewWindow(CAppFramework *framework, CUIMainFrame *frame,
                                     StyleViewWindowController *controller)
    : frame_(frame), controller_(controller) {
  m_pAppFramework = framework;
}

CStlyleViewWindow::~CStlyleViewWindow() { Uninit(); }

// Can stop part way: without the grid element or with a failed Init there is no adapter, and
// FillList then returns early. Event handlers are attached only after the adapter is ready.
void CStlyleViewWindow::Initialize(Element *root) {
  if (!root) return;
  SetRootElement(root);
  grid_element_ = RetainPart<PubQuindle::TemplateGrid>(root, "tgd_photobin");
  if (!grid_element_) return;
  adapter_ = new CStylePreviewTemplateGrid(m_pAppFramework, grid_element_);
  if (!adapter_->Init()) {
    adapter_ = nullptr;
    return;
  }
  adapter_->SetGridParam(this);
  grid_element_->SetOverScrollScale(0);
  AttachEventHandlers();
}

// Runs from StyleViewController's destructor and again from this class's own, so the members it
// frees are checked or set to null. The grid adapter goes before the grid element it was built on.
void CStlyleViewWindow::Uninit() {
  DetachEventHandlers();
  if (adapter_) {
    adapter_->Uninit();
    adapter_ = nullptr;
  }
  if (timer_) timer_->RemoveTimer();
  timer_.reset();
  // Something else may still hold a reference to the callback, so it is told to forget this window
  // before the pointer is dropped.
  if (timer_callback_) timer_callback_->Forget();
  timer_callback_ = nullptr;
  shown_ = false;
  photo_path_.clear();
  PubQuindle::QuiReleaseClear(grid_element_);
  PubQuindle::QuiReleaseClear(host_);
  SetRootElement(nullptr);
}

// Returns null for an empty path, a path the set no longer knows, or a photo marked removed.
// Show(false) empties the path, so a hidden pop-up has no photo either.
CZBAutoPtr<CMediaInfo> CStlyleViewWindow::GetPhoto() const {
  CZBAutoPtr<CMediaInfo> photo;
  CMediaFileSetMgr *set = m_pAppFramework ? m_pAppFramework->GetMediaSet() : nullptr;
  if (photo_path_.empty() || !set || !set->FindByPath(photo_path_.c_str(), &photo, nullptr)) return {};
  if (photo && photo->IsRemoved()) return {};
  return photo;
}

int CStlyleViewWindow::WidthFor(size_t style_count) const {
  if (!grid_element_) return 0;
  return StylePreviewWidth(style_count, grid_element_->GetTemplateWidth(), grid_element_->GetTemplateMargin().left,
                           grid_element_->GetTemplateHSpace());
}

// Removing the timer before adding it starts the interval afresh and keeps one timer per window.
// The timer and its callback are created on first use and reused until Uninit.
void CStlyleViewWindow::RestartTimer() {
  if (!timer_) timer_ = std::make_unique<MyTimer>();
  if (!timer_callback_) timer_callback_ = new CAutoHideTimerCallBack(this);
  timer_->RemoveTimer();
  timer_->AddTimer(kAutoHideInterval, true, timer_callback_.get());
}

// Showing stores the path first, because FillList and GetPhoto work from it. The width then goes
// to the controller, which places the windows, and the timer starts last. Hiding drops the bin
// tile, the timer and the path, but leaves the native window to the controller's close().
void CStlyleViewWindow::Show(bool on, CMediaInfo *photo, Element *host) {
  shown_ = on;
  if (on) {
    std::optional<std::string> path = photo ? photo->GetPath() : std::nullopt;
    photo_path_ = path ? *path : "";
    FillList();
    if (!grid_element_) return;
    std::vector<std::string> ids;
    if (CZBAutoPtr<CMediaInfo> shown = GetPhoto()) shown->GetStyleIdList(&ids);
    if (controller_) controller_->updateWindowPositionWithWidth(WidthFor(ids.size()));
    if (host) {
      // The new reference is taken before the old one is dropped, so showing again for the same
      // bin tile cannot free it in between.
      host->AddRef();
      PubQuindle::QuiReleaseClear(host_);
      host_ = host;
    }
    RestartTimer();
    return;
  }
  PubQuindle::QuiReleaseClear(host_);
  if (timer_) timer_->RemoveTimer();
  photo_path_.clear();
}

// Builds one tile per style id and finds which of them, if any, to mark as selected. The mark
// needs two matches: the side panels' current style id, and this photo being the current one.
void CStlyleViewWindow::FillList() {
  CZBAutoPtr<CMediaInfo> photo = GetPhoto();
  CMediaFileSetMgr *set = m_pAppFramework ? m_pAppFramework->GetMediaSet() : nullptr;
  CSidePanelMgr *mgr = frame_ ? frame_->GetSidePanelMgr() : nullptr;
  if (!GetRootElement() || !photo || !adapter_ || !m_pAppFramework || !m_pAppFramework->GetResLoader() || !set ||
      !mgr)
    return;
  std::optional<std::string> current_path = set->GetCurrentPath();
  std::optional<std::string> current_id = mgr->GetCurrentStyleId(nullptr);
  std::vector<std::string> ids;
  photo->GetStyleIdList(&ids);
  long selection = -1;
  CZBAutoPtr<CMyGridItemArray> items(new CMyGridItemArray());
  for (size_t k = 0; k < ids.size(); ++k) {
    const bool diy = side_panels::SameName(ids[k], kDIYStyleId);
    CZBAutoPtr<CStyleResource> style;
    // A custom-style id whose photo keeps no custom style has nothing to show: skipped.
    if (diy && (!photo->GetStyleResource(&style) || !style)) continue;
    if (current_id && side_panels::SameName(*current_id, ids[k])) {
      if (!diy) {
        // The index is counted in tiles added, not in ids, since a skipped custom style shifts the
        // rest. With ids {custom, A, B}, the custom one skipped and B current, k is 2 but the
        // selection is 1.
        selection = long(items->GetCount());
      } else {
        CCustomPanel *custom = mgr->GetCustomPanel();
        // While the custom panel is visible its settings may differ from those stored with the
        // photo. The tile is marked only if neither the cleanup nor the effect parameters differ;
        // with the panel hidden, the matching id is enough.
        if (custom && custom->IsVisible()) {
          CleanupParams *cleanup = nullptr;
          EffectParams *effect = nullptr;
          custom->GetParams(&cleanup, &effect);
          if (cleanup && effect && !IsCleanupParamsChanged(cleanup, &style->m_cleanup) &&
              !IsEffectParamsChanged(effect, &style->m_effect))
            selection = long(items->GetCount());
        } else {
          selection = long(items->GetCount());
        }
      }
    }
    items->AddItem(new CStyleItemPreview(ids[k], this));
  }
  std::optional<std::string> path = photo->GetPath();
  const bool is_current = current_path && path && SamePath(*current_path, *path);
  // A selection of -1 marks no tile, as when the photo listed here is not the one being edited.
  adapter_->SetDataArray(items.get(), is_current ? selection : -1);
}

// Asks the current side panel whether it may be left before another style is selected; a zero
// answer refuses the selection. Without a main frame or side panel manager there is nothing to
// ask, and the selection is allowed.
bool CStlyleViewWindow::CanSelectItem(long index) {
  if (!adapter_) return false;
  auto *tile = dynamic_cast<CStyleItemPreview *>(adapter_->GetItem(index));
  if (!tile) return true;
  CSidePanelMgr *mgr = frame_ ? frame_->GetSidePanelMgr() : nullptr;
  return mgr ? mgr->QueryLeaveCurrentPanel() != 0 : true;
}

// hideWindow comes back to this object through Show(false), which stops the timer and clears the
// path; close then hides the native window. Does nothing once ClearController has run.
void CStlyleViewWindow::HideAndClose() {
  if (!controller_) return;
  StyleViewWindowController *controller = controller_;
  controller->hideWindow();
  controller->close();
}

// Asks first unless the user turned the question off, then removes the tile from the grid and the
// id from the photo. If no tile is left, the pop-up closes.
void CStlyleViewWindow::DeleteStyle(const char *id) {
  CZBAutoPtr<CMediaInfo> photo = GetPhoto();
  if (!photo || !id || !m_pAppFramework) return;
  // The alert runs a loop in which the controllers may be destroyed, so this reference keeps the
  // object alive until the method returns.
  CZBAutoPtr<CStlyleViewWindow> keep(this);
  // The id is needed after the question and after the tile is removed, when the caller's string
  // could be gone.
  const std::string style_id = id;
  CZBProfileHelper *profile = m_pAppFramework->GetProfile();
  if (profile && profile->GetUserProfileInt("GeneralSetting", "DeletePreviewStyleDlg", 1) != 0) {
    shellui::AlertSpec spec;
    spec.message = m_pAppFramework->Text("IDS_PRESTYLE_DELWARNING");
    spec.buttons = {m_pAppFramework->Text("IDS_NO"), m_pAppFramework->Text("IDS_YES")};
    spec.style = shellui::AlertStyle::kCritical;
    spec.title = m_pAppFramework->GetAppTitle().value_or("");
    spec.suppression_box = true;
    spec.suppression_text = m_pAppFramework->Text("IDS_Donotshow");
    // The pointer is on the question, not on the pop-up: no hiding while it is open.
    if (timer_) timer_->RemoveTimer();
    // Makes OnAutoHideTimer ignore a tick that still arrives during the question, for instance
    // from a timer started again in the meantime.
    asking_ = true;
    shellui::AlertAnswer answer =
        m_pAppFramework->GetUI() ? m_pAppFramework->GetUI()->RunAlert(spec) : shellui::AlertAnswer{};
    asking_ = false;
    if (shown_) RestartTimer();
    // A ticked box stores 0, and later deletions then skip the question.
    profile->SetUserProfileInt("GeneralSetting", "DeletePreviewStyleDlg", answer.suppressed ? 0 : 1);
    // The buttons are listed as No, Yes, so the second one confirms; other results leave the style
    // in place.
    if (answer.result != shellui::kAlertSecondButton) return;
  }
  // The question ran a loop of its own: the photo may have gone meanwhile.
  photo = GetPhoto();
  if (!photo || !adapter_) return;
  long found = -1;
  for (long i = 0; i < adapter_->GetItemCount() && found < 0; ++i) {
    auto *tile = dynamic_cast<CStyleItemPreview *>(adapter_->GetItem(i));
    if (tile && side_panels::SameName(tile->GetStyleId(), style_id)) found = i;
  }
  if (found >= 0) {
    adapter_->RemoveItemAt(found);
    photo->RemoveStyleId(style_id.c_str());
    std::fprintf(stderr, "style preview: removed style %s from %s\n", style_id.c_str(), photo_path_.c_str());
    if (frame_ && frame_->GetPhotoBin()) frame_->GetPhotoBin()->RefreshItemByPath(photo_path_.c_str());
    if (frame_) frame_->UpdateCommandButtons();
    if (shown_ && adapter_ && adapter_->GetItemCount() > 0) {
      std::vector<std::string> ids;
      photo->GetStyleIdList(&ids);
      // Removing one style may narrow the pop-up, which is centred again on the same point. With
      // the sizes 80, 4 and 6, going from 5 styles to 4 takes the width from 487 to 4 * 84 + 3 * 6
      // + 43 = 397; going from 7 to 6 leaves it at 487.
      if (controller_) controller_->updateWindowPositionWithWidth(WidthFor(ids.size()));
      RestartTimer();
    }
    side_panels::TrackByte(m_pAppFramework, 2902, 1);
  }
  if (!adapter_ || adapter_->GetItemCount() == 0) HideAndClose();
}

void CStlyleViewWindow::OnAutoHideTimer(int value) {
  if (value != kAutoHideTimerValue || asking_) return;
  // A photo that left the set takes its pop-up with it.
  if (!IsMouseInside() || !GetPhoto()) HideAndClose();
}

// The pointer counts as inside over the grid or over the bin tile that opened the pop-up, so
// moving between the two within one timer interval does not close it.
bool CStlyleViewWindow::IsMouseInside() const {
  if (!GetRootElement()) return false;
  if (grid_element_ && grid_element_->IsMouseOver()) return true;
  // A tile recycled by the bin is out of the tree and no longer under the pointer.
  return host_ && host_->GetParentElement() && host_->IsMouseOver();
}

// ---- StyleViewController ----

StyleViewController::StyleViewController(CAppFramework *framework, CUIMainFrame *frame,
                                         StyleViewWindowController *controller)
    : framework_(framework) {
  window_ = new CStlyleViewWindow(framework, frame, controller);
}

// Uninit releases the grid, the bin tile and the root while the layout still exists; the root is
// destroyed last. ClearController matters when something else still holds the window, as
// DeleteStyle does during its question: its later HideAndClose then finds no controller to call.
StyleViewController::~StyleViewController() {
  if (window_) {
    window_->Uninit();
    window_->ClearController();
  }
  window_ = nullptr;
  if (root_) root_->Destroy();
  root_ = nullptr;
}

// A root that is already loaded makes this return at once. After a failed load root_ is null, so
// windowDidLoad creates no window and a later call may try again.
void StyleViewController::loadView() {
  if (root_ || !framework_ || !framework_->GetApplication()) return;
  const std::string path = CommonController::GetFolderPathByFolderName("UI") + "/" + kStylePreviewLayout;
  if (!framework_->GetApplication()->LoadUIByAbsolutePath(path.c_str(), &root_, nullptr) || !root_) {
    std::fprintf(stderr, "style preview: cannot load %s\n", path.c_str());
    root_ = nullptr;
    return;
  }
  if (window_) window_->Initialize(root_);
}

void StyleViewController::show(bool on, CMediaInfo *photo, Element *host) {
  if (window_) window_->Show(on, photo, host);
}

CZBAutoPtr<CMediaInfo> StyleViewController::getCurrentMediaInfo() const {
  return window_ ? window_->GetPhoto() : CZBAutoPtr<CMediaInfo>();
}

// ---- StyleViewWindowController ----

StyleViewWindowController::StyleViewWindowController(CAppFramework *framework, CUIMainFrame *frame)
    : frame_owner_(frame) {
  view_controller_ = std::make_unique<StyleViewController>(framework, frame, this);
  // The layout has to be loaded before windowDidLoad, which returns without creating a window when
  // there is no root.
  view_controller_->loadView();
  windowDidLoad();
}

// The order matters. The root is taken out of the framework window because the view controller
// owns it and destroys it at the end.
StyleViewWindowController::~StyleViewWindowController() {
  if (window_) gtk_widget_hide(window_);
  if (quiwin_) {
    quiwin_->SetRoot(nullptr, 0);
    auto *host = dynamic_cast<PubQuindle::HostWindow *>(quiwin_);
    // The framework's widget leaves the GTK container before its window is destroyed, since
    // destroying a GTK container also destroys the children still in it.
    if (window_ && host && host->GetWindow() && gtk_widget_get_parent(host->GetWindow()) == window_)
      gtk_container_remove(GTK_CONTAINER(window_), host->GetWindow());
    quiwin_->Destroy();
    quiwin_ = nullptr;
  }
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
  view_controller_.reset();
}

// Puts the layout root into a framework window and that window's widget into a GTK pop-up. Returns
// early if the pop-up exists already, or if the root, the application or a display is missing; the
// controller then works without a native window.
void StyleViewWindowController::windowDidLoad() {
  Element *root = view_controller_ ? view_controller_->getRootElement() : nullptr;
  CAppFramework *framework = view_controller_ && view_controller_->window() ? view_controller_->window()->GetFramework()
                                                                            : nullptr;
  if (window_ || !root || !framework || !framework->GetApplication() || !gdk_display_get_default()) return;
  PubQuindle::Application *app = framework->GetApplication();
  if (!app->CreateQuiWindow2(0, 0, "", 0, 0, 1, kStylePreviewHeight, &quiwin_) || !quiwin_) return;
  auto *host = dynamic_cast<PubQuindle::HostWindow *>(quiwin_);
  if (!host || !host->GetWindow()) {
    quiwin_->Destroy();
    quiwin_ = nullptr;
    return;
  }
  // Transparent around the tiles: cleared before each frame, on a visual with alpha.
  host->SetCleartoRender(1);
  host->SetAlphaVisual();
  quiwin_->SetRoot(root, 1);
  window_ = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_TOOLTIP);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  gtk_widget_set_app_paintable(window_, TRUE);
  // The visual has to be set before the window is realised, which first happens when it is shown.
  // Without an RGBA visual on the screen the default one stays.
  if (GdkVisual *rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
    gtk_widget_set_visual(window_, rgba);
  gtk_window_set_title(GTK_WINDOW(window_), "StyleView");
  if (GlobalController *global = GlobalController::existingInstance())
    if (GtkWidget *main = global->mainWindow()) gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(main));
  gtk_container_add(GTK_CONTAINER(window_), host->GetWindow());
}

// The anchor and the main view's origin are stored before the view is shown, because that call
// comes back through updateWindowPositionWithWidth, which reads them. The origin falls back to 0,
// 0 when there is no host or its widget has no GDK window yet.
bool StyleViewWindowController::showWindowWithCenterX(int centre_x, int bottom_y, CMediaInfo *photo, Element *host) {
  m_nCenterX = centre_x;
  m_nBottomY = bottom_y;
  main_x_ = main_y_ = 0;
  // The main view's origin on the screen: the framework window the tile is drawn in.
  auto *main = host ? dynamic_cast<PubQuindle::HostWindow *>(host->GetWindow()) : nullptr;
  GtkWidget *area = main ? main->GetWindow() : nullptr;
  if (area && gtk_widget_get_window(area)) gdk_window_get_origin(gtk_widget_get_window(area), &main_x_, &main_y_);
  shown_ = true;
  if (Element *root = view_controller_ ? view_controller_->getRootElement() : nullptr) root->SetVisible(1);
  if (view_controller_) view_controller_->show(true, photo, host);
  // shown_ is read again because a hide during the fill clears it, and the native window must then
  // stay hidden.
  if (window_ && shown_) {
    gtk_widget_show_all(window_);
    if (GdkWindow *w = gtk_widget_get_window(window_)) gdk_window_raise(w);
  }
  return true;
}

// Applies one width to the layout root, the framework window and the native window, which have to
// agree for the tiles to fill the pop-up. The position is worked out again from the stored anchor,
// so a new width keeps the pop-up centred on the bin tile.
void StyleViewWindowController::updateWindowPositionWithWidth(int width) {
  frame_ = PlaceStylePreview(main_x_, main_y_, m_nCenterX, m_nBottomY, width);
  if (Element *root = view_controller_ ? view_controller_->getRootElement() : nullptr) {
    root->SetWidth(width);
    root->SetHeight(kStylePreviewHeight);
  }
  if (quiwin_) {
    PubQuindle::DSize size{double(width), double(kStylePreviewHeight)};
    quiwin_->SetLayoutPos(nullptr, &size);
  }
  if (window_) {
    // The window is not resizable, so GTK takes its size from this request; lowering the request
    // is what lets it shrink.
    gtk_widget_set_size_request(window_, width, kStylePreviewHeight);
    gtk_window_resize(GTK_WINDOW(window_), width, kStylePreviewHeight);
    gtk_window_move(GTK_WINDOW(window_), frame_.x, frame_.y);
  }
}

// Hides the layout and resets the window logic through Show(false), but leaves the native window
// on screen. Callers follow it with close(), as HideAndClose does.
void StyleViewWindowController::hideWindow() {
  if (Element *root = view_controller_ ? view_controller_->getRootElement() : nullptr) root->SetVisible(0);
  m_nCenterX = m_nBottomY = 0;
  shown_ = false;
  if (view_controller_) view_controller_->show(false, nullptr, nullptr);
}

// Hides the native window without destroying it, so the same controller can show it again for
// another photo.
void StyleViewWindowController::close() {
  if (window_) gtk_widget_hide(window_);
  shown_ = false;
}

CZBAutoPtr<CMediaInfo> StyleViewWindowController::getCurrentMediaInfo() const {
  return view_controller_ ? view_controller_->getCurrentMediaInfo() : CZBAutoPtr<CMediaInfo>();
}
