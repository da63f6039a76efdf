// Helpers shared by the template grid's input and animation files: the application clock and
// switching one of the application-timer callbacks on or off.
#ifndef QUINDLE_TG_TIMERS_H
#define QUINDLE_TG_TIMERS_H

#include "quindle/Application.h"
#include "quindle/EventManager.h"

namespace PubQuindle {

inline double TGNow() {
  double t = 0;
  Application::GetCurrentTimeStamp(&t);
  return t;
}

// Registers or removes {target, handler} with the application timer and keeps `on` in step;
// nothing when it is already so or there is no application.
template <class T>
void TGSwitchTimer(T *target, void (T::*handler)(Object *, EventArgs *), bool &on, bool want) {
  if (on == want) return;
  Application *app = GetAppSingleton();
  if (!app) return;
  AppDelegate d{target, QuiHandler(handler)};
  if (want) app->AddTimer(&d);
  else app->RemoveTimer(&d);
  on = want;
}

}  // namespace PubQuindle

#endif
