// The export processor: renders every queued photo once per applied style on its own worker
// (CExportThread) and reports progress as worker notices that the main-thread dispatcher hands
// back to the processor's listeners:
//   0x10000083 a file is about to be made, 0x10000084 a file was written,
//   0x10000085 the run finished (not after Stop), 0x10000086 a photo or file failed (no output
//   name, a photo passed over) or the run could not start.
// Every run that is not stopped ends with 0x10000085 or, when it ends early, 0x10000086.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common_thread.h"
#include "edit_operation.h"
#include "export_sets.h"
#include "image_data.h"
#include "media_info.h"
#include "style_resource.h"
#include "zb_unknown.h"

inline constexpr uint32_t kExportCmd = 0x10000082;
inline constexpr uint32_t kExportProgress = 0x10000083;
inline constexpr uint32_t kExportFileDone = 0x10000084;
inline constexpr uint32_t kExportFinished = 0x10000085;
inline constexpr uint32_t kExportFailed = 0x10000086;
inline constexpr int32_t kDefaultLargeExport = 4800;
// The longest output path accepted, in UTF-16 units.
inline constexpr size_t kMaxExportPath = 259;

// What the processor needs of the application.
class IExportApp {
 public:
  virtual ~IExportApp() = default;
  virtual bool HasFaceDetector() = 0;
  // "FilterImageSize"/"LargeExport"; false without a settings store.
  virtual bool GetLargeExportSetting(int32_t *value) = 0;
  // The loaded style whose display name equals `id` ignoring case, with a reference added.
  virtual bool GetStyleByName(const std::string &id, CStyleResource **out) = 0;
  // The edit processors on the export worker (the chain's own lock keeps the edit thread out).
  virtual HRESULT RunProcessors(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CImageData **out) = 0;
};

// What the processor needs of the export window logic.
class IExportWindow {
 public:
  virtual ~IExportWindow() = default;
  virtual void SetExporting(bool exporting) = 0;
  virtual CCompareFileSetMgr *GetCompareSets() = 0;  // no reference; null when none
};

class CExportProcessor;

class CExportThreadCallBack : public CCommonThreadCallBack {
 public:
  explicit CExportThreadCallBack(CExportProcessor *processor);
  int32_t OnThreadRun(CCommonThreadParam *param) override;
  void OnThreadEvent(uint32_t event_id, uint32_t a, uint32_t b, Vistrama3::IZBEventParam *payload) override;

 private:
  CZBAutoPtr<CExportProcessor> m_pProcessor;
};

using ExportListenerFunction = int32_t (*)(IUnknown *object, uint32_t event_id, uint32_t a, uint32_t b,
                                           Vistrama3::IZBEventParam *payload);
struct ExportListener {
  IUnknown *object = nullptr;
  ExportListenerFunction function = nullptr;
  uint32_t event_id = 0;
  friend bool operator==(const ExportListener &, const ExportListener &) = default;
};

template <class T, int32_t (T::*Member)(uint32_t, uint32_t, uint32_t, Vistrama3::IZBEventParam *)>
ExportListener MakeExportListener(T *object, uint32_t event_id) {
  ExportListenerFunction call = [](IUnknown *o, uint32_t e, uint32_t a, uint32_t b,
                                   Vistrama3::IZBEventParam *p) -> int32_t { return (static_cast<T *>(o)->*Member)(e, a, b, p); };
  return ExportListener{object, call, event_id};
}

// The file-name tag of a style name made safe as one path component: no '/', NUL or control
// characters, no leading '.'; "_" when nothing is left.
std::string SanitizeExportTag(const std::string &tag);
// The output path: folder/base_tag.ext, or base_tag_n.ext (n = 1, 2, ...) while that exists.
// False when an argument is empty or the path found is over 259 UTF-16 units.
bool ExportMakeFileName(const std::string &folder, const std::string &source, const std::string &tag,
                        const std::string &extension, std::string *out);
// An earlier file of the names ExportMakeFileName tries before `written` that holds the same
// bytes (a finished file of an interrupted or repeated run), not one of `skip`; empty when none.
std::string ExportEarlierCopy(const std::string &folder, const std::string &source, const std::string &tag,
                              const std::string &extension, const std::string &written,
                              const std::set<std::string> &skip);
// Length of a UTF-8 text in UTF-16 units.
size_t Utf16Length(const std::string &text);
// Whether width × height reaches limit² (64-bit products).
inline bool IsLargeExport(int64_t width, int64_t height, int64_t limit) { return width * height >= limit * limit; }

class CExportProcessor : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  CExportProcessor(IExportApp *app, IExportWindow *window);
  ~CExportProcessor() override;
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN

  int32_t ReadLargeExportLimit();
  void Start();
  // Prepares a run over the window's source set and posts its command; 0.
  int32_t Setup(const std::string &folder, int32_t max_width, int32_t max_height, int32_t quality,
                const std::string &extension, int32_t name_rule);
  void SetCancel(bool cancel);
  bool IsCancelled();
  // Cancels, waits for a running export and deletes the worker and its callback.
  void Stop();
  void Uninit();

  HRESULT AddListener(const ExportListener *record);
  HRESULT RemoveListener(const ExportListener *record);
  void RemoveAllListeners();
  // Main thread: every listener of `event_id`, over a snapshot of the list.
  void FireEvent(uint32_t event_id, uint32_t a, uint32_t b, Vistrama3::IZBEventParam *payload);

  void SetCurrentFile(const std::string &path, int32_t index);
  int32_t GetCurrentFile(std::string *path);

  // The worker's run over the queue.
  int32_t ExportThreadRun();
  // One photo: below the large-photo limit one decode serves every style; at or above it each
  // style decodes again and drops the working image after rendering. `ready`, when given, is the
  // normal path's working image already made from the photo (decoded ahead).
  int32_t ExportPhoto(CMediaInfo *photo, bool large, CYUVImageData *ready = nullptr);

  // While a photo renders, the next one's working image is decoded beside it (normal path only,
  // photos whose detection has ended with faces). Off: each photo decodes in turn on the worker,
  // as with LUMETTA_PLAIN_KERNELS. Set before a run.
  void SetDecodeAhead(bool on) { m_bDecodeAhead = on; }

  // Detection wait: polled every `poll`, a photo given up after `timeout`.
  void SetDetectWait(std::chrono::milliseconds poll, std::chrono::milliseconds timeout) {
    m_detectPoll = poll;
    m_detectTimeout = timeout;
  }

  // The statistics, read after the end notice.
  int32_t m_nPhotoCount = 0;
  int32_t m_nPlannedFiles = 0;
  int32_t m_nMultiFacePhotos = 0;
  int32_t m_nFacePhotos = 0;
  int32_t m_nWrittenFiles = 0;
  int32_t m_nElapsedSeconds = 0;
  int32_t m_nHandledFiles = 0;
  int32_t m_nFailedFiles = 0;    // handled without a file: a missing style, a failed render or write
  int32_t m_nSkippedPhotos = 0;  // passed over: detection never ended, or its file is gone
  uint64_t m_nBytesWritten = 0;
  int32_t m_nLargeExport = kDefaultLargeExport;
  int32_t m_nDecodedAhead = 0;  // photos whose working image was made beside the one before

 protected:
  // Posts a notice from the worker; the main-thread dispatcher brings it back to OnThreadEvent.
  virtual void PostNotice(uint32_t event_id, const tagEXPORT_NOTIFY_INFO &info);

 private:
  struct PhotoRun;
  class DecodeAhead;
  // Whether `photo` would take the normal path with a working image of its own when its turn comes.
  bool WorthDecodingAhead(CMediaInfo *photo);
  bool WaitForDetection(CMediaInfo *photo, int32_t *status);
  // A photo that cannot be exported (detection never ended, its file is gone): a failure notice
  // with its path, and its files counted as handled.
  void PassOver(CMediaInfo *photo, int32_t styles);
  // The photo's full image (loaded, or decoded) as a new working image, handed out with a reference.
  bool ObtainWorkingImage(CMediaInfo *photo, CYUVImageData **yuv);
  // One style of a photo; false when the photo is to stop.
  bool ExportStyle(PhotoRun *run, const std::string &style_id);

  IExportApp *const m_pApp;
  IExportWindow *const m_pWindow;
  std::unique_ptr<CExportThreadCallBack> m_pCallback;
  std::unique_ptr<CExportThread> m_pThread;
  std::vector<ExportListener> m_listeners;
  std::string m_strFolder;
  CZBLock m_QueueLock;
  std::deque<CZBAutoPtr<CMediaInfo>> m_queue;  // guarded by m_QueueLock
  bool m_bCancel = false;                       // guarded by m_CancelLock
  bool m_bAbort = false;                        // the worker's own: the run ends early
  int32_t m_nNameRule = 0;
  CZBLock m_ProgressLock;
  int32_t m_nCurrentIndex = 0;  // guarded by m_ProgressLock
  std::string m_strCurrentFile;  // guarded by m_ProgressLock
  CZBLock m_CancelLock;
  int32_t m_nMaxWidth = 0, m_nMaxHeight = 0;
  int32_t m_nQuality = 100;
  std::string m_strExtension;
  std::set<std::string> m_written;  // the worker's own: the files this run made or took over
  std::chrono::milliseconds m_detectPoll{1000};
  std::chrono::milliseconds m_detectTimeout{60000};
  bool m_bDecodeAhead = true;
};
