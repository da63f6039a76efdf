// The view manager's face strip in the program: the "TMG_lumetta" template grid through the grid
// adapter, one face item a face of the photo on screen, their clicks and switches reported to
// the view manager.
#pragma once

#include <functional>

#include "ViewMgrEnv.h"
#include "grid_adapters.h"
#include "grid_items.h"

class CAppFramework;
namespace PubQuindle {
class Element;
}

class CFaceStripGrid : public IFaceStrip {
 public:
  // What the strip's items report (event, photo, previous index, new index).
  using FaceChangeSink = std::function<void(uint32_t, CMediaInfo *, int32_t, int32_t)>;
  // `grid` may be null or not a template grid: the strip then holds nothing.
  CFaceStripGrid(CAppFramework *framework, PubQuindle::Element *grid);
  ~CFaceStripGrid() override;

  void SetSink(FaceChangeSink sink);
  double GetTemplateWidth() override;
  void SetItems(CMediaInfo *photo, int32_t count, int32_t selection) override;
  int32_t GetItemCount() override;
  void RefreshItems() override;
  CMyTemplateGridCtrl *GetAdapter() const { return adapter_; }

 private:
  // What the items report goes to the sink.
  class Observer : public CFaceChangeObserver {
   public:
    void Notify(uint32_t event, CMediaInfo *photo, int32_t a, int32_t b) override {
      if (sink) sink(event, photo, a, b);
    }
    FaceChangeSink sink;
  };
  CAppFramework *framework_;
  CZBAutoPtr<CMyTemplateGridCtrl> adapter_;
  Observer observer_;
};
