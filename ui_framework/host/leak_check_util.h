// The leak check's view of Mesa, GTK and GLib for a window test program. Include it in one
// source file per test program (it defines the sanitizer's suppression hook).
//
// Mesa's software driver keeps a start-up table it never frees and unloads before the leak
// check; pinned in memory its allocations can be named and left out of the report.
// GTK's start-up in the window tests keeps its session-bus connection and small GLib blocks
// (reported with g_malloc as the only frame) for the life of the process; the framework itself
// never allocates with g_malloc.
#ifndef QUINDLE_HOST_LEAK_CHECK_UTIL_H
#define QUINDLE_HOST_LEAK_CHECK_UTIL_H

#include <dlfcn.h>

extern "C" const char *__lsan_default_suppressions() {
  return "leak:swrast_dri.so\nleak:libdbus-1.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:g_malloc\n";
}

namespace quindle_test {

inline const bool kDriverPinned = [] {
  for (const char *path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"})
    if (dlopen(path, RTLD_NOW | RTLD_NODELETE)) return true;
  return false;
}();

}  // namespace quindle_test

#endif
