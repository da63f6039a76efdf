// The log hook, the line formatter and the clock of log-line times.
#include <stdarg.h>
#include <stdio.h>

#include <chrono>

#include "qcf_internal.h"

extern "C" {
QCF_LogFunc QCF_Printf = nullptr;

void QCF_SetPrintf(QCF_LogFunc log) { QCF_Printf = log; }
}

void JPrintf(const char *format, ...) {
  QCF_LogFunc hook = QCF_Printf;
  if (!hook) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);  // cuts long lines at 1,023 characters
  va_end(args);
  if (n < 0) return;
  hook(line);
}

void qcfLogError(const char *function, int32_t code) { JPrintf("Error: %s=%d!!!\n", function, code); }

int64_t JGetCurrentTime(void) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
