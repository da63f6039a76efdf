// The combo box: a list of text items with an optional image each, shown closed as a button
// or an edit field and open as a template-grid list fed by the combo box's own item array and
// item delegate. Events are raised by code only (0x700001 and up).
//
// Public header. Main thread only.
#ifndef QUINDLE_COMBOBOX_H
#define QUINDLE_COMBOBOX_H

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quindle/DataContainer.h"
#include "quindle/Element.h"
#include "quindle/EventArgs.h"

namespace PubQuindle {

class ComboBox;
class Edit;
class Resources;
class ImageThumb;
class TemplateGrid;
class Window;

enum : uint32_t {
  kEventCBDropOpening = 0x700001, kEventCBDropClosed = 0x700002, kEventCBSelChanged = 0x700003,
  kEventCBEditChanged = 0x700004, kEventCBEditReturn = 0x700005, kEventCBEditFocused = 0x700006,
  kEventCBEditUnfocused = 0x700007, kEventCBDropOutside = 0x700008,
};

// Where the open list goes, in screen pixels (y downwards).
struct DropPlacementInput {
  double sx, sy;           // the combo box's top-left corner on the screen
  double rw, rh;           // the list's width and the combo box's height, in render pixels
  double panel_h;          // the list panel's height in render pixels
  double screen_top, screen_bottom;  // the screen that holds the combo box
  bool above_first;        // DropShowPos
};
struct DropPlacement {
  int32_t list_top;
  int32_t zone[4];  // left, top, right, bottom: the combo box and its list
  bool above;
};
QUINDLE_API DropPlacement PlaceDropList(const DropPlacementInput &in);
// Inside the zone: left <= x < right and top <= y <= bottom.
QUINDLE_API bool InDropZone(const int32_t zone[4], double x, double y);
// Rows the open list shows: min(count, max_show), at least 1.
QUINDLE_API long DropListRows(long count, long max_show);

// An event of the program seen by the open list's watch before it is dispatched.
struct DropWatchEvent {
  enum Kind { kOther, kMouseDown, kKeyDown } kind = kOther;
  double x = 0, y = 0;          // mouse: the screen point
  bool in_drop_window = false;  // mouse: on the list's own window
  uint32_t key_code = 0;        // key: the framework key code (36 Return, 53 Escape)
};

// The windowing side of the open list: its pop-up window, the screens, the reading of the
// program's events and the activation watch. The host's serves by default; tests set a fake.
class QUINDLE_API DropWindowService {
 public:
  virtual ~DropWindowService() = default;
  // A framework window shown as a pop-up above `owner` (the combo box's window, may be null), with
  // one reference for the caller; null when none can be made.
  virtual Window *CreateDropWindow(Window *owner) = 0;
  // Hides and takes down a window made above; the caller still releases its reference.
  virtual void DestroyDropWindow(Window *drop) = 0;
  // Moves the window to the screen point (its top-left corner), sizes it in layout units and
  // shows it in front.
  virtual void ShowDropWindow(Window *drop, double sx, double sy, const DSize &layout_size) = 0;
  // A point of `window`'s view in render pixels, on the screen.
  virtual DPOINT ViewToScreen(Window *window, DPOINT p) = 0;
  // The top and bottom edges of the screen that holds the screen point.
  virtual void ScreenSpan(DPOINT screen_point, double *top, double *bottom) = 0;
  // Reads a native event handed to the pre-dispatch watch; false when it is not one.
  virtual bool ReadEvent(void *native, Window *drop, DropWatchEvent *out) = 0;
  // Calls `on_resign` once no window of the program is active any more; an empty one stops.
  virtual void WatchActivation(std::function<void()> on_resign) = 0;
};
// Replaces the service (tests); null restores the host's.
QUINDLE_API void SetDropWindowService(std::unique_ptr<DropWindowService> service);
QUINDLE_API DropWindowService *GetDropWindowService();
// The host's pop-up windows over GTK.
QUINDLE_API std::unique_ptr<DropWindowService> CreateHostDropWindowService();

class QUINDLE_API ComboBoxEventArgs : public EventArgs {
 public:
  ComboBoxEventArgs(uint32_t code, Object *sender, Object *hit_source, const char *text)
      : EventArgs(code, sender), text_(text) {
    if (hit_source) SetHitSource(hit_source);
  }
  // Borrowed; valid during the event; null when there is none.
  const char *GetText() const { return text_; }
  DPOINT point{0, 0};  // 0x700008: the screen point outside the zone

 private:
  const char *text_;
};

class QUINDLE_API ComboBox : public Element {
 public:
  class ComboBoxItem : public Object {
   public:
    ~ComboBoxItem() override;
    void SetImage(ImageThumb *image);
    ImageThumb *GetImage() const { return image_; }
    std::string text;
    void *data = nullptr;

   private:
    ImageThumb *image_ = nullptr;  // one reference
  };

  // The item array the list reads.
  class CComboBoxList : public QuiArray {
   public:
    virtual ~CComboBoxList() { ClearAllItem(); }
    HRESULT QueryInterface(CFUUIDBytes iid, void **out) override;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;
    long GetCount() override { return static_cast<long>(items_.size()); }
    IUnknown *GetItem(long index) override;
    ComboBoxItem *PeekItem(long index) const;
    long AddItem(ComboBoxItem *item);
    bool InsertItemByIdx(long index, ComboBoxItem *item);
    bool RemoveItemByIdx(long index);
    void ClearAllItem();

   private:
    std::atomic<uint32_t> refs_{1};
    std::vector<ComboBoxItem *> items_;  // one reference each
  };

  // Fills the list's item elements.
  class CCBItemDelegate : public IDCDataItemUICustomize {
   public:
    explicit CCBItemDelegate(ComboBox *owner) : owner_(owner) {}
    virtual ~CCBItemDelegate() = default;
    HRESULT QueryInterface(CFUUIDBytes iid, void **out) override;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;
    HRESULT CustomizeUI(DataContainer *container, long index, Element *element) override;
    HRESULT DidCreateUI(DataContainer *container, long index, Element *element) override;
    HRESULT WillDestroyUI(DataContainer *container, long index, Element *element) override;
    void Detach() { owner_ = nullptr; }

   private:
    std::atomic<uint32_t> refs_{1};
    ComboBox *owner_;
  };

  ComboBox();
  ~ComboBox() override;
  uint32_t _GetClassId() const override { return 0x70; }
  const char *GetClassName() const override { return "ComboBox"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  signed char OnApplyTemplate(Object *templ) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;

  long AddString(const char *text);
  void ResetContent();
  long GetSelIndex() const { return sel_index_; }
  long SetSelIndex(long index) { return SetSelIndex(index, true, nullptr); }
  long SetSelIndex(long index, bool update_text, Object *hit_source);
  const char *GetStringByIndex(long index) const;
  long GetCount() const { return items_ ? items_->GetCount() : 0; }
  long InsertString(long index, const char *text);
  signed char RemoveByIndex(long index);
  long DeleteString(long start, const char *text);
  long FindString(long start, const char *text) const;
  signed char SetStringByIndex(long index, const char *text);
  void *GetItemData(long index) const;
  signed char SetItemData(long index, void *data);
  uint32_t GetEditText(char *buffer, uint32_t size) const;
  void SetEditText(const char *text);
  signed char IsEditable() const { return editable_; }
  void SetEditable(signed char on);
  signed char GetDisplayPos() const { return drop_show_pos_; }
  void SetDisplayPos(signed char on) { drop_show_pos_ = on; }
  long GetMaxShowCount() const { return max_show_count_; }
  void SetMaxShowCount(long n) { max_show_count_ = n; }
  long GetDroppedWidth() const { return dropped_width_; }
  void SetDroppedWidth(long w) { dropped_width_ = w; }
  long GetItemHeight() const { return item_height_; }
  void SetItemHeight(long h) { item_height_ = h; }
  uint32_t GetEditLimitLen() const { return edit_limit_len_; }
  void SetEditLimitLen(uint32_t n) { edit_limit_len_ = n; }
  Edit *GetEdit() const { return edit_; }
  Element *GetBtnEdit() const { return btn_edit_; }
  Element *GetButtonDown() const { return btn_down_; }
  Element *GetComboBoxRootPanel() const { return root_panel_; }
  TemplateGrid *GetList() const { return list_; }
  CComboBoxList *GetItems() const { return items_; }

  // The drop-down list in its own pop-up window.
  void ShowDropDownList(signed char show);
  signed char IsDropDownListVisible() const { return drop_visible_; }
  // The open list's screen rectangle; all zero when closed.
  void GetDropDownListRect(RECT *out) const;
  // The screen area of the combo box and its open list: left, top, right, bottom.
  const int32_t *GetDropZone() const { return drop_zone_; }
  Window *GetDropWindow() const { return drop_window_; }
  // True for a point in the zone; otherwise raises 0x700008 and closes unless it was handled.
  bool CheckMousePointInZone(DPOINT screen_point);
  void FocusOnEdit(signed char focus) { ShowBtnEdit(!editable_, 0, focus); }
  void ShowBtnEdit(signed char show, signed char, signed char focus);
  // The combo box whose list is open, or null.
  static ComboBox *GetPopupComboBox();

 private:
  friend class CCBItemDelegate;
  void Raise(uint32_t code, Object *hit_source, const char *text);
  void SetButtonText(const char *text);
  void OnEditTextChanged(Object *, EventArgs *);
  void ReleaseParts();
  void Recustomize(long index);
  void WireParts(bool on);
  void InitialDDWndHook();
  void UninitialDDWndHook();
  void SetDDropdownListZone();
  void CloseAndRestore();
  void EndEditInput(bool cancel);
  void MoveListFocus(long step);
  void OnRootTouchDown();
  void OnEditButtonClick();
  void OnEditButtonKey(uint32_t key);
  bool OnEditKey(uint32_t key);
  void OnEditFocusChanged(bool focused);
  bool OnListKey(uint32_t key, Object *hit_source);
  void OnItemClicked(long index, Object *hit_source);
  void OnItemHover(Element *item);
  void OnListTemplateApplied();
  bool OnWatchEvent(void *native);

  class Hooks;
  Hooks *hooks_ = nullptr;  // one reference
  CComboBoxList *items_ = nullptr;  // one reference
  CCBItemDelegate *delegate_ = nullptr;  // one reference
  TemplateGrid *list_ = nullptr;   // one reference
  Edit *edit_ = nullptr;           // one reference
  Element *btn_edit_ = nullptr;    // one reference
  Element *btn_down_ = nullptr;    // one reference
  Element *root_panel_ = nullptr;  // one reference
  Element *list_panel_ = nullptr;  // one reference; taken out of "cb_Panel" once
  Window *drop_window_ = nullptr;  // one reference while open
  bool watching_ = false;
  std::vector<Resources *> merged_;  // merged into the list panel's, one reference each
  int32_t drop_zone_[4] = {0, 0, 0, 0};
  double drop_rh_ = 0;
  DPOINT last_mouse_{-1e300, -1e300};
  signed char keyboard_navigating_ = 0, drop_visible_ = 0, edit_shown_ = 0;
  long sel_index_ = -1;
  long max_show_count_ = 3, dropped_width_ = 0, item_height_ = 0;
  uint32_t edit_limit_len_ = 0;
  signed char drop_show_pos_ = 0, editable_ = 0;
  std::string edit_text_, edit_tip_;
};

}  // namespace PubQuindle

#endif
