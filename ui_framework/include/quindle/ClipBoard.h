// The image board: a free-form board onto which dragged items are dropped and shown as
// thumbnails fitted into a box and turned by the item's angle, kept in z-order (a touched item
// on top), filtered by data type, panned and zoomed as a whole, and dragged away again.
//
// Public header. Main thread only.
#ifndef QUINDLE_CLIPBOARD_H
#define QUINDLE_CLIPBOARD_H

#include <vector>

#include "quindle/DragDrop.h"
#include "quindle/Element.h"

namespace PubQuindle {

class QuiOpenglTexObj;

enum : uint32_t {
  CBF_DragDrop = 0x1,
  CBF_MoveItem = 0x2,
  CBF_FilterShow = 0x4,
  CBF_Fit = 0x8,
  CBFM_INIT = 0x8,
  CBFM_Copy = 0xc,
};

enum : uint32_t { kEventCBEndDrop = 0xb0000, kEventCBEndDropped = 0xb0001 };

class QUINDLE_API cbEndDropEventArgs : public EventArgs {
 public:
  cbEndDropEventArgs(uint32_t code, Object *source, DPOINT position) : EventArgs(code, source), position_(position) {}
  DPOINT GetPosition() const { return position_; }

 private:
  DPOINT position_;
};

class QUINDLE_API cbEndDroppedEventArgs : public EventArgs {
 public:
  cbEndDroppedEventArgs(uint32_t code, Object *source, DDDItem *item);
  ~cbEndDroppedEventArgs() override;
  DDDItem *RetainDDDItem() const;

 private:
  DDDItem *item_;
};

// One dropped item: centred on its point, sized to fit the box, drawn as one texture.
class QUINDLE_API CBItem : public Element {
 public:
  CBItem(DPOINT center, DDDItem *item);
  ~CBItem() override;
  Object *Copy() override;
  void _Destroy() override;
  int MakeWorldMatrix(QuiMatrix &world) override;
  void RenderSelf() override;
  bool CoversWithBackground(const RECT &) override { return false; }  // draws its own way
  void AttachSelf() override;
  void DetachSelf() override;
  void ArrangeCore(const DRect &final_rect) override;
  void IntegrateCore() override;

  void UpdateItem();
  void AdjustItem();
  void SetWantSize(DSize size);
  DSize GetWantSize() const { return want_size_; }
  void MoveBy(DPOINT offset);
  void SetCenterPos(DPOINT center);
  DPOINT GetCenter() const { return center_; }
  DDDItem *GetItem() const { return item_; }
  uint32_t GetDataType() const { return data_type_; }
  SIZE GetThumbSize() const { return thumb_size_; }
  QuiOpenglTexObj *GetTexture() const { return texture_; }
  bool GetThumbTried() const { return thumb_tried_; }

 private:
  void LoadThumb();
  void SetImage();

  QuiOpenglTexObj *texture_ = nullptr;  // one reference
  uint32_t data_type_ = 0;
  DDDItem *item_ = nullptr;  // one reference
  DSize want_size_{100, 100};
  DPOINT center_{0, 0};
  bool thumb_tried_ = false;
  SIZE thumb_size_{0, 0};
};

class QUINDLE_API ClipBoard : public Element {
 public:
  ClipBoard();
  ~ClipBoard() override;
  uint32_t _GetClassId() const override { return 11; }
  const char *GetClassName() const override { return "ClipBoard"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t ParseEventCode(const char *name) override;
  void OnTouchDown(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnQueryDragDropStatus(EventArgs *) override {}
  void OnDragDrop(EventArgs *args) override;
  void OnQueryStartDragImageStatus(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override { args->SetHandled(1); }

  // False when the item is on the board already.
  signed char InsertItem(DDDItem *item, const DPOINT *position);
  void InsertCBItem(const DPOINT *position, DDDItem *item);
  signed char RemoveItem(DDDItem *item);
  void ClearItem();
  CBItem *FindItem(DDDItem *item) const;
  long GetItemCount() const { return static_cast<long>(items_.size()); }
  // In z-order (the topmost last), with a reference; null outside.
  CBItem *RetainItem(long index) const;
  signed char SetItemPos(DDDItem *item, const DPOINT *position);
  signed char GetItemPos(DDDItem *item, DPOINT *position) const;
  void UpdateItem(DDDItem *item);
  void SetFilter(const uint32_t *types, long count, signed char show);
  signed char FilterShow(uint32_t type) const;
  void FilterUpdate();
  void Pan(double dx, double dy);
  // A scale of 0 or less (or not a number) is refused.
  void SetScale(double scale);
  double GetScale() const { return scale_; }
  void Fit();
  signed char BeFit() const { return (flags_ & CBF_Fit) != 0; }
  DPOINT GetPanOffset() const { return pan_; }
  uint32_t GetFlags() const { return flags_; }
  CBItem *GetPressedItem() const { return pressed_; }
  void SetThumbSize(double width, double height) { thumb_width_ = width, thumb_height_ = height; }
  double GetThumbWidth() const { return thumb_width_; }
  double GetThumbHeight() const { return thumb_height_; }

 private:
  void ResetCBItemTransform();
  void DestroyItems();

  double thumb_width_ = 100, thumb_height_ = 100;
  uint32_t flags_ = CBFM_INIT;
  CBItem *pressed_ = nullptr;  // one reference
  DPOINT last_touch_{0, 0};
  std::vector<CBItem *> items_;  // one reference each; the topmost last
  std::vector<uint32_t> filter_;
  DPOINT pan_{0, 0};
  double scale_ = 1.0;
};

QUINDLE_API signed char IsDoubleZero(double value);

}  // namespace PubQuindle

#endif
