// What the key-point tools ask of the rest of the program: the photo on screen, the side panels'
// records and the edit pipeline, settings, texts, alerts, usage actions, the sample face, the
// cursor and the screen. The application fills these in; the tests use
// fakes. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_ADJUST_KEYPOINTS_ENV_H
#define LUMETTA_EDIT_VIEW_ADJUST_KEYPOINTS_ENV_H

#include <cstdint>
#include <string>
#include <vector>

#include "cleanup_params.h"
#include "effect_params.h"
#include "face_info.h"
#include "image_data.h"
#include "media_info.h"

struct KeypointAlert {
  std::string message;
  std::vector<std::string> buttons;  // the first is the default
  std::string title;
  bool critical = true;
  bool suppression_box = false;
  std::string suppression_text;
};

struct KeypointAlertAnswer {
  int32_t button = 0;  // index into the buttons
  bool suppressed = false;
};

class IAdjustKeypointsEnv {
 public:
  virtual ~IAdjustKeypointsEnv() = default;
  // The photo on screen (the photo set keeps it alive; not retained for the caller); null without one.
  virtual CMediaInfo *GetCurrentPhoto() = 0;
  // The side panels' current records; false without a side-panel manager or edit processor.
  virtual bool GetCurrentEffectParams(const CleanupParams **cleanup, const EffectParams **effect) = 0;
  // Operation 17 for the current photo with the two records.
  virtual void SubmitEdit(const CleanupParams *cleanup, const EffectParams *effect) = 0;
  // The text of an id; "" when missing.
  virtual std::string Text(const char *id) = 0;
  virtual std::string AppTitle() = 0;
  // Whether the user settings can be had at all.
  virtual bool HasProfile() = 0;
  virtual int32_t GetUserSetting(const char *section, const char *key, int32_t fallback) = 0;
  virtual void SetUserSetting(const char *section, const char *key, int32_t value) = 0;
  // A modal alert.
  virtual KeypointAlertAnswer RunAlert(const KeypointAlert &alert) = 0;
  virtual void TrackAction(uint32_t code, uint8_t value) = 0;
  // The sample face of the sample-photo set: false without the set; the image may stay empty.
  virtual bool GetModelFace(CZBAutoPtr<CImageData> *image, FeaturePoint points[kKeyPointCount]) = 0;
  virtual void SetArrowCursor() = 0;
  // The main screen's size; 0 x 0 without one.
  virtual void GetScreenSize(int32_t *width, int32_t *height) = 0;
};

#endif  // LUMETTA_EDIT_VIEW_ADJUST_KEYPOINTS_ENV_H
