// The combo box: a list of text items with an optional image each, shown closed as a button
// or an edit field and open as a template-grid list fed by the combo box's own item array and
// item delegate. Events are raised by code only (0x700001 and up).
//
// Public header. Main thread only.
#ifndef QUINDLE_COMBOBOX_H
#define QUINDLE_COMBOBOX_H

#include <atomic>
#include <string>
#include <vector>

#include "quindle/DataContainer.h"
#include "quindle/Element.h"
#include "quindle/EventArgs.h"

namespace PubQuindle {

class Edit;
class ImageThumb;
class TemplateGrid;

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

class QUINDLE_API ComboBoxEventArgs : public EventArgs {
 public:
  ComboBoxEventArgs(uint32_t code, Object *sender, Object *hit_source, const char *text)
      : EventArgs(code, sender), text_(text) {
    if (hit_source) SetHitSource(hit_source);
  }
  // Borrowed; valid during the event; null when there is none.
  const char *GetText() const { return text_; }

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
  TemplateGrid *GetList() const { return list_; }
  CComboBoxList *GetItems() const { return items_; }

 private:
  void Raise(uint32_t code, Object *hit_source, const char *text);
  void SetButtonText(const char *text);
  void OnEditTextChanged(Object *, EventArgs *);
  void ReleaseParts();
  void Recustomize(long index);

  class Hooks;
  Hooks *hooks_ = nullptr;  // one reference
  CComboBoxList *items_ = nullptr;  // one reference
  CCBItemDelegate *delegate_ = nullptr;  // one reference
  TemplateGrid *list_ = nullptr;   // one reference
  Edit *edit_ = nullptr;           // one reference
  Element *btn_edit_ = nullptr;    // one reference
  long sel_index_ = -1;
  long max_show_count_ = 3, dropped_width_ = 0, item_height_ = 0;
  uint32_t edit_limit_len_ = 0;
  signed char drop_show_pos_ = 0, editable_ = 0;
  std::string edit_text_, edit_tip_;
};

}  // namespace PubQuindle

#endif
