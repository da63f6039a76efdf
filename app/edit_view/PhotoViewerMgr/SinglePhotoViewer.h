// One framework photo viewer showing one image (the key-point demo, the skin-area view): found
// by name under a root, fed through the same provider and display layer as the compare viewers,
// with scale, offset and fit-in passed straight on and the fit-in scale kept as the reference
// scale. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_SINGLE_PHOTO_VIEWER_H
#define LUMETTA_EDIT_VIEW_SINGLE_PHOTO_VIEWER_H

#include "ComparePhotoViewer.h"

class CSinglePhotoViewer : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  explicit CSinglePhotoViewer(PubQuindle::Element *root) : m_pRoot(root) {}
  ~CSinglePhotoViewer() override = default;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override { return kViewerNoInterface; }
  ZB_FORWARD_IUNKNOWN

  // False without a root, for an empty name or one no element under the root carries.
  bool Init(const char *viewer_name);
  void Uninit();
  void SetImage(CImageData *image);
  void Refresh();
  void SetScale(double scale);
  void SetOffset(const PubQuindle::DPOINT *offset);
  void SetFitIn();
  double GetScale();
  void GetOffset(PubQuindle::DPOINT *out);
  bool IsFitIn();
  double GetReferenceScale() const { return m_dReferenceScale; }
  bool CanDragPhoto();
  void GetImageSize(int32_t *width, int32_t *height);
  void GetImageRect(OvaRect *out);
  void GetViewerSize(int32_t *width, int32_t *height);
  double GetScaleLevel();
  void Invalidate();
  bool IsMouseOver();
  void SetPosInteger(bool on);
  void AddListener(const ViewerListener &listener) { m_Listeners.Add(listener); }
  void RemoveListener(const ViewerListener &listener) { m_Listeners.Remove(listener); }
  PubQuindle::PhotoViewer *GetViewer() const { return m_pViewer; }

  void OnViewerPropertyChanged(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnViewerIntegrate(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  void AttachEvents(bool attach);

  double m_dReferenceScale = 0;
  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  CZBAutoPtr<PubQuindle::PhotoViewer> m_pViewer;
  CZBAutoPtr<PubQuindle::IVIViewer> m_pViewerInterface;
  CZBAutoPtr<CImgDataProvider> m_pProvider;
  ViewerListenerList m_Listeners;
};

#endif  // LUMETTA_EDIT_VIEW_SINGLE_PHOTO_VIEWER_H
