// GL object holders on real GLX contexts (Mesa llvmpipe under Xvfb): the last release under
// another context deletes in the shared context and restores the current one.
// gtest first: the X headers define macros (None, Bool) that its own headers use as names.
#include <gtest/gtest.h>
// clang-format off
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
// clang-format on
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "quindle/QuiGL.h"

extern char **environ;

// Mesa's software driver keeps a once-initialised table it never frees, and unloads before the
// leak check, which then cannot name it. Keep the driver loaded so the report can be matched.
// Fontconfig (opened by the text elements that markup files create) keeps its font sets for the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:swrast_dri.so\nleak:libfontconfig.so\n"; }
namespace {
const bool driver_pinned = [] {
  for (const char *path : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"})
    if (dlopen(path, RTLD_NOW | RTLD_NODELETE)) return true;
  return false;
}();
}  // namespace

using namespace PubQuindle;

namespace {

// Opens the display named by DISPLAY, or starts a private Xvfb for the test program.
class XServer {
 public:
  XServer() {
    if (const char *name = std::getenv("DISPLAY"); name && *name) display_ = XOpenDisplay(name);
    if (!display_) Start();
  }
  ~XServer() {
    if (display_) XCloseDisplay(display_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Display *display() const { return display_; }

 private:
  void Start() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char *argv[] = {QUINDLE_XVFB, "-displayfd", fd.c_str(), "-screen", "0", "64x64x24", "-nolisten", "tcp", nullptr};
    if (posix_spawn(&pid_, QUINDLE_XVFB, nullptr, nullptr, const_cast<char **>(argv), environ) != 0) pid_ = -1;
    close(fds[1]);
    char buf[16] = {0};
    ssize_t n = pid_ > 0 ? read(fds[0], buf, sizeof buf - 1) : 0;
    close(fds[0]);
    if (n <= 0) return;
    std::string name(":");
    name.append(buf, static_cast<size_t>(n));
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    display_ = XOpenDisplay(name.c_str());
  }
  Display *display_ = nullptr;
  pid_t pid_ = -1;
};

struct Context {
  GLXPbuffer pbuffer = 0;
  GLXContext context = nullptr;
  QuiGLContext ref() const { return QuiGLContext{display, pbuffer, context}; }
  Display *display = nullptr;
};

class GLHolders : public ::testing::Test {
 public:
  void SetUp() override {
    display_ = server_.display();
    ASSERT_NE(display_, nullptr) << "no X display: set DISPLAY or install Xvfb";
    int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8, None};
    int count = 0;
    configs_ = glXChooseFBConfig(display_, DefaultScreen(display_), attributes, &count);
    ASSERT_TRUE(configs_ && count > 0);
    shared_ = Make(nullptr);
    // The other context shares nothing: a delete made there would leave the texture alive.
    other_ = Make(nullptr);
    SetSharedGLContext(shared_.ref());
  }
  void TearDown() override {
    if (!display_) return;
    glXMakeContextCurrent(display_, None, None, nullptr);
    for (Context *c : {&shared_, &other_}) {
      if (c->context) glXDestroyContext(display_, c->context);
      if (c->pbuffer) glXDestroyPbuffer(display_, c->pbuffer);
    }
    if (configs_) XFree(configs_);
    SetSharedGLContext(QuiGLContext{nullptr, 0, nullptr});
  }
  Context Make(GLXContext share) {
    Context c;
    c.display = display_;
    int pb[] = {GLX_PBUFFER_WIDTH, 8, GLX_PBUFFER_HEIGHT, 8, None};
    c.pbuffer = glXCreatePbuffer(display_, configs_[0], pb);
    c.context = glXCreateNewContext(display_, configs_[0], GLX_RGBA_TYPE, share, True);
    return c;
  }
  void MakeCurrent(const Context &c) { ASSERT_TRUE(MakeGLContextCurrent(c.ref())); }

  XServer server_;
  Display *display_ = nullptr;
  GLXFBConfig *configs_ = nullptr;
  Context shared_, other_;
};

// One test program start of GL is seconds under the sanitizers: the cases share one test.
void LastReleaseUnderAnotherContextDeletesInTheShared(GLHolders &t);
void ScopeGuardMakesTheSharedCurrentAndRestores(GLHolders &t);
void FailedCreationIsFreedWithoutGL(GLHolders &t);

TEST_F(GLHolders, SharedContextDeletionAndRestore) {
  {
    SCOPED_TRACE("last release under another context");
    LastReleaseUnderAnotherContextDeletesInTheShared(*this);
  }
  {
    SCOPED_TRACE("scope guard");
    ScopeGuardMakesTheSharedCurrentAndRestores(*this);
  }
  {
    SCOPED_TRACE("failed creation");
    FailedCreationIsFreedWithoutGL(*this);
  }
}

void LastReleaseUnderAnotherContextDeletesInTheShared(GLHolders &t) {
  auto &shared_ = t.shared_;
  auto &other_ = t.other_;
  t.MakeCurrent(shared_);
  auto *texture = new QuiOpenglTexObj();
  GLuint name = texture->GetName();
  ASSERT_NE(name, 0u);
  glBindTexture(GL_TEXTURE_2D, name);  // a bound name is a texture object
  EXPECT_TRUE(glIsTexture(name));
  auto *lists = new QuiOpenglVtxBufObj(3);
  GLuint first = lists->GetFirstList();
  ASSERT_NE(first, 0u);
  glNewList(first, GL_COMPILE);
  glEndList();
  EXPECT_TRUE(glIsList(first));
  EXPECT_EQ(texture->AddRef(), 2);
  EXPECT_EQ(texture->Release(), 1);

  t.MakeCurrent(other_);
  EXPECT_EQ(texture->Release(), 0);
  EXPECT_EQ(lists->Release(), 0);
  EXPECT_EQ(glXGetCurrentContext(), other_.context);  // restored
  EXPECT_EQ(glXGetCurrentDrawable(), other_.pbuffer);

  t.MakeCurrent(shared_);
  EXPECT_FALSE(glIsTexture(name));
  EXPECT_FALSE(glIsList(first));
}

void ScopeGuardMakesTheSharedCurrentAndRestores(GLHolders &t) {
  auto &shared_ = t.shared_;
  auto &other_ = t.other_;
  Display *display_ = t.display_;
  t.MakeCurrent(other_);
  {
    QuiUseGlobalglContext guard;
    EXPECT_EQ(glXGetCurrentContext(), shared_.context);
  }
  EXPECT_EQ(glXGetCurrentContext(), other_.context);
  glXMakeContextCurrent(display_, None, None, nullptr);
  {
    QuiUseGlobalglContext guard;
    EXPECT_EQ(glXGetCurrentContext(), shared_.context);
  }
  EXPECT_EQ(glXGetCurrentContext(), nullptr);
}

void FailedCreationIsFreedWithoutGL(GLHolders &t) {
  Display *display_ = t.display_;
  glXMakeContextCurrent(display_, None, None, nullptr);
  auto *texture = new QuiOpenglTexObj();  // no current context: no name
  EXPECT_EQ(texture->GetName(), 0u);
  auto *lists = new QuiOpenglVtxBufObj(2);
  EXPECT_EQ(lists->GetFirstList(), 0u);
  EXPECT_EQ(texture->Release(), 0);
  EXPECT_EQ(lists->Release(), 0);
  EXPECT_EQ(glXGetCurrentContext(), nullptr);
}

}  // namespace
