/*
 * Loads the guide layout, keeps it hidden and walks through its panels one step at a time. Init
 * has to succeed before anything can appear; ShowGuide then stores the range, and ShowStep does
 * the work for the first step and for each later click or key. ShowStep starts from HideAll, so at
 * most one panel is visible and a step outside the range leaves the guide closed.
 */
#include "StartGuidMgr.h"

#include "ViewerElements.h"
#include "quindle/EventArgs.h"

using namespace PubQuindle;

namespace {
constexpr uint32_t kGuideTouchDown = 0x20000;
constexpr uint32_t kGuideKeyDown = 0x2000d;
constexpr uint32_t kGuideQueryTouch = 0x20012;
}  // namespace

const char *const CStartGuidMgr::kPanelNames[kGuideSteps] = {"Grd_Eft",   "Grd_DIY",    "Grd_Tool",
                                                             "Grd_Clean", "Grd_Makeup", "Grd_Comb"};

CStartGuidMgr::CStartGuidMgr(Application *app, Element *host, std::string ui_folder, GuideHooks hooks)
    : m_pApp(app), m_pHost(host), m_UIFolder(std::move(ui_folder)), m_Hooks(std::move(hooks)) {}

CStartGuidMgr::~CStartGuidMgr() { Uninit(); }

bool CStartGuidMgr::Init() {
  if (!m_pApp || !m_pHost) return false;
  const std::string path = m_UIFolder + "/App_UserGuider.xml";
  Element *tree = nullptr;
  Resources *resources = m_pApp->RetainResource();
  const bool loaded = m_pApp->LoadUIByAbsolutePath(path.c_str(), &tree, resources) && tree;
  if (resources) resources->Release();
  if (!loaded) return false;
  m_pRoot = AdoptRef(tree);
  for (int i = 0; i < kGuideSteps; ++i) {
    m_pPanels[i] = FindElementAs<Element>(m_pRoot, kPanelNames[i]);
    if (m_pPanels[i]) m_pPanels[i]->SetVisible(0);
  }
  m_pGuider = FindElementAs<Element>(m_pRoot, "Dpl_Guider");
  m_pRoot->SetVisible(0);
  m_bLoaded = true;
  AttachEventHandlers(true);
  return true;
}

void CStartGuidMgr::AttachEventHandlers(bool attach) {
  if (!m_pGuider) return;
  const struct {
    uint32_t code;
    QuiEventHandler handler;
  } rows[] = {{kGuideTouchDown, QuiHandler(&CStartGuidMgr::OnGuiderTouchDown)},
              {kGuideQueryTouch, QuiHandler(&CStartGuidMgr::OnGuiderQueryTouch)},
              {kGuideKeyDown, QuiHandler(&CStartGuidMgr::OnGuiderKeyDown)}};
  for (const auto &r : rows) {
    if (attach) m_pGuider->AddEventHandler(r.code, this, r.handler);
    else m_pGuider->RemoveEventHandler(r.code, this, r.handler);
  }
}

void CStartGuidMgr::Uninit() {
  // Handlers go first, because AttachEventHandlers does nothing once m_pGuider is null. The
  // destructor calls this method again; by then the pointers and flags are cleared, so a second
  // run changes nothing.
  AttachEventHandlers(false);
  if (m_bAttached && m_pHost && m_pRoot) m_pHost->RemoveChild(m_pRoot);
  m_bAttached = false;
  for (auto &p : m_pPanels) p = nullptr;
  m_pGuider = nullptr;
  if (m_bLoaded && m_pRoot) {
    Element *root = m_pRoot;
    root->AddRef();  // Destroy takes one reference
    m_pRoot = nullptr;
    root->Destroy();
  }
  m_pRoot = nullptr;
  m_pHost = nullptr;
  m_bLoaded = false;
}

void CStartGuidMgr::Show(bool show, int32_t parameter) {
  // Without its own layout the guide has nothing to show, and its host must stay as it is.
  if (!m_bLoaded || show == m_bVisible) return;
  m_bVisible = show;
  m_nParam = parameter;
  if (show && !m_bAttached) {
    // The layer joins the host once, behind the existing children in the child list; later calls
    // only switch its visibility.
    m_pHost->InsertChild(static_cast<int>(m_pHost->GetChildCount()), m_pRoot);
    m_bAttached = true;
  }
  m_pRoot->SetVisible(show ? 1 : 0);
}

void CStartGuidMgr::HideAll() {
  for (auto &p : m_pPanels)
    if (p) p->SetVisible(0);
  Show(false, 0);
  if (m_pApp && m_Hooks.focus_viewer) m_Hooks.focus_viewer();
}

// After ShowGuide(0, 2), a click on step 2 asks for step 3, which is above m_nLast, so the guide
// stays closed by HideAll. Going back from step 0 asks for -1 and ends the same way.
void CStartGuidMgr::ShowStep(int32_t step) {
  HideAll();
  if (step < m_nFirst || step > m_nLast || step >= kGuideSteps) return;
  m_nCurrent = step;
  Show(true, 0);
  if (!m_pApp) return;
  m_pApp->SetFocus(m_pGuider ? m_pGuider.operator->() : m_pRoot.operator->());
  if (step != 2) {
    if (m_pPanels[step]) m_pPanels[step]->SetVisible(1);
    return;
  }
  // The panel of step 2 needs a visible tool bar, and showing it also clears the
  // SkinTools_FIRSTLOAD setting.
  if (m_Hooks.tool_bar_visible && m_Hooks.tool_bar_visible() && m_Hooks.get_setting && m_Hooks.set_setting) {
    if (m_Hooks.get_setting("SkinTools_FIRSTLOAD", 1)) m_Hooks.set_setting("SkinTools_FIRSTLOAD", 0);
    if (m_pPanels[2]) m_pPanels[2]->SetVisible(1);
  }
}

void CStartGuidMgr::ShowGuide(int32_t first, int32_t last) {
  if (first < 0 || first >= kGuideSteps || last < 0 || last >= kGuideSteps) return;
  m_nFirst = first;
  m_nLast = last;
  if (!m_bLoaded) return;  // a failed Init: only the range is kept
  ShowStep(first);
}

void CStartGuidMgr::OnGuiderTouchDown(Object *, EventArgs *) { ShowStep(m_nCurrent + 1); }

void CStartGuidMgr::OnGuiderQueryTouch(Object *, EventArgs *args) {
  if (args) args->SetHandled(1);
}

void CStartGuidMgr::OnGuiderKeyDown(Object *sender, EventArgs *args) {
  auto *key = dynamic_cast<KeyEventArgs *>(args);
  if (!sender || !key || !m_bVisible) return;
  switch (key->GetVirtualKey()) {
    case 36: case 49: case 124: case 125:
      ShowStep(m_nCurrent + 1);
      break;
    case 123: case 126:
      ShowStep(m_nCurrent - 1);
      break;
    default:
      break;
  }
  // Keys that do not step are marked handled as well, but only while the guide is visible.
  args->SetHandled(1);
}
