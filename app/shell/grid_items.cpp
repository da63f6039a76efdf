/*
 * Turns program images into 32-bit bitmaps, keeps a list of face-change listeners, and runs the
 * cells of a face strip. DidCreateUI must come first: it retains the parts of a new cell, and
 * CustomizeUI then fills them from the photo. Clicks and selections go the other way: they are
 * written to the photo, and when SelectFace returns true the observer tells its listeners. The
 * parts and the thumbnail last as long as the cell, the photo and observer until the item is
 * detached.
 */
#include "grid_items.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app_framework.h"
#include "face_info.h"

using PubQuindle::Element;
using PubQuindle::EventArgs;
using PubQuindle::Object;

// ---- CPBImageData ----

CPBImageData::CPBImageData(CImageData *image) {
  CZBAutoPtr<CImageData> held(image);  // counts the caller's image while it is converted
  image_ = To32Bit(image);
}

CPBImageData::~CPBImageData() = default;

bool CPBImageData::IsDrawable(const CImageData *image) {
  const ZBImageRecord *r = image ? image->GetImageRecord() : nullptr;
  if (!r || !r->data || r->format != kPixelFormatDib || r->bits_per_pixel != 32) return false;
  if (r->width == 0 || r->height == 0 || r->size < kDibHeaderSize) return false;
  uint32_t header_size = 0;
  // Copied out because the data need not be aligned for a 32-bit read.
  std::memcpy(&header_size, r->data, 4);
  if (header_size != kDibHeaderSize) return false;
  uint64_t pixels = uint64_t{r->width} * r->height * 4;
  // The size was checked against the header above, so the subtraction cannot wrap. A 100 x 50
  // image needs 20000 bytes after the header.
  return pixels <= r->size - kDibHeaderSize;
}

CZBAutoPtr<CImageData> CPBImageData::To32Bit(CImageData *image) {
  const ZBImageRecord *r = image ? image->GetImageRecord() : nullptr;
  if (!r || !r->data || r->format != kPixelFormatDib) return nullptr;
  // Returned without a look at its header or size; GetDataType checks those later through
  // IsDrawable.
  if (r->bits_per_pixel == 32) return CZBAutoPtr<CImageData>(image);
  if (r->bits_per_pixel != 24 && r->bits_per_pixel != 8) return nullptr;
  const uint32_t w = r->width, h = r->height, bpp = r->bits_per_pixel / 8;
  const int64_t in_pitch = DibPitch(w, r->bits_per_pixel);
  // The min keeps the subtraction from wrapping when the data is shorter than a header: 0 bytes
  // are left and the image is refused. Source rows are padded to 4 bytes, so 5 pixels of 24 bits
  // take 16 bytes, not 15.
  if (w == 0 || h == 0 || uint64_t(in_pitch) * h > r->size - std::min(r->size, kDibHeaderSize)) return nullptr;
  const uint64_t size = kDibHeaderSize + uint64_t{w} * h * 4;
  auto *out = static_cast<uint8_t *>(std::malloc(size));
  if (!out) return nullptr;
  FillDibHeader(out, int32_t(w), int32_t(h), 32);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t *src = r->data + kDibHeaderSize + in_pitch * y;
    uint8_t *dst = out + kDibHeaderSize + uint64_t{w} * 4 * y;
    for (uint32_t x = 0; x < w; ++x, src += bpp, dst += 4) {
      dst[0] = src[0];
      // Here bpp is bytes a pixel, 3 or 1. A single byte goes to all three colours: 200 becomes
      // 200, 200, 200, 255.
      dst[1] = bpp == 3 ? src[1] : src[0];
      dst[2] = bpp == 3 ? src[2] : src[0];
      dst[3] = 255;
    }
  }
  CZBAutoPtr<CImageData> copy(new CImageData());
  if (copy->AttachImage(kPixelFormatDib, out, uint32_t(size), w, h, 32) != S_OK) {
    // The buffer passes to the image only when AttachImage succeeds; after a failure it is still
    // ours to free.
    std::free(out);
    return nullptr;
  }
  return copy;
}

uint32_t CPBImageData::GetDataType() { return IsDrawable(image_) ? 1 : 2; }

const void *CPBImageData::GetData() { return image_ ? image_->GetData() : nullptr; }

long CPBImageData::GetDataSize() { return image_ ? long(image_->GetDataSize()) : 0; }

PubQuindle::SIZE CPBImageData::GetThumbSize() {
  ZBImageSize size{0, 0};
  if (!image_ || image_->GetSize(&size) != S_OK) return PubQuindle::SIZE{0, 0};
  return PubQuindle::SIZE{int32_t(size.width), int32_t(size.height)};
}

// ---- CFaceChangeObserver ----

HRESULT CFaceChangeObserver::Advise(const tagFACECHANGE_ENTRY &entry) {
  if (!entry.object || !entry.method) return kAbsent;
  if (std::find(entries_.begin(), entries_.end(), entry) != entries_.end()) return 0;
  entry.object->AddRef();
  entries_.push_back(entry);
  return 0;
}

HRESULT CFaceChangeObserver::Unadvise(const tagFACECHANGE_ENTRY &entry) {
  auto it = std::find(entries_.begin(), entries_.end(), entry);
  if (it == entries_.end()) return kAbsent;
  // Taken before the erase, which invalidates the iterator. Releasing last means that code run by
  // the release finds the entry already gone.
  PubQuindle::IUnknown *object = it->object;
  entries_.erase(it);
  object->Release();
  return 0;
}

void CFaceChangeObserver::Clear() {
  std::vector<tagFACECHANGE_ENTRY> entries;
  // Empties the list before the first release, so a call back into the observer from there sees no
  // entries.
  entries.swap(entries_);
  for (tagFACECHANGE_ENTRY &e : entries) e.object->Release();
}

void CFaceChangeObserver::Notify(uint32_t event, CMediaInfo *photo, int32_t a, int32_t b) {
  std::vector<tagFACECHANGE_ENTRY> entries = entries_;  // a listener may unadvise
  for (tagFACECHANGE_ENTRY &e : entries) {
    if (e.event != event) continue;
    // Keeps the listener alive through its own call, even if it unadvises itself there.
    e.object->AddRef();
    (e.object->*e.method)(event, photo, a, b);
    e.object->Release();
  }
}

// ---- CFaceBinItem ----

CFaceBinItem::CFaceBinItem(CAppFramework *framework, CFaceChangeObserver *observer, CMediaInfo *photo,
                           int32_t face_index, int32_t, CMyTemplateGridCtrl *strip)
    : framework_(framework), face_(face_index), photo_(photo), strip_(strip), observer_(observer) {}

CFaceBinItem::~CFaceBinItem() { Detach(); }

void CFaceBinItem::Detach() {
  // Must run while root_ is set. Without a root BindHandlers returns early and bound_ stays true,
  // so the next cell would get no handler.
  BindHandlers(false);
  PubQuindle::QuiReleaseClear(image_);
  PubQuindle::QuiReleaseClear(check_);
  PubQuindle::QuiReleaseClear(mask_);
  thumb_made_ = false;
  if (thumb_) thumb_->Clear();
  thumb_ = nullptr;
  SetRootElement(nullptr);
}

void CFaceBinItem::OnDetach() {
  Detach();
  observer_ = nullptr;
  photo_ = nullptr;
}

void CFaceBinItem::DidCreateUI(PubQuindle::DataContainer *, long, Element *e, bool selected) {
  if (!e) return;
  // A second creation without a destroy in between first lets go of the earlier cell. A null
  // element has already returned and changes nothing.
  Detach();
  SetRootElement(e);
  selected_ = selected;
  if (!root_) return;
  if ((image_ = RetainPart<PubQuindle::Image>(root_, "img_display"))) image_->SetVisible(1);
  if ((check_ = RetainPart<PubQuindle::CheckBox>(root_, "Chk_itmSel"))) {
    check_->SetVisible(1);
    check_->SetEnable(0);
  }
  if ((mask_ = RetainPart(root_, "Pan_Mask"))) mask_->SetVisible(0);
  ShowPart("Item_Rollover", false);
  ShowPart("Item_Select", false);
  BindHandlers(true);
}

void CFaceBinItem::CustomizeUI(PubQuindle::DataContainer *, long, Element *e) {
  // Other elements are ignored, because the retained parts belong to root_ alone.
  if (e && e == root_) RefreshState();
}

void CFaceBinItem::ShowPart(const char *name, bool on) { ShowPartOf(root_, name, on); }

void CFaceBinItem::MakeThumb() {
  // Made once for each cell. After a failure thumb_made_ stays false, so the next refresh tries
  // again.
  if (!photo_ || (thumb_made_ && thumb_)) return;
  CZBAutoPtr<CImageData> face;
  if (!photo_->GetFaceThumb(&face, face_) || !face) return;
  thumb_ = new CPBImageData(face);
  thumb_made_ = true;
}

void CFaceBinItem::RefreshState() {
  if (!photo_) return;
  if (image_) {
    image_->SetVisible(1);
    MakeThumb();
    image_->SetImage(thumb_.get());
    image_->UpdateImage();
  }
  bool s = photo_->IsFaceSelected(face_);
  if (check_) check_->SetChecked(s ? 1 : 0);
  // Selected and current are separate states: selection sets the check and lifts the mask, while
  // the photo's current face index decides the Item_Select look. Without a face set the face
  // counts as not current.
  if (mask_) mask_->SetVisible(s ? 0 : 1);
  CZBAutoPtr<CFaceInfoSet> faces;
  bool current = photo_->GetFaceInfoSet(&faces) && faces && faces->GetCurrentIndex() == face_;
  selected_ = current;
  SetCurrentLook(current);
}

void CFaceBinItem::SetCurrentLook(bool current) {
  if (!root_) return;
  ShowPart("Item_Select", current);
  // The rollover gives way to the current look; losing that look leaves the rollover as it is.
  if (current) ShowPart("Item_Rollover", false);
}

bool CFaceBinItem::OnSelectChanged(bool selected, long index, bool by_user) {
  selected_ = selected;
  SetCurrentLook(selected);
  if (selected && photo_) {
    int32_t previous = -1;
    if (photo_->SelectFace(face_, &previous, by_user) && observer_)
      observer_->Notify(kFaceEventCurrentChanged, photo_, previous, int32_t(index));
  }
  // Read after the notification, so a RefreshState run by a listener in between can change the
  // answer.
  return selected_;
}

void CFaceBinItem::OnClicked(Object *, EventArgs *, long index) {
  if (!photo_) return;
  int32_t previous = -1;
  if (photo_->SelectFace(face_, &previous, true) && observer_)
    observer_->Notify(kFaceEventCurrentChanged, photo_, previous, int32_t(index));
  // Set even when SelectFace returns false, so a clicked cell shows as current either way.
  SetCurrentLook(true);
  if (framework_) {
    uint8_t one = 1;
    framework_->TrackAction(2401, 1, &one);
  }
}

void CFaceBinItem::BindHandlers(bool attach) {
  // Makes repeated calls harmless: attaching twice would otherwise link the handler twice.
  if (!root_ || attach == bound_) return;
  bound_ = attach;
  LinkHandler(root_, kGridEventPropertyChanged, PubQuindle::QuiHandler(&CFaceBinItem::OnPropertyChanged), attach);
}

void CFaceBinItem::OnPropertyChanged(Object *sender, EventArgs *args) {
  auto *change = dynamic_cast<PubQuindle::PropertyChgArgs *>(args);
  auto *element = dynamic_cast<Element *>(sender);
  // The handler hears of other property changes too; those, and arguments of another type, end
  // here.
  if (!element || !change || change->GetPropertyIndex() != PubQuindle::kPropIsMouseOver || !root_) return;
  ShowPart("Item_Rollover", element->IsMouseOver() != 0);
}

void CFaceBinItem::OnCheckChanged() {
  if (!check_ || !photo_) return;
  // The photo is changed before the observer is told, so listeners read the new state.
  photo_->SetFaceSelected(face_, check_->IsChecked() != 0);
  if (observer_) observer_->Notify(kFaceEventSelectionApplied, photo_, face_, face_);
}
