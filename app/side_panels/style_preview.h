// The style preview pop-up: a borderless window above a photo bin tile listing the styles applied
// to that photo, one tile each with the photo's thumbnail and the style's name. A click shows the
// style in the side panels; the delete button removes it from the photo. The pop-up hides itself
// a second after the pointer has left it and the bin tile. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app_logic.h"
#include "grid_adapters.h"
#include "grid_items.h"
#include "my_timer.h"

class CUIMainFrame;
class CStlyleViewWindow;
class StyleViewController;
class StyleViewWindowController;
typedef struct _GtkWidget GtkWidget;

// The pop-up's height and the layout it loads.
inline constexpr int kStylePreviewHeight = 118;
inline constexpr const char *kStylePreviewLayout = "LE_StyleThumbBin.xml";
// The value the auto-hide timer hands to OnAutoHideTimer.
inline constexpr int kAutoHideTimerValue = 20;

// The pop-up's width for `style_count` styles, at most five shown: n tiles of the template width
// plus the left template margin, n - 1 spacings and 43 around them, cut to a whole number.
int StylePreviewWidth(size_t style_count, double template_width, double margin_left, double hspace);

// The pop-up's place. Screen coordinates, y down: `main_x`, `main_y` the main view's top-left,
// `centre_x` and `bottom_y` the bin tile's centre and top in the main view, `width` the pop-up's.
struct StylePreviewFrame {
  int x = 0, y = 0, width = 0, height = 0;
};
StylePreviewFrame PlaceStylePreview(int main_x, int main_y, int centre_x, int bottom_y, int width);

class CAutoHideTimerCallBack : public MyTimerCallBack, public Vistrama3::CZBUnknown {
 public:
  explicit CAutoHideTimerCallBack(CStlyleViewWindow *owner) : owner_(owner) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN
  void OnTimer(double elapsed) override;
  void Forget() { owner_ = nullptr; }

 private:
  CStlyleViewWindow *owner_;
};

class CStylePreviewTemplateGrid : public CMyTemplateGridCtrl, public CMyBaseUIObject {
 public:
  CStylePreviewTemplateGrid(CAppFramework *framework, PubQuindle::TemplateGrid *grid);
};

class CStyleItemPreview : public CGridItemBase {
 public:
  CStyleItemPreview(const std::string &id, CStlyleViewWindow *owner);
  ~CStyleItemPreview() override;

  void OnDetach() override;
  void DidCreateUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e, bool selected) override;
  void CustomizeUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e) override;
  void WillDestroyUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e) override;
  bool OnSelectChanged(bool selected, long index, bool by_user) override;
  void BindHandlers(bool attach) override;
  void OnPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnDeleteClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

  const std::string &GetStyleId() const { return id_; }
  bool IsThumbLoaded() const { return thumb_loaded_; }
  PubQuindle::Element *Part(int index) const { return parts_[index]; }
  enum { kName, kImage, kSelect, kDelete, kDIY, kPartCount };

 private:
  void Release_();
  void ShowPart(int index, bool on);

  PubQuindle::Element *parts_[kPartCount] = {};  // one reference each while bound
  CZBAutoPtr<CPBImageData> thumb_;
  bool thumb_loaded_ = false;
  std::string id_;
  CStlyleViewWindow *owner_;
  bool bound_ = false;
};

class CStlyleViewWindow : public CAppLogicBase, public CMyTemplateGridCallBack, public CMyBaseUIObject {
 public:
  CStlyleViewWindow(CAppFramework *framework, CUIMainFrame *frame, StyleViewWindowController *controller);
  ~CStlyleViewWindow() override;

  bool CanSelectItem(long index) override;
  virtual void Initialize(PubQuindle::Element *root);
  virtual void Uninit();

  void Show(bool on, CMediaInfo *photo, PubQuindle::Element *host);
  void FillList();
  void DeleteStyle(const char *id);
  void OnAutoHideTimer(int value);
  bool IsMouseInside() const;
  // The width for the photo's styles with the grid's template sizes; 0 without the grid.
  int WidthFor(size_t style_count) const;

  // The photo shown, found again in the photo set by its path; null once it left the set.
  CZBAutoPtr<CMediaInfo> GetPhoto() const;
  const std::string &GetPhotoPath() const { return photo_path_; }
  bool IsShown() const { return shown_; }
  CStylePreviewTemplateGrid *GetAdapter() const { return adapter_.get(); }
  PubQuindle::Element *GetHost() const { return host_; }
  MyTimer *GetTimer() const { return timer_.get(); }
  CAutoHideTimerCallBack *GetTimerCallBack() const { return timer_callback_.get(); }
  CUIMainFrame *GetMainFrame() const { return frame_; }
  void ClearController() { controller_ = nullptr; }

 private:
  void RestartTimer();
  void HideAndClose();

  bool shown_ = false;
  bool asking_ = false;  // the delete question is open
  std::string photo_path_;
  CZBAutoPtr<CStylePreviewTemplateGrid> adapter_;
  PubQuindle::TemplateGrid *grid_element_ = nullptr;  // "tgd_photobin", one reference
  PubQuindle::Element *host_ = nullptr;               // the bin tile, one reference while shown
  CUIMainFrame *frame_;
  StyleViewWindowController *controller_;
  CZBAutoPtr<CAutoHideTimerCallBack> timer_callback_;
  std::unique_ptr<MyTimer> timer_;
};

// Loads the pop-up's layout and owns its window logic.
class StyleViewController {
 public:
  StyleViewController(CAppFramework *framework, CUIMainFrame *frame, StyleViewWindowController *controller);
  ~StyleViewController();
  StyleViewController(const StyleViewController &) = delete;
  StyleViewController &operator=(const StyleViewController &) = delete;

  // Loads "LE_StyleThumbBin.xml" once and initialises the window logic with its root.
  void loadView();
  void show(bool on, CMediaInfo *photo, PubQuindle::Element *host);
  CZBAutoPtr<CMediaInfo> getCurrentMediaInfo() const;
  PubQuindle::Element *getRootElement() const { return root_; }
  CStlyleViewWindow *window() const { return window_.get(); }

 private:
  CAppFramework *framework_;
  PubQuindle::Element *root_ = nullptr;  // one reference
  CZBAutoPtr<CStlyleViewWindow> window_;
};

class StyleViewWindowController {
 public:
  StyleViewWindowController(CAppFramework *framework, CUIMainFrame *frame);
  ~StyleViewWindowController();
  StyleViewWindowController(const StyleViewWindowController &) = delete;
  StyleViewWindowController &operator=(const StyleViewWindowController &) = delete;

  // The borderless transparent window around the view (only with a display).
  void windowDidLoad();
  bool showWindowWithCenterX(int centre_x, int bottom_y, CMediaInfo *photo, PubQuindle::Element *host);
  void updateWindowPositionWithWidth(int width);
  void hideWindow();
  void close();
  CZBAutoPtr<CMediaInfo> getCurrentMediaInfo() const;

  StyleViewController *viewController() const { return view_controller_.get(); }
  // The last placement, screen coordinates with y down.
  StylePreviewFrame frame() const { return frame_; }
  bool IsWindowShown() const { return shown_; }
  PubQuindle::Window *quiWindow() const { return quiwin_; }
  GtkWidget *nativeWindow() const { return window_; }

 private:
  CUIMainFrame *frame_owner_;
  std::unique_ptr<StyleViewController> view_controller_;
  PubQuindle::Window *quiwin_ = nullptr;  // the framework window drawing the view
  GtkWidget *window_ = nullptr;           // the native pop-up
  int m_nCenterX = 0, m_nBottomY = 0;
  int main_x_ = 0, main_y_ = 0;           // the main view's top-left on the screen
  StylePreviewFrame frame_;
  bool shown_ = false;
};
