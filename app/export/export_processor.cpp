/*
 * Runs an export on a worker thread and names the files it writes. Start makes the callback and
 * the thread; Setup then fills the queue from the export set and sets the worker going.
 * ExportThreadRun takes the photos in order, waits for the face detection of each, exports it or
 * passes it over, and has the next photo's image made meanwhile. Notices leave through PostNotice,
 * and the callback's OnThreadEvent hands events in the export range to FireEvent for the
 * listeners. Stop raises the cancel flag, which the worker polls, before it ends the thread.
 */
#include "export_processor.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "thread_event.h"
#include "vs31_simd.h"

using Clock = std::chrono::steady_clock;

CExportThreadCallBack::CExportThreadCallBack(CExportProcessor *processor) : m_pProcessor(processor) {}

int32_t CExportThreadCallBack::OnThreadRun(CCommonThreadParam *param) {
  // A Stop that comes between the thread's start and this call is honoured here, before the window
  // is marked as exporting.
  if (!param || !m_pProcessor || m_pProcessor->IsCancelled()) return 0;
  return m_pProcessor->ExportThreadRun();
}

void CExportThreadCallBack::OnThreadEvent(uint32_t event_id, uint32_t a, uint32_t b,
                                          Vistrama3::IZBEventParam *payload) {
  // A range test, so the export event ids must stay between kExportProgress and kExportFailed; an
  // id outside them is dropped.
  if (event_id < kExportProgress || event_id > kExportFailed || !m_pProcessor) return;
  m_pProcessor->FireEvent(event_id, a, b, payload);
}

// Makes a tag fit to be part of a file name: slashes and control characters are dropped, and so
// are dots until something else has been kept. "../x" becomes "x", "a.b" stays as it is, and a tag
// with nothing left becomes "_". Bytes above 0x7F pass, so UTF-8 text survives.
std::string SanitizeExportTag(const std::string &tag) {
  std::string out;
  for (char c : tag) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7F) continue;
    if (c == '.' && out.empty()) continue;
    out += c;
  }
  return out.empty() ? "_" : out;
}

// Counts UTF-16 units of well-formed UTF-8 by its lead bytes: a two-byte "é" counts 1, a four-byte
// emoji 2.
size_t Utf16Length(const std::string &text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if ((u & 0xC0) == 0x80) continue;  // continuation byte
    units += u >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

namespace {

// lstat does not follow links, so a link whose target is gone still counts as a taken name.
bool PathExists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Cuts at the last dot only, so "/p/a.b.jpg" gives "a.b"; a dot in first place is kept, so ".jpg"
// stays ".jpg".
std::string BaseName(const std::string &path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// True only for two regular files read to their ends with equal content. The sizes are compared
// first, which spares reading files that cannot match.
bool SameBytes(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) ||
      sa.st_size != sb.st_size)
    return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  char ba[65536], bb[65536];
  while (fa && fb) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    if (fa.gcount() != fb.gcount() || !std::equal(ba, ba + fa.gcount(), bb)) return false;
  }
  // A file that could not be opened or read never reaches its end, so it counts as different. A
  // file of exactly 65536 bytes needs a second, empty read to get there.
  return fa.eof() && fb.eof();
}

}  // namespace

// Walks the names ExportMakeFileName would have tried, in the same order, up to the new file or
// the first free name. If a_Soft.jpg has the same bytes as the new a_Soft_1.jpg, a_Soft.jpg is
// returned and the caller drops the new file. Names in skip, the files of this run, never match,
// so two equal photos of one run keep a file each.
std::string ExportEarlierCopy(const std::string &folder, const std::string &source, const std::string &tag,
                              const std::string &extension, const std::string &written,
                              const std::set<std::string> &skip) {
  if (folder.empty() || source.empty() || tag.empty() || extension.empty()) return {};
  const std::string stem = BaseName(source) + "_" + SanitizeExportTag(tag);
  const std::string dir = folder.back() == '/' ? folder : folder + "/";
  std::string candidate = dir + stem + extension;
  for (long n = 1; candidate != written && PathExists(candidate); ++n) {
    if (!skip.count(candidate) && SameBytes(candidate, written)) return candidate;
    candidate = dir + stem + "_" + std::to_string(n) + extension;
  }
  return {};
}

// Picks the first free name: a_Soft.jpg, then a_Soft_1.jpg, a_Soft_2.jpg and so on. Nothing is
// created, so the name can be taken before the caller writes to it. On failure *out is left as it
// was.
bool ExportMakeFileName(const std::string &folder, const std::string &source, const std::string &tag,
                        const std::string &extension, std::string *out) {
  if (folder.empty() || source.empty() || tag.empty() || extension.empty() || !out) return false;
  const std::string stem = BaseName(source) + "_" + SanitizeExportTag(tag);
  // The name is one component, so the file's parent is the destination folder itself.
  if (stem.find('/') != std::string::npos || extension.find('/') != std::string::npos) return false;
  const std::string dir = folder.back() == '/' ? folder : folder + "/";
  std::string candidate = dir + stem + extension;
  for (long n = 1; PathExists(candidate); ++n) candidate = dir + stem + "_" + std::to_string(n) + extension;
  // The limit applies to the whole path with its folder and number, counted in UTF-16 units and
  // not in bytes.
  if (Utf16Length(candidate) > kMaxExportPath) return false;
  *out = candidate;
  return true;
}

CExportProcessor::CExportProcessor(IExportApp *app, IExportWindow *window) : m_pApp(app), m_pWindow(window) {}

CExportProcessor::~CExportProcessor() { Stop(); }

int32_t CExportProcessor::ReadLargeExportLimit() {
  int32_t value = kDefaultLargeExport;
  // When there is no stored setting the present limit stays; a negative one becomes 0.
  if (m_pApp && m_pApp->GetLargeExportSetting(&value)) m_nLargeExport = std::max(value, 0);
  return 1;
}

// Has to come before Setup, which starts a run only if the thread exists. A thread and callback
// already made are kept; after Stop both are gone and Start makes them anew.
void CExportProcessor::Start() {
  SetCancel(false);
  if (!m_pCallback) m_pCallback = std::make_unique<CExportThreadCallBack>(this);
  if (!m_pThread) m_pThread = std::make_unique<CExportThread>(m_pCallback.get());
}

int32_t CExportProcessor::Setup(const std::string &folder, int32_t max_width, int32_t max_height, int32_t quality,
                                const std::string &extension, int32_t name_rule) {
  // Returns 0 here as on success, so the result does not tell whether a run was started.
  if (extension.empty() || folder.empty()) return 0;
  m_nMaxWidth = max_width;
  m_nMaxHeight = max_height;
  m_nQuality = std::clamp(quality, 0, 100);
  m_strFolder = folder;
  m_strExtension = extension;
  m_nNameRule = name_rule;
  m_nBytesWritten = 0;
  m_written.clear();
  SetCancel(false);
  m_bAbort = false;
  m_nPhotoCount = m_nPlannedFiles = m_nMultiFacePhotos = m_nFacePhotos = 0;
  m_nWrittenFiles = m_nElapsedSeconds = m_nHandledFiles = m_nFailedFiles = m_nSkippedPhotos = 0;
  m_nDecodedAhead = 0;
  SetCurrentFile("", 0);
  {
    CZBAutoLock hold(m_QueueLock);
    m_queue.clear();
    CCompareFileSetMgr *sets = m_pWindow ? m_pWindow->GetCompareSets() : nullptr;
    if (!sets || !sets->m_pExportSet) return 0;
    // Counts the entire export set, also the photos left out of the queue below.
    m_nPhotoCount = sets->m_pExportSet->GetCount();
    for (int32_t i = 0;; ++i) {
      CZBAutoPtr<CMediaInfo> photo;
      if (!sets->m_pExportSet->GetMediaInfoAt(i, &photo) || !photo) break;
      std::vector<std::string> ids;
      photo->GetStyleIdList(&ids);
      // Such photos yield no files, so they are left out of m_nPlannedFiles as well as the queue.
      if (photo->GetDetectStatus() == kDetectStateNoFace || ids.empty()) continue;
      m_queue.push_back(photo);
      m_nPlannedFiles += int32_t(ids.size());
    }
  }
  // Started after the lock's scope has closed, as the worker takes m_QueueLock itself.
  if (m_pThread) m_pThread->Start(CCommonThreadParam::initParam(kExportCmd));
  return 0;
}

void CExportProcessor::SetCancel(bool cancel) {
  CZBAutoLock hold(m_CancelLock);
  m_bCancel = cancel;
}

bool CExportProcessor::IsCancelled() {
  CZBAutoLock hold(m_CancelLock);
  return m_bCancel;
}

// The flag is raised first, so that the worker leaves its waits and loops early instead of
// finishing the queue while the thread is being stopped.
void CExportProcessor::Stop() {
  SetCancel(true);
  if (m_pThread) {
    m_pThread->Stop(true);
    m_pThread.reset();
  }
  // The callback holds a reference to this processor, which may be the last one.
  if (!m_pCallback) return;
  // Moved to a local first: if dropping the callback destroys this processor, its destructor calls
  // Stop again and must find m_pCallback empty. No member may be touched after the reset.
  std::unique_ptr<CExportThreadCallBack> callback = std::move(m_pCallback);
  callback.reset();
}

// The listeners go first, so they hear nothing of the run being ended. Stop comes before the lock
// because the worker holds m_QueueLock for its whole run.
void CExportProcessor::Uninit() {
  RemoveAllListeners();
  Stop();
  CZBAutoLock hold(m_QueueLock);
  m_queue.clear();
}

// The list holds one reference to the object for each record. A record without an object or
// function, or one already listed, is ignored and still returns 0.
HRESULT CExportProcessor::AddListener(const ExportListener *record) {
  if (!record) return 0x80000008;
  if (!record->object || !record->function) return 0;
  if (std::find(m_listeners.begin(), m_listeners.end(), *record) != m_listeners.end()) return 0;
  record->object->AddRef();
  m_listeners.push_back(*record);
  return 0;
}

HRESULT CExportProcessor::RemoveListener(const ExportListener *record) {
  if (!record) return 0x80000008;
  auto it = std::find(m_listeners.begin(), m_listeners.end(), *record);
  if (it == m_listeners.end()) return 0x80000008;
  // Copied out because erase destroys the record. Release comes last, when the list no longer
  // names the object.
  IUnknown *object = it->object;
  m_listeners.erase(it);
  object->Release();
  return 0;
}

void CExportProcessor::RemoveAllListeners() {
  std::vector<ExportListener> old;
  // The list is emptied before the first Release, so code run by an object's destruction finds no
  // stale record.
  old.swap(m_listeners);
  for (ExportListener &l : old) l.object->Release();
}

// Works on a copy with references of its own, so a listener may add or remove records while it is
// called. One removed during the event can still be called for it; one added hears the next.
void CExportProcessor::FireEvent(uint32_t event_id, uint32_t a, uint32_t b, Vistrama3::IZBEventParam *payload) {
  std::vector<ExportListener> copy = m_listeners;
  for (ExportListener &l : copy) l.object->AddRef();
  for (ExportListener &l : copy)
    if (l.event_id == event_id) l.function(l.object, event_id, a, b, payload);
  for (ExportListener &l : copy) l.object->Release();
}

// Path and index change under one lock, so GetCurrentFile never pairs the path of one file with
// the index of another.
void CExportProcessor::SetCurrentFile(const std::string &path, int32_t index) {
  CZBAutoLock hold(m_ProgressLock);
  m_nCurrentIndex = index;
  m_strCurrentFile = path;
}

int32_t CExportProcessor::GetCurrentFile(std::string *path) {
  CZBAutoLock hold(m_ProgressLock);
  if (path) *path = m_strCurrentFile;
  return m_nCurrentIndex;
}

void CExportProcessor::PostNotice(uint32_t event_id, const tagEXPORT_NOTIFY_INFO &info) {
  PostThreadDidFinished(CExportNotifyParam::initParam(event_id, &info));
}

// False means the time ran out or the run was cancelled, and the caller has to test which; *status
// holds the last state read. The timeout is tested once per poll, so the wait can exceed it by
// about one m_detectPoll.
bool CExportProcessor::WaitForDetection(CMediaInfo *photo, int32_t *status) {
  const Clock::time_point start = Clock::now();
  *status = photo->GetDetectStatus();
  while (*status == kDetectStateNone || *status == kDetectStateAnalysing) {
    if (Clock::now() - start >= m_detectTimeout) return false;
    // Short slices, so a Stop does not wait out a whole poll.
    const Clock::time_point wake = Clock::now() + m_detectPoll;
    while (Clock::now() < wake) {
      if (IsCancelled()) return false;
      std::this_thread::sleep_for(std::min<Clock::duration>(wake - Clock::now(), std::chrono::milliseconds(20)));
    }
    if (IsCancelled()) return false;
    *status = photo->GetDetectStatus();
  }
  return true;
}

// All of the photo's files count as handled: with 3 handled so far and 2 styles, the notice
// carries 5.
void CExportProcessor::PassOver(CMediaInfo *photo, int32_t styles) {
  ++m_nSkippedPhotos;
  m_nHandledFiles += styles;
  tagEXPORT_NOTIFY_INFO info;
  info.szText2 = photo->GetPath().value_or("");
  info.dwValue = uint32_t(m_nHandledFiles);
  PostNotice(kExportFailed, info);
}

// Makes a photo's working image on a thread of its own, as the worker would when its turn came;
// Take waits for it (null when it could not be made). Destroying it waits for the thread.
class CExportProcessor::DecodeAhead {
 public:
  // The thread starts in the body, once the members it uses are built. It keeps a pointer to this
  // object, which is why copying is ruled out below.
  DecodeAhead(CExportProcessor *processor, CMediaInfo *photo) : m_photo(photo) {
    m_thread = std::thread([this, processor] {
      if (!processor->ObtainWorkingImage(m_photo, &m_yuv)) m_yuv = nullptr;
    });
  }
  // A std::thread destroyed while still joinable ends the program, so an image nobody took is
  // waited for here.
  ~DecodeAhead() {
    if (m_thread.joinable()) m_thread.join();
  }
  DecodeAhead(const DecodeAhead &) = delete;
  DecodeAhead &operator=(const DecodeAhead &) = delete;
  CMediaInfo *Photo() const { return m_photo; }
  // The join comes before m_yuv is read, since the thread writes it. A second call finds nothing
  // left to take.
  CZBAutoPtr<CYUVImageData> Take() {
    if (m_thread.joinable()) m_thread.join();
    return std::move(m_yuv);
  }

 private:
  CZBAutoPtr<CMediaInfo> m_photo;
  CZBAutoPtr<CYUVImageData> m_yuv;
  std::thread m_thread;
};

// Turns down photos whose image would go unused: those without styles or a face set, and large
// ones, which make a fresh image for every style. Detection must have ended already, as the
// decoding thread does not wait for it.
bool CExportProcessor::WorthDecodingAhead(CMediaInfo *photo) {
  if (!photo || photo->GetDetectStatus() != kDetectStateFacesReady) return false;
  std::vector<std::string> ids;
  photo->GetStyleIdList(&ids);
  MediaPhotoInfo size;
  photo->GetPhotoInfo(&size);
  CZBAutoPtr<CFaceInfoSet> faces;
  return !ids.empty() && !IsLargeExport(size.frameWidth, size.frameHeight, m_nLargeExport) &&
         photo->GetFaceInfoSet(&faces) && faces;
}

int32_t CExportProcessor::ExportThreadRun() {
  if (m_pWindow) m_pWindow->SetExporting(true);
  if (!m_pApp || !m_pApp->HasFaceDetector()) {
    if (m_pWindow) m_pWindow->SetExporting(false);
    PostNotice(kExportFailed, tagEXPORT_NOTIFY_INFO{});
    return int32_t(0x80000008);
  }
  const Clock::time_point start = Clock::now();
  // Held for the whole run, so the queue cannot change while the loop refers to its entries.
  CZBAutoLock hold(m_QueueLock);
  const bool ahead_on = m_bDecodeAhead && vs31simd::FastPathsAllowed();
  std::unique_ptr<DecodeAhead> ahead;  // the next photo's working image, in the making
  for (size_t index = 0; index < m_queue.size(); ++index) {
    CZBAutoPtr<CMediaInfo> &photo = m_queue[index];
    if (IsCancelled() || m_bAbort) break;
    std::vector<std::string> ids;
    photo->GetStyleIdList(&ids);
    int32_t status = 0;
    const bool settled = WaitForDetection(photo, &status);
    // Tells a cancelled wait from one that timed out: the first ends the run, the second only
    // passes the photo over.
    if (IsCancelled()) break;
    // Detection ended after Setup had counted this photo's files as planned, so they are counted
    // as handled, without a notice.
    if (status == kDetectStateNoFace) {
      m_nHandledFiles += int32_t(ids.size());
      continue;
    }
    if (!settled || status != kDetectStateFacesReady) {
      // Passed over (detection never ended, or was cleared): said, and its files count as handled.
      PassOver(photo, int32_t(ids.size()));
      continue;
    }
    const int32_t faces = photo->GetFaceCount();
    if (faces >= 1) ++m_nFacePhotos;
    // A photo with two faces counts in both totals.
    if (faces >= 2) ++m_nMultiFacePhotos;
    MediaPhotoInfo size;
    photo->GetPhotoInfo(&size);
    const bool large = IsLargeExport(size.frameWidth, size.frameHeight, m_nLargeExport);
    CZBAutoPtr<CYUVImageData> ready;
    // An image that could not be made comes back null, and ExportPhoto then makes it itself.
    if (ahead && ahead->Photo() == photo.get()) ready = ahead->Take();
    // Also drops an image made for a photo that was passed over. With A, B and C queued, B's image
    // is begun at A's turn; if B is passed over, it is still held when C comes and is let go here.
    ahead.reset();
    // Begun before ExportPhoto, so the decoding runs alongside the current photo's styles. At most
    // one image is in the making at a time.
    if (ahead_on && index + 1 < m_queue.size() && WorthDecodingAhead(m_queue[index + 1]))
      ahead = std::make_unique<DecodeAhead>(this, m_queue[index + 1]);
    if (ready && !large) ++m_nDecodedAhead;
    ExportPhoto(photo, large, large ? nullptr : ready.get());
  }
  // Waits for a decode left over by an early break, so no thread uses this processor after the
  // run. The wait is part of the elapsed time, which is cut to whole seconds.
  ahead.reset();
  m_nElapsedSeconds = int32_t(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
  // An early end has posted its failure notice. The end goes out before the flag is lowered,
  // so a run seen as no longer exporting has said all it will say.
  if (!IsCancelled() && !m_bAbort) PostNotice(kExportFinished, tagEXPORT_NOTIFY_INFO{});
  if (m_pWindow) m_pWindow->SetExporting(false);
  return 0;
}
