// A private X server for framework tests (define QUINDLE_XVFB as the Xvfb path): uses DISPLAY when it opens, else starts Xvfb and
// points DISPLAY at it, so code that opens the default display (the render device) finds it.
// One connection stays open for the whole program: an X server resets when its last client
// leaves and refuses connections meanwhile, which would fail the next application's display.
#ifndef QUINDLE_HARNESS_XSERVER_H
#define QUINDLE_HARNESS_XSERVER_H

#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char **environ;

namespace quindle_harness {

class XServer {
 public:
  XServer() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    if (const char *name = getenv("DISPLAY"); name && *name) {
      if ((held_ = XOpenDisplay(name))) {
        ok_ = true;
        return;
      }
    }
    Start();
  }
  ~XServer() {
    if (held_) XCloseDisplay(held_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  void Start() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char *argv[] = {QUINDLE_XVFB, "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset", nullptr};
    if (posix_spawn(&pid_, QUINDLE_XVFB, nullptr, nullptr, const_cast<char **>(argv), environ) != 0) pid_ = -1;
    close(fds[1]);
    char buf[16] = {0};
    ssize_t n = pid_ > 0 ? read(fds[0], buf, sizeof buf - 1) : 0;
    close(fds[0]);
    if (n <= 0) return;
    std::string name(":");
    name.append(buf, static_cast<size_t>(n));
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    setenv("DISPLAY", name.c_str(), 1);
    if ((held_ = XOpenDisplay(name.c_str()))) ok_ = true;
  }
  pid_t pid_ = -1;
  Display *held_ = nullptr;
  bool ok_ = false;
};

// One X server for the whole test program.
inline XServer &SharedXServer() {
  static XServer server;
  return server;
}

}  // namespace quindle_harness

#endif
