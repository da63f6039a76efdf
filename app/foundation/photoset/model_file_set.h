// CModelFileSetMgr: the sample-photo set (set id 1). Lists the sample folder, and its worker
// CModelDataLoaderThread makes each photo's thumbnail, then decodes each photo and reads the
// faces stored in its file (face-data record), with 160 × 160 face thumbnails when a photo has
// two or more faces, and last the model face "Flash/mm.jpg" with its 24 key points. Each photo
// is reported to the listeners as event 6 (thumbnail) and 7 (image and faces).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app_services.h"
#include "common_thread.h"
#include "engine_records.h"
#include "face_info.h"
#include "media_set.h"

enum : uint32_t {
  kSampleLoaderStartCommand = 0x1000006E,
  kSampleThumbDone = 0x10000070,
  kSamplePhotoDone = 0x10000071,
};

inline constexpr int kSampleFaceThumbSide = 160;

class CModelFileSetMgr : public CMediaSetSingleGroup, public CCommonThreadCallBack {
 public:
  // `framework` is not owned; without it loading does nothing.
  CModelFileSetMgr(uint32_t set_id, IAppFrameworkServices *framework);
  ~CModelFileSetMgr() override;

  HRESULT Init() override { return 1; }
  // Deletes the loader (waiting for its job), empties the model image, listeners and photos.
  HRESULT Uninit() override;

  // Creates the loader on the first call, then LoadFolder.
  HRESULT StartLoading(const char *folder);
  // Lists the folder's regular files (sorted by name) as sample photos and starts the loader:
  // 0 when any entry was listed, else E_FAIL.
  HRESULT LoadFolder(const char *folder);

  // The worker's job: thumbnails, then images with faces, then the model face.
  virtual HRESULT LoadSamples();
  // Main thread: 0x10000070 → event 6, 0x10000071 → event 7, with the record as received.
  virtual void OnThreadEvent(uint32_t event_id, uint32_t a, uint32_t b, Vistrama3::IZBEventParam *info) override;
  int32_t OnThreadRun(CCommonThreadParam *) override { return LoadSamples(); }

  // The model face, with a reference added; false when it is not loaded.
  bool GetModelImage(CImageData **out);
  // The 24 key points of the model face in its pixels (all 0 until loaded).
  void GetModelKeyPoints(FeaturePoint out[kKeyPointCount]);

 private:
  HRESULT LoadSampleFaces();

  IAppFrameworkServices *m_pFramework;
  CZBLock m_ModelLock;
  CZBAutoPtr<CImageData> m_pModelImage;      // guarded by m_ModelLock
  FeaturePoint m_ModelKeyPoints[kKeyPointCount] = {};  // guarded by m_ModelLock
  std::unique_ptr<CModelDataLoaderThread> m_pLoader;
};

// The 24 key points of a face's 95 feature points: one point, or the midpoint of two (each
// coordinate's sum halved, truncated toward zero).
void KeyPointsFromFeaturePoints(const FeaturePoints95 &points, FeaturePoint out[kKeyPointCount]);
