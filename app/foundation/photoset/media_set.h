// Photo sets: the listener list CMediaChangeObserver, the single list CMediaSetSingleGroup that
// every set of the program derives from, and the grouped set CMediaSetMultiGroup, a list of named
// single groups with one current group.
//
// A set holds one reference to each photo and group. Operations that read or change the photo
// list or the indices hold the set's lock (not re-entrant); listener calls run with no lock held.
// Results report bad arguments and missing entries (false, -1, E_FAIL); nothing throws.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "event_param.h"
#include "media_info.h"
#include "my_timer.h"
#include "zb_unknown.h"

// Listener events of the sets.
enum : uint32_t {
  kMediaEventCurrentChanged = 1,  // a = new index, b = previous index
  kMediaEventRemoved = 3,         // a = removed index, b = current index before adjusting
  kMediaEventThumbReady = 6,
  kMediaEventImageReady = 7,
  kMediaEventImportFirst = 8,
  kMediaEventParsing = 9,
  kMediaEventParse10 = 10,
  kMediaEventAccepted = 11,
  kMediaEventImportEnded = 12,
  kMediaEventFacesNotSaved = 13,  // a = photos whose face edits could not be saved before closing
};

// Set ids; a photo record's owner value is the id of the set that made it.
enum : uint32_t {
  kMediaSetImported = 0,
  kMediaSetSample = 1,
  kMediaSetExportSource = 2,
  kMediaSetExportResult = 3,
};

// The method a listener registers: (event, a, b, c, set id, handled). Setting *handled to a
// non-zero value stops the calls to later listeners.
using MediaSetListenerMethod = void (IUnknown::*)(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c,
                                                  uint32_t set_id, uint8_t *handled);

// One registered listener. Two records are equal when all fields are equal. The pointers have
// their native width (an object pointer and a member-function pointer).
struct tagMEDIASET_LISTENER {
  IUnknown *pListener = nullptr;  // the list holds a reference while registered
  MediaSetListenerMethod pMethod = nullptr;
  uint32_t dwEvent = 0;
  uint32_t dwSource = 0;  // changes made with this source are not reported to this listener

  friend bool operator==(const tagMEDIASET_LISTENER &a, const tagMEDIASET_LISTENER &b) {
    return a.pListener == b.pListener && a.pMethod == b.pMethod && a.dwEvent == b.dwEvent && a.dwSource == b.dwSource;
  }
};

// A listener record for a method of a class derived from IUnknown.
template <class T>
tagMEDIASET_LISTENER MakeMediaSetListener(T *listener,
                                          void (T::*method)(uint32_t, int32_t, int32_t, Vistrama3::IZBEventParam *,
                                                            uint32_t, uint8_t *),
                                          uint32_t event, uint32_t source) {
  tagMEDIASET_LISTENER record;
  record.pListener = listener;
  record.pMethod = static_cast<MediaSetListenerMethod>(method);
  record.dwEvent = event;
  record.dwSource = source;
  return record;
}

using MediaInfoQueue = std::deque<CZBAutoPtr<CMediaInfo>>;

// The interface every set starts with.
class CMediaSetBase {
 public:
  virtual ~CMediaSetBase() = default;
  // True for a grouped set.
  virtual bool IsMultiGroup() const = 0;
};

class CMediaChangeObserver {
 public:
  explicit CMediaChangeObserver(uint32_t set_id) : m_nSetId(set_id) {}
  virtual ~CMediaChangeObserver();
  CMediaChangeObserver(const CMediaChangeObserver &) = delete;
  CMediaChangeObserver &operator=(const CMediaChangeObserver &) = delete;

  // Null → E_FAIL. A record already present, or one without listener or method → 0, nothing
  // added. Otherwise a reference is added to the listener and the record appended → 0.
  virtual HRESULT Advise(const tagMEDIASET_LISTENER *record);
  // The equal record → its listener released, record erased, 0; absent → E_FAIL.
  virtual HRESULT Unadvise(const tagMEDIASET_LISTENER *record);
  // Calls, in registration order, every listener of `event` whose source differs from `source`
  // with (event, a, b, c, set id, &handled), until one sets handled. No lock is held during the
  // calls, so a listener may advise or unadvise. 0.
  virtual HRESULT Notify(uint32_t event, uint32_t source, int32_t a, int32_t b, Vistrama3::IZBEventParam *c);

  // Releases every listener and empties the list.
  void ClearListeners();
  size_t ListenerCountForTesting();

 private:
  CZBLock m_ListenerLock;
  std::vector<tagMEDIASET_LISTENER> m_Listeners;  // guarded by m_ListenerLock

 protected:
  const uint32_t m_nSetId;
};

class CMediaSetSingleGroup : public CMediaSetBase,
                             public CMediaChangeObserver,
                             public IUnknown,
                             public Vistrama3::CZBUnknown {
 public:
  explicit CMediaSetSingleGroup(uint32_t set_id);
  ~CMediaSetSingleGroup() override;

  bool IsMultiGroup() const override { return false; }
  uint32_t GetSetId() const { return m_nSetId; }
  CMediaChangeObserver *GetObserver() { return this; }

  virtual HRESULT QueryInterfaceOwn(ZBIID iid, void **out);
  virtual HRESULT Init() { return 0; }
  // Saves the changed photos (the listeners hear of any left unsaved), clears the listener list,
  // then RemoveAll.
  virtual HRESULT Uninit();
  ZB_FORWARD_IUNKNOWN
  HRESULT QueryInterface(ZBIID iid, void **out) override { return QueryInterfaceOwn(iid, out); }

  virtual bool SetCurrentIndex(int32_t index, uint32_t source, bool force);
  // Path compared exactly (case matters); a match is made current. No match → true, nothing done.
  virtual bool SetCurrentByPath(const char *path, uint32_t source, bool force, int32_t *out_index);
  virtual bool SetCurrentByMediaInfo(CMediaInfo *photo, uint32_t source, bool force, int32_t *out_index);
  // A path already present (ignoring case) → -1; else the new last index. No event.
  virtual int32_t AddMediaInfo(const char *path, CMediaInfo *photo);
  virtual bool RemoveByPath(const char *path, uint32_t source);
  virtual bool AddMediaInfoList(const std::vector<CMediaInfo *> &photos);
  virtual bool AddMediaInfoPtrList(const std::vector<CZBAutoPtr<CMediaInfo>> &photos);
  virtual bool RemoveAt(int32_t index, uint32_t source);
  // Hook of the imported set; nothing here.
  virtual void ParseMediaInfo(const std::vector<CZBAutoPtr<CMediaInfo>> &photos,
                              std::vector<CZBAutoPtr<CMediaInfo>> *added, char show_progress);
  virtual bool ReleaseThumbnails(int32_t first, int32_t last);
  virtual bool ReleaseImages(int32_t first, int32_t last);
  // Saves the changed faces of every photo (SaveChangedPhotos with the longer wait), then
  // releases every photo; sends nothing else; the indices stay. Photos whose edits could not be
  // saved are kept to be tried again. Returns 0.
  virtual HRESULT RemoveAll();

  // Saves the face edits of every imported photo of the set whose faces changed, and of removed
  // photos whose save failed. Returns how many stay unsaved (still flagged changed). With
  // `closing` the saves run on a worker, which waits longer for another connection's lock, and
  // photos left unsaved are reported with event kMediaEventFacesNotSaved; otherwise, on the main
  // thread, photos left unsaved are tried again every second until they are saved.
  int32_t SaveChangedPhotos(bool closing);
  bool IsSaveRetryScheduled() const { return m_SaveRetry.IsScheduled(); }
  // The paths of the imported photos whose face edits are not saved yet (the set's and removed
  // ones), in set order then removal order.
  std::vector<std::string> UnsavedPaths();

  bool GetMediaInfoAt(int32_t index, CMediaInfo **out);
  int32_t GetCurrentMediaInfo(CMediaInfo **out);
  bool GetAllMediaInfo(std::vector<CZBAutoPtr<CMediaInfo>> *out);
  bool GetCurrentFace(CMediaInfo **out_photo, CFaceInfo **out_face, int32_t *out_face_index);
  std::optional<std::string> GetCurrentPath();
  // First photo whose path equals `path` ignoring case; `out_index` may be null.
  bool FindByPath(const char *path, CMediaInfo **out, int32_t *out_index);
  bool ContainsPathLocked(const char *path);
  int32_t GetCount();
  int32_t GetCurrentIndex();
  int32_t GetPreviousIndex();

  const std::optional<std::string> &GetGroupName() const { return m_strGroupName; }
  void SetGroupName(const std::string &name) { m_strGroupName = name; }

  // Keeps the thumbnails of first − margin .. last + margin and releases the others.
  void ReleaseThumbnailsOutside(int32_t first, int32_t last, int32_t margin);
  // The thumbnail loader's order: first..last ascending, then last + 1 .. last + margin
  // ascending, then first − 1 down to first − margin, clipped to the set.
  void CollectThumbnailWindow(int32_t first, int32_t last, int32_t margin, MediaInfoQueue *queue);
  // first..last (last inside the set) ascending or descending. Takes the lock.
  bool CollectThumbnailJobs(int32_t first, int32_t last, MediaInfoQueue *queue, bool forward);
  // The face detector's feed: first..last ascending, imported photos still to analyse.
  bool CollectDetectionJobs(int32_t first, int32_t last, MediaInfoQueue *queue);

 protected:
  // Bodies for callers that hold m_Lock.
  bool ContainsPath(const char *path);
  bool CollectThumbnailJobsUnlocked(int32_t first, int32_t last, MediaInfoQueue *queue, bool forward);
  bool ReleaseThumbnailsUnlocked(int32_t first, int32_t last);
  // The removal steps after the photo at `index` was found under the lock (which is held on
  // entry and released here).
  bool RemoveFoundLocked(int32_t index, uint32_t source);
  // Uninit's steps: the closing save (heard by the listeners), the listeners cleared, then
  // RemoveAll, which does not wait out a held lock a second time.
  HRESULT SaveClearAndRemoveAll();
  // RemoveAll's save, unless SaveClearAndRemoveAll has just made it.
  void SaveBeforeRemovingAll();
  // Keeps the photos of `leaving` whose edits are still unsaved to be tried again (on the main
  // thread every second, unless the set is closing).
  void KeepUnsaved(const std::vector<CZBAutoPtr<CMediaInfo>> &leaving);

  CZBLock m_Lock;
  int32_t m_nCurrent = -1;   // guarded by m_Lock
  int32_t m_nPrevious = -1;  // guarded by m_Lock
  std::vector<CZBAutoPtr<CMediaInfo>> m_Photos;  // guarded by m_Lock; never holds null
  std::optional<std::string> m_strGroupName;

 private:
  CZBLock m_UnsavedLock;
  std::vector<CZBAutoPtr<CMediaInfo>> m_Unsaved;  // removed photos still to save; guarded by m_UnsavedLock
  MyTimer m_SaveRetry;                            // main thread only
  bool m_bClosingSaveDone = false;                // within SaveClearAndRemoveAll
};

class CMediaSetMultiGroup : public CMediaSetBase,
                            public CMediaChangeObserver,
                            public IUnknown,
                            public Vistrama3::CZBUnknown {
 public:
  explicit CMediaSetMultiGroup(uint32_t set_id);
  ~CMediaSetMultiGroup() override;

  bool IsMultiGroup() const override { return true; }
  uint32_t GetSetId() const { return m_nSetId; }
  CMediaChangeObserver *GetObserver() { return this; }

  virtual HRESULT Init() { return 0; }
  virtual HRESULT Uninit();
  virtual HRESULT RemoveAll();
  // The group named `key` (made when missing) gets the photo; its index there or -1.
  virtual int32_t AddMediaInfo(const char *key, CMediaInfo *photo);
  virtual bool AddMediaInfoList(const char *key, const std::vector<CMediaInfo *> &photos);
  virtual bool RemoveByPath(const char *key, const char *path, uint32_t source);
  virtual bool RemoveAt(int32_t group, int32_t index, uint32_t source);
  virtual bool RemoveCurrent(uint32_t source);
  virtual bool SetCurrentGroupByName(const char *name, uint32_t source, bool force);
  virtual bool SetCurrentGroup(int32_t group, uint32_t source, bool force);
  virtual bool SetCurrentIndex(int32_t group, int32_t index, uint32_t source, bool force);
  virtual bool SetCurrentByPath(const char *name, const char *path, uint32_t source, bool force);
  virtual void ReleaseThumbnailsOutside(int32_t g1, int32_t i1, int32_t g2, int32_t i2, int32_t margin);
  virtual bool CollectThumbnailJobs(int32_t g1, int32_t i1, int32_t g2, int32_t i2, int32_t margin,
                                    MediaInfoQueue *queue);
  ZB_FORWARD_IUNKNOWN
  HRESULT QueryInterface(ZBIID iid, void **out) override;

  // The group of `key` or null; no reference added.
  CMediaSetSingleGroup *FindByKey(const char *key);
  bool GetGroupAt(int32_t index, CMediaSetSingleGroup **out);
  int32_t GetGroupCount();
  bool FindGroupByName(const char *name, CMediaSetSingleGroup **out);
  int32_t GetCurrentGroup(CMediaSetSingleGroup **out);
  void GetCurrentPosition(int32_t *out_group, int32_t *out_index);
  bool GetCurrentMediaInfo(CMediaInfo **out, int32_t *out_group, int32_t *out_index);
  bool GetMediaInfoInCurrentGroup(int32_t index, CMediaInfo **out);
  uint32_t GetCurrentGroupInfo(int32_t *out_group, int32_t *out_current);
  void GetCurrentGroupPath(std::optional<std::string> *out_name, std::optional<std::string> *out_path);

  // Running positions over all groups (each takes the grouped set's lock; the operations that
  // already hold it use the unlocked bodies).
  int32_t GetGlobalIndex(int32_t group, int32_t index);
  bool LocateGlobalIndex(int32_t position, int32_t *out_group, int32_t *out_index);
  int32_t GetTotalCount();
  bool StepGlobalIndex(int32_t group, int32_t index, int32_t distance, int32_t *out_group, int32_t *out_index);

 protected:
  // A new, uninitialised group of this set; sets with their own group class override it.
  virtual CMediaSetSingleGroup *NewGroup() { return new CMediaSetSingleGroup(GetSetId()); }

 private:
  int32_t GlobalIndexUnlocked(int32_t group, int32_t index);
  bool LocateUnlocked(int32_t position, int32_t *out_group, int32_t *out_index);
  int32_t TotalUnlocked();
  bool StepUnlocked(int32_t group, int32_t index, int32_t distance, int32_t *out_group, int32_t *out_index);
  CMediaSetSingleGroup *FindOrCreateGroup(const char *key);
  CMediaSetSingleGroup *GroupAt(int32_t index);  // under m_Lock or from the position queries

  CZBLock m_Lock;
  std::deque<CZBAutoPtr<CMediaSetSingleGroup>> m_Groups;  // guarded by m_Lock
  int32_t m_nCurrentGroup = 0;                             // guarded by m_Lock
  CZBLock m_MapLock;
  // Keyed by the name's text (equal names are one group, whatever string object carries them).
  std::map<std::string, CZBAutoPtr<CMediaSetSingleGroup>> m_Map;  // guarded by m_MapLock
};
