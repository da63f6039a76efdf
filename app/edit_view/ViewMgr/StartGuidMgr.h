// The first-run guide: a layer of tip panels over the main window, steps 0 to 5, advanced by a
// click or a key. Callers show a range of steps; stepping past either end closes it. Main thread
// only.
#ifndef LUMETTA_EDIT_VIEW_START_GUID_MGR_H
#define LUMETTA_EDIT_VIEW_START_GUID_MGR_H

#include <functional>
#include <string>

#include "quindle/Application.h"
#include "zb_unknown.h"

inline constexpr int32_t kGuideSteps = 6;

// What the guide asks of the main frame and the settings.
struct GuideHooks {
  std::function<bool()> tool_bar_visible;  // the view manager exists, is visible and shows its tools
  std::function<void()> focus_viewer;      // gives the keyboard focus back to the edit view
  std::function<int32_t(const char *key, int32_t fallback)> get_setting;  // "GeneralSetting"
  std::function<void(const char *key, int32_t value)> set_setting;
};

class CStartGuidMgr : public PubQuindle::IUnknown, public Vistrama3::CZBUnknown {
 public:
  static const char *const kPanelNames[kGuideSteps];

  CStartGuidMgr(PubQuindle::Application *app, PubQuindle::Element *host, std::string ui_folder, GuideHooks hooks);
  ~CStartGuidMgr() override;

  PubQuindle::HRESULT QueryInterface(PubQuindle::CFUUIDBytes, void **) override {
    return static_cast<PubQuindle::HRESULT>(0x80000008u);
  }
  ZB_FORWARD_IUNKNOWN

  // Loads "App_UserGuider.xml"; false when it does not load (the guide then shows nothing).
  bool Init();
  void Uninit();
  void Show(bool show, int32_t parameter);
  bool IsVisible() const { return m_bVisible; }
  void ShowGuide(int32_t first, int32_t last);

  int32_t GetFirstStep() const { return m_nFirst; }
  int32_t GetLastStep() const { return m_nLast; }
  int32_t GetCurrentStep() const { return m_nCurrent; }
  bool IsLayoutLoaded() const { return m_bLoaded; }
  PubQuindle::Element *GetPanel(int32_t step) const {
    return step >= 0 && step < kGuideSteps ? m_pPanels[step].operator->() : nullptr;
  }
  PubQuindle::Element *GetRoot() const { return m_pRoot; }

  void OnGuiderTouchDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnGuiderQueryTouch(PubQuindle::Object *sender, PubQuindle::EventArgs *args);
  void OnGuiderKeyDown(PubQuindle::Object *sender, PubQuindle::EventArgs *args);

 private:
  void ShowStep(int32_t step);
  void HideAll();
  void AttachEventHandlers(bool attach);

  PubQuindle::Application *m_pApp;
  CZBAutoPtr<PubQuindle::Element> m_pHost;
  CZBAutoPtr<PubQuindle::Element> m_pRoot;
  CZBAutoPtr<PubQuindle::Element> m_pGuider;
  CZBAutoPtr<PubQuindle::Element> m_pPanels[kGuideSteps];
  std::string m_UIFolder;
  GuideHooks m_Hooks;
  int32_t m_nFirst = kGuideSteps, m_nLast = kGuideSteps, m_nCurrent = kGuideSteps;
  int32_t m_nParam = 0;
  bool m_bVisible = false;
  bool m_bAttached = false;
  bool m_bLoaded = false;
};

#endif  // LUMETTA_EDIT_VIEW_START_GUID_MGR_H
