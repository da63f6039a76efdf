// The photo bin: the strip of imported photos along the bottom of the main window. One item per
// photo of the imported set in its order, with its thumbnail, the count of applied styles, an
// attention mark for a photo without a usable face and a delete button under the pointer; the
// current photo is selected and centred under the edit view. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_logic.h"
#include "grid_items.h"
#include "my_timer.h"
#include "quindle/TextBlock.h"
#include "ui_animation_help.h"

class CAppFramework;
class CMediaBinMgr;
class CMediaFileSetMgr;
class CStylePanel;
namespace Vistrama3 {
class IZBEventParam;
}

// What the bin needs of the main frame.
class IPhotoBinHost {
 public:
  virtual ~IPhotoBinHost() = default;
  virtual void AddFocusElement(PubQuindle::Element *element) = 0;
  virtual void RemoveFocusElement(PubQuindle::Element *element) = 0;
  // The centre the current item is centred under, or null.
  virtual PubQuindle::Element *GetCenterGrid() const = 0;
  virtual CStylePanel *GetBinStylePanel() = 0;
};

inline constexpr uint32_t kBinListenerSource = 2;

// The bin's template margins, so that the first and the last item can both be centred under the
// centre element: fx, fw of the centre, gx, gw of the grid, tw its template width.
struct BinMargins {
  double left, right;
};
BinMargins ComputeBinMargins(double fx, double fw, double gx, double gw, double tw);
inline constexpr int32_t kDetectNoFace = 4096;
inline constexpr int32_t kDetectDone = 16;
inline constexpr int32_t kThumbLoaded = 16;

// A timer callback that calls its owner until the owner forgets it.
class CBinTimerCallBack : public MyTimerCallBack, public Vistrama3::CZBUnknown {
 public:
  explicit CBinTimerCallBack(std::function<void()> fire) : fire_(std::move(fire)) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override { return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out); }
  ZB_FORWARD_IUNKNOWN
  void OnTimer(double) override {
    if (fire_) fire_();
  }
  void Forget() { fire_ = nullptr; }

 private:
  std::function<void()> fire_;
};

class CPhotoBinItem : public CGridItemBase {
 public:
  CPhotoBinItem(const char *path, CMediaInfo *photo, CMediaBinMgr *bin);
  ~CPhotoBinItem() override;

  void OnDetach() override;
  void CustomizeUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e) override;
  void DidCreateUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e, bool selected) override;
  void WillDestroyUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e) override;
  bool OnSelectChanged(bool selected, long index, bool by_user) override;
  void OnClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args, long index) override;
  void BindHandlers(bool attach) override;
  virtual void OnPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnDeleteClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

  // The bin's refresh of what the item shows (state marks, count, thumbnail).
  void Refresh();
  const std::string &GetPath() const { return path_; }
  CMediaInfo *GetPhoto() const { return photo_; }
  bool IsThumbMade() const { return thumb_made_; }
  bool IsShown() const { return root_ != nullptr; }
  // How many times the item handed a thumbnail to its image element.
  int ThumbHandOvers() const { return hand_overs_; }
  bool IsPreviewArmed() const { return preview_timer_ && preview_timer_->IsScheduled(); }
  void OnPreviewTimer();

 private:
  void Detach();
  void MakeThumb();
  void Play(const char *key, bool play);
  PubQuindle::Element *Part(int index) const { return parts_[index]; }
  void ShowPart(int index, bool on);

  enum { kNum, kTxtNum, kAttention, kImage, kSelect, kNorm, kRoll, kDelete, kSize, kPartCount };
  static const char *const kPartNames[kPartCount];
  PubQuindle::Element *parts_[kPartCount] = {};  // one reference each while shown
  CMediaBinMgr *bin_;
  std::string path_;
  CZBAutoPtr<CPBImageData> thumb_;
  CPBImageData *shown_thumb_ = nullptr;  // the thumbnail the image element was given last
  CZBAutoPtr<CMediaInfo> photo_;
  bool thumb_made_ = false;
  int hand_overs_ = 0;
  std::unique_ptr<CUIAnimationHelp> animator_;
  CZBAutoPtr<CBinTimerCallBack> preview_callback_;
  std::unique_ptr<MyTimer> preview_timer_;
  bool bound_ = false;
};

class CBinTemplateGrid : public CMyTemplateGridCtrl, public CMyBaseObject {
 public:
  CBinTemplateGrid(CAppFramework *framework, PubQuindle::TemplateGrid *grid, CMediaBinMgr *bin);
  bool Init() override;
  void Uninit() override;
  void RestoreSelection(PubQuindle::Object *sender, PubQuindle::EventArgs *args) override;
  void OnIntegrateStage(PubQuindle::Object *sender, PubQuindle::EventArgs *args) override;
  void OnVisibleTemplateChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args) override;
  void OnFinishedApplyTemplate(PubQuindle::Object *sender, PubQuindle::EventArgs *args) override;
  void OnKeyDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args) override;
  void OnKeyUp(PubQuindle::Object *sender, PubQuindle::EventArgs *args) override;
  virtual void ReservedBinHook() {}
  virtual void OnPanelRButtonUp(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  void BindPanel(bool attach);

  CAppFramework *framework_;
  PubQuindle::Element *panel_ = nullptr;  // "Tgp_Panel" while its handler is registered
  CMediaBinMgr *bin_;
};

class CMediaBinMgr : public CUIComponentBase, public CMyTemplateGridCallBack {
 public:
  CMediaBinMgr(CAppFramework *framework, PubQuindle::Element *root, IPhotoBinHost *host);
  ~CMediaBinMgr() override;

  void AttachEventHandlers() override;
  HRESULT Init() override;
  void Uninit() override;
  void Show(bool show, int32_t param) override;
  virtual bool ReservedBinHook() { return true; }
  bool CanSelectItem(long) override { return true; }

  void RefreshVisibleItems();
  void RefreshCurrentItem();
  void RefreshItemByPath(const char *path);
  void DeletePhoto(const char *path, bool confirm);
  bool GetSelectedMedia(std::vector<CZBAutoPtr<CMediaInfo>> *out);
  void GetVisibleRange(long *first, long *last);
  void Clear();
  void ShowStylePreview(bool show, int32_t centre_x, int32_t bottom_y, CMediaInfo *photo, PubQuindle::Element *root);
  void ScrollItemToCentre(long index, bool animate);
  void RefreshItem(CPhotoBinItem *item);

  // The photo set's listener (tag 2): events 1, 11 and 6.
  HRESULT OnMediaSetEvent(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c);
  void OnBinPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void RestartLayoutEnd();
  void OnLayoutEnd();
  bool IsLayoutEndArmed() const { return layout_timer_ && layout_timer_->IsScheduled(); }
  int LayoutEndRetries() const { return layout_retries_; }

  CBinTemplateGrid *GetAdapter() const { return adapter_; }
  CAppFramework *GetFramework() const { return framework_; }
  IPhotoBinHost *GetHost() const { return host_; }
  CMediaFileSetMgr *GetPhotoSet() const;
  // The style preview pop-up's requests: shown above a tile, or hidden.
  std::function<void(bool show, int32_t x, int32_t y, CMediaInfo *photo, PubQuindle::Element *tile)> preview_hook;

  // Centring retries after a layout end, at most this many in a row.
  static constexpr int kMaxLayoutRetries = 100;

 private:
  class Listener;
  CPhotoBinItem *FindItem(const std::string &path, long *index, bool visible_only);
  void Listen(bool on);

  IPhotoBinHost *host_;
  CZBAutoPtr<CBinTemplateGrid> adapter_;
  CZBAutoPtr<CBinTimerCallBack> layout_callback_;
  std::unique_ptr<MyTimer> layout_timer_;
  int layout_retries_ = 0;  // centring retries in a row
  bool retrying_ = false;
  CZBAutoPtr<Listener> listener_;
  bool preview_shown_ = false;
  std::string preview_path_;
  PubQuindle::Element *grid_element_ = nullptr;  // "tgd_photobin" while handlers are on
};
