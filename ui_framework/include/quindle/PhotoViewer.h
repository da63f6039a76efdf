// The photo viewer: shows one photograph of the program, zoomed and panned, without holding its
// pixels. The program implements IVIProvider (the photo) and IVILayer (a bitmap of it, see
// MultiBlock.h); the viewer hands it an IVIViewer. Tiles are cut, uploaded and drawn by a
// PVMultiBlockMgr through the viewer's one ImageDsp child.
//
// Public header. Main thread only.
#ifndef QUINDLE_PHOTOVIEWER_H
#define QUINDLE_PHOTOVIEWER_H

#include "quindle/Image.h"
#include "quindle/MultiBlock.h"

namespace PubQuindle {

class IVIViewer;

class IVIProvider : public IUnknown {
 public:
  // The upright photo's size, packed (PackSize); a side below 1: no photo.
  virtual int64_t GetImageSize() = 0;
  // The layer the viewer is to draw now, with a reference; null for a null viewer or no layer.
  virtual IVILayer *RetainLayer(IVIViewer *viewer) = 0;
  virtual ~IVIProvider() = default;
};

class IVIViewer : public IUnknown {
 public:
  virtual double GetScaleLevel() = 0;
  virtual void SyncIVIProvider() = 0;
  virtual void SetIVIProvider(IVIProvider *provider) = 0;
  virtual ~IVIViewer() = default;
};

class PhotoViewer;

// The viewer's IVIViewer: no count of its own, every reference is one of the viewer element, so
// the element lives while the program holds one. After the viewer's tear-down the other calls do nothing.
class QUINDLE_API IVIPVViewer final : public IVIViewer {
 public:
  explicit IVIPVViewer(PhotoViewer *owner);
  ~IVIPVViewer() override { owner_ = nullptr; }
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  double GetScaleLevel() override;
  void SyncIVIProvider() override;
  void SetIVIProvider(IVIProvider *provider) override;
  void ClearOwner() { owner_ = nullptr; }
  PhotoViewer *GetOwner() const { return owner_; }

 private:
  PhotoViewer *owner_;
  Object *counted_;  // the element, for the counts also after the tear-down
};

// Input state bits.
constexpr int QUI_PVF_DRAG = 0x1, QUI_PVF_UIIMAGE = 0x4, QUI_PVF_ANIMATION = 0x10, QUI_PVF_ANI_SCALE = 0x20,
              QUI_PVF_ANI_FITIN = 0x40, QUI_PVF_ANI_MASK = 0x70, QUI_PVF_GESTURE_ZOOM = 0x10000,
              QUI_PVF_GESTURE_ZOOM_SCALE = 0x20000, QUI_PVF_AUTONAVIGATE = 0x1000000,
              QUI_PVF_AUTONAVIGATE_DIRECTION = 0x2000000;

enum : uint32_t { kPropShadowMargin = 0xa0001, kPropFrameRect = 0xa2001, kPropPP2MPFun = 0xa2002 };

// The fitted size of an image in an available area (0 × 0 when any input is 0 or below); the
// bound side is the available one, the other truncated to a whole number.
QUINDLE_API void GetFitInSize(const double &avail_w, const double &avail_h, const long &image_w, const long &image_h,
                              double &out_w, double &out_h);

class QUINDLE_API PhotoViewer : public Element {
 public:
  PhotoViewer();
  ~PhotoViewer() override;
  uint32_t _GetClassId() const override { return 10; }
  const char *GetClassName() const override { return "PhotoViewer"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  void OnPropertyUpdated(uint32_t id) override;
  void AttachSelf() override;
  void DetachSelf() override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void IntegrateCore() override;
  void OnTouchDown(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override;
  void OnZoomGesture(EventArgs *args) override;
  void OnBeginGesture(EventArgs *args) override;
  void OnEndGesture(EventArgs *args) override;
  void OnRenderTransformChanged() override;

  double GetScale();
  void SetScale(double scale);
  signed char GetFitIn() const { return fit_in_; }
  void SetFitIn();
  void SetFitInPri();
  double GetFitInScale();
  signed char GetOffset(DPOINT *out);
  void SetOffset(const DPOINT *photo_pixels);
  void SetOffset(const DPOINT &render_units);
  signed char GetFrameRect(DRect *out);
  signed char GetShadowMargin(DRect *out);
  void SetShadowMargin(const DRect *margin);
  signed char SetCanPanFlag(signed char on);
  signed char CanPan();
  long PP2MP(POINT *points, long count);
  long MP2PP(POINT *points, long count);
  long PP2MPFloat(DPOINT *points, long count);
  long MP2PPFloat(DPOINT *points, long count);
  IVIViewer *RetainIVIViewer();
  IVIViewer *GetIVIViewer() { return RetainIVIViewer(); }
  void SetIVIProvider(IVIProvider *provider);
  void SyncIVIProvider();
  PVMultiBlockMgr *GetMultiBlockMgr();
  // Recomputes "PP2MPFun" from the image element's place and the scale.
  void CalcPP2MPFun();

  ImageDsp *GetImageElement() const { return image_; }
  IVILayer *GetLayer() const { return layer_; }
  SIZE GetImageSize() const { return image_size_; }
  RECT GetCacheRect() const { return cache_rect_; }
  uint32_t GetTouchFlags() const { return touch_flags_; }
  double GetInternalScale() const { return scale_; }

 private:
  class Listener;
  bool ValidPhoto() const { return image_size_.cx >= 1 && image_size_.cy >= 1; }
  double BackingScale() const;
  double CalculateFitinScaleBySize(DSize layout_size);
  void AdjustOffset(const DRect &view);
  DRect RectProp(uint32_t id);  // a rectangle property, zero when unset
  DRect Margins();
  bool GetMapping(DRect *out);

  DPOINT last_touch_{0, 0};
  uint32_t touch_flags_ = 0;
  double gesture_base_scale_ = 0;
  IVIPVViewer *viewer_interface_;
  ImageDsp *image_ = nullptr;        // also the only child
  IVIProvider *provider_ = nullptr;  // one reference
  signed char fit_in_ = 1;
  signed char can_pan_ = 1;
  double scale_ = 0;
  DPOINT offset_{0, 0};
  SIZE image_size_{0, 0};
  RECT integrated_rect_{0, 0, 0, 0};
  RECT cache_rect_{0, 0, 0, 0};
  int32_t cache_level_ = 0;
  IVILayer *layer_ = nullptr;           // one reference
  PVMultiBlockMgr *block_mgr_ = nullptr;  // one reference
  signed char custom_cursor_ = 0;
  Listener *listener_ = nullptr;  // one reference; points back without one
};

}  // namespace PubQuindle

#endif
