// Holders of OpenGL objects and the shared GLX context. Textures and display-list ranges are
// owned by small counted holders; the last release deletes the object in the shared context
// whatever context is current, and makes the previous one current again.
//
// Public header. The render device sets the shared context once it has made it.
#ifndef QUINDLE_QUIGL_H
#define QUINDLE_QUIGL_H

#include <atomic>

#include "quindle/QuiBase.h"

namespace PubQuindle {

// A GLX context with the display and drawable it is made current on.
struct QuiGLContext {
  void *display;           // Display*
  unsigned long drawable;  // GLXDrawable
  void *context;           // GLXContext
};

// The application's shared context; all framework GL objects live there.
QUINDLE_API void SetSharedGLContext(const QuiGLContext &context);
QUINDLE_API QuiGLContext GetSharedGLContext();
QUINDLE_API QuiGLContext GetCurrentGLContext();
// Makes `context` current (a null context releases the current one); true on success.
QUINDLE_API bool MakeGLContextCurrent(const QuiGLContext &context);

class QUINDLE_API QuiOpenglTexObj {
 public:
  // Count 1 and one texture name from the current context.
  QuiOpenglTexObj();
  QuiOpenglTexObj(const QuiOpenglTexObj &) = delete;
  QuiOpenglTexObj &operator=(const QuiOpenglTexObj &) = delete;
  int32_t AddRef();
  // At 0 deletes the texture in the shared context and frees the holder.
  int32_t Release();
  void SetMargin(const RECT &margin) { margin_ = margin; }

  uint32_t GetName() const { return name_; }
  int32_t width = 0;
  int32_t height = 0;
  const RECT &GetMarginRect() const { return margin_; }
  // Holders alive in this process (tests count textures with it).
  static int32_t GetLiveCount();

 private:
  ~QuiOpenglTexObj();
  std::atomic<int32_t> ref_count_{1};
  uint32_t name_ = 0;
  RECT margin_{0, 0, 0, 0};
};

class QUINDLE_API QuiOpenglVtxBufObj {
 public:
  // Count 1 and `list_count` display lists from the current context.
  explicit QuiOpenglVtxBufObj(int32_t list_count);
  QuiOpenglVtxBufObj(const QuiOpenglVtxBufObj &) = delete;
  QuiOpenglVtxBufObj &operator=(const QuiOpenglVtxBufObj &) = delete;
  int32_t AddRef();
  int32_t Release();
  uint32_t GetFirstList() const { return first_list_; }
  int32_t GetListCount() const { return list_count_; }

 private:
  ~QuiOpenglVtxBufObj();
  int32_t list_count_;
  uint32_t first_list_ = 0;
  std::atomic<int32_t> ref_count_{1};
};

// A framebuffer object drawing into a texture of its own, both made in the shared context
// (framebuffer objects are not shared between contexts, so they are bound only there).
class QUINDLE_API QuiOpenglFboObj {
 public:
  // Count 1; a `width` x `height` RGBA texture and its framebuffer in the shared context.
  // IsComplete() tells whether both were made.
  QuiOpenglFboObj(int32_t width, int32_t height);
  QuiOpenglFboObj(const QuiOpenglFboObj &) = delete;
  QuiOpenglFboObj &operator=(const QuiOpenglFboObj &) = delete;
  int32_t AddRef();
  int32_t Release();
  bool IsComplete() const { return fbo_ != 0; }
  uint32_t GetFramebuffer() const { return fbo_; }
  uint32_t GetTexture() const { return texture_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  static int32_t GetLiveCount();

 private:
  ~QuiOpenglFboObj();
  void Free();
  std::atomic<int32_t> ref_count_{1};
  uint32_t fbo_ = 0;
  uint32_t texture_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// Texture, display-list and framebuffer holders alive in this process.
QUINDLE_API int32_t GetLiveGLObjectCount();

// Makes the shared context current for a block and restores the previous one after.
class QUINDLE_API QuiUseGlobalglContext {
 public:
  QuiUseGlobalglContext();
  ~QuiUseGlobalglContext();
  QuiUseGlobalglContext(const QuiUseGlobalglContext &) = delete;
  QuiUseGlobalglContext &operator=(const QuiUseGlobalglContext &) = delete;

 private:
  QuiGLContext previous_;
};

}  // namespace PubQuindle

#endif
