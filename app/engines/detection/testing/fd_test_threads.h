// Test support: the process's thread count, read from /proc/self/status.
#ifndef LUMETTA_DETECTION_FD_TEST_THREADS_H
#define LUMETTA_DETECTION_FD_TEST_THREADS_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// 0 when the count cannot be read.
inline int fdTestThreadCount() {
  int n = 0;
  if (FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::strncmp(line, "Threads:", 8) == 0) n = std::atoi(line + 8);
    std::fclose(f);
  }
  return n;
}

// The thread count, waiting up to a second for it to come down to `expect` (a joined thread
// leaves the kernel's count a moment after pthread_join returns).
inline int fdTestSettledThreads(int expect) {
  int n = fdTestThreadCount();
  for (int i = 0; i < 1000 && n != expect; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = fdTestThreadCount();
  }
  return n;
}

#endif  // LUMETTA_DETECTION_FD_TEST_THREADS_H
