// Photo sets and groups.
#include "media_set.h"

#include <strings.h>

#include <algorithm>
#include <thread>

#include "runloop.h"

namespace {

// Keeps ordered lists of photos with a current one, arranges such lists as named groups, and tells
// registered listeners about changes. A change is made under the set's lock, then the lock is
// released and Notify calls a snapshot of the listeners, so they may call back. Face edits are
// saved when the current photo changes or photos leave; those that fail are kept and retried by a
// timer. Collecting methods fill queues for thumbnail and detection work. The multi-group class
// passes photo operations on to its groups and converts between a group position and one running
// index. Uninit saves edits before it empties a set.
bool SamePathIgnoringCase(const std::optional<std::string> &a, const char *b) {
  return a && b && strcasecmp(a->c_str(), b) == 0;
}

// A photo the thumbnail loader still has to make a thumbnail for.
bool NeedsThumbnail(CMediaInfo *photo) {
  if (photo->IsRemoved()) return false;
  const std::optional<std::string> path = photo->GetThumbSourcePath();
  // Without a source path there is nothing to load, so such a photo is not queued.
  if (!path || path->empty()) return false;
  const int32_t state = photo->GetThumbStatus();
  return state != kImageStateLoading && state != kImageStateLoaded && state != kDetectStateNoFace;
}

constexpr double kSaveRetrySeconds = 1.0;

// Tries the set's unsaved face edits again on each tick.
class CSaveRetryCallBack : public MyTimerCallBack, public Vistrama3::CZBUnknown {
 public:
  explicit CSaveRetryCallBack(CMediaSetSingleGroup *set) : m_pSet(set) {}
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<MyTimerCallBack>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  // The set's timer holds this callback and is cancelled with the set, so the set outlives it.
  void OnTimer(double) override { m_pSet->SaveChangedPhotos(false); }

 private:
  // A plain pointer, not a reference: a counted one would form a cycle with the timer that the set
  // owns.
  CMediaSetSingleGroup *m_pSet;
};

// Saves each photo's changed faces; the photos left unsaved.
std::vector<CZBAutoPtr<CMediaInfo>> SaveEach(const std::vector<CZBAutoPtr<CMediaInfo>> &photos) {
  // SaveChangedFaces reports success with 1; any other result keeps the photo in the returned list
  // with a reference of its own.
  std::vector<CZBAutoPtr<CMediaInfo>> unsaved;
  for (const CZBAutoPtr<CMediaInfo> &photo : photos)
    if (photo->IsFaceInfoChanged() && photo->SaveChangedFaces() != 1) unsaved.emplace_back(photo.get());
  return unsaved;
}

}  // namespace

// ---- CMediaChangeObserver ----

CMediaChangeObserver::~CMediaChangeObserver() { ClearListeners(); }

HRESULT CMediaChangeObserver::Advise(const tagMEDIASET_LISTENER *record) {
  if (!record) return E_FAIL;
  // A record without a listener or a method could not be called. It is ignored, and the caller
  // still gets 0.
  if (!record->pListener || !record->pMethod) return 0;
  CZBAutoLock lock(m_ListenerLock);
  // Registering the same record twice has no effect, so one Unadvise undoes any number of equal
  // Advise calls.
  if (std::find(m_Listeners.begin(), m_Listeners.end(), *record) != m_Listeners.end()) return 0;
  // This reference belongs to the list entry. Unadvise or ClearListeners gives it back.
  record->pListener->AddRef();
  m_Listeners.push_back(*record);
  return 0;
}

HRESULT CMediaChangeObserver::Unadvise(const tagMEDIASET_LISTENER *record) {
  if (!record) return E_FAIL;
  IUnknown *listener = nullptr;
  {
    CZBAutoLock lock(m_ListenerLock);
    auto it = std::find(m_Listeners.begin(), m_Listeners.end(), *record);
    if (it == m_Listeners.end()) return E_FAIL;
    // Copied out first, because erasing the entry invalidates the iterator.
    listener = it->pListener;
    m_Listeners.erase(it);
  }
  listener->Release();  // outside the lock: the listener's destructor may unadvise
  return 0;
}

// Calls the listeners of an event in the order they registered, without holding the lock. They may
// therefore advise, unadvise or change the set from inside the call.
HRESULT CMediaChangeObserver::Notify(uint32_t event, uint32_t source, int32_t a, int32_t b,
                                     Vistrama3::IZBEventParam *c) {
  std::vector<tagMEDIASET_LISTENER> snapshot;
  {
    CZBAutoLock lock(m_ListenerLock);
    for (const tagMEDIASET_LISTENER &record : m_Listeners) {
      if (!record.pListener || !record.pMethod) continue;
      // The extra reference keeps a listener alive through this round even if it is unadvised
      // meanwhile. Such a listener can still be called once from the snapshot.
      record.pListener->AddRef();
      snapshot.push_back(record);
    }
  }
  uint8_t handled = 0;
  for (const tagMEDIASET_LISTENER &record : snapshot) {
    // A listener that sets the flag ends the round, and those behind it are not told.
    if (handled) break;
    // A listener registered with the sender's source number is passed over, so whoever causes a
    // change does not hear its own event. A change made with source 3 skips records whose dwSource
    // is 3.
    if (record.dwEvent != event || record.dwSource == source) continue;
    (record.pListener->*record.pMethod)(event, a, b, c, m_nSetId, &handled);
  }
  // Covers the whole snapshot, including listeners that were skipped, since each got a reference
  // above.
  for (const tagMEDIASET_LISTENER &record : snapshot) record.pListener->Release();
  return 0;
}

void CMediaChangeObserver::ClearListeners() {
  std::vector<tagMEDIASET_LISTENER> old;
  {
    CZBAutoLock lock(m_ListenerLock);
    // Emptied by a swap so that Release, which may run a listener's destructor, happens without
    // the lock.
    old.swap(m_Listeners);
  }
  for (const tagMEDIASET_LISTENER &record : old) record.pListener->Release();
}

size_t CMediaChangeObserver::ListenerCountForTesting() {
  CZBAutoLock lock(m_ListenerLock);
  return m_Listeners.size();
}

// ---- CMediaSetSingleGroup ----

CMediaSetSingleGroup::CMediaSetSingleGroup(uint32_t set_id) : CMediaChangeObserver(set_id) {}

// Just the listeners are dropped here. Edits are saved by Uninit, which therefore has to come
// before destruction.
CMediaSetSingleGroup::~CMediaSetSingleGroup() { ClearListeners(); }

HRESULT CMediaSetSingleGroup::QueryInterfaceOwn(ZBIID iid, void **out) {
  return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
}

HRESULT CMediaSetSingleGroup::Uninit() { return SaveClearAndRemoveAll(); }

HRESULT CMediaSetSingleGroup::SaveClearAndRemoveAll() {
  // The listeners hear of edits that could not be saved before they go.
  SaveChangedPhotos(true);
  ClearListeners();
  // Tells RemoveAll and KeepUnsaved that the save was already tried. Without it RemoveAll would
  // save a second time, and photos still unsaved would start the retry timer on a set that is
  // closing.
  m_bClosingSaveDone = true;
  const HRESULT result = RemoveAll();
  m_bClosingSaveDone = false;
  return result;
}

void CMediaSetSingleGroup::SaveBeforeRemovingAll() {
  if (!m_bClosingSaveDone) SaveChangedPhotos(true);
}

void CMediaSetSingleGroup::KeepUnsaved(const std::vector<CZBAutoPtr<CMediaInfo>> &leaving) {
  bool kept = false;
  {
    CZBAutoLock hold(m_UnsavedLock);
    for (const CZBAutoPtr<CMediaInfo> &photo : leaving) {
      // Sample photos and photos without changed faces need no keeping and are simply let go.
      if (photo->GetOwner() != kOwnerImported || !photo->IsFaceInfoChanged()) continue;
      // A photo can be listed already from an earlier failure; a second entry would save it twice
      // per tick.
      if (std::find(m_Unsaved.begin(), m_Unsaved.end(), photo) == m_Unsaved.end()) m_Unsaved.emplace_back(photo.get());
      kept = true;
    }
  }
  // The timer belongs to the main thread. When photos are kept from another thread, the next save
  // on the main thread schedules it.
  if (kept && !m_bClosingSaveDone && lumetta::platform::IsMainThread() && !m_SaveRetry.IsScheduled())
    m_SaveRetry.AddTimer(kSaveRetrySeconds, true, CZBAutoPtr<CSaveRetryCallBack>(new CSaveRetryCallBack(this)));
}

// Lists, once each, the paths of imported photos with face edits not yet in the database, both
// those still in the set and those removed from it.
std::vector<std::string> CMediaSetSingleGroup::UnsavedPaths() {
  std::vector<std::string> paths;
  auto take = [&](CMediaInfo *photo) {
    const std::optional<std::string> path = photo->GetPath();
    if (photo->GetOwner() == kOwnerImported && photo->IsFaceInfoChanged() && path &&
        std::find(paths.begin(), paths.end(), *path) == paths.end())
      paths.push_back(*path);
  };
  {
    // The two locks are taken one after the other, not nested. A photo that moves between the
    // lists in that time is still named once, because take skips paths already collected.
    CZBAutoLock lock(m_Lock);
    for (const CZBAutoPtr<CMediaInfo> &photo : m_Photos) take(photo.get());
  }
  CZBAutoLock hold(m_UnsavedLock);
  for (const CZBAutoPtr<CMediaInfo> &photo : m_Unsaved) take(photo.get());
  return paths;
}

// Makes another photo current and saves the edits of the one left behind. The work is split around
// the save: check under the lock, save without it, then check again and switch.
bool CMediaSetSingleGroup::SetCurrentIndex(int32_t index, uint32_t source, bool force) {
  CZBAutoPtr<CMediaInfo> current;
  {
    CZBAutoLock lock(m_Lock);
    if (index < 0 || index >= int32_t(m_Photos.size())) return false;
    // Choosing the current photo again succeeds silently; force makes it send the event all the
    // same.
    if (index == m_nCurrent && !force) return true;
    if (m_nCurrent >= 0 && m_nCurrent < int32_t(m_Photos.size())) current = m_Photos[size_t(m_nCurrent)].get();
  }
  // The photo that stops being current keeps its edited faces in the database; an edit that
  // cannot be saved now stays flagged and is tried again.
  if (current && current->GetOwner() == kOwnerImported && current->IsFaceInfoChanged()) SaveChangedPhotos(false);
  // Read again under the second lock, because the save ran unlocked and another call may have
  // moved the current photo in that time.
  int32_t previous;
  {
    CZBAutoLock lock(m_Lock);
    if (index >= int32_t(m_Photos.size())) return false;  // removed meanwhile
    previous = m_nCurrent;
    m_nPrevious = previous;
    m_nCurrent = index;
  }
  // Listeners get the new index and then the old one: a move from photo 2 to photo 5 sends (5, 2).
  if (previous != index || force) Notify(kMediaEventCurrentChanged, source, index, previous, nullptr);
  return true;
}

bool CMediaSetSingleGroup::SetCurrentByPath(const char *path, uint32_t source, bool force, int32_t *out_index) {
  if (!path) return false;
  int32_t found = -1;
  {
    CZBAutoLock lock(m_Lock);
    for (size_t i = 0; i < m_Photos.size(); ++i) {
      const std::optional<std::string> p = m_Photos[i]->GetPath();
      // The match is exact here, unlike FindByPath and RemoveByPath, which ignore case.
      if (p && *p == path) {
        found = int32_t(i);
        break;
      }
    }
  }
  // A path that is not in the set also gives true. A caller that has to know can preset out_index
  // and see whether it was written.
  if (found < 0) return true;
  if (out_index) *out_index = found;
  SetCurrentIndex(found, source, force);
  return true;
}

// Finds the photo by identity, so another record for the same file does not match. As with the
// path variant, a photo that is not in the set still yields true.
bool CMediaSetSingleGroup::SetCurrentByMediaInfo(CMediaInfo *photo, uint32_t source, bool force,
                                                 int32_t *out_index) {
  if (!photo) return false;
  int32_t found = -1;
  {
    CZBAutoLock lock(m_Lock);
    for (size_t i = 0; i < m_Photos.size(); ++i) {
      if (m_Photos[i].get() == photo) {
        found = int32_t(i);
        break;
      }
    }
  }
  if (found < 0) return true;
  if (out_index) *out_index = found;
  SetCurrentIndex(found, source, force);
  return true;
}

// Takes no lock, so the caller has to hold m_Lock. That lets AddMediaInfo check and insert under
// one hold; other callers use ContainsPathLocked.
bool CMediaSetSingleGroup::ContainsPath(const char *path) {
  if (!path || !*path) return false;
  for (const CZBAutoPtr<CMediaInfo> &photo : m_Photos)
    if (SamePathIgnoringCase(photo->GetPath(), path)) return true;
  return false;
}

bool CMediaSetSingleGroup::ContainsPathLocked(const char *path) {
  CZBAutoLock lock(m_Lock);
  return ContainsPath(path);
}

// Returns the index of the new photo, or -1 if an argument is null or the path is already present
// in any letter case. Check and insertion share one lock, so two threads cannot both add the same
// path.
int32_t CMediaSetSingleGroup::AddMediaInfo(const char *path, CMediaInfo *photo) {
  if (!path || !photo) return -1;
  CZBAutoLock lock(m_Lock);
  if (ContainsPath(path)) return -1;
  m_Photos.emplace_back(photo);
  return int32_t(m_Photos.size()) - 1;
}

bool CMediaSetSingleGroup::AddMediaInfoList(const std::vector<CMediaInfo *> &photos) {
  if (photos.empty()) return false;
  CZBAutoLock lock(m_Lock);
  for (CMediaInfo *photo : photos) {
    // Null entries, photos without a path and duplicates are passed over one by one. The result is
    // true for any list that is not empty, even if nothing was added.
    if (!photo) continue;
    const std::optional<std::string> path = photo->GetPath();
    if (!path || ContainsPath(path->c_str())) continue;
    m_Photos.emplace_back(photo);
  }
  return true;
}

bool CMediaSetSingleGroup::AddMediaInfoPtrList(const std::vector<CZBAutoPtr<CMediaInfo>> &photos) {
  // The plain pointers stay valid because the caller's list holds its references during the call.
  std::vector<CMediaInfo *> raw;
  for (const CZBAutoPtr<CMediaInfo> &photo : photos) raw.push_back(photo.get());
  return AddMediaInfoList(raw);
}

// Common end of RemoveByPath and RemoveAt. It takes over the held lock and releases it before the
// first event, so the caller must not unlock again. The index has to be valid on entry.
bool CMediaSetSingleGroup::RemoveFoundLocked(int32_t index, uint32_t source) {
  // Entered with m_Lock held.
  CZBAutoPtr<CMediaInfo> photo = m_Photos[size_t(index)].get();
  // A removed photo's edits are the user's still: saved now, or kept to be saved later.
  if (photo->GetOwner() == kOwnerImported && photo->IsFaceInfoChanged() && photo->SaveChangedFaces() != 1) {
    // Taken while m_Lock is held. Wherever both are needed m_Lock comes first, and reversing the
    // order could deadlock with SaveChangedPhotos.
    CZBAutoLock hold(m_UnsavedLock);
    m_Unsaved.emplace_back(photo.get());
  }
  // Sample photos are shared with the sample set, so leaving this one does not mark them removed.
  if (photo->GetOwner() != kOwnerSample) photo->SetRemoved();
  m_Photos.erase(m_Photos.begin() + index);
  const int32_t current_before = m_nCurrent;
  m_Lock.Unlock();

  // Listeners get the removed index and the current index from before the removal, while
  // m_nCurrent still has its old value.
  Notify(kMediaEventRemoved, source, index, current_before, nullptr);

  bool send = false;
  int32_t now_current = 0;
  {
    CZBAutoLock lock(m_Lock);
    const int32_t n = int32_t(m_Photos.size());
    if (m_nCurrent == index) {
      m_nPrevious = -1;
      // The following photo moves into the freed place, so the index usually stays. Removing the
      // last of five while it is current gives 3, and removing the only photo gives -1.
      if (index >= n) m_nCurrent = index - 1;  // -1 when the set is empty now
      now_current = m_nCurrent;
      send = true;
    } else if (m_nCurrent > index) {
      // The same photo stays current and only its place changes: with photo 4 current, removing
      // photo 1 makes the index 3. No current-changed event follows.
      m_nPrevious = -1;
      --m_nCurrent;
    }
  }
  if (send) Notify(kMediaEventCurrentChanged, source, now_current, -1, nullptr);
  return true;
}

bool CMediaSetSingleGroup::RemoveByPath(const char *path, uint32_t source) {
  if (!path) return false;
  // Locked by hand rather than by a scope object, because RemoveFoundLocked releases the lock
  // itself. This function unlocks only when nothing was found.
  m_Lock.Lock();
  for (size_t i = 0; i < m_Photos.size(); ++i) {
    if (SamePathIgnoringCase(m_Photos[i]->GetPath(), path)) return RemoveFoundLocked(int32_t(i), source);
  }
  m_Lock.Unlock();
  return false;
}

bool CMediaSetSingleGroup::RemoveAt(int32_t index, uint32_t source) {
  m_Lock.Lock();
  if (index < 0 || index >= int32_t(m_Photos.size())) {
    // The refused case has to unlock here, since RemoveFoundLocked is not reached.
    m_Lock.Unlock();
    return false;
  }
  return RemoveFoundLocked(index, source);
}

// A plain set has nothing to import; the imported set overrides this.
void CMediaSetSingleGroup::ParseMediaInfo(const std::vector<CZBAutoPtr<CMediaInfo>> &, std::vector<CZBAutoPtr<CMediaInfo>> *,
                                          char) {}

// The range is cut to the photos that exist, so -3 to 100 on ten photos covers 0 to 9. The caller
// holds m_Lock.
bool CMediaSetSingleGroup::ReleaseThumbnailsUnlocked(int32_t first, int32_t last) {
  if (first > last) return false;
  const int32_t end = std::min(last, int32_t(m_Photos.size()) - 1);
  for (int32_t i = std::max(first, 0); i <= end; ++i) {
    // Setting the status back lets NeedsThumbnail choose the photo again when it scrolls into
    // view.
    m_Photos[size_t(i)]->SetThumbStatus(kImageStateNone);
    m_Photos[size_t(i)]->ClearThumbImage();
  }
  return true;
}

bool CMediaSetSingleGroup::ReleaseThumbnails(int32_t first, int32_t last) {
  CZBAutoLock lock(m_Lock);
  return ReleaseThumbnailsUnlocked(first, last);
}

bool CMediaSetSingleGroup::ReleaseImages(int32_t first, int32_t last) {
  CZBAutoLock lock(m_Lock);
  if (first > last || m_Photos.empty()) return false;
  const int32_t end = std::min(last, int32_t(m_Photos.size()) - 1);
  for (int32_t i = std::max(first, 0); i <= end; ++i) {
    // The edit images of sample photos are left alone, as those records are shared with the sample
    // set.
    if (m_Photos[size_t(i)]->GetOwner() != kOwnerSample) m_Photos[size_t(i)]->ResetEditImages();
  }
  return true;
}

// Tries to save every imported photo with changed faces, in the set or already removed, and
// returns how many are left. With closing set it waits for a helper thread, stops the timer and
// reports failures to listeners, since no retry will follow.
int32_t CMediaSetSingleGroup::SaveChangedPhotos(bool closing) {
  std::vector<CZBAutoPtr<CMediaInfo>> photos;
  {
    CZBAutoLock hold(m_UnsavedLock);
    // The list is taken over as a whole; photos that fail again are put back below.
    photos.swap(m_Unsaved);
  }
  {
    CZBAutoLock lock(m_Lock);
    for (const CZBAutoPtr<CMediaInfo> &photo : m_Photos)
      if (photo->GetOwner() == kOwnerImported) photos.emplace_back(photo.get());
  }
  std::vector<CZBAutoPtr<CMediaInfo>> unsaved;
  if (closing) {
    // A worker's connection waits out a longer lock than the main thread's may.
    std::thread saver([&] { unsaved = SaveEach(photos); });
    // The thread uses local variables by reference, so it has to finish before they are read or go
    // out of scope.
    saver.join();
  } else {
    unsaved = SaveEach(photos);
  }
  // Counted before the loop below moves entries out of the list.
  const int32_t left = int32_t(unsaved.size());
  {
    // Removed photos stay listed until saved; the set's own photos keep their flag.
    CZBAutoLock lock(m_Lock);
    // Both locks are held so that a photo cannot leave the set between the membership test and the
    // entry in the unsaved list.
    CZBAutoLock hold(m_UnsavedLock);
    for (CZBAutoPtr<CMediaInfo> &photo : unsaved)
      if (std::find(m_Photos.begin(), m_Photos.end(), photo) == m_Photos.end()) m_Unsaved.push_back(std::move(photo));
  }
  // The timer is touched on the main thread only. It stops once nothing is left and otherwise
  // keeps its schedule instead of starting afresh.
  if (lumetta::platform::IsMainThread()) {
    if (left == 0 || closing)
      m_SaveRetry.RemoveTimer();
    else if (!m_SaveRetry.IsScheduled())
      m_SaveRetry.AddTimer(kSaveRetrySeconds, true, CZBAutoPtr<CSaveRetryCallBack>(new CSaveRetryCallBack(this)));
  }
  if (closing && left > 0) Notify(kMediaEventFacesNotSaved, 0, left, 0, nullptr);
  return left;
}

HRESULT CMediaSetSingleGroup::RemoveAll() {
  SaveBeforeRemovingAll();
  std::vector<CZBAutoPtr<CMediaInfo>> old;
  {
    CZBAutoLock lock(m_Lock);
    // Swapped out under the lock so that saving leftovers and releasing photos happen without it.
    old.swap(m_Photos);
  }
  KeepUnsaved(old);
  while (!old.empty()) old.pop_back();  // from the back, outside the lock
  return 0;
}

// The photo comes with a reference that the caller has to release. It is added under the lock, so
// a removal on another thread cannot free the photo first.
bool CMediaSetSingleGroup::GetMediaInfoAt(int32_t index, CMediaInfo **out) {
  if (!out) return false;
  CZBAutoLock lock(m_Lock);
  if (index < 0 || index >= int32_t(m_Photos.size())) return false;
  *out = m_Photos[size_t(index)].get();
  (*out)->AddRef();
  return true;
}

// Returns the index together with the photo, both from one lock hold, so they belong together.
// Without a current photo the result is -1 and the output is not written.
int32_t CMediaSetSingleGroup::GetCurrentMediaInfo(CMediaInfo **out) {
  if (!out) return -1;
  CZBAutoLock lock(m_Lock);
  if (m_nCurrent < 0 || m_nCurrent >= int32_t(m_Photos.size())) return -1;
  *out = m_Photos[size_t(m_nCurrent)].get();
  (*out)->AddRef();
  return m_nCurrent;
}

bool CMediaSetSingleGroup::GetAllMediaInfo(std::vector<CZBAutoPtr<CMediaInfo>> *out) {
  if (!out) return false;
  CZBAutoLock lock(m_Lock);
  // Added behind the caller's existing entries; the output is not cleared.
  out->insert(out->end(), m_Photos.begin(), m_Photos.end());
  return true;
}

bool CMediaSetSingleGroup::GetCurrentFace(CMediaInfo **out_photo, CFaceInfo **out_face, int32_t *out_face_index) {
  if (!out_photo || !out_face || !out_face_index) return false;
  CZBAutoPtr<CMediaInfo> photo;
  if (GetCurrentMediaInfo(&photo) < 0) return false;
  // The local pointer gives its reference back at the end, so the caller needs one of its own. The
  // photo is handed out even if the result is false for lack of faces, and then it still has to be
  // released.
  photo->AddRef();
  *out_photo = photo.get();
  CZBAutoPtr<CFaceInfoSet> faces;
  if (!photo->GetFaceInfoSet(&faces)) return false;
  *out_face_index = faces->GetCurrentIndex();
  return faces->GetFaceAt(*out_face_index, out_face);
}

std::optional<std::string> CMediaSetSingleGroup::GetCurrentPath() {
  CZBAutoLock lock(m_Lock);
  if (m_nCurrent < 0 || m_nCurrent >= int32_t(m_Photos.size())) return std::nullopt;
  return m_Photos[size_t(m_nCurrent)]->GetPath();
}

// Ignores letter case and returns the first match with a reference for the caller. AddFiles uses
// it to find a sample photo's existing record.
bool CMediaSetSingleGroup::FindByPath(const char *path, CMediaInfo **out, int32_t *out_index) {
  if (!path || !out) return false;
  CZBAutoLock lock(m_Lock);
  for (size_t i = 0; i < m_Photos.size(); ++i) {
    if (!SamePathIgnoringCase(m_Photos[i]->GetPath(), path)) continue;
    *out = m_Photos[i].get();
    (*out)->AddRef();
    if (out_index) *out_index = int32_t(i);
    return true;
  }
  return false;
}

int32_t CMediaSetSingleGroup::GetCount() {
  CZBAutoLock lock(m_Lock);
  return int32_t(m_Photos.size());
}

int32_t CMediaSetSingleGroup::GetCurrentIndex() {
  CZBAutoLock lock(m_Lock);
  return m_nCurrent;
}

int32_t CMediaSetSingleGroup::GetPreviousIndex() {
  CZBAutoLock lock(m_Lock);
  return m_nPrevious;
}

// Frees thumbnails far from the visible range. With 100 photos, a view of 10 to 20 and a margin of
// 5, it clears 0 to 4 and 26 to 99 and keeps 5 to 25.
void CMediaSetSingleGroup::ReleaseThumbnailsOutside(int32_t first, int32_t last, int32_t margin) {
  if (first > last) return;
  CZBAutoLock lock(m_Lock);
  const int64_t count = int64_t(m_Photos.size());
  // The sums are done in 64 bits, because extreme range or margin values could overflow 32. The
  // unlocked variant is used as m_Lock is already held.
  if (int64_t(first) - margin >= 1) ReleaseThumbnailsUnlocked(0, int32_t(int64_t(first) - margin - 1));
  if (int64_t(last) + margin + 1 <= count - 1) ReleaseThumbnailsUnlocked(int32_t(int64_t(last) + margin + 1), int32_t(count - 1));
}

// Fills the queue in order of need: the visible photos, then those after them, then those before
// them going backwards. A view of 10 to 20 with margin 5 gives 10 to 20, 21 to 25, then 9 down to
// 5, less the photos that need no thumbnail.
void CMediaSetSingleGroup::CollectThumbnailWindow(int32_t first, int32_t last, int32_t margin, MediaInfoQueue *queue) {
  if (!queue) return;
  CZBAutoLock lock(m_Lock);
  // This is the last valid index, -1 for an empty set, and in that case none of the loops runs.
  const int64_t n = int64_t(m_Photos.size()) - 1;
  auto take = [&](int64_t i) {
    CMediaInfo *photo = m_Photos[size_t(i)].get();
    if (NeedsThumbnail(photo)) queue->emplace_back(photo);
  };
  for (int64_t i = std::max<int64_t>(first, 0); i <= std::min<int64_t>(last, n); ++i) take(i);
  if (int64_t(last) + 1 <= n) {
    for (int64_t i = std::max<int64_t>(int64_t(last) + 1, 0); i <= std::min<int64_t>(int64_t(last) + margin, n); ++i) take(i);
  }
  if (first > 0) {
    // Counts down so that the photos nearest to the view come first. The upper bound n matters
    // when the view starts beyond the end of the set.
    for (int64_t i = std::min<int64_t>(int64_t(first) - 1, n); i >= std::max<int64_t>(int64_t(first) - margin, 0); --i) take(i);
  }
}

bool CMediaSetSingleGroup::CollectThumbnailJobsUnlocked(int32_t first, int32_t last, MediaInfoQueue *queue, bool forward) {
  // A range ending beyond the set is refused here rather than cut short, whereas a negative start
  // is raised to 0. The caller holds m_Lock.
  if (!queue || first > last || last < 0 || last >= int32_t(m_Photos.size())) return false;
  const int32_t begin = std::max(first, 0);
  // The direction decides the order of loading: backwards is used for photos before the view,
  // whose nearest neighbour is the last one.
  if (forward) {
    for (int32_t i = begin; i <= last; ++i)
      if (NeedsThumbnail(m_Photos[size_t(i)].get())) queue->emplace_back(m_Photos[size_t(i)].get());
  } else {
    for (int32_t i = last; i >= begin; --i)
      if (NeedsThumbnail(m_Photos[size_t(i)].get())) queue->emplace_back(m_Photos[size_t(i)].get());
  }
  return true;
}

bool CMediaSetSingleGroup::CollectThumbnailJobs(int32_t first, int32_t last, MediaInfoQueue *queue, bool forward) {
  CZBAutoLock lock(m_Lock);
  return CollectThumbnailJobsUnlocked(first, last, queue, forward);
}

// Queues the photos in the range whose faces still have to be detected. The lock is taken before
// the range check because that check reads the list size.
bool CMediaSetSingleGroup::CollectDetectionJobs(int32_t first, int32_t last, MediaInfoQueue *queue) {
  CZBAutoLock lock(m_Lock);
  if (!queue || first > last || last >= int32_t(m_Photos.size()) || last < 0) return false;
  for (int32_t i = std::max(first, 0); i <= last; ++i) {
    CMediaInfo *photo = m_Photos[size_t(i)].get();
    // Sample photos are not sent to detection from here, and neither are photos marked removed.
    if (photo->IsRemoved() || photo->GetOwner() == kOwnerSample) continue;
    const std::optional<std::string> path = photo->GetPath();
    if (!path || path->empty()) continue;
    const int32_t state = photo->GetDetectStatus();
    // Photos being analysed or already decided are skipped, so collecting again after a scroll
    // does not repeat their work.
    if (state == kDetectStateAnalysing || state == kDetectStateFacesReady || state == kDetectStateNoFace) continue;
    queue->emplace_back(photo);
  }
  return true;
}

// ---- CMediaSetMultiGroup ----

CMediaSetMultiGroup::CMediaSetMultiGroup(uint32_t set_id) : CMediaChangeObserver(set_id) {}

CMediaSetMultiGroup::~CMediaSetMultiGroup() {
  ClearListeners();
  RemoveAll();
}

HRESULT CMediaSetMultiGroup::QueryInterface(ZBIID iid, void **out) {
  return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
}

HRESULT CMediaSetMultiGroup::Uninit() {
  ClearListeners();
  return RemoveAll();
}

// Forgets the names first and then closes each group through Uninit, which saves its edits. The
// two locks are taken separately, and the groups are closed without either.
HRESULT CMediaSetMultiGroup::RemoveAll() {
  {
    CZBAutoLock lock(m_MapLock);
    m_Map.clear();
  }
  std::deque<CZBAutoPtr<CMediaSetSingleGroup>> old;
  {
    CZBAutoLock lock(m_Lock);
    old.swap(m_Groups);
  }
  // Uninit saves, notifies and releases photos, all of which may call back, so it works on the
  // swapped-out list.
  for (CZBAutoPtr<CMediaSetSingleGroup> &group : old) group->Uninit();
  return 0;
}

// Returns a plain pointer without a reference; the map and the group list keep the group alive
// until RemoveAll.
CMediaSetSingleGroup *CMediaSetMultiGroup::FindOrCreateGroup(const char *key) {
  // The map lock is held across the creation, so one name never makes two groups.
  CZBAutoLock map_lock(m_MapLock);
  auto it = m_Map.find(key);
  if (it != m_Map.end()) return it->second.get();
  CZBAutoPtr<CMediaSetSingleGroup> group = NewGroup();
  // The group is initialised and named before it joins either container, so a search by name does
  // not meet a half-made one.
  group->Init();
  group->SetGroupName(key);
  m_Map.emplace(key, group);
  // The group lock is nested inside the map lock here. Code that needs both has to keep this
  // order.
  CZBAutoLock lock(m_Lock);
  m_Groups.push_back(group);
  return group.get();
}

int32_t CMediaSetMultiGroup::AddMediaInfo(const char *key, CMediaInfo *photo) {
  if (!key || !photo) return -1;
  CMediaSetSingleGroup *group = FindOrCreateGroup(key);
  const std::optional<std::string> path = photo->GetPath();
  // A photo without a path is passed on as null and refused with -1, although its group has been
  // created by then.
  return group->AddMediaInfo(path ? path->c_str() : nullptr, photo);
}

bool CMediaSetMultiGroup::AddMediaInfoList(const char *key, const std::vector<CMediaInfo *> &photos) {
  if (!key || photos.empty()) return false;
  // The group's own result is not passed on: true means the list was handed over, even if every
  // photo in it was already present.
  FindOrCreateGroup(key)->AddMediaInfoList(photos);
  return true;
}

// Looks up without creating a group and adds no reference, so a caller that goes on using the
// result should hold it, as RemoveByPath does.
CMediaSetSingleGroup *CMediaSetMultiGroup::FindByKey(const char *key) {
  if (!key) return nullptr;
  CZBAutoLock lock(m_MapLock);
  auto it = m_Map.find(key);
  return it == m_Map.end() ? nullptr : it->second.get();
}

bool CMediaSetMultiGroup::RemoveByPath(const char *key, const char *path, uint32_t source) {
  if (!key || !path) return false;
  // The counted pointer keeps the group alive while its removal events run.
  CZBAutoPtr<CMediaSetSingleGroup> group = FindByKey(key);
  return group && group->RemoveByPath(path, source);
}

// Takes no lock and adds no reference; callers hold m_Lock and add a reference if the group leaves
// that scope.
CMediaSetSingleGroup *CMediaSetMultiGroup::GroupAt(int32_t index) {
  if (index < 0 || index >= int32_t(m_Groups.size())) return nullptr;
  return m_Groups[size_t(index)].get();
}

bool CMediaSetMultiGroup::GetGroupAt(int32_t index, CMediaSetSingleGroup **out) {
  if (!out) return false;
  CZBAutoLock lock(m_Lock);
  CMediaSetSingleGroup *group = GroupAt(index);
  if (!group) return false;
  group->AddRef();
  *out = group;
  return true;
}

int32_t CMediaSetMultiGroup::GetGroupCount() {
  CZBAutoLock lock(m_Lock);
  return int32_t(m_Groups.size());
}

bool CMediaSetMultiGroup::RemoveAt(int32_t group, int32_t index, uint32_t source) {
  CZBAutoPtr<CMediaSetSingleGroup> g;
  if (!GetGroupAt(group, &g)) return false;
  return g->RemoveAt(index, source);
}

bool CMediaSetMultiGroup::RemoveCurrent(uint32_t source) {
  CZBAutoPtr<CMediaSetSingleGroup> g;
  GetCurrentGroup(&g);
  // A group without a current photo gives -1, which RemoveAt refuses, so the result is false.
  return g && g->RemoveAt(g->GetCurrentIndex(), source);
}

bool CMediaSetMultiGroup::FindGroupByName(const char *name, CMediaSetSingleGroup **out) {
  if (!name || !out) return false;
  CZBAutoLock lock(m_Lock);
  for (CZBAutoPtr<CMediaSetSingleGroup> &group : m_Groups) {
    if (!group->GetGroupName()) return false;
    if (*group->GetGroupName() == name) {
      group->AddRef();
      *out = group.get();
      return true;
    }
  }
  return false;
}

// Chooses the group under the lock, then sets its photo without the lock, because SetCurrentIndex
// saves edits and calls listeners.
bool CMediaSetMultiGroup::SetCurrentGroupByName(const char *name, uint32_t source, bool force) {
  if (!name) return false;
  CZBAutoPtr<CMediaSetSingleGroup> group;
  {
    CZBAutoLock lock(m_Lock);
    for (size_t i = 0; i < m_Groups.size(); ++i) {
      if (!m_Groups[i]->GetGroupName()) break;
      if (*m_Groups[i]->GetGroupName() == name) {
        group = m_Groups[i].get();
        m_nCurrentGroup = int32_t(i);
        break;
      }
    }
  }
  if (!group) return false;
  // A group that has no current photo starts with its first one. For an empty group
  // SetCurrentIndex refuses index 0, yet the group is current and the result is true.
  const int32_t c = group->GetCurrentIndex();
  group->SetCurrentIndex(c < 0 ? 0 : c, source, force);
  return true;
}

bool CMediaSetMultiGroup::SetCurrentGroup(int32_t index, uint32_t source, bool force) {
  CZBAutoPtr<CMediaSetSingleGroup> group;
  {
    CZBAutoLock lock(m_Lock);
    group = GroupAt(index);
    if (!group) return false;
    // Written only after the index was found valid, so a refused call leaves the former group
    // current.
    m_nCurrentGroup = index;
  }
  const int32_t c = group->GetCurrentIndex();
  group->SetCurrentIndex(c < 0 ? 0 : c, source, force);
  return true;
}

bool CMediaSetMultiGroup::SetCurrentIndex(int32_t group_index, int32_t index, uint32_t source, bool force) {
  CZBAutoPtr<CMediaSetSingleGroup> group;
  {
    CZBAutoLock lock(m_Lock);
    group = GroupAt(group_index);
    if (!group) return false;
    m_nCurrentGroup = group_index;
  }
  // Unlike SetCurrentGroup this passes on the photo's result, so false can also mean that the
  // group did change but has no such photo.
  return group->SetCurrentIndex(index, source, force);
}

bool CMediaSetMultiGroup::SetCurrentByPath(const char *name, const char *path, uint32_t source, bool force) {
  // Switching the group first makes its remembered photo current, and the path is applied after
  // that. One call can therefore send two current-changed events in the group.
  if (!name || !path || !SetCurrentGroupByName(name, source, force)) return false;
  CZBAutoPtr<CMediaSetSingleGroup> group;
  GetCurrentGroup(&group);
  return group && group->SetCurrentByPath(path, source, force, nullptr);
}

// The result 0 stands both for the first group and for none, so callers have to test the pointer
// they get and not the number.
int32_t CMediaSetMultiGroup::GetCurrentGroup(CMediaSetSingleGroup **out) {
  if (!out) return 0;
  CZBAutoLock lock(m_Lock);
  CMediaSetSingleGroup *group = GroupAt(m_nCurrentGroup);
  if (!group) return 0;
  group->AddRef();
  *out = group;
  return m_nCurrentGroup;
}

void CMediaSetMultiGroup::GetCurrentPosition(int32_t *out_group, int32_t *out_index) {
  CZBAutoPtr<CMediaSetSingleGroup> group;
  const int32_t g = GetCurrentGroup(&group);
  if (!group) return;
  if (out_group) *out_group = g;
  if (out_index) *out_index = group->GetCurrentIndex();
}

bool CMediaSetMultiGroup::GetCurrentMediaInfo(CMediaInfo **out, int32_t *out_group, int32_t *out_index) {
  CZBAutoPtr<CMediaSetSingleGroup> group;
  const int32_t g = GetCurrentGroup(&group);
  if (!group) return false;
  // Both indices are written only when a photo was found; otherwise the caller's variables keep
  // their values.
  const int32_t i = group->GetCurrentMediaInfo(out);
  if (i < 0) return false;
  if (out_group) *out_group = g;
  if (out_index) *out_index = i;
  return true;
}

bool CMediaSetMultiGroup::GetMediaInfoInCurrentGroup(int32_t index, CMediaInfo **out) {
  CZBAutoPtr<CMediaSetSingleGroup> group;
  GetCurrentGroup(&group);
  return group && group->GetMediaInfoAt(index, out);
}

// Returns the number of photos in the current group, and 0 without writing the outputs when there
// is no current group.
uint32_t CMediaSetMultiGroup::GetCurrentGroupInfo(int32_t *out_group, int32_t *out_current) {
  CZBAutoPtr<CMediaSetSingleGroup> group;
  const int32_t g = GetCurrentGroup(&group);
  if (!group) return 0;
  if (out_group) *out_group = g;
  if (out_current) *out_current = group->GetCurrentIndex();
  return uint32_t(group->GetCount());
}

void CMediaSetMultiGroup::GetCurrentGroupPath(std::optional<std::string> *out_name, std::optional<std::string> *out_path) {
  CZBAutoPtr<CMediaSetSingleGroup> group;
  GetCurrentGroup(&group);
  if (!group) return;
  if (out_name) *out_name = group->GetGroupName();
  if (out_path) *out_path = group->GetCurrentPath();
}

// Turns a group and an index into a position counted over all groups. With groups of 3, 0 and 4
// photos, group 2 index 1 gives 3 + 0 + 1 = 4. The index is not checked against its group's size,
// and the caller holds m_Lock.
int32_t CMediaSetMultiGroup::GlobalIndexUnlocked(int32_t group, int32_t index) {
  if (group < 0 || group >= int32_t(m_Groups.size())) return -1;
  int64_t position = index;
  for (int32_t g = 0; g < group; ++g) position += m_Groups[size_t(g)]->GetCount();
  return int32_t(position);
}

// The reverse of GlobalIndexUnlocked. For groups of 3, 0 and 4 photos, position 4 leaves 1 after
// the first group, passes the empty one, and ends at group 2 index 1.
bool CMediaSetMultiGroup::LocateUnlocked(int32_t position, int32_t *out_group, int32_t *out_index) {
  if (position < 0) return false;
  int64_t left = position;
  for (size_t g = 0; g < m_Groups.size(); ++g) {
    const int32_t count = m_Groups[g]->GetCount();
    if (left < count) {
      if (out_group) *out_group = int32_t(g);
      if (out_index) *out_index = int32_t(left);
      return true;
    }
    left -= count;
  }
  // Reached when the position is at or beyond the total; the outputs are then untouched.
  return false;
}

int32_t CMediaSetMultiGroup::TotalUnlocked() {
  int64_t total = 0;
  for (CZBAutoPtr<CMediaSetSingleGroup> &group : m_Groups) total += group->GetCount();
  return int32_t(total);
}

bool CMediaSetMultiGroup::StepUnlocked(int32_t group, int32_t index, int32_t distance, int32_t *out_group,
                                       int32_t *out_index) {
  const int32_t start = GlobalIndexUnlocked(group, index);
  // The distance is the number of photos jumped over. From position 5, distance 0 leads to 6,
  // distance 2 to 8 and distance -2 to 2. The 64-bit sum cannot wrap for extreme distances.
  const int64_t target = distance < 0 ? int64_t(start) + distance - 1 : int64_t(start) + distance + 1;
  // The range tests come before LocateUnlocked so that the target fits when it is cast back to 32
  // bits. On failure both outputs become -1 instead of keeping old values.
  if (start < 0 || target < 0 || target >= TotalUnlocked() || !LocateUnlocked(int32_t(target), out_group, out_index)) {
    if (out_group) *out_group = -1;
    if (out_index) *out_index = -1;
    return false;
  }
  return true;
}

int32_t CMediaSetMultiGroup::GetGlobalIndex(int32_t group, int32_t index) {
  CZBAutoLock lock(m_Lock);
  return GlobalIndexUnlocked(group, index);
}

bool CMediaSetMultiGroup::LocateGlobalIndex(int32_t position, int32_t *out_group, int32_t *out_index) {
  CZBAutoLock lock(m_Lock);
  return LocateUnlocked(position, out_group, out_index);
}

int32_t CMediaSetMultiGroup::GetTotalCount() {
  CZBAutoLock lock(m_Lock);
  return TotalUnlocked();
}

bool CMediaSetMultiGroup::StepGlobalIndex(int32_t group, int32_t index, int32_t distance, int32_t *out_group,
                                          int32_t *out_index) {
  CZBAutoLock lock(m_Lock);
  return StepUnlocked(group, index, distance, out_group, out_index);
}

// Applies the margin across group borders. With groups of 3, 4 and 5 photos, a view from group 1
// index 1 to group 1 index 2 covers positions 4 to 5. A margin of 1 keeps 3 to 6, so groups 0 and
// 2 are freed completely.
void CMediaSetMultiGroup::ReleaseThumbnailsOutside(int32_t g1, int32_t i1, int32_t g2, int32_t i2, int32_t margin) {
  CZBAutoLock lock(m_Lock);
  const int32_t start = GlobalIndexUnlocked(g1, i1), end = GlobalIndexUnlocked(g2, i2);
  if (start < 0 || end < 0) return;
  // These are the last position to free before the view and the first one after it. If one falls
  // outside the set, that side has nothing to free.
  const int64_t p1 = int64_t(start) - margin - 1, p2 = int64_t(end) + margin + 1;
  int32_t g = 0, i = 0;
  if (p1 >= 0 && LocateUnlocked(int32_t(p1), &g, &i)) {
    // An empty group yields the range 0 to -1, which ReleaseThumbnails refuses, so it needs no
    // special case.
    for (int32_t k = 0; k < g; ++k) m_Groups[size_t(k)]->ReleaseThumbnails(0, m_Groups[size_t(k)]->GetCount() - 1);
    m_Groups[size_t(g)]->ReleaseThumbnails(0, i);
  }
  if (p2 < TotalUnlocked() && LocateUnlocked(int32_t(p2), &g, &i)) {
    m_Groups[size_t(g)]->ReleaseThumbnails(i, m_Groups[size_t(g)]->GetCount() - 1);
    for (size_t k = size_t(g) + 1; k < m_Groups.size(); ++k) m_Groups[k]->ReleaseThumbnails(0, m_Groups[k]->GetCount() - 1);
  }
}

// Queues thumbnails over several groups in the order view, after, before. Each group takes its own
// lock inside this one, so code holding a group's lock must not wait for the multi-group lock.
bool CMediaSetMultiGroup::CollectThumbnailJobs(int32_t g1, int32_t i1, int32_t g2, int32_t i2, int32_t margin,
                                               MediaInfoQueue *queue) {
  if (!queue) return false;
  CZBAutoLock lock(m_Lock);
  const int32_t start = GlobalIndexUnlocked(g1, i1), end = GlobalIndexUnlocked(g2, i2);
  if (start < 0 || end < 0 || g1 > g2) return false;
  // 1. The window, group by group.
  for (int32_t g = g1; g <= g2; ++g) {
    CMediaSetSingleGroup *group = m_Groups[size_t(g)].get();
    // Only the first and last groups of the view are cut; those between are taken whole, from 0 to
    // their last photo.
    const int32_t first = g == g1 ? i1 : 0;
    const int32_t last = g == g2 ? i2 : group->GetCount() - 1;
    group->CollectThumbnailJobs(first, last, queue, true);
  }
  // 2. After the window, unless its end lies beyond the set.
  const int64_t after_end = int64_t(end) + margin;
  // A margin that does not fit is left out entirely, not shortened. With 12 photos and the view
  // ending at 5, margin 3 adds 6 to 8, while margin 7 would reach 12 and adds nothing.
  if (margin > 0 && after_end < TotalUnlocked()) {
    int32_t ga = 0, ia = 0, gb = 0, ib = 0;
    if (LocateUnlocked(end + 1, &ga, &ia) && LocateUnlocked(int32_t(after_end), &gb, &ib)) {
      for (int32_t g = ga; g <= gb; ++g) {
        CMediaSetSingleGroup *group = m_Groups[size_t(g)].get();
        group->CollectThumbnailJobs(g == ga ? ia : 0, g == gb ? ib : group->GetCount() - 1, queue, true);
      }
    }
  }
  // 3. Before the window, descending, unless its start lies before the set.
  const int64_t before_start = int64_t(start) - margin;
  if (margin > 0 && before_start >= 0) {
    int32_t ga = 0, ia = 0, gb = 0, ib = 0;
    if (LocateUnlocked(int32_t(before_start), &ga, &ia) && LocateUnlocked(start - 1, &gb, &ib)) {
      // Groups and photos both run backwards, so the nearest come first. With groups of 3, 4 and 5
      // photos, a view starting at position 4 and margin 3, the order is group 1 index 0, then
      // group 0 index 2 and 1.
      for (int32_t g = gb; g >= ga; --g) {
        CMediaSetSingleGroup *group = m_Groups[size_t(g)].get();
        group->CollectThumbnailJobs(g == ga ? ia : 0, g == gb ? ib : group->GetCount() - 1, queue, false);
      }
    }
  }
  // True means the view was valid; the queue may still have gained nothing if no photo needed a
  // thumbnail.
  return true;
}
