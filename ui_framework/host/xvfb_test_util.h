// The host tests' private X server: the harness's.
#ifndef QUINDLE_HOST_XVFB_TEST_UTIL_H
#define QUINDLE_HOST_XVFB_TEST_UTIL_H

#include "quindle_harness/XServer.h"

namespace quindle_test {
using quindle_harness::SharedXServer;
using quindle_harness::XServer;
}  // namespace quindle_test

#endif
