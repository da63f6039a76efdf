// The desktop drag session: the source names its drag image, the drag image window is drawn once,
// and nothing leaves the program (no desktop drag, no clipboard on this desktop).
#include "quindle/SystemDragDrop.h"

#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/EventManager.h"
#include "quindle/QuiLayout.h"
#include "quindle/Window.h"

namespace PubQuindle {

// Runs the drag session's image handling. StartDrag routes a config event from the source element,
// whose arguments pass the handlers' choice of image element or window back to the session. With
// only a window chosen, the session asks for a redraw and waits for the window's end-render event.
// The wait and the animation timer each hold a reference on the session, which the matching
// handler gives back last.
int SystemDragDropAndClipBoardSession::s_nDoDragDropProcessingNum = 0;

void SystemDragDropOutConfigEventArgs::SetDragImageElement(Element *element) {
  if (session_) session_->SetDragImageElement(element);
}

void SystemDragDropOutConfigEventArgs::SetDragImageWindow(Window *window) {
  if (session_) session_->SetDragImageWindow(window);
}

SystemDragDropAndClipBoardSession::~SystemDragDropAndClipBoardSession() = default;

namespace {

// Keeps the flag in step with the registration, so repeated requests don't add or remove a handler
// twice. Without an application the flag stays as it was.
template <class T>
void SwitchTimer(SystemDragDropAndClipBoardSession *s, void (SystemDragDropAndClipBoardSession::*h)(Object *, EventArgs *),
                 bool &on, bool want) {
  if (on == want) return;
  Application *app = GetAppSingleton();
  if (!app) return;
  AppDelegate d{s, QuiHandler(h)};
  if (want) app->AddTimer(&d);
  else app->RemoveTimer(&d);
  on = want;
}

}  // namespace

void SystemDragDropAndClipBoardSession::_Destroy() {
  // Timers and handlers are taken off before the references go, so that no callback is left
  // pointing at a destroyed session.
  SwitchTimer<int>(this, &SystemDragDropAndClipBoardSession::AnimTimerProc, anim_timer_, false);
  SwitchTimer<int>(this, &SystemDragDropAndClipBoardSession::DragWindowTimerProc, window_timer_, false);
  StopWaitingForWindow();
  if (image_element_)
    image_element_->RemoveEventHandler(kSysDDEventCacheRedrawn, this,
                                       QuiHandler(&SystemDragDropAndClipBoardSession::PreMergeDoneNotifyHandler));
  QuiReleaseClear(source_);
  QuiReleaseClear(image_element_);
  QuiReleaseClear(image_window_);
  Object::_Destroy();
}

void SystemDragDropAndClipBoardSession::SetSourceElement(Element *element) { QuiRetainSet(source_, element); }
void SystemDragDropAndClipBoardSession::SetDragImageElement(Element *element) { QuiRetainSet(image_element_, element); }
void SystemDragDropAndClipBoardSession::SetDragImageWindow(Window *window) { QuiRetainSet(image_window_, window); }

signed char SystemDragDropAndClipBoardSession::StartDrag() {
  if (!source_) return 0;
  SystemDragDropOutConfigEventArgs config(kSysDDEventOutConfig, source_, this);
  source_->RouteEvent(&config);
  // Checked right after routing, so handlers must answer during the event. An image element takes
  // precedence over a window, and a wait under way isn't started twice.
  if (!image_element_ && image_window_ && !waiting_window_) {
    // The handler's reference: given back when the window has drawn or the drag ends.
    AddRef();
    waiting_window_ = image_window_;
    waiting_window_->AddEventHandler(kSysDDEventWindowEndRender, this,
                                     QuiHandler(&SystemDragDropAndClipBoardSession::RenderDoneNotifyHandler));
    // Asks for a redraw, because the wait ends on the window's end-render event.
    image_window_->InvalidAll();
    if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(image_window_);
  }
  return 1;
}

// Ends the wait once, whether the window has drawn, the drag ended or the session is being
// destroyed. waiting_window_ records who got the handler and doubles as the flag, so it is cleared
// before Release.
void SystemDragDropAndClipBoardSession::StopWaitingForWindow() {
  if (!waiting_window_) return;
  waiting_window_->RemoveEventHandler(kSysDDEventWindowEndRender, this,
                                      QuiHandler(&SystemDragDropAndClipBoardSession::RenderDoneNotifyHandler));
  waiting_window_ = nullptr;
  Release();
}

void SystemDragDropAndClipBoardSession::EndDrag() { StopWaitingForWindow(); }

void SystemDragDropAndClipBoardSession::RenderDoneNotifyHandler(Object *, EventArgs *) { StopWaitingForWindow(); }

void SystemDragDropAndClipBoardSession::PreMergeDoneNotifyHandler(Object *element, EventArgs *) {
  if (auto *e = dynamic_cast<Element *>(element))
    e->RemoveEventHandler(kSysDDEventCacheRedrawn, this, QuiHandler(&SystemDragDropAndClipBoardSession::PreMergeDoneNotifyHandler));
  // The application is checked before AddRef: without one SwitchTimer adds nothing, and no
  // callback would return the reference.
  if (anim_timer_ || !GetAppSingleton()) return;
  AddRef();
  SwitchTimer<int>(this, &SystemDragDropAndClipBoardSession::AnimTimerProc, anim_timer_, true);
}

void SystemDragDropAndClipBoardSession::AnimTimerProc(Object *, EventArgs *) {
  // Switched off first, so the timer fires once per start.
  SwitchTimer<int>(this, &SystemDragDropAndClipBoardSession::AnimTimerProc, anim_timer_, false);
  // The image element keeps its render cache: there is no quoted cache to give back yet.
  Release();
}

// Fires once and sends the image window to the source in an event. Whoever starts this timer must
// first take a reference, which the last line gives back.
void SystemDragDropAndClipBoardSession::DragWindowTimerProc(Object *, EventArgs *) {
  SwitchTimer<int>(this, &SystemDragDropAndClipBoardSession::DragWindowTimerProc, window_timer_, false);
  if (source_) {
    EndGetWindowImageEventArgs args(kSysDDEventEndGetWindowImage, source_, image_window_);
    source_->RouteEvent(&args);
  }
  Release();
}

}  // namespace PubQuindle
