// The image board and its items: drops become thumbnails fitted into the board's box and turned
// by the item's angle; a touched item comes to the top and can be dragged away; the whole content
// pans and zooms; a filter of data types chooses what shows.
#include "quindle/ClipBoard.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "quindle/Application.h"
#include "quindle/Convert.h"
#include "quindle/QuiGL.h"
#include "quindle/QuiImage.h"
#include "quindle/QuiMatrix.h"
#include "quindle/QuiParser.h"
#include "quindle/QuiTransform.h"
#include "quindle/Window.h"

namespace PubQuindle {

// A tolerance of one millionth, used to leave out pan and zoom steps that would change nothing.
// NaN does not count as zero.
signed char IsDoubleZero(double value) { return std::fabs(value) < 1e-6; }

cbEndDroppedEventArgs::cbEndDroppedEventArgs(uint32_t code, Object *source, DDDItem *item)
    : EventArgs(code, source), item_(item) {
  // The event holds its own reference, so the item outlives the board's entry for as long as the
  // event exists.
  if (item_) item_->AddRef();
}
cbEndDroppedEventArgs::~cbEndDroppedEventArgs() {
  if (item_) item_->Release();
}
// Hands out a further reference that the caller must release; the result is null when the event
// was made without an item.
DDDItem *cbEndDroppedEventArgs::RetainDDDItem() const {
  if (item_) item_->AddRef();
  return item_;
}

// ---- CBItem ----

CBItem::CBItem(DPOINT center, DDDItem *item) : item_(item), center_(center) {
  // Shares the dropped item by reference and at once takes over its angle, type and thumbnail
  // size. Callers set the box afterwards with SetWantSize, which fits the size again.
  if (item_) item_->AddRef();
  UpdateItem();
}

// The pointers may already be null here, because _Destroy releases and clears them. The checks
// keep each reference from being released twice.
CBItem::~CBItem() {
  if (texture_) texture_->Release();
  if (item_) item_->Release();
}

Object *CBItem::Copy() {
  // The copy shares the same DDDItem. The box is assigned directly, so AdjustItem has to be called
  // by hand to fit the copy into it.
  auto *copy = new CBItem(center_, item_);
  copy->_Copy(this);
  copy->want_size_ = want_size_;
  copy->AdjustItem();
  return copy;
}

void CBItem::_Destroy() {
  if (texture_) texture_->Release();
  texture_ = nullptr;
  if (item_) item_->Release();
  item_ = nullptr;
  Element::_Destroy();
}

void CBItem::UpdateItem() {
  if (!item_) return;
  double angle = item_->GetAngle();
  if (angle != 0) {
    auto *rotate = new QuiRotateTransform();
    rotate->SetAngle(angle);
    // The origin is a fraction of the item's size, so 0.5, 0.5 turns it about its own centre and
    // center_ stays where it is.
    DPOINT centre{0.5, 0.5};
    SetValue(kPropRenderTransformOrigin, VT_DPoint, &centre);
    RetainSetRenderTransform(rotate);
    rotate->Release();
  }
  data_type_ = item_->GetDDDataType();
  // Without a thumbnail the earlier size is kept. Only the size is needed here; the pixels are
  // fetched later by LoadThumb.
  if (ImageThumb *thumb = item_->RetainThumb(0)) {
    thumb_size_ = thumb->GetThumbSize();
    thumb->Release();
    AdjustItem();
  }
  // Allows one new attempt at loading: the next arrange sees the flag down and asks for the
  // integrate step, which calls LoadThumb.
  thumb_tried_ = false;
  SetDirtyMeasure();
}

// Fits the thumbnail into the box with its proportions kept and never enlarges it. For a box of
// 100 x 100, a 400 x 200 thumbnail becomes 100 x 50, a 200 x 400 one 50 x 100, and a 60 x 40 one
// stays as it is. An empty thumbnail gives 0 x 0.
void CBItem::AdjustItem() {
  double w = thumb_size_.cx, h = thumb_size_.cy, bw = want_size_.width, bh = want_size_.height;
  DSize size{0, 0};
  if (w > 0 && h > 0) {
    if (w <= bw && h <= bh) size = DSize{w, h};
    else if (bw * h > bh * w) size = DSize{bh * w / h, bh};
    else size = DSize{bw, bw * h / w};
  }
  SetWidth(size.width);
  SetHeight(size.height);
  SetAvailableSize(&size);
}

void CBItem::SetWantSize(DSize size) {
  if (size.width == want_size_.width && size.height == want_size_.height) return;
  want_size_ = size;
  AdjustItem();
}

// Ignores the slot offered by the parent: an item lies where center_ says. With a centre of 50, 40
// and a size of 20 x 10 its corner is at 40, 35.
void CBItem::ArrangeCore(const DRect &) {
  double w = GetDesiredWidth(), h = GetDesiredHeight();
  SetActualRect(center_.x - w * 0.5, center_.y - h * 0.5, w, h);
  if (!thumb_tried_) SetDirtyIntegrate();
}

void CBItem::IntegrateCore() {
  Element::IntegrateCore();
  LoadThumb();
}

void CBItem::LoadThumb() {
  if (thumb_tried_) return;
  // Set before the attempt, so a thumbnail that fails or is not ready is not asked for at every
  // pass. UpdateItem clears it for another try.
  thumb_tried_ = true;
  QuiOpenglTexObj *before = texture_;
  SetImage();
  if (texture_ && texture_ != before) InvalidateRender(1);
}

void CBItem::SetImage() {
  if (!item_) return;
  ImageThumb *thumb = item_->RetainThumb(0);
  if (!thumb) return;
  if (thumb->GetDataType() == 1) {
    // A bitmap whose header or rows do not fit its data is refused here.
    if (const tagBITMAPINFOHEADER *h = ThumbBitmap(thumb)) {
      // The pixels are taken to start straight after the header.
      D3DHelper::AssignTexture(h, reinterpret_cast<const uint8_t *>(h) + sizeof(*h), 0, nullptr, texture_);
      TextureCreateResult(texture_ != nullptr);
    }
  } else {
    thumb->GetData();  // not ready: the item stays blank until the next update
  }
  thumb->Release();
}

// Loads without looking at thumb_tried_, because DetachSelf has dropped the texture and it must be
// made anew even if it was loaded before.
void CBItem::AttachSelf() { SetImage(); }

void CBItem::DetachSelf() {
  if (texture_) texture_->Release();
  texture_ = nullptr;
}

int CBItem::MakeWorldMatrix(QuiMatrix &world) {
  Window *window = GetWindow();
  // Without a texture, or with one that is all border, the base matrix is used; a texture 2 texels
  // wide would make the division below one by zero.
  if (!window || !texture_ || texture_->width <= 2 || texture_->height <= 2) return Element::MakeWorldMatrix(world);
  DRect rr = window->GetRenderRect();
  double tw = texture_->width, th = texture_->height;
  // The border texels fall just outside the item.
  world.m11 = tw * GetActualWidth() / ((tw - 2) * rr.right);
  world.m22 = th * GetActualHeight() / ((th - 2) * rr.bottom);
  return 1;
}

void CBItem::RenderSelf() {
  Application *app = GetAppSingleton();
  QuiOpenglVtxBufObj *quad = app ? app->GetRenderThread().GetQuadList() : nullptr;
  if (!texture_ || !quad) {
    Element::RenderSelf();
    return;
  }
  glBindTexture(GL_TEXTURE_2D, texture_->GetName());
  glCallList(quad->GetFirstList());
  // Unbinds the texture so that whatever is drawn next does not pick it up.
  glBindTexture(GL_TEXTURE_2D, 0);
}

void CBItem::MoveBy(DPOINT offset) {
  if (offset.x == 0 && offset.y == 0) return;
  center_.x += offset.x;
  center_.y += offset.y;
  SetDirtyArrange();
}

void CBItem::SetCenterPos(DPOINT center) {
  center_ = center;
  SetDirtyArrange();
}

// ---- ClipBoard ----

ClipBoard::ClipBoard() {
  SetClipBound(1);
  SetElementFlag(kEleTemplateBoundary, true);
}

ClipBoard::~ClipBoard() = default;

Object *ClipBoard::Copy() {
  auto *copy = new ClipBoard();
  copy->_Copy(this);
  return copy;
}

// Shown items are already among the children after the base copy, so each is matched by its child
// index and retained. Items hidden by the filter have no child and are copied here. Either way
// items_ ends up with one reference per item.
void ClipBoard::_Copy(Object *source) {
  Element::_Copy(source);
  auto *from = dynamic_cast<ClipBoard *>(source);
  if (!from) return;
  thumb_width_ = from->thumb_width_;
  thumb_height_ = from->thumb_height_;
  flags_ |= from->flags_ & CBFM_Copy;
  filter_ = from->filter_;
  for (CBItem *item : from->items_) {
    CBItem *mine = nullptr;
    for (size_t k = 0; k < from->GetChildCount(); ++k)
      if (from->GetChild(k) == item && k < GetChildCount()) mine = QuiRetain(dynamic_cast<CBItem *>(GetChild(k)));
    if (!mine) mine = static_cast<CBItem *>(item->Copy());
    items_.push_back(mine);
  }
}

void ClipBoard::DestroyItems() {
  // The list is emptied before any item is removed, so code reached through RemoveChild or Destroy
  // cannot find a half-destroyed item in it.
  std::vector<CBItem *> items;
  items.swap(items_);
  for (CBItem *item : items) {
    RemoveChild(item);
    item->Destroy();
  }
}

void ClipBoard::_Destroy() {
  // Holds the board alive until the base class is done, even if clearing the items drops the last
  // outside reference.
  AddRef();
  QuiReleaseClear(pressed_);
  DestroyItems();
  filter_.clear();
  Element::_Destroy();
  Release();
}

signed char ClipBoard::Parse(QuiParser *parser) {
  Element::Parse(parser);
  if (!parser) return 1;
  if (const char *t = parser->GetAttribute("ThumbWidth"); t && *t) thumb_width_ = Convert::ToDouble(t);
  if (const char *t = parser->GetAttribute("ThumbHeight"); t && *t) thumb_height_ = Convert::ToDouble(t);
  return 1;
}

uint32_t ClipBoard::ParseEventCode(const char *name) {
  if (name && stricmp(name, "EndDrop") == 0) return kEventCBEndDrop;
  if (name && stricmp(name, "EndDropped") == 0) return kEventCBEndDropped;
  return Element::ParseEventCode(name);
}

// The list either names what to show or what to hide. With an empty list and the show flag off
// everything shows; with the flag on nothing does.
signed char ClipBoard::FilterShow(uint32_t type) const {
  bool listed = std::find(filter_.begin(), filter_.end(), type) != filter_.end();
  bool show = (flags_ & CBF_FilterShow) != 0;
  return listed == show;
}

// Compares by identity, not content, and returns the entry without adding a reference. Null means
// the board does not hold the item.
CBItem *ClipBoard::FindItem(DDDItem *item) const {
  for (CBItem *c : items_)
    if (c->GetItem() == item) return c;
  return nullptr;
}

CBItem *ClipBoard::RetainItem(long index) const {
  if (index < 0 || index >= GetItemCount()) return nullptr;
  return QuiRetain(items_[static_cast<size_t>(index)]);
}

signed char ClipBoard::InsertItem(DDDItem *item, const DPOINT *position) {
  // The same item cannot be on the board twice; a second insert returns 0 and leaves the first
  // where it is.
  if (!item || !position || FindItem(item)) return 0;
  InsertCBItem(position, item);
  return 1;
}

void ClipBoard::InsertCBItem(const DPOINT *position, DDDItem *item) {
  if (!position || !item) return;
  // The point comes in the board's coordinates, while centres are kept in those of the content.
  // The inverse of the content transform brings it over, so the item appears under the drop point
  // on a panned or zoomed board.
  DPOINT p = *position;
  QuiMatrix m, inverse;
  if (GetRenderTransformForSub() && GetSelfFinalRenderTransformForSub(m)) {
    if (QuiMatrix::Inverse(m, inverse)) inverse.TransformPoint(p);
    else m.TransformPoint(p);
  }
  auto *c = new CBItem(p, item);
  c->SetWantSize(DSize{thumb_width_, thumb_height_});
  // items_ keeps the reference from `new`. An item the filter hides is still listed here, but is
  // not made a child until FilterUpdate lets it in.
  items_.push_back(c);
  if (FilterShow(c->GetDataType())) InsertChild(-1, c);
}

signed char ClipBoard::RemoveItem(DDDItem *item) {
  CBItem *c = FindItem(item);
  if (!c) return 0;
  // Taken off the list and out of pressed_ first; the list's reference is then ended by Destroy,
  // so c must not be used after that.
  items_.erase(std::find(items_.begin(), items_.end(), c));
  if (pressed_ == c) QuiReleaseClear(pressed_);
  RemoveChild(c);
  c->Destroy();
  return 1;
}

void ClipBoard::ClearItem() {
  QuiReleaseClear(pressed_);
  DestroyItems();
}

signed char ClipBoard::SetItemPos(DDDItem *item, const DPOINT *position) {
  CBItem *c = item && position ? FindItem(item) : nullptr;
  if (!c) return 0;
  // Taken as content coordinates without conversion, unlike the point given to InsertItem.
  // GetItemPos returns the same kind, so the two match.
  c->SetCenterPos(*position);
  return 1;
}

signed char ClipBoard::GetItemPos(DDDItem *item, DPOINT *position) const {
  CBItem *c = item && position ? FindItem(item) : nullptr;
  if (!c) return 0;
  *position = c->GetCenter();
  return 1;
}

void ClipBoard::UpdateItem(DDDItem *item) {
  CBItem *c = FindItem(item);
  // An item that the filter hides is not refreshed.
  if (c && FilterShow(c->GetDataType())) c->UpdateItem();
}

void ClipBoard::SetFilter(const uint32_t *types, long count, signed char show) {
  filter_.clear();
  flags_ = show ? (flags_ | CBF_FilterShow) : (flags_ & ~CBF_FilterShow);
  // A null list or a count below 1 leaves the filter empty, so SetFilter(nullptr, 0, 0) shows
  // everything.
  if (types && count >= 1) filter_.assign(types, types + count);
  FilterUpdate();
}

void ClipBoard::FilterUpdate() {
  while (GetChildCount() > 0) RemoveChild(GetChild(GetChildCount() - 1));
  // items_ keeps the items alive while they are not children, and its order is the stacking order,
  // so the rebuilt children lie as before.
  for (CBItem *c : items_)
    if (FilterShow(c->GetDataType())) InsertChild(-1, c);
}

void ClipBoard::Pan(double dx, double dy) {
  // Moving or zooming ends the fitted state; otherwise ResetCBItemTransform would drop the
  // transform. Offsets add up until Fit sets them back.
  flags_ &= ~CBF_Fit;
  pan_.x += dx;
  pan_.y += dy;
  ResetCBItemTransform();
}

void ClipBoard::SetScale(double scale) {
  // Written as a negation so that NaN is refused along with zero and negative factors.
  if (!(scale > 0) || !std::isfinite(scale)) return;  // a singular content transform
  flags_ &= ~CBF_Fit;
  scale_ = scale;
  ResetCBItemTransform();
}

void ClipBoard::Fit() {
  flags_ |= CBF_Fit;
  pan_ = DPOINT{0, 0};
  scale_ = 1.0;
  ResetCBItemTransform();
}

void ClipBoard::ResetCBItemTransform() {
  // Fitted means no content transform at all. Otherwise a group is built with the translation
  // before the scaling; each step is left out when it would do nothing. The setters keep their own
  // references, so the local ones are released.
  if (flags_ & CBF_Fit) {
    RetainSetRenderTransformForSub(nullptr);
  } else {
    auto *group = new QuiTransformGroup();
    if (!IsDoubleZero(pan_.x) || !IsDoubleZero(pan_.y)) {
      auto *move = new QuiTranslateTransform();
      move->SetOffsetX(pan_.x);
      move->SetOffsetY(pan_.y);
      group->RetainAddTransform(move);
      move->Release();
    }
    if (!IsDoubleZero(scale_ - 1)) {
      auto *zoom = new QuiScaleTransform();
      zoom->SetScaleX(scale_);
      zoom->SetScaleY(scale_);
      group->RetainAddTransform(zoom);
      zoom->Release();
    }
    RetainSetRenderTransformForSub(group);
    group->Release();
  }
  InvalidateRender(1);
}

void ClipBoard::OnTouchDown(EventArgs *args) {
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch) return;
  Element *hit = nullptr;
  HitTest(touch->GetPosition(), &hit);
  // The touch may land deep inside an item, so the search climbs to the direct child of the board.
  // It ends at null when nothing or the board itself was hit.
  Element *child = hit;
  while (child && child->GetParentElement() != this) child = child->GetParentElement();
  auto *item = dynamic_cast<CBItem *>(child);
  if (item) {
    QuiRetainSet(pressed_, item);  // a press before a release lets the old one go
    MoveChildToEnd(item);
    // Keeps items_ in step with the child order, so a later FilterUpdate does not push the item
    // back down.
    items_.erase(std::find(items_.begin(), items_.end(), item));
    items_.push_back(item);
  }
  QuiReleaseClear(hit);
  args->SetHandled(1);
  // Opens the gesture: OnTouchMove and OnTouchUp do nothing without this flag. It is set even for
  // a press on the empty board.
  flags_ |= CBF_DragDrop;
  last_touch_ = touch->GetPosition();
  // Only a touched item is dragged: a press on the empty board starts nothing.
  if (!item || !item->GetItem()) return;
  DragDropSession *session = GetQuiDragDrop()->_CreateDDSession(touch->GetID(), this);
  if (!session) return;
  session->SetSupportSystemDrag(true);
  session->StopTracking();
  session->HideDragImage();
  auto *array = new DDQuiArray();
  array->InsertItem(item->GetItem());
  session->SetData(item->GetDataType(), array);
  array->Release();
  session->Release();
}

void ClipBoard::OnTouchMove(EventArgs *args) {
  if (!(flags_ & CBF_DragDrop)) return;
  args->SetHandled(1);
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  // Items follow the touch only between the enter and leave events that OnDragDrop records.
  // last_touch_ stands still meanwhile, so the first move after coming back covers the whole
  // distance.
  if (!touch || !(flags_ & CBF_MoveItem)) return;
  // Both points are converted before subtracting, and the difference is divided by the zoom: at
  // scale 2 a move of 10 shifts the centre by 5, which looks like 10 on the board.
  DPOINT now = RenderToLayout(touch->GetPosition()), last = RenderToLayout(last_touch_);
  if (pressed_) pressed_->MoveBy(DPOINT{(now.x - last.x) / scale_, (now.y - last.y) / scale_});
  last_touch_ = touch->GetPosition();
}

void ClipBoard::OnTouchUp(EventArgs *args) {
  if (!(flags_ & CBF_DragDrop)) return;
  args->SetHandled(1);
  flags_ &= ~CBF_DragDrop;
  // The item is made visible again while pressed_ still holds it; then the reference is given up.
  if (pressed_) pressed_->SetVisible(1);
  QuiReleaseClear(pressed_);
}

void ClipBoard::OnDragDrop(EventArgs *args) {
  args->SetHandled(1);
  auto *dd = dynamic_cast<DragDropEventArgs *>(args);
  if (!dd) return;
  // Enter and leave just switch the flag that lets OnTouchMove move the pressed item; a drop goes
  // on to the code below.
  switch (dd->GetDDType()) {
    case kDDEnter: flags_ |= CBF_MoveItem; return;
    case kDDLeave: flags_ &= ~CBF_MoveItem; return;
    case kDDDrop: break;
    default: return;
  }
  QuiArray *array = dd->RetainArray();
  if (!array) return;
  DPOINT at = dd->GetPosition(), last{0, 0};
  bool taken = false;
  for (long i = 0, n = array->GetCount(); i < n; ++i) {
    IUnknown *unknown = array->GetItem(i);
    // Only dragged pictures come onto the board; other views' items are passed over.
    auto *item = dynamic_cast<DDDItem *>(unknown);
    if (item) {
      // Spreads several pictures out with growing gaps: entries 0, 1, 2 and 3 are shifted by 0,
      // 10, 30 and 60 both ways. Entries that are passed over still use up an index.
      double step = 5.0 * static_cast<double>(i) * static_cast<double>(i + 1);
      last = DPOINT{at.x + step, at.y + step};
      InsertItem(item, &last);
      // Set even when InsertItem refuses an item already on the board, so dropping a board's own
      // item back on it still raises EndDrop, with the place of the last picture.
      taken = true;
    }
    if (unknown) unknown->Release();
  }
  array->Release();
  if (taken) {
    cbEndDropEventArgs end(kEventCBEndDrop, this, last);
    RouteEvent(&end);
  }
}

void ClipBoard::OnQueryStartDragImageStatus(EventArgs *args) {
  args->SetHandled(1);
  auto *query = dynamic_cast<QueryDragImageStatusEventArgs *>(args);
  if (!query || !pressed_ || !pressed_->GetItem()) return;
  // The drag image is drawn at the size the item has on the board, not at the thumbnail's own.
  // Without a pressed item the query is marked handled but left unfilled.
  if (ImageThumb *thumb = pressed_->GetItem()->RetainThumb(1)) {
    query->SetDragImage(thumb);
    query->SetDragImageRenderSize(DSize{pressed_->GetActualWidth(), pressed_->GetActualHeight()});
    thumb->Release();
  }
}

}  // namespace PubQuindle
