// The imported photo set.
#include "media_file_set.h"

#include <strings.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>

#include "db_access.h"
#include "image_file.h"
#include "imageio.h"
#include "photo_database.h"
#include "thread_event.h"

namespace {

// Brings photo files into the imported set along two paths: a worker that drains a queue filled by
// StartParsing, and ParseMediaInfo, which handles its list within the call. For a queued photo the
// worker checks the extension, tries the database, falls back to reading the file, filters by
// pixel count, adds the photo to the set and posts its progress. The worker callback turns those
// results into listener events and makes the first photo current. The stop flag, the queue and the
// lists of refused files each have a lock, since two threads touch them. Init has to run before
// StartParsing, because photos stay queued without the worker thread.
uint64_t StoredTimeOf(double unix_seconds) {
  // Converted through a double, the same way for stored and for fresh times.
  const double stored = double(store::UnixSecondsToStoredTime(unix_seconds));
  // Casting a negative double to an unsigned integer is undefined in C++, so times at or before
  // the start of the stored scale become 0.
  return stored <= 0 ? 0 : uint64_t(stored);
}

bool ReadCaptureTime(const char *path, bool *has_time, uint64_t *time) {
  const imageio::Result<imageio::ImageProperties> props = imageio::ReadProperties(path);
  // has_time tells whether the file carries a date text at all, not whether the text could be
  // read. A malformed date gives has_time true and a time of 0.
  if (!props.ok() || props.value.date_time_original.empty()) {
    *has_time = false;
    return false;
  }
  *has_time = true;
  uint64_t parsed = 0;
  *time = ParseCaptureTime(props.value.date_time_original, &parsed) ? parsed : 0;
  return true;
}

}  // namespace

void ReadFileAttributes(const char *path, uint64_t *size, uint64_t *modify_time) {
  *size = 0;
  *modify_time = 0;
  struct stat st;
  // Both outputs are already zero here, so a null path or a failed stat leaves zeros. The
  // importers take a file size of 0 as "attributes not read yet".
  if (!path || ::stat(path, &st) != 0) return;
  *size = uint64_t(st.st_size);
  *modify_time = StoredTimeOf(double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9);
}

bool ParseCaptureTime(const std::string &text, uint64_t *out) {
  struct tm fields = {};
  const char *end = strptime(text.c_str(), "%Y:%m:%d %H:%M:%S", &fields);
  // The whole text has to match. "2020:01:02 03:04:05" passes, while the same text followed by
  // "+02:00" leaves characters over and is refused.
  if (!end || *end) return false;
  fields.tm_isdst = -1;  // local time, summer time as the date has it
  const time_t seconds = mktime(&fields);
  // mktime returns -1 for a failure but also for the last second before 1970. In UTC "1969:12:31
  // 23:59:59" gives -1 and is kept, because the year field is 69 and the day is 31.
  if (seconds == time_t(-1) && !(fields.tm_year == 69 && fields.tm_mday == 31)) return false;
  *out = StoredTimeOf(double(seconds));
  return true;
}

// ---- the worker's callback ----

int32_t CParsePhotoInfoThreadCallBack::OnThreadRun(CCommonThreadParam *param) {
  // These defaults stand when the parameter is of another type or carries no record: the cast then
  // yields null and the run still goes on with progress shown.
  tagMEDIASET_NOTIFY_INFO record;
  record.bShowProgress = 1;
  auto *command = dynamic_cast<CMediaNotifyParam *>(param);
  if (command && command->m_pNotifyInfo) record = *command->m_pNotifyInfo;
  CZBAutoPtr<Vistrama3::IZBEventParam> event = new Vistrama3::CZBEventParam(record);
  return m_pSet ? m_pSet->ParseQueuedPhotos(event) : 0;
}

void CParsePhotoInfoThreadCallBack::OnThreadEvent(uint32_t event_id, uint32_t, uint32_t,
                                                  Vistrama3::IZBEventParam *payload) {
  // A result can be delivered without a payload, and nothing is announced then, because listeners
  // read their data from it.
  if (!m_pSet || !payload) return;
  uint32_t event = 0;
  switch (event_id) {
    case kPhotoInfoFirstAdded: event = kMediaEventImportFirst; break;
    case kPhotoInfoExamining: event = kMediaEventParsing; break;
    case kPhotoInfo6A: event = kMediaEventParse10; break;
    case kPhotoInfoAccepted: event = kMediaEventAccepted; break;
    case kPhotoInfoEnded: event = kMediaEventImportEnded; break;
    default: return;
  }
  // Listeners hear of the first photo before it becomes current, so the import event precedes the
  // current-changed event that SetCurrentIndex sends.
  m_pSet->Notify(event, 0, 0, 0, payload);
  if (event_id == kPhotoInfoFirstAdded) {
    if (const auto *info = Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(payload))
      m_pSet->SetCurrentIndex(int32_t(info->dwSetIndex), 0, false);
  }
}

// ---- the set ----

CMediaFileSetMgr::CMediaFileSetMgr(uint32_t set_id, IAppFrameworkServices *framework)
    : CMediaSetSingleGroup(set_id), m_pFramework(framework) {}

// Uninit is called here while the object is still of this class, so the virtual RemoveAll inside
// it reaches this class's version. From the base destructor it would not.
CMediaFileSetMgr::~CMediaFileSetMgr() { Uninit(); }

// Each object is created only if it is still null, so a repeated call keeps the running worker and
// loaders and merely reads the size limits again.
HRESULT CMediaFileSetMgr::Init() {
  CZBAutoPtr<CZBProfileHelper> store;
  // Without a framework or a profile helper the limits keep the values set in the class, 6100 and
  // 480.
  if (m_pFramework && m_pFramework->GetProfileHelper(&store) == S_OK && store) {
    m_nMaxSize = store->GetAppProfileInt("FilterImageSize", "Max", 8000);
    m_nMinSize = store->GetAppProfileInt("FilterImageSize", "Min", 480);
  }
  if (!m_pParseCallBack) m_pParseCallBack = std::make_unique<CParsePhotoInfoThreadCallBack>(this);
  // The thread gets a raw pointer to the callback, so the callback has to exist first and has to
  // outlive the thread.
  if (!m_pParseThread) m_pParseThread = std::make_unique<CParsePhotoInfoThread>(m_pParseCallBack.get());
  if (!m_pThumbLoader) {
    m_pThumbLoader = new CThumbLoader(this, GetObserver());
    m_pThumbLoader->Init();
  }
  if (!m_pThumbCallBack) m_pThumbCallBack = std::make_unique<CReadThumbThreadCallBack>(m_pThumbLoader.get());
  if (!m_pThumbThread) m_pThumbThread = std::make_unique<CReadThumbThread>(m_pThumbCallBack.get());
  if (!m_pImageLoader) {
    m_pImageLoader = new CImageDataLoader(this, GetObserver());
    m_pImageLoader->Init();
  }
  return 1;
}

HRESULT CMediaFileSetMgr::Uninit() {
  // Raising the stop flag first lets the worker leave its loop after the photo in hand. Otherwise
  // the reset of the thread below would wait for the whole queue.
  StopParsing();
  m_pParseThread.reset();  // waits for a run in progress, which uses this set
  m_pParseCallBack.reset();
  m_pThumbThread.reset();
  m_pThumbCallBack.reset();
  if (m_pThumbLoader) {
    m_pThumbLoader->Uninit();
    m_pThumbLoader = nullptr;
  }
  if (m_pImageLoader) {
    m_pImageLoader->Uninit();
    m_pImageLoader = nullptr;
  }
  // Comes last, when no worker can add photos any more, so that the set stays empty after it.
  return SaveClearAndRemoveAll();
}

HRESULT CMediaFileSetMgr::RemoveAll() {
  StopParsing();
  // Every changed photo is saved, not only the current one.
  SaveBeforeRemovingAll();
  // The photos are moved here under the lock and released after it, so their destructors do not
  // run while m_Lock is held.
  std::vector<CZBAutoPtr<CMediaInfo>> old;
  {
    CZBAutoLock lock(m_Lock);
    for (const CZBAutoPtr<CMediaInfo> &photo : m_Photos)
      if (photo->GetOwner() == kOwnerImported) photo->SetRemoved();  // sample photos stay untouched
    old.swap(m_Photos);
    m_nCurrent = -1;
    m_nPrevious = -1;
  }
  // Has to run before the references are dropped: it takes its own reference to photos whose face
  // edits are still unsaved.
  KeepUnsaved(old);
  while (!old.empty()) old.pop_back();
  ClearRejectedFiles();
  // Sent after the lock is released, so listeners may call back into the set. During Uninit the
  // listeners are already gone and nobody hears it.
  Notify(kMediaEventCurrentChanged, 0, -1, -1, nullptr);
  return 0;
}

int32_t CMediaFileSetMgr::AddFiles(const std::vector<std::string> &paths, std::vector<CZBAutoPtr<CMediaInfo>> *out) {
  if (!out) return 1;
  CMediaSetSingleGroup *samples = m_pFramework ? m_pFramework->GetModelFileSetMgr() : nullptr;
  for (const std::string &path : paths) {
    // The check looks at the set, not at the output list, so a path given twice in one call yields
    // two records.
    if (ContainsPathLocked(path.c_str())) continue;
    CZBAutoPtr<CMediaInfo> photo;
    // A path known to the sample set reuses that record, with its owner and its results, instead
    // of a second record for the same file.
    if (!samples || !samples->FindByPath(path.c_str(), &photo, nullptr)) photo = new CMediaInfo(path.c_str(), m_nSetId);
    out->push_back(photo);
  }
  return 1;
}

void CMediaFileSetMgr::StartParsing(const std::vector<CZBAutoPtr<CMediaInfo>> &photos, char show_progress,
                                    const char *first_path) {
  if (photos.empty()) return;
  {
    // The queue is filled before the worker starts, because the run takes its total from the queue
    // length at its beginning.
    CZBAutoLock lock(m_QueueLock);
    for (const CZBAutoPtr<CMediaInfo> &photo : photos) {
      if (!photo) return;
      m_ParseQueue.push_back(photo);
    }
  }
  {
    CZBAutoLock lock(m_StopLock);
    // StopParsing leaves the flag raised. Unless it is lowered before the start, the new run would
    // end before its first photo.
    m_bStop = false;
  }
  if (!m_pParseThread) return;
  ClearRejectedFiles();
  tagMEDIASET_NOTIFY_INFO record;
  record.bShowProgress = show_progress;
  if (first_path) record.szFirstPath = first_path;
  m_pParseThread->Start(CMediaNotifyParam::initParam(kParsePhotoInfoCommand, &record));
}

void CMediaFileSetMgr::StopParsing() {
  {
    CZBAutoLock lock(m_StopLock);
    // The flag is raised before the queue is emptied, so the worker finds one or the other at its
    // next step. A photo already taken from the queue is still finished.
    m_bStop = true;
  }
  // Declared outside the locked block so that the photos are released after m_QueueLock is free.
  std::deque<CZBAutoPtr<CMediaInfo>> old;
  {
    CZBAutoLock lock(m_QueueLock);
    old.swap(m_ParseQueue);
  }
}

bool CMediaFileSetMgr::IsStopped() {
  CZBAutoLock lock(m_StopLock);
  return m_bStop;
}

// Hands out pointers to the list and its lock, not a copy. The caller has to take the lock before
// touching the list, and after a false result neither pointer is set.
bool CMediaFileSetMgr::CopyRejectList(int reason, std::vector<std::string> **list, CZBLock **lock) {
  switch (reason) {
    case kRejectTooSmall: *list = &m_TooSmall, *lock = &m_TooSmallLock; return true;
    case kRejectTooLarge: *list = &m_TooLarge, *lock = &m_TooLargeLock; return true;
    case kRejectUnsupported: *list = &m_Unsupported, *lock = &m_UnsupportedLock; return true;
    case kRejectUnreadable: *list = &m_Unreadable, *lock = &m_UnreadableLock; return true;
    default: return false;
  }
}

void CMediaFileSetMgr::AddRejectedFile(int reason, const char *path) {
  std::vector<std::string> *list;
  CZBLock *lock;
  if (!path || !CopyRejectList(reason, &list, &lock)) return;
  CZBAutoLock hold(*lock);
  list->emplace_back(path);
}

void CMediaFileSetMgr::GetRejectedFiles(int reason, std::vector<std::string> *out) {
  std::vector<std::string> *list;
  CZBLock *lock;
  if (!out || !CopyRejectList(reason, &list, &lock)) return;
  // Copied under the lock, since the worker may be appending to the same list.
  CZBAutoLock hold(*lock);
  *out = *list;
}

void CMediaFileSetMgr::ClearRejectedFiles() {
  for (int reason : {kRejectTooSmall, kRejectTooLarge, kRejectUnsupported, kRejectUnreadable}) {
    std::vector<std::string> *list;
    CZBLock *lock;
    // The result needs no check because the loop names just the reasons that have a list.
    CopyRejectList(reason, &list, &lock);
    CZBAutoLock hold(*lock);
    list->clear();
  }
}

void CMediaFileSetMgr::StopLoaders() {
  if (m_pThumbLoader) m_pThumbLoader->ClearQueues();
  if (m_pImageLoader) m_pImageLoader->ClearQueue();
}

bool CMediaFileSetMgr::SetStyleIdForAll(const char *id) {
  if (!id) return false;
  CZBAutoLock lock(m_Lock);
  for (CZBAutoPtr<CMediaInfo> &photo : m_Photos) photo->AddStyleId(id);
  return true;
}

bool CMediaFileSetMgr::RemoveStyleIdFromAll(const char *id) {
  if (!id) return false;
  CZBAutoLock lock(m_Lock);
  for (CZBAutoPtr<CMediaInfo> &photo : m_Photos) photo->RemoveStyleId(id);
  return true;
}

bool CMediaFileSetMgr::CollectStyledPhotos(std::vector<CZBAutoPtr<CMediaInfo>> *out) {
  if (!out) return false;
  // Matches are appended to whatever the caller's list already holds. Removed photos and photos
  // found to have no face are left out even if they carry style ids.
  CZBAutoLock lock(m_Lock);
  for (CZBAutoPtr<CMediaInfo> &photo : m_Photos) {
    std::vector<std::string> ids;
    if (photo->IsRemoved() || photo->GetDetectStatus() == kDetectStateNoFace) continue;
    if (photo->GetStyleIdList(&ids) && !ids.empty()) out->push_back(photo);
  }
  return true;
}

bool CMediaFileSetMgr::HasStyledPhotos() {
  std::vector<CZBAutoPtr<CMediaInfo>> styled;
  return CollectStyledPhotos(&styled) && !styled.empty();
}

bool CMediaFileSetMgr::HasPhotoWithFaces() {
  CZBAutoLock lock(m_Lock);
  for (CZBAutoPtr<CMediaInfo> &photo : m_Photos)
    if (!photo->IsRemoved() && photo->GetFaceCount() > 0) return true;
  return false;
}

void CMediaFileSetMgr::NotifyRecord(uint32_t event, const tagMEDIASET_NOTIFY_INFO &record) {
  CZBAutoPtr<Vistrama3::IZBEventParam> param = new Vistrama3::CZBEventParam(record);
  Notify(event, 0, 0, 0, param.get());
}

void CMediaFileSetMgr::ParseMediaInfo(const std::vector<CZBAutoPtr<CMediaInfo>> &photos,
                                      std::vector<CZBAutoPtr<CMediaInfo>> *added, char show_progress) {
  if (photos.empty() || !added) return;
  bool first = true;
  int32_t last_index = -1;
  // The limits are side lengths but the test is on area. With 8000 and 480 a photo needs more than
  // 230,400 and fewer than 64,000,000 pixels, so 640 x 480 (307,200) passes and 480 x 480 does
  // not. The 64-bit product avoids overflow for large sides.
  const int64_t max_pixels = int64_t(m_nMaxSize) * m_nMaxSize, min_pixels = int64_t(m_nMinSize) * m_nMinSize;
  for (const CZBAutoPtr<CMediaInfo> &photo : photos) {
    if (!photo) return;
    const std::string path = photo->GetPath().value_or("");
    tagMEDIASET_NOTIFY_INFO record;
    record.szPath = path;
    record.bShowProgress = show_progress;
    if (ContainsPathLocked(path.c_str())) {
      if (first) {
        NotifyRecord(kMediaEventImportFirst, record);
        SetCurrentIndex(last_index, 0, false);
      }
      first = false;
      continue;
    }
    if (!photo->IsInfoParsed()) {
      MediaPhotoInfo info;
      photo->GetPhotoInfo(&info);
      // A width of 0 means the size is not known yet; a size already on the record is used without
      // opening the file.
      if (info.frameWidth == 0) {
        // The stored size: no orientation swap, no rounding.
        const imageio::Result<imageio::ImageProperties> props = imageio::ReadProperties(path);
        // The width is unsigned in the file's properties. Capping it at INT32_MAX keeps the cast
        // from turning a huge value negative.
        info.frameWidth = props.ok() ? int32_t(std::min<uint32_t>(props.value.width, INT32_MAX)) : 0;
        info.frameHeight = props.ok() ? int32_t(std::min<uint32_t>(props.value.height, INT32_MAX)) : 0;
      }
      const int64_t pixels = int64_t(info.frameWidth) * info.frameHeight;
      // A file whose size could not be read has 0 pixels and drops out here too. This path skips
      // such photos without entering them in the lists of refused files.
      if (pixels >= max_pixels || pixels <= min_pixels) continue;
      if (info.captureTime == 0) {
        bool has = false;
        uint64_t time = 0;
        if (ReadCaptureTime(path.c_str(), &has, &time)) info.captureTime = time;
      }
      if (photo->GetFileSize() == 0) {
        uint64_t size, mtime;
        ReadFileAttributes(path.c_str(), &size, &mtime);
        photo->SetFileAttributes(size, mtime);
      }
      photo->SetPhotoInfo(&info);
      photo->SetInfoParsed(true);
    }
    // The photo has to be in the set before the events below, because SetCurrentIndex accepts only
    // an index that exists.
    last_index = AddMediaInfo(path.c_str(), photo);
    added->push_back(photo);
    NotifyRecord(kMediaEventAccepted, record);
    if (added->size() == 1 && first) {
      NotifyRecord(kMediaEventImportFirst, record);
      first = false;
      SetCurrentIndex(last_index, 0, false);
    }
  }
  // No end event is sent when the output list is empty, and the record below relies on its first
  // entry.
  if (!added->empty()) {
    tagMEDIASET_NOTIFY_INFO record;
    record.bShowProgress = show_progress;
    record.szFirstPath = (*added)[0]->GetPath().value_or("");
    NotifyRecord(kMediaEventImportEnded, record);
  }
}

// Fills the photo from the database record if that still matches the file on disk. A negative
// result tells the worker to read the file itself. Spot parameters and the skin mask are extras
// whose absence does not fail the call.
int32_t CMediaFileSetMgr::LoadPhotoInfoFromDatabase(CMediaInfo *photo) {
  if (!photo) return kDBResultFailed;
  const std::string path = photo->GetPath().value_or("");
  DBFileInfo stored;
  const int32_t result = DBGetFileInfo(path.c_str(), &stored);
  if (result < 0) return result;
  uint64_t size, mtime;
  ReadFileAttributes(path.c_str(), &size, &mtime);
  // The high half has to be widened before the shift, as shifting a 32-bit value by 32 is
  // undefined. High 1 and low 5 give 4294967301.
  const uint64_t stored_mtime = (uint64_t(stored.modifyTimeHigh) << 32) | stored.modifyTimeLow;
  // The face record, mask and spots all describe the old file contents, so they go together.
  // Returning the failure code lets the checks below end with one statement.
  auto purge = [&path] {
    DBDeleteFileInfo(path.c_str());
    DBDeleteSkinMask(path.c_str());
    DBDeleteSpotParams(path.c_str());
    return kDBResultFailed;
  };
  // Exact comparison of the times works because both went through the same rounding when they were
  // made.
  if (int64_t(size) != stored.fileSize || mtime != stored_mtime) return purge();
  // A record without a frame size, or one that counts faces but holds none, cannot be used and is
  // dropped like a stale one.
  if (stored.frameWidth == 0 || stored.frameHeight == 0 || (stored.faceCount != 0 && stored.faces.empty())) return purge();

  MediaPhotoInfo info;
  info.hasCaptureTime = stored.hasCaptureTime;
  info.captureTime = (uint64_t(stored.captureTimeHigh) << 32) | stored.captureTimeLow;
  info.frameWidth = int32_t(std::min<uint32_t>(stored.frameWidth, INT32_MAX));
  info.frameHeight = int32_t(std::min<uint32_t>(stored.frameHeight, INT32_MAX));
  photo->SetFileAttributes(size, mtime);
  photo->SetPhotoInfo(&info);
  photo->SetInfoParsed(true);

  // With no stored faces the detection status stays as it was, so the photo can still be collected
  // for detection.
  if (stored.faceCount != 0) {
    CZBAutoPtr<CFaceInfoSet> faces = new CFaceInfoSet(path.c_str(), 0);
    int32_t current = -1;
    for (const DBFaceInfo &record : stored.faces) {
      const std::string key = photo->MakeFaceKey(record.left, record.top, record.right, record.bottom);
      CZBAutoPtr<CFaceInfo> face = new CFaceInfo(key.c_str());
      CFaceFeaturePointsParam points;
      points.left = record.left;
      points.top = record.top;
      points.right = record.right;
      points.bottom = record.bottom;
      points.flag = 1;
      for (int i = 0; i < kDBFacePointCount; ++i) {
        points.featurePoints.pt[i].x = record.points[i].x;
        points.featurePoints.pt[i].y = record.points[i].y;
      }
      points.DeriveKeyPoints();
      points.smile = record.smile;
      points.direction = record.faceDir;
      points.roll = record.rollDir;
      face->SetAllFeaturePoints(&points);
      face->m_bSelected = uint8_t(record.userSelected & 0xFF);
      // Read before AddFace, the count is the index this face is about to get. If the second of
      // three faces is the first selected one, current becomes 1; with none selected the set
      // starts at face 0.
      if (current < 0 && face->m_bSelected) current = faces->GetFaceCount();
      faces->AddFace(face);
    }
    faces->SetCurrentIndex(current < 0 ? 0 : current, nullptr);
    photo->SetFaceInfoSet(faces);
    photo->SetDetectStatus(kDetectStateFacesReady);
  }

  SpotParams spots;
  std::memset(&spots, 0, sizeof spots);
  int32_t flag = 0;
  DBGetSpotParams(path.c_str(), &flag, &spots);
  // The flag starts at 0, so without a stored entry the zeroed parameters are not applied.
  if (flag) photo->SetSpotParams(&spots);

  CZBAutoPtr<CImageData> mask;
  if (DBGetSkinMask(path.c_str(), &mask) >= 0 && mask) {
    photo->SetSkinMask(mask);
    photo->SetSkinMaskState(kImageStateLoaded);
    photo->SetSkinMaskFlag(false);
    photo->SetSkinMaskSaved(true);
  }
  return result;
}

// Runs on the worker thread until the queue is empty or the stop flag is raised. Photos are
// handled outside the queue lock, so the main thread can add to or clear the queue meanwhile.
HRESULT CMediaFileSetMgr::ParseQueuedPhotos(Vistrama3::IZBEventParam *param) {
  CZBAutoPtr<CFileExtService> service = m_pFramework ? m_pFramework->GetFileExtService() : nullptr;
  if (!service) return E_FAIL;
  tagMEDIASET_NOTIFY_INFO record;
  record.bShowProgress = 1;
  if (const auto *given = Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(param)) record = *given;
  size_t remaining;
  {
    CZBAutoLock lock(m_QueueLock);
    remaining = m_ParseQueue.size();
  }
  record.dwTotal = uint32_t(remaining);
  uint32_t index = 1, added = 0, too_small = 0, too_large = 0, unsupported = 0, unreadable = 0;
  int32_t last_set_index = -1;
  const int64_t max_pixels = int64_t(m_nMaxSize) * m_nMaxSize, min_pixels = int64_t(m_nMinSize) * m_nMinSize;
  auto post = [&record](uint32_t id) { PostThreadDidFinished(CMediaNotifyParam::initParam(id, &record)); };

  while (remaining > 0 && !IsStopped()) {
    CZBAutoPtr<CMediaInfo> photo;
    {
      CZBAutoLock lock(m_QueueLock);
      // StopParsing may have emptied the queue since the loop condition was checked.
      if (m_ParseQueue.empty()) break;
      photo = m_ParseQueue.front().get();
      m_ParseQueue.pop_front();
      // Read anew for each photo, so photos queued during the run are handled too, although
      // dwTotal keeps the count from the start.
      remaining = m_ParseQueue.size();
    }
    if (!photo) break;
    const std::string path = photo->GetPath().value_or("");
    record.szPath = path;
    record.dwIndex = index;
    record.dwAdded = added;
    post(kPhotoInfoExamining);

    if (!ContainsPathLocked(path.c_str())) {
      // The extension is tested before the database or the file is touched, so unsupported files
      // cost no reading.
      if (!service->IsOpenType(GetPathExtension(path.c_str()).c_str())) {
        AddRejectedFile(kRejectUnsupported, path.c_str());
        ++unsupported;
        ++index;
        continue;
      }
      if (LoadPhotoInfoFromDatabase(photo) < 0) {
        MediaPhotoInfo info;
        photo->GetPhotoInfo(&info);
        if (info.frameWidth == 0) GetDisplayImageSize(path.c_str(), &info.frameWidth, &info.frameHeight);
        // This test has to come before the area test: a size of 0 would otherwise be listed as too
        // small.
        if (info.frameWidth <= 0 || info.frameHeight <= 0) {
          // Not even a size: not a photo of this type, or a damaged one; no "too small" photo.
          AddRejectedFile(kRejectUnreadable, path.c_str());
          ++unreadable;
          ++index;
          continue;
        }
        const int64_t pixels = int64_t(info.frameWidth) * info.frameHeight;
        if (pixels >= max_pixels || pixels <= min_pixels) {
          if (pixels >= max_pixels) {
            AddRejectedFile(kRejectTooLarge, path.c_str());
            ++too_large;
          }
          if (pixels <= min_pixels) {
            AddRejectedFile(kRejectTooSmall, path.c_str());
            ++too_small;
          }
          ++index;
          continue;
        }
        if (info.captureTime == 0) ReadCaptureTime(path.c_str(), &info.hasCaptureTime, &info.captureTime);
        if (photo->GetFileSize() == 0) {
          uint64_t size, mtime;
          ReadFileAttributes(path.c_str(), &size, &mtime);
          photo->SetFileAttributes(size, mtime);
        }
        photo->SetPhotoInfo(&info);
        photo->SetInfoParsed(true);
      }
      last_set_index = AddMediaInfo(path.c_str(), photo);
    }
    record.dwIndex = index;
    // The counter is raised after posting, so 1 is added here: when the third photo is accepted,
    // added is 2 and the record says 3.
    record.dwAdded = added + 1;
    record.dwTooSmall = too_small;
    record.dwTooLarge = too_large;
    record.dwUnsupported = unsupported;
    record.dwUnreadable = unreadable;
    record.dwSetIndex = uint32_t(last_set_index);
    post(kPhotoInfoAccepted);
    // Posted once per run and after the photo has joined the set, because the receiver makes the
    // photo at dwSetIndex current.
    if (added == 0) post(kPhotoInfoFirstAdded);
    ++added;
    ++index;
  }
  record.dwAdded = added;
  record.dwTooSmall = too_small;
  record.dwTooLarge = too_large;
  record.dwUnsupported = unsupported;
  record.dwUnreadable = unreadable;
  // Sent after a stop as well, with the counts reached so far, so listeners can close their
  // progress display.
  post(kPhotoInfoEnded);
  return 0;
}

bool DeliverToImportedSet(CMediaFileSetMgr *set, ThreadEventRoute route, uint32_t event_id,
                          Vistrama3::IZBEventParam *payload) {
  // A false result means no receiver was called: the set, the receiver or a matching route is
  // absent, for example before Init or after Uninit.
  if (!set) return false;
  switch (route) {
    case ThreadEventRoute::kPhotoInfo:
      if (!set->GetParseCallBack()) return false;
      set->GetParseCallBack()->OnThreadEvent(event_id, 0, 0, payload);
      return true;
    case ThreadEventRoute::kImportedThumbLoader:
      if (!set->GetThumbCallBack()) return false;
      set->GetThumbCallBack()->OnThreadEvent(event_id, 0, 0, payload);
      return true;
    case ThreadEventRoute::kImportedImageLoader:
      if (!set->GetImageLoader()) return false;
      set->GetImageLoader()->OnResult(payload);
      return true;
    default:
      return false;
  }
}
