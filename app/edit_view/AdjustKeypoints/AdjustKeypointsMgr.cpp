/*
 * Creates the demo, the face boxes and the point control, connects them and switches them on and
 * off together. Init points the boxes and the point control at the left viewer and gives the point
 * control the demo, so that selecting a point there also drives the sample face. Whether the demo
 * opens with the mode is a user setting, written by ToggleDemo and HideDemo and read by Show.
 */
#include "AdjustKeypointsMgr.h"

#include "AdjustDemoCtrl.h"
#include "AdjustPointCtrl.h"
#include "FaceRectMgr.h"
#include "ViewMgr.h"
#include "ViewerElements.h"
#include "quindle/Button.h"

using namespace PubQuindle;

CAdjustKeypointsMgr::CAdjustKeypointsMgr(IAdjustKeypointsEnv *env, Application *app, Element *root, CViewMgr *view,
                                         std::string ui_folder)
    : m_pEnv(env), m_pApp(app), m_pRoot(root), m_pView(view), m_UIFolder(std::move(ui_folder)) {}

CAdjustKeypointsMgr::~CAdjustKeypointsMgr() { Uninit(); }

CMediaInfo *CAdjustKeypointsMgr::GetCurrentMediaInfo() { return m_pEnv ? m_pEnv->GetCurrentPhoto() : nullptr; }

CNormalCompareViewer *CAdjustKeypointsMgr::GetCompareViewer() { return m_pView ? m_pView->GetCompareViewer() : nullptr; }

bool CAdjustKeypointsMgr::Init() {
  CNormalCompareViewer *viewer = GetCompareViewer();
  if (!m_pRoot || !m_pView || !viewer) return false;
  // The tools are made once; a repeated Init keeps them and just hands over the current left
  // viewer again.
  if (!m_pDemo) {
    m_pDplPic = FindElementAs<Element>(m_pRoot, "Dpl_Pic");
    m_pBtnPic = FindElementAs<Element>(m_pRoot, "Btn_Pic");
    if (m_pDplPic) {
      m_pDemo = CZBAutoPtr<CAdjustDemoCtrl>(new CAdjustDemoCtrl(m_pDplPic, this));
      m_pDemo->Init();
      // The demo starts with its own visible flag false, so the panel is hidden to match.
      m_pDplPic->SetVisible(0);
    }
  }
  Element *grid = viewer->GetGrid();
  if (!m_pFaceRects) {
    m_pFaceRects = CZBAutoPtr<CFaceRectMgr>(new CFaceRectMgr(grid, this));
    m_pFaceRects->Init();
  }
  m_pFaceRects->SetPhotoViewer(viewer->GetLeftViewer());
  if (!m_pPoints) {
    m_pPoints = CZBAutoPtr<CAdjustPointCtrl>(new CAdjustPointCtrl(grid, this));
    m_pPoints->Init();
  }
  m_pPoints->SetPhotoViewer(viewer->GetLeftViewer());
  m_pPoints->SetDemoCtrl(m_pDemo.operator->());
  AttachEventHandlers(true);
  return true;
}

void CAdjustKeypointsMgr::AttachEventHandlers(bool attach) {
  // The flag prevents a second registration. Without the button it stays false, so a later Init
  // can still attach.
  if (attach == m_bHandlers || !m_pBtnPic) return;
  m_bHandlers = attach;
  if (attach) m_pBtnPic->AddEventHandler(kEventClicked, this, QuiHandler(&CAdjustKeypointsMgr::OnPicClicked));
  else m_pBtnPic->RemoveEventHandler(kEventClicked, this, QuiHandler(&CAdjustKeypointsMgr::OnPicClicked));
}

void CAdjustKeypointsMgr::Uninit() {
  // This must run while m_pBtnPic is set, because AttachEventHandlers returns early without the
  // button.
  AttachEventHandlers(false);
  if (m_pPoints) m_pPoints->Uninit();
  m_pPoints = nullptr;
  if (m_pFaceRects) m_pFaceRects->Uninit();
  m_pFaceRects = nullptr;
  if (m_pDemo) m_pDemo->Uninit();
  m_pDemo = nullptr;
  m_pBtnPic = nullptr;
  m_pDplPic = nullptr;
  m_pRoot = nullptr;
  m_bVisible = false;
}

void CAdjustKeypointsMgr::Show(bool visible, int32_t parameter) {
  if (visible == m_bVisible) return;
  if (!m_pEnv || !m_pEnv->HasProfile()) return;
  m_bVisible = visible;
  m_nShowParam = parameter;
  if (visible) {
    if (m_pFaceRects) {
      m_pFaceRects->Rebuild();
      m_pFaceRects->Show(true, 0);
    }
    if (m_pPoints) {
      // The selection is made before Show because Show refreshes the markers, and Refresh takes
      // checks and focus from the selection.
      m_pPoints->SelectPoint(0);
      m_pPoints->Show(true, 0);
    }
    if (CNormalCompareViewer *viewer = GetCompareViewer()) {
      viewer->StopFitToFaceTimer();
      viewer->StartFitToFaceTimer();
    }
    if (m_pBtnPic) m_pBtnPic->SetVisible(1);
    // The fallback of 1 opens the demo until the user has closed it once.
    if (m_pDemo && m_pEnv->GetUserSetting("GeneralSetting", "AdjustDemo_NeedShow", 1) != 0) m_pDemo->Show(true, 0);
  } else {
    // Hidden without writing the setting, so leaving the mode doesn't change the user's choice.
    if (m_pDemo) m_pDemo->Show(false, 0);
    if (m_pPoints) m_pPoints->Show(false, 0);
    if (m_pFaceRects) m_pFaceRects->Show(false, 0);
    if (m_pBtnPic) m_pBtnPic->SetVisible(0);
  }
}

void CAdjustKeypointsMgr::UpdateFaceRects() {
  if (m_pFaceRects) m_pFaceRects->UpdateStates();
}

void CAdjustKeypointsMgr::RefreshKeyPoints() {
  if (m_pPoints) m_pPoints->Refresh();
}

void CAdjustKeypointsMgr::ToggleDemo() {
  if (!m_pDemo || !m_pEnv || !m_pEnv->HasProfile()) return;
  if (m_pDemo->IsVisible()) {
    m_pDemo->Show(false, 0);
    m_pEnv->SetUserSetting("GeneralSetting", "AdjustDemo_NeedShow", 0);
  } else {
    m_pDemo->Show(true, 0);
    m_pEnv->SetUserSetting("GeneralSetting", "AdjustDemo_NeedShow", 1);
  }
}

void CAdjustKeypointsMgr::HideDemo() {
  if (!m_pDemo || !m_pEnv || !m_pEnv->HasProfile()) return;
  // An already hidden demo leaves the setting alone, so repeated calls change nothing.
  if (m_pDemo->IsVisible()) {
    m_pDemo->Show(false, 0);
    m_pEnv->SetUserSetting("GeneralSetting", "AdjustDemo_NeedShow", 0);
  }
}

void CAdjustKeypointsMgr::OnPicClicked(Object *, EventArgs *) { ToggleDemo(); }
