// GL object holders over GLX.
#include "quindle/QuiGL.h"

// Wraps OpenGL textures, display lists and framebuffers in reference-counted holders and controls
// which GLX context is current. A holder may lose its last reference while another context is
// current, so deletion goes through DeleteInShared, which enters the context given to
// SetSharedGLContext and then goes back. A holder that got no GL name keeps 0 and makes no GL call
// when it dies. The live counters count holders, including those whose creation failed. The macro
// must come before the GL headers, which otherwise do not declare functions such as
// glGenFramebuffers.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

namespace PubQuindle {

namespace {
QuiGLContext g_shared{nullptr, 0, nullptr};

// Deletes in the shared context, then restores what was current.
template <class Delete>
void DeleteInShared(Delete del) {
  QuiGLContext previous = GetCurrentGLContext();
  // True only if a switch was needed and worked. Otherwise the deletion runs in whatever context
  // is current, and nothing is restored.
  bool switched = previous.context != g_shared.context && g_shared.context && MakeGLContextCurrent(g_shared);
  del();
  if (switched) MakeGLContextCurrent(previous);
}
}  // namespace

void SetSharedGLContext(const QuiGLContext &context) { g_shared = context; }
QuiGLContext GetSharedGLContext() { return g_shared; }

QuiGLContext GetCurrentGLContext() {
  return QuiGLContext{glXGetCurrentDisplay(), glXGetCurrentDrawable(), glXGetCurrentContext()};
}

bool MakeGLContextCurrent(const QuiGLContext &c) {
  // With nothing current, GLX reports a null display. The shared display stands in, so that such a
  // saved state can be restored.
  Display *display = static_cast<Display *>(c.display ? c.display : g_shared.display);
  if (!display) return false;
  // GLX releases the current context only when both drawables are None and the context is null.
  if (!c.context) return glXMakeContextCurrent(display, None, None, nullptr) == True;
  return glXMakeContextCurrent(display, c.drawable, c.drawable, static_cast<GLXContext>(c.context)) == True;
}

namespace {
std::atomic<int32_t> g_live_textures{0};
}

int32_t QuiOpenglTexObj::GetLiveCount() { return g_live_textures.load(); }

QuiOpenglTexObj::QuiOpenglTexObj() {
  ++g_live_textures;
  // GL names can be created only while a context is current.
  if (glXGetCurrentContext()) {
    GLuint name = 0;
    glGenTextures(1, &name);
    name_ = name;
  }
}

QuiOpenglTexObj::~QuiOpenglTexObj() {
  --g_live_textures;
  if (name_ == 0) return;  // creation failed: no GL call
  GLuint name = name_;
  DeleteInShared([name] { glDeleteTextures(1, &name); });
  name_ = 0;
}

int32_t QuiOpenglTexObj::AddRef() { return ref_count_.fetch_add(1) + 1; }

int32_t QuiOpenglTexObj::Release() {
  int32_t count = ref_count_.fetch_sub(1) - 1;
  // Only the call that takes the count from 1 to 0 deletes, so holders must be created with new.
  if (count == 0) delete this;
  return count;
}

namespace {
std::atomic<int32_t> g_live_lists{0};
std::atomic<int32_t> g_live_fbos{0};
}  // namespace

QuiOpenglVtxBufObj::QuiOpenglVtxBufObj(int32_t list_count) : list_count_(list_count) {
  ++g_live_lists;
  // The names form one run, so the first and the count are enough to delete them: 5 with a count
  // of 3 means 5, 6 and 7. A result of 0 means failure.
  if (list_count > 0 && glXGetCurrentContext()) first_list_ = glGenLists(list_count);
}

QuiOpenglVtxBufObj::~QuiOpenglVtxBufObj() {
  --g_live_lists;
  if (first_list_ != 0) {
    GLuint first = first_list_;
    GLsizei count = list_count_;
    DeleteInShared([first, count] { glDeleteLists(first, count); });
  }
  first_list_ = 0;
  list_count_ = 0;
}

int32_t QuiOpenglVtxBufObj::AddRef() { return ref_count_.fetch_add(1) + 1; }

int32_t QuiOpenglVtxBufObj::Release() {
  int32_t count = ref_count_.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

QuiOpenglFboObj::QuiOpenglFboObj(int32_t width, int32_t height) {
  ++g_live_fbos;
  if (width <= 0 || height <= 0) return;
  // Switches to the shared context for the rest of the constructor and switches back on each
  // return.
  QuiUseGlobalglContext shared;
  if (!glXGetCurrentContext()) return;
  GLuint texture = 0, fbo = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The default minifying filter expects mipmaps, and this texture has none.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The null pointer reserves storage without filling it, so the content is undefined until
  // something is drawn.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  GLint previous = 0;
  // Saved so that the caller's framebuffer is bound again after the check.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  // Stored before the result is tested, because Free deletes what these fields name.
  texture_ = texture;
  fbo_ = fbo;
  if (!complete) {
    Free();
    return;
  }
  // Set only on success, so a failed object does not report the size that was asked for.
  width_ = width;
  height_ = height;
}

void QuiOpenglFboObj::Free() {
  GLuint texture = texture_, fbo = fbo_;
  if (texture || fbo)
    DeleteInShared([texture, fbo] {
      if (fbo) glDeleteFramebuffers(1, &fbo);
      if (texture) glDeleteTextures(1, &texture);
    });
  // Zeroed so that the destructor's call to Free does nothing after a failed construction.
  texture_ = fbo_ = 0;
  width_ = height_ = 0;
}

QuiOpenglFboObj::~QuiOpenglFboObj() {
  --g_live_fbos;
  Free();
}

int32_t QuiOpenglFboObj::AddRef() { return ref_count_.fetch_add(1) + 1; }

int32_t QuiOpenglFboObj::Release() {
  int32_t count = ref_count_.fetch_sub(1) - 1;
  if (count == 0) delete this;
  return count;
}

int32_t QuiOpenglFboObj::GetLiveCount() { return g_live_fbos.load(); }

int32_t GetLiveGLObjectCount() { return g_live_textures.load() + g_live_lists.load() + g_live_fbos.load(); }

QuiUseGlobalglContext::QuiUseGlobalglContext() : previous_(GetCurrentGLContext()) {
  if (g_shared.context && previous_.context != g_shared.context) MakeGLContextCurrent(g_shared);
}

QuiUseGlobalglContext::~QuiUseGlobalglContext() {
  // Compares with the context current now, so a switch made by other code inside the scope is
  // undone as well.
  if (GetCurrentGLContext().context != previous_.context) MakeGLContextCurrent(previous_);
}

}  // namespace PubQuindle
