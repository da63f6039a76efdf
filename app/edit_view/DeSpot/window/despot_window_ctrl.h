// The spot-removal window in the program (window tag 11): a modal child of the main window over
// the current photo, the view controller on "LE_DeSpotDlg.xml" with its dialog, and the tool
// environment over the application framework object. Main thread only.
#pragma once

#include <memory>

#include "ToolWindowEnv.h"
#include "app_framework.h"
#include "my_qui_view_controller.h"

typedef struct _GtkWidget GtkWidget;

// A new hidden tool window, sunk and owned by the caller: titled `title`, or `fallback` where it is
// empty, on the main window's frame with its size as the least size. `host` receives the window
// and its frame, the title bar included.
GtkWidget *NewToolWindow(GtkWidget *main_window, const std::string &title, const char *fallback,
                         int title_bar_height, QuiHostWindow *host);
// The framework's drawing area under `widget`: the first widget that takes the focus and is not a
// text entry; null without one.
GtkWidget *ToolFocusArea(GtkWidget *widget);

// The tool window an environment serves: its close and its native window.
class ToolWindowHost {
 public:
  virtual ~ToolWindowHost() = default;
  virtual void Close() = 0;
  virtual GtkWidget *window() const = 0;
};

// IToolWindowEnv over the framework object, its photo set, edit processors and the main frame.
class FrameworkToolEnv : public IToolWindowEnv {
 public:
  FrameworkToolEnv(CAppFramework *framework, ToolWindowHost *window) : m_pFramework(framework), m_pWindow(window) {}
  CMediaInfo *GetCurrentPhoto() override;
  bool GetCurrentEffectParams(const CleanupParams **cleanup, const EffectParams **effect) override;
  bool SubmitEffectOperation(const SpotParams *spots, const CleanupParams *cleanup, const EffectParams *effect,
                             int32_t type) override;
  bool HasMainFrame() override;
  void ResubmitEdit() override;
  void ShowResultInMainView(CMediaInfo *photo) override;
  void CloseWindow() override;
  std::string Text(const char *id) override;
  int32_t GetUserSetting(const char *section, const char *key, int32_t fallback) override;
  void SetUserSetting(const char *section, const char *key, int32_t value) override;
  int32_t GetAppSetting(const char *section, const char *key, int32_t fallback) override;
  void TrackAction(uint32_t code, int32_t value) override;
  void ShowAlert(const std::string &message) override;
  double BackingScale() override;
  bool IsSpaceDown() override { return m_bSpace; }
  void SetSpaceDown(bool down) override { m_bSpace = down; }
  bool GetPointerInWindow(double *x, double *y) override;
  void SetCursor(ViewerCursor) override {}
  void EndNativeEditing() override {}
  CZBAutoPtr<CImageData> MakeThumbnail(const std::string &path, int32_t max_side) override;
  bool HasEditProcessors() override;
  bool SubmitCleanupOperation() override;
  void ResubmitEditWithCleanup() override;
  CZBAutoPtr<CImageData> DecodeHalfSize(const std::string &path) override;
  void GuardRestoredMask(CMediaInfo *photo, CImageData *mask, bool flag) override;
  bool IsHighResolution() override;

  PubQuindle::DPOINT *Pointer() { return &m_Pointer; }

 private:
  CZBProfileHelper *Profile() const;

  CAppFramework *m_pFramework;
  ToolWindowHost *m_pWindow;
  CZBAutoPtr<CMediaInfo> m_pPhoto;
  bool m_bSpace = false;
  PubQuindle::DPOINT m_Pointer{-1, -1};
};

// The coordinator's showSpotRemovalWindow: one window at a time, released after its run.
void ShowDeSpotWindow(CAppFramework *framework, GtkWidget *main_window);
