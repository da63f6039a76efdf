// GL object holders over GLX.
#include "quindle/QuiGL.h"

#include <GL/gl.h>
#include <GL/glx.h>

namespace PubQuindle {

namespace {
QuiGLContext g_shared{nullptr, 0, nullptr};

// Deletes in the shared context, then restores what was current.
template <class Delete>
void DeleteInShared(Delete del) {
  QuiGLContext previous = GetCurrentGLContext();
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
  Display *display = static_cast<Display *>(c.display ? c.display : g_shared.display);
  if (!display) return false;
  if (!c.context) return glXMakeContextCurrent(display, None, None, nullptr) == True;
  return glXMakeContextCurrent(display, c.drawable, c.drawable, static_cast<GLXContext>(c.context)) == True;
}

namespace {
std::atomic<int32_t> g_live_textures{0};
}

int32_t QuiOpenglTexObj::GetLiveCount() { return g_live_textures.load(); }

QuiOpenglTexObj::QuiOpenglTexObj() {
  ++g_live_textures;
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
  if (count == 0) delete this;
  return count;
}

QuiOpenglVtxBufObj::QuiOpenglVtxBufObj(int32_t list_count) : list_count_(list_count) {
  if (list_count > 0 && glXGetCurrentContext()) first_list_ = glGenLists(list_count);
}

QuiOpenglVtxBufObj::~QuiOpenglVtxBufObj() {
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

QuiUseGlobalglContext::QuiUseGlobalglContext() : previous_(GetCurrentGLContext()) {
  if (g_shared.context && previous_.context != g_shared.context) MakeGLContextCurrent(g_shared);
}

QuiUseGlobalglContext::~QuiUseGlobalglContext() {
  if (GetCurrentGLContext().context != previous_.context) MakeGLContextCurrent(previous_);
}

}  // namespace PubQuindle
