// Runs one download of the manager to its end, for the tests that kill a download midway and
// resume it in a new process. Usage:
//   ft_download_probe start HOST URL FILE   (prints "id N")
//   ft_download_probe resume ID
// It prints "p STATUS VALUE" for every report and ends at the first status of 4 or above 100.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ft_download.h"

namespace {

std::atomic<int> g_end{0};

int Report(int, int status, int value) {
  std::printf("p %d %d\n", status, value);
  std::fflush(stdout);
  if (status == kDlFinished || status > 100) g_end = status;
  return 1;
}

std::wstring Wide(const char *s) { return std::wstring(s, s + std::strlen(s)); }

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  void *manager = HttpDUManagerInit(nullptr, nullptr);
  if (std::strcmp(argv[1], "start") == 0 && argc == 5) {
    const int id = HttpDownloadFileStart(manager, Wide(argv[2]).c_str(), Wide(argv[3]).c_str(), 0,
                                         Wide(argv[4]).c_str(), L"probe", &Report, 0, 1, nullptr, nullptr);
    std::printf("id %d\n", id);
    std::fflush(stdout);
    if (!id) return 1;
  } else if (std::strcmp(argv[1], "resume") == 0) {
    if (HttpDownloadFileResume(manager, std::atoi(argv[2]), &Report, 0, nullptr) != 0) return 1;
  } else {
    return 2;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!g_end && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  HttpDUManagerUninit();
  return g_end == kDlFinished ? 0 : 1;
}
