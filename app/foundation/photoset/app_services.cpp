// The installed application framework.
#include "app_services.h"

#include <atomic>

namespace {
// Holds one process-wide pointer in an atomic, so threads may read it while another replaces it.
std::atomic<IAppFrameworkServices *> g_framework{nullptr};
}  // namespace

IAppFrameworkServices *GetAppFramework() { return g_framework.load(); }
void SetAppFramework(IAppFrameworkServices *framework) { g_framework.store(framework); }
