// The start page, shown while no photo is imported: the button that opens the photo selection
// and the strip of sample photos; a click on a sample imports it, a second makes it current.
// Main thread only.
#pragma once

#include <string>

#include "app_logic.h"
#include "grid_items.h"

class CAppFramework;
class CMediaSetSingleGroup;
class CSampleTemplateGrid;
namespace Vistrama3 {
class IZBEventParam;
}

inline constexpr uint32_t kSampleListenerSource = 10;

class CSampleBinItem : public CGridItemBase {
 public:
  CSampleBinItem(const char *path, CMediaInfo *photo, CSampleTemplateGrid *strip);
  ~CSampleBinItem() override;

  void OnDetach() override;
  void CustomizeUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e) override;
  void DidCreateUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e, bool selected) override;
  void WillDestroyUI(PubQuindle::DataContainer *c, long index, PubQuindle::Element *e) override;
  bool OnSelectChanged(bool selected, long index, bool by_user) override;
  void OnClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args, long index) override;
  void BindHandlers(bool attach) override;
  virtual void OnPropertyChanged(PubQuindle::Object *, PubQuindle::EventArgs *) {}

  // The sample's import (first click) or making it current (later clicks).
  void OpenSample();
  const std::string &GetPath() const { return path_; }
  bool IsThumbMade() const { return thumb_made_; }
  CMediaInfo *GetPhoto() const { return photo_; }

 private:
  void Detach();
  void Refresh();

  PubQuindle::Image *image_ = nullptr;  // one reference while shown
  CSampleTemplateGrid *strip_;
  std::string path_;
  CZBAutoPtr<CPBImageData> thumb_;
  CZBAutoPtr<CMediaInfo> photo_;
  bool thumb_made_ = false;
  long index_ = -1;
  bool bound_ = false;
};

class CSampleTemplateGrid : public CMyTemplateGridCtrl, public CMyBaseObject {
 public:
  CSampleTemplateGrid(CAppFramework *framework, PubQuindle::TemplateGrid *grid, uint32_t style_bits, bool keep);
  bool Init() override {
    CMyTemplateGridCtrl::Init();
    return true;
  }
  void RestoreSelection(PubQuindle::Object *, PubQuindle::EventArgs *args) override { RestoreSelectionSteps(args, true); }
  virtual void OnHandledEvent(PubQuindle::Object *, PubQuindle::EventArgs *args) {
    if (args) args->SetHandled(1);
  }
  CAppFramework *GetFramework() const { return framework_; }

 private:
  CAppFramework *framework_;
};

class CStartPage : public CUIComponentBase {
 public:
  CStartPage(CAppFramework *framework, PubQuindle::Element *root);
  ~CStartPage() override;

  void AttachEventHandlers() override;
  HRESULT Init() override;
  void Uninit() override;
  void Show(bool show, int32_t param) override;

  void OnAddClicked(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  // The sample set's listener (tag 10): event 6.
  HRESULT OnMediaSetEvent(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c);
  CSampleTemplateGrid *GetStrip() const { return strip_; }

 private:
  class Listener;
  CMediaSetSingleGroup *GetSampleSet() const;
  void Listen(bool on);

  CZBAutoPtr<CSampleTemplateGrid> strip_;
  CZBAutoPtr<Listener> listener_;
};
