// The control test harness: fake clock, synthetic input, event log, recording renderer, off-screen
// drawing and the stage that holds an application, a window and a tree.
#ifndef QUINDLE_HARNESS_HARNESS_H
#define QUINDLE_HARNESS_HARNESS_H

#include "quindle_harness/AppEnvironment.h"
#include "quindle_harness/EventLog.h"
#include "quindle_harness/FakeClock.h"
#include "quindle_harness/Input.h"
#include "quindle_harness/Offscreen.h"
#include "quindle_harness/RecordingRenderer.h"
#include "quindle_harness/Stage.h"

#endif
