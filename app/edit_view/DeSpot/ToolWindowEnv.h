// What the tool windows (spot removal, skin area) ask of the rest of the program: the current
// photo, the side panels' records, the edit pipeline, the main frame, settings, texts, alerts,
// the pointer and its cursor, and the window itself. The application fills these in; the tests
// use fakes. Main thread only.
#ifndef LUMETTA_EDIT_VIEW_TOOL_WINDOW_ENV_H
#define LUMETTA_EDIT_VIEW_TOOL_WINDOW_ENV_H

#include <cstdint>
#include <string>

#include "NormalCompareViewer.h"
#include "cleanup_params.h"
#include "effect_params.h"
#include "image_data.h"
#include "media_info.h"
#include "spot_params.h"

class IToolWindowEnv {
 public:
  virtual ~IToolWindowEnv() = default;
  // The photo on screen (not retained by the caller); null without one.
  virtual CMediaInfo *GetCurrentPhoto() = 0;
  // The side panels' current records; false without a side-panel manager.
  virtual bool GetCurrentEffectParams(const CleanupParams **cleanup, const EffectParams **effect) = 0;
  // The edit pipeline's effect submission for the current photo; false when nothing was queued
  // (no pipeline, no photo).
  virtual bool SubmitEffectOperation(const SpotParams *spots, const CleanupParams *cleanup,
                                     const EffectParams *effect, int32_t type) = 0;
  virtual bool HasMainFrame() = 0;
  // The main frame renders the current photo again (operation 17).
  virtual void ResubmitEdit() = 0;
  // The main frame's view manager shows the photo's result image as the after image.
  virtual void ShowResultInMainView(CMediaInfo *photo) = 0;
  // Closes the tool window (its close steps run the dialog's OnCloseWindow).
  virtual void CloseWindow() = 0;
  virtual std::string Text(const char *id) = 0;
  virtual int32_t GetUserSetting(const char *section, const char *key, int32_t fallback) = 0;
  virtual void SetUserSetting(const char *section, const char *key, int32_t value) = 0;
  virtual int32_t GetAppSetting(const char *section, const char *key, int32_t fallback) = 0;
  // A usage action with one value.
  virtual void TrackAction(uint32_t code, int32_t value) = 0;
  // A modal critical alert with the application title and an OK button.
  virtual void ShowAlert(const std::string &message) = 0;
  // The main screen's backing scale factor.
  virtual double BackingScale() = 0;
  virtual bool IsSpaceDown() = 0;
  virtual void SetSpaceDown(bool down) = 0;
  // The pointer in the window's coordinates; false when unknown.
  virtual bool GetPointerInWindow(double *x, double *y) = 0;
  virtual void SetCursor(ViewerCursor cursor) = 0;
  // Ends the native text editing of the window (Return in an edit field).
  virtual void EndNativeEditing() = 0;
  // A thumbnail of the file at most `max_side` pixels on its longer side, 32 bits; empty when
  // the file cannot be read or its type is not opened.
  virtual CZBAutoPtr<CImageData> MakeThumbnail(const std::string &path, int32_t max_side) = 0;

  // What the skin-area window asks besides.
  // Whether the framework has its edit processors.
  virtual bool HasEditProcessors() { return false; }
  // Queues the skin-mask computation of the current photo; false when nothing was queued.
  virtual bool SubmitCleanupOperation() { return false; }
  // The main frame renders the current photo again with the clean-up run forced.
  virtual void ResubmitEditWithCleanup() { ResubmitEdit(); }
  // The photo file decoded upright at half size, 24 bits; empty when it cannot be.
  virtual CZBAutoPtr<CImageData> DecodeHalfSize(const std::string &) { return {}; }
  // After Cancel during an automatic re-detection: the restored mask and flag are put back again
  // when that late result has been stored.
  virtual void GuardRestoredMask(CMediaInfo *, CImageData *, bool) {}
  // The application's high-resolution display flag.
  virtual bool IsHighResolution() { return BackingScale() > 1; }
};

// A native event of a tool window, with the platform's virtual key codes.
struct ToolSysEvent {
  enum Type { kKeyDown, kKeyUp, kLeftMouseDown, kScrollWheel, kOther };
  enum Phase { kPhaseNone, kPhaseBegan, kPhaseChanged, kPhaseEnded };
  Type type = kOther;
  uint32_t key_code = 0;
  bool command = false;  // Ctrl
  bool shift = false;
  double dx = 0, dy = 0;  // scrolling deltas
  Phase phase = kPhaseNone, momentum = kPhaseNone;
};

inline constexpr uint32_t kToolKeyReturn = 36, kToolKeyEscape = 53, kToolKeySpace = 49, kToolKeyH = 4,
                          kToolKeyJ = 38, kToolKeyZ = 6, kToolKeyB = 11, kToolKeyE = 14, kToolKeyRightBracket = 30,
                          kToolKeyLeftBracket = 33;
inline constexpr uint32_t kToolEditDoneEvent = 0x10000047u;
inline constexpr uint32_t kToolFail = 0x80000008u;
inline constexpr uint32_t kEditFieldClassId = 22;

#endif  // LUMETTA_EDIT_VIEW_TOOL_WINDOW_ENV_H
