// CMediaFileSetMgr: the imported photo set (set id 0). Adds to the photo set the parse queue and
// the photo-information worker, the size filter, the lists of refused files, the thumbnail and
// full-image loaders of the photo bin, the synchronous ParseMediaInfo, and whole-set style
// queries. Listener events 8 to 12 of an import come from the worker's results, on the main
// thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "common_thread.h"
#include "image_loader.h"
#include "media_set.h"
#include "thread_event.h"
#include "thumb_loader.h"

// The worker's command and result ids.
enum : uint32_t {
  kParsePhotoInfoCommand = 0x10000066,
  kPhotoInfoFirstAdded = 0x10000068,
  kPhotoInfoExamining = 0x10000069,
  kPhotoInfo6A = 0x1000006A,
  kPhotoInfoAccepted = 0x1000006B,
  kPhotoInfoEnded = 0x1000006C,
};

// Refusal reasons of the import.
enum : int {
  kRejectTooSmall = 0,
  kRejectTooLarge = 1,
  kRejectUnsupported = 2,
  kRejectUnreadable = 3,  // no size could be read: damaged, or not a photo at all
};

class CMediaFileSetMgr;

class CParsePhotoInfoThreadCallBack : public CCommonThreadCallBack {
 public:
  explicit CParsePhotoInfoThreadCallBack(CMediaFileSetMgr *set) : m_pSet(set) {}
  ~CParsePhotoInfoThreadCallBack() override { m_pSet = nullptr; }
  int32_t OnThreadRun(CCommonThreadParam *param) override;
  // Maps the worker's results to listener events 8 to 12 of the set; 0x10000068 also makes its
  // photo current.
  void OnThreadEvent(uint32_t event_id, uint32_t, uint32_t, Vistrama3::IZBEventParam *payload) override;

 private:
  CMediaFileSetMgr *m_pSet;
};

class CMediaFileSetMgr : public CMediaSetSingleGroup {
 public:
  // `framework` is not owned; null leaves the defaults and no file-extension service.
  CMediaFileSetMgr(uint32_t set_id, IAppFrameworkServices *framework);
  ~CMediaFileSetMgr() override;

  HRESULT Init() override;  // 1
  // Stops the worker (waiting for a run in progress), the loaders, drops listeners and photos.
  HRESULT Uninit() override;
  // Stops parsing, marks the set's own photos removed, releases all, clears the refusal lists,
  // no current photo, event 1 with (-1, -1). 0.
  HRESULT RemoveAll() override;
  void ParseMediaInfo(const std::vector<CZBAutoPtr<CMediaInfo>> &photos, std::vector<CZBAutoPtr<CMediaInfo>> *added,
                      char show_progress) override;

  // One record per path not yet in the set (a sample photo's own record for its path). 1.
  int32_t AddFiles(const std::vector<std::string> &paths, std::vector<CZBAutoPtr<CMediaInfo>> *out);
  void StartParsing(const std::vector<CZBAutoPtr<CMediaInfo>> &photos, char show_progress, const char *first_path);
  void StopParsing();
  bool IsStopped();

  void AddRejectedFile(int reason, const char *path);
  void GetRejectedFiles(int reason, std::vector<std::string> *out);
  void ClearRejectedFiles();

  void StopLoaders();

  bool SetStyleIdForAll(const char *id);
  bool RemoveStyleIdFromAll(const char *id);
  bool CollectStyledPhotos(std::vector<CZBAutoPtr<CMediaInfo>> *out);
  bool HasStyledPhotos();
  bool HasPhotoWithFaces();

  // The worker's operations (its thread).
  HRESULT ParseQueuedPhotos(Vistrama3::IZBEventParam *param);
  // >= 0 when the stored information was taken over; < 0 otherwise (a stale record is deleted).
  int32_t LoadPhotoInfoFromDatabase(CMediaInfo *photo);

  int32_t GetMaxImageSize() const { return m_nMaxSize; }
  int32_t GetMinImageSize() const { return m_nMinSize; }
  CThumbLoader *GetThumbLoader() { return m_pThumbLoader.get(); }
  CImageDataLoader *GetImageLoader() { return m_pImageLoader.get(); }
  // The receivers of the dispatcher's routes for this set.
  CParsePhotoInfoThreadCallBack *GetParseCallBack() { return m_pParseCallBack.get(); }
  CReadThumbThreadCallBack *GetThumbCallBack() { return m_pThumbCallBack.get(); }

 private:
  bool CopyRejectList(int reason, std::vector<std::string> **list, CZBLock **lock);
  void NotifyRecord(uint32_t event, const tagMEDIASET_NOTIFY_INFO &record);

  IAppFrameworkServices *m_pFramework;
  CZBLock m_QueueLock;
  std::deque<CZBAutoPtr<CMediaInfo>> m_ParseQueue;  // guarded by m_QueueLock
  int32_t m_nMaxSize = 6100;
  int32_t m_nMinSize = 480;
  CZBLock m_StopLock;
  bool m_bStop = false;  // guarded by m_StopLock
  CZBLock m_TooSmallLock, m_TooLargeLock, m_UnsupportedLock, m_UnreadableLock;
  std::vector<std::string> m_TooSmall, m_TooLarge, m_Unsupported, m_Unreadable;
  // Callbacks before threads: a thread is destroyed (waiting for its run) before its callback.
  std::unique_ptr<CParsePhotoInfoThreadCallBack> m_pParseCallBack;
  std::unique_ptr<CParsePhotoInfoThread> m_pParseThread;
  CZBAutoPtr<CThumbLoader> m_pThumbLoader;
  std::unique_ptr<CReadThumbThreadCallBack> m_pThumbCallBack;
  std::unique_ptr<CReadThumbThread> m_pThumbThread;  // never started: only its callback receives results
  CZBAutoPtr<CImageDataLoader> m_pImageLoader;
};

// File size and modification time (stored form: microseconds since 1601 through a double, as
// written and compared everywhere); zeros when the file cannot be read.
void ReadFileAttributes(const char *path, uint64_t *size, uint64_t *modify_time);
// The stored form of an EXIF date text "yyyy:MM:dd HH:mm:ss" read as local time; false when it
// does not parse.
bool ParseCaptureTime(const std::string &text, uint64_t *out);

// Hands a worker result of one of the imported set's routes (photo information, full images,
// thumbnails) to `set`'s receiver; false, calling nothing, for another route or a missing one.
bool DeliverToImportedSet(CMediaFileSetMgr *set, ThreadEventRoute route, uint32_t event_id,
                          Vistrama3::IZBEventParam *payload);
