// CFaceDetetor: face detection in the background over the imported photos. It listens to the
// imported photo set, queues the photos still to analyse (the current one first, then the later
// ones, then the earlier ones) and works through them one at a time on its worker: per photo it
// posts "detection started", runs the per-photo analysis (faces, smile values, 95 feature points,
// face keys and thumbnails, the photo database) and posts "detection finished". On the main
// thread its listeners receive both with the photo's path.
//
// Threads: QueuePhotos, the set handler, the listener calls, Init and Uninit run on the main
// thread; the worker loop and DetectPhoto on the worker (DetectPhotoNow on the caller's thread).
// Each flag, index and queue has its own lock, always taken alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common_thread.h"
#include "engine_records.h"
#include "thread_event.h"
#include "event_param.h"
#include "face_analysis.h"
#include "geometry.h"
#include "image_data.h"
#include "media_set.h"
#include "zb_unknown.h"

// The worker's command and result ids.
enum : uint32_t {
  kFaceDetectCommand = 0x10000040,
  kFaceDetectStarted = 0x10000042,
  kFaceDetectFinished = 0x10000043,
};

// The usage action reported after each analysed photo, with the face count as one byte.
inline constexpr uint32_t kFaceDetectUsageAction = 2306;
// The source id under which the detector listens to the photo set.
inline constexpr uint32_t kFaceDetectListenerSource = 5;
// Photos of at least this side squared in pixels are analysed at half size.
inline constexpr int32_t kFaceDetectLargeSide = 10000;

// What the detector reads of the application framework object.

class IFaceDetectorOwner {
 public:
  virtual ~IFaceDetectorOwner() = default;
  // The imported photo set (not referenced), or null.
  virtual CMediaSetSingleGroup *GetMediaFileSetMgr() = 0;
  // Reports a usage action of `count` one-byte values.
  virtual void TrackAction(uint32_t action, uint32_t count, const uint8_t *values) = 0;
};

// The payload of both detector notifications. The path is carried whole: Linux paths run to
// 4,095 bytes, and a cut one names another file.
struct tagDETECT_NOTIFY_INFO {
  std::string szFilePath;
};

// The detector thread's command that prepares the thread instead of working through a queue.
inline constexpr int32_t kFaceDetectPrepare = -2;

class FaceDetetorThreadParam : public CCommonThreadParam {
 public:
  FaceDetetorThreadParam(uint32_t event_id, int32_t free_index)
      : CCommonThreadParam(event_id), m_nFreeIndex(free_index) {}
  int32_t m_nFreeIndex;  // the queue to work through, or kFaceDetectPrepare
};

class FaceDetetorNotifyParam : public CNotifyParam<tagDETECT_NOTIFY_INFO> {
 public:
  using CNotifyParam::CNotifyParam;
  static std::shared_ptr<FaceDetetorNotifyParam> initParam(uint32_t event_id, const tagDETECT_NOTIFY_INFO &info);
};

// A listener method: (event id, photo path).
using FaceDetectListenerMethod = void (IUnknown::*)(uint32_t event, const std::string &path);

// One registered listener; equal when all fields are equal. Native widths.
struct tagFACEDETECT_LISTENER {
  IUnknown *pListener = nullptr;  // the list holds a reference while registered
  FaceDetectListenerMethod pMethod = nullptr;
  uint32_t dwEvent = 0;

  friend bool operator==(const tagFACEDETECT_LISTENER &a, const tagFACEDETECT_LISTENER &b) {
    return a.pListener == b.pListener && a.pMethod == b.pMethod && a.dwEvent == b.dwEvent;
  }
};

template <class T>
tagFACEDETECT_LISTENER MakeFaceDetectListener(T *listener, void (T::*method)(uint32_t, const std::string &),
                                              uint32_t event) {
  tagFACEDETECT_LISTENER record;
  record.pListener = listener;
  record.pMethod = static_cast<FaceDetectListenerMethod>(method);
  record.dwEvent = event;
  return record;
}

class CFaceDetetor;

class CFaceDetetorThreadCallBack : public CCommonThreadCallBack {
 public:
  explicit CFaceDetetorThreadCallBack(CFaceDetetor *detector) : m_pDetector(detector) {}
  int32_t OnThreadRun(CCommonThreadParam *param) override;
  // Detection finished (0x10000043), main thread.
  void OnThreadEvent(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) override;
  // Detection started (0x10000042), main thread.
  virtual void OnDetectStart(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload);

 private:
  CFaceDetetor *m_pDetector;
};

class CFaceDetetor : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  // `owner` is not owned and may be null (then there is no photo set).
  explicit CFaceDetetor(IFaceDetectorOwner *owner);
  ~CFaceDetetor() override;

  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  // Makes the callback and the worker, subscribes to events 1, 3 and 12 of the photo set. 1.
  int32_t Init();
  // Clears the queues, unsubscribes, drops the listeners, sets the stop flag, stops the worker
  // and waits for a running photo (which ends at its next stop check), then destroys it.
  void Uninit();

  // The photo set's listener method.
  void OnPhotoSetEvent(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c, uint32_t set_id,
                       uint8_t *handled);
  // Its body: 0, or E_FAIL without a photo set.
  HRESULT HandlePhotoSetEvent(uint32_t event, int32_t a);

  // Refills a free queue: [first, current], then the later photos, then (first > 0) the earlier
  // ones, and starts the worker on it.
  void QueuePhotos(int32_t first, int32_t current);
  void ClearQueues();
  void StopAndClear();
  // Clears the stop flag and analyses `photo` on the caller's thread.
  HRESULT DetectPhotoNow(CMediaInfo *photo);
  // Sets up on the calling thread what its first analysis would: the thread's detector and the
  // alignment configuration. The analysis works the same without it.
  void PrepareThisThread();
  // The same on the detector's thread, while it has no photo to analyse (a photo queued meanwhile
  // cancels it or follows it).
  void PrepareAhead();

  HRESULT AddListener(const tagFACEDETECT_LISTENER *record);
  HRESULT RemoveListener(const tagFACEDETECT_LISTENER *record);
  // Main thread: calls every listener of `event` with the path.
  void NotifyListeners(uint32_t event, const std::string &path);

  bool GetStopFlag();
  void SetStopFlag(bool stop);
  int32_t GetBusyFlag(int32_t queue);
  void SetBusyFlag(int32_t queue, int32_t busy);
  int32_t GetActiveQueue();
  void SetActiveQueue(int32_t queue);
  int32_t GetLargePhotoSide() const { return m_nLargeSide; }
  // Tests: a smaller side sends ordinary photos down the half-size path.
  void SetLargePhotoSideForTesting(int32_t side) { m_nLargeSide = side; }

  // The worker loop over queue `queue`; the result of the last analysed photo, or E_FAIL.
  int32_t RunQueue(int32_t queue);

  // The per-photo analysis: 0 when a face set was stored, else E_FAIL. Virtual so that tests of
  // the queue can stand in for it.
  virtual HRESULT DetectPhoto(CMediaInfo *photo);
  // One face's 95 points and smile value on a YUYV image (rows 2 x width bytes apart), with the
  // alignment configuration; the codes of face_analysis::AlignFace. Virtual for the tests that
  // make single faces fail.
  virtual int32_t AlignFace(int32_t width, int32_t height, const uint8_t *yuyv, const int32_t rect[4],
                            FeaturePoints95 *points, int32_t *smile);
  // Tests: every face aligned in turn on the analysing thread, as the plain setting does, so that
  // a stand-in AlignFace sees its calls in detection order.
  void SetAlignOnOneThreadForTesting(bool one) { m_bAlignOnOneThread = one; }
  // Crops the face rectangle (full-image pixels) of the photo's loaded image to 160 x 160 and
  // stores it as the face's thumbnail; without a loaded image, of `working` when it is the photo
  // at full size, else of a new decode.
  bool MakeFaceThumb(CMediaInfo *photo, CImageData *working, const ZBRect &rect, bool working_is_full);
  // The same thumbnail, handed out instead of stored.
  struct FaceThumb {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;  // the thumbnail's whole buffer (GetData, GetDataSize)
  };
  bool CropFaceThumb(CMediaInfo *photo, CImageData *working, const ZBRect &rect, bool working_is_full,
                     FaceThumb *out);

  // The receiver of the dispatcher's detector routes; null outside Init .. Uninit.
  CFaceDetetorThreadCallBack *GetCallBack() { return m_pCallBack.get(); }
  CMediaSetSingleGroup *GetPhotoSet() { return m_pOwner ? m_pOwner->GetMediaFileSetMgr() : nullptr; }
  // The alignment configuration bytes, read from the resources on first use; null when missing.
  const uint8_t *GetAlignmentConfig(size_t *bytes);
  // Tests: read the configuration from `path` instead of the resources (before first use).
  void SetAlignmentConfigPath(const std::string &path) { m_strConfigPath = path; }
  size_t QueueSizeForTesting(int32_t queue);
  size_t ListenerCountForTesting() const { return m_Listeners.size(); }

  // One face's points on the working image (w x h, the photo at 1 / f): kFound with the points
  // and smile value, kSkipped when they cannot be found, kLast when the rotated path's crop or
  // turn cannot be made (the photo's later faces are then left out). Any thread.
  struct AlignedFace {
    enum Outcome { kNotRun, kSkipped, kLast, kFound };
    Outcome outcome = kNotRun;
    FeaturePoints95 points{};
    int32_t smile = 0;
  };
  // The faces of a working image: whether the detection engine could be set up, the square face
  // rectangles with their roll angles and direction codes in detection order, and each face's
  // alignment.
  struct FoundFaces {
    bool ran = false;
    int32_t count = 0;
    face_analysis::FaceRect rects[face_analysis::kMaxFaces]{};
    int32_t rolls[face_analysis::kMaxFaces]{}, codes[face_analysis::kMaxFaces]{};
    std::vector<AlignedFace> aligned;
  };

  // Finds and aligns the faces of a photo's full-size image on the calling thread, ahead of the
  // photo's analysis: the analysis whose working image is this image takes them (waiting while
  // they are found) instead of finding them again. One image at a time; the faces are dropped
  // when not taken within kAnalysisAheadKeep, which this call waits for. Images of the
  // half-size path are not analysed ahead.
  static constexpr std::chrono::seconds kAnalysisAheadKeep{20};
  static void AnalyseAhead(CImageData *image);
  // Whether faces found ahead are held, not yet taken.
  static bool FacesAheadDoneForTesting();
  // Ends the wait of AnalyseAhead and drops faces not taken; later calls do nothing. Before the
  // program's exit.
  static void EndAnalysisAhead();

 private:
  // Whether the analysis of `photo` should end: removed or the stop flag set.
  bool ShouldStop(CMediaInfo *photo);
  // The detection and alignment of the analysis; faces not begun once `stop` says so are not
  // aligned (kNotRun).
  FoundFaces FindFaces(CImageData *working, int32_t w, int32_t h, int32_t pitch, int32_t f,
                       const std::function<bool()> &stop);
  // The faces found ahead in `working`, once; false when there are none for it (or `stop` says so
  // while they are found).
  static bool TakeFacesAhead(CImageData *working, FoundFaces *out, const std::function<bool()> &stop);
  AlignedFace AlignOne(CImageData *working, int32_t w, int32_t h, int32_t pitch, int32_t f,
                       const face_analysis::FaceRect &square, int32_t roll);

  IFaceDetectorOwner *m_pOwner;
  std::unique_ptr<CFaceDetetorThreadCallBack> m_pCallBack;  // before the thread: destroyed after it
  std::unique_ptr<CFaceDetetorThread> m_pThread;
  CZBLock m_StopLock;
  bool m_bStop = false;
  std::vector<tagFACEDETECT_LISTENER> m_Listeners;  // main thread only
  CZBLock m_BusyLock[2];
  int32_t m_nBusy[2] = {0, 0};
  CZBLock m_QueueLock[2];
  MediaInfoQueue m_Queue[2];
  CZBLock m_ActiveLock;
  int32_t m_nActive = -1;
  int32_t m_nLargeSide = kFaceDetectLargeSide;
  bool m_bAlignOnOneThread = false;
  bool m_bSubscribed = false;

  std::once_flag m_ConfigOnce;
  std::string m_strConfigPath;
  uint8_t *m_pConfig = nullptr;  // malloc, freed by the destructor
  size_t m_nConfigBytes = 0;
};

// Hands a worker result of the detector's routes (detection started, finished) to its thread
// callback; false, calling nothing, for another route or without a detector.
bool DeliverToFaceDetector(CFaceDetetor *detector, ThreadEventRoute route, uint32_t event_id,
                           Vistrama3::IZBEventParam *payload);
