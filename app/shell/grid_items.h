// Items with thumbnails: CPBImageData, the framework's bitmap source over a program image; the
// face item CFaceBinItem of the face strips; and CFaceChangeObserver, the base through which a
// strip owner hears of face changes made in its strip. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_logic.h"
#include "grid_adapters.h"
#include "image_data.h"
#include "media_info.h"
#include "quindle/Button.h"
#include "quindle/Image.h"
#include "quindle/QuiImage.h"

class CAppFramework;

// Events a face item sends to its observer.
enum : uint32_t {
  kFaceEventCurrentChanged = 0x10000041,   // (previous face, strip index)
  kFaceEventSelectionApplied = 0x10000044, // (face index, face index)
};

// A program image as the framework's bitmap source. Only a bitmap the framework can draw is
// handed over: a 40-byte header, 32 bits a pixel and width x height x 4 within the data.
class CPBImageData : public PubQuindle::ImageThumb, public Vistrama3::CZBUnknown {
 public:
  // Holds `image` (a reference); a 24- or 8-bit image is held as a 32-bit copy.
  explicit CPBImageData(CImageData *image = nullptr);
  ~CPBImageData() override;
  GRID_FORWARD_IUNKNOWN

  // 1 for a drawable bitmap of pixel format 1, otherwise 2 (also without an image).
  uint32_t GetDataType() override;
  const void *GetData() override;
  long GetDataSize() override;
  PubQuindle::SIZE GetThumbSize() override;

  void Clear() { image_ = nullptr; }
  CImageData *GetImage() const { return image_; }
  // Whether `image` is a bitmap the framework can draw as it is.
  static bool IsDrawable(const CImageData *image);
  // A 32-bit copy of a 24- or 8-bit image (opaque); the image itself when it is 32-bit; else null.
  static CZBAutoPtr<CImageData> To32Bit(CImageData *image);

 private:
  CZBAutoPtr<CImageData> image_;
};

// The method a face-change listener registers: (event id, photo, first value, second value).
using FaceChangeMethod = void (PubQuindle::IUnknown::*)(uint32_t event, CMediaInfo *photo, int32_t a, int32_t b);

struct tagFACECHANGE_ENTRY {
  PubQuindle::IUnknown *object = nullptr;  // one reference while listed
  FaceChangeMethod method = nullptr;
  uint32_t event = 0;
  friend bool operator==(const tagFACECHANGE_ENTRY &x, const tagFACECHANGE_ENTRY &y) {
    return x.object == y.object && x.method == y.method && x.event == y.event;
  }
};

template <class T>
tagFACECHANGE_ENTRY MakeFaceChangeEntry(T *object, void (T::*method)(uint32_t, CMediaInfo *, int32_t, int32_t),
                                        uint32_t event) {
  return tagFACECHANGE_ENTRY{object, static_cast<FaceChangeMethod>(method), event};
}

class CFaceChangeObserver {
 public:
  static constexpr HRESULT kAbsent = static_cast<HRESULT>(0x80000008u);
  CFaceChangeObserver() = default;
  virtual ~CFaceChangeObserver() { Clear(); }
  CFaceChangeObserver(const CFaceChangeObserver &) = delete;
  CFaceChangeObserver &operator=(const CFaceChangeObserver &) = delete;

  // Adds the entry (a reference to its object) unless an equal one is listed; 0. A null object
  // or method: kAbsent.
  HRESULT Advise(const tagFACECHANGE_ENTRY &entry);
  // Removes the equal entry and releases its object; kAbsent when none is listed.
  HRESULT Unadvise(const tagFACECHANGE_ENTRY &entry);
  // Releases and removes every entry.
  void Clear();
  // Calls every entry of the event in order.
  virtual void Notify(uint32_t event, CMediaInfo *photo, int32_t a, int32_t b);
  size_t EntryCount() const { return entries_.size(); }

 private:
  std::vector<tagFACECHANGE_ENTRY> entries_;
};

class CFaceBinItem : public CGridItemBase, public CMyBaseObject {
 public:
  CFaceBinItem(CAppFramework *framework, CFaceChangeObserver *observer, CMediaInfo *photo, int32_t face_index,
               int32_t ignored, CMyTemplateGridCtrl *strip);
  ~CFaceBinItem() override;

  void OnDetach() override;
  void CustomizeUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e) override;
  void DidCreateUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e, bool selected) override;
  void WillDestroyUI(PubQuindle::DataContainer *, long, PubQuindle::Element *) override { Detach(); }
  bool OnSelectChanged(bool selected, long index, bool by_user) override;
  void OnClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args, long index) override;
  void BindHandlers(bool attach) override;
  virtual void OnPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  virtual void OnCheckChanged();

  void RefreshState();
  int32_t GetFaceIndex() const { return face_; }
  CMediaInfo *GetPhoto() const { return photo_; }
  CPBImageData *GetThumb() const { return thumb_; }

 private:
  void Detach();
  void MakeThumb();
  void SetCurrentLook(bool current);
  void ShowPart(const char *name, bool on);

  CAppFramework *framework_;
  PubQuindle::CheckBox *check_ = nullptr;  // one reference while shown
  PubQuindle::Element *mask_ = nullptr;
  PubQuindle::Image *image_ = nullptr;
  int32_t face_;
  CZBAutoPtr<CMediaInfo> photo_;
  CZBAutoPtr<CPBImageData> thumb_;
  bool thumb_made_ = false;
  CMyTemplateGridCtrl *strip_;
  CFaceChangeObserver *observer_;
  bool bound_ = false;
};

// One item a photo of `set`, in order: `make(path, photo)` makes each (a null path for a photo
// without one).
template <class Set, class Make>
CZBAutoPtr<CMyGridItemArray> ItemsOfSet(Set *set, Make make) {
  CZBAutoPtr<CMyGridItemArray> array(new CMyGridItemArray());
  for (int32_t i = 0;; ++i) {
    CZBAutoPtr<CMediaInfo> photo;
    if (!set->GetMediaInfoAt(i, &photo) || !photo) break;
    std::optional<std::string> path = photo->GetPath();
    array->AddItem(make(path ? path->c_str() : nullptr, photo.get()));
  }
  return array;
}
