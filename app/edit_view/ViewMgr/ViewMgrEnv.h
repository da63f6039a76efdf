// What the view manager asks of the rest of the program: the imported-photo set, the side
// panels' current records, the edit pipeline, settings and texts, the first-run guide and the
// window coordinator; and the face strip's grid. The application fills these in; the tests use
// fakes. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_VIEW_MGR_ENV_H
#define LUMETTA_EDIT_VIEW_VIEW_MGR_ENV_H

#include <cstdint>
#include <string>

#include "cleanup_params.h"
#include "effect_params.h"
#include "media_info.h"

class CEditProcessorMgr;

class IViewMgrEnv {
 public:
  virtual ~IViewMgrEnv() = default;
  // The imported-photo set; the photos are not retained by the caller.
  virtual bool HasPhotoSet() = 0;
  virtual CMediaInfo *GetCurrentPhoto() = 0;
  virtual CMediaInfo *GetPhotoAt(int32_t index) = 0;
  virtual int32_t GetCurrentIndex() = 0;
  virtual bool FileExists(const std::string &path) = 0;
  // The side panels' current records; either may be null.
  virtual void GetCurrentEffectParams(const CleanupParams **cleanup, const EffectParams **effect) = 0;
  // Operation 17 for the current photo with the two records.
  virtual bool SubmitEdit(const CleanupParams *cleanup, const EffectParams *effect) = 0;
  // The text of an id from the merged language resources; "" when missing.
  virtual std::string Text(const char *id) = 0;
  virtual int32_t GetUserSetting(const char *section, const char *key, int32_t fallback) = 0;
  virtual void SetUserSetting(const char *section, const char *key, int32_t value) = 0;
  virtual void ShowGuide(int32_t first, int32_t last) = 0;
  virtual void OpenPhotoWarning() = 0;
  virtual void TrackAction(uint32_t code, uint8_t value) = 0;
  // The face detector queues the photo at the index again.
  virtual void QueueDetection(int32_t index) = 0;
  virtual void RefreshCurrentBinItem() = 0;
  virtual void SetResImageStatus(int32_t status) = 0;
  virtual void RequestWindowChangeByTag(int32_t tag) = 0;
  // The edit pipeline, for the live preview's edits; null without one.
  virtual CEditProcessorMgr *GetEditMgr() { return nullptr; }
};

// The face strip's grid adapter: one item per face of a photo.
class IFaceStrip {
 public:
  virtual ~IFaceStrip() = default;
  virtual double GetTemplateWidth() = 0;
  // Items for faces 0 .. count - 1 of `photo` (null with count 0 empties it).
  virtual void SetItems(CMediaInfo *photo, int32_t count, int32_t selection) = 0;
  virtual int32_t GetItemCount() = 0;
  virtual void RefreshItems() = 0;
};

#endif  // LUMETTA_EDIT_VIEW_VIEW_MGR_ENV_H
