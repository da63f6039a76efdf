// The render device holder: the shared GLX pbuffer context, the quad display lists and the
// layout-to-render scale.
// gl first: the X headers define macros that later headers use as names.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include "quindle/Application.h"
#include "quindle/QuiTransform.h"

namespace PubQuindle {

// Opens an X display, creates a one-pixel pbuffer with a GL context on it, and publishes that
// context as the shared one. InitInThread then compiles two quad lists, which need the context
// current. UpdateScale derives the layout scale from screen and monitor sizes, and runs even when
// no display opens. UninitInThread undoes it all and resets the fields, so the failure paths,
// _Destroy and the destructor can each call it, in any order or twice.
RenderThread::~RenderThread() { UninitInThread(); }

void RenderThread::_Destroy() {
  UninitInThread();
  Object::_Destroy();
}

signed char RenderThread::InitInThread() {
  if (context_.context) return 1;
  Display *display = XOpenDisplay(nullptr);
  // Stored before UpdateScale, which reads the screen size through context_.display, and before
  // the failure exits, where UninitInThread closes it.
  context_.display = display;
  UpdateScale();
  if (!display) return 0;
  int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
                      GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8, None};
  int count = 0;
  GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
  if (!configs || count < 1) {
    if (configs) XFree(configs);
    UninitInThread();
    return 0;
  }
  GLXFBConfig config = configs[0];
  XFree(configs);
  int pbuffer_attributes[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
  GLXPbuffer pbuffer = glXCreatePbuffer(display, config, pbuffer_attributes);
  GLXContext context = pbuffer ? glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True) : nullptr;
  if (!context) {
    // UninitInThread destroys the pbuffer only along with a stored context, so here it must go by
    // hand.
    if (pbuffer) glXDestroyPbuffer(display, pbuffer);
    UninitInThread();
    return 0;
  }
  context_.drawable = pbuffer;
  context_.context = context;
  config_ = config;
  SetSharedGLContext(context_);
  MakeGLContextCurrent(context_);
  InitDevice();
  return 1;
}

void RenderThread::InitDevice() {
  auto compile = [](QuiOpenglVtxBufObj *list, const float (&uv)[4][2]) {
    const float xy[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    glNewList(list->GetFirstList(), GL_COMPILE);
    glBegin(GL_TRIANGLE_STRIP);
    for (int i = 0; i < 4; ++i) {
      glTexCoord2f(uv[i][0], uv[i][1]);
      glVertex2f(xy[i][0], xy[i][1]);
    }
    glEnd();
    glEndList();
  };
  if (!quad_) {
    quad_ = new QuiOpenglVtxBufObj(1);
    compile(quad_, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
  }
  // Same corners with v swapped: the top edge samples v = 1, where quad_ samples v = 0 there.
  if (!flipped_) {
    flipped_ = new QuiOpenglVtxBufObj(1);
    compile(flipped_, {{0, 1}, {1, 1}, {0, 0}, {1, 0}});
  }
}

void RenderThread::UninitInThread() {
  if (quad_) quad_->Release();
  if (flipped_) flipped_->Release();
  quad_ = flipped_ = nullptr;
  auto *display = static_cast<Display *>(context_.display);
  if (display && context_.context) {
    // GLX puts off destroying a context that is still current, so it is unbound first.
    if (glXGetCurrentContext() == static_cast<GLXContext>(context_.context))
      glXMakeContextCurrent(display, None, None, nullptr);
    glXDestroyContext(display, static_cast<GLXContext>(context_.context));
    if (context_.drawable) glXDestroyPbuffer(display, context_.drawable);
    SetSharedGLContext(QuiGLContext{nullptr, 0, nullptr});
  }
  if (display) XCloseDisplay(display);
  context_ = QuiGLContext{nullptr, 0, nullptr};
  config_ = nullptr;
}

void RenderThread::UpdateScale() {
  auto *display = static_cast<Display *>(context_.display);
  int32_t w = display ? DisplayWidth(display, DefaultScreen(display)) : screen_w_;
  int32_t h = display ? DisplayHeight(display, DefaultScreen(display)) : screen_h_;
  Application *app = GetAppSingleton();
  QueryMonitorInfoEventArgs args(app, w, h);
  if (app) app->Invoke(&args);
  const auto &r = args.record;
  // Without both current-size bits the last known screen size stays, and the scale below remains
  // 1.
  if ((r.mask & 0xC0) == 0xC0) screen_w_ = r.current_width, screen_h_ = r.current_height;
  double sx = 1, sy = 1;
  const uint32_t physical = 0x01 | 0x02, current = 0x40 | 0x80, extended = 0x04 | 0x08 | 0x10 | 0x20;
  if (!(app && app->GetOption(Application::kOptionScaleOne)) && (r.mask & (physical | current)) == (physical | current) &&
      r.physical_width > 0 && r.physical_height > 0) {
    const double k = 0.26458333333333334;  // millimetres per pixel at 96 dots per inch
    double pw = r.physical_width, ph = r.physical_height;
    // Screen width at 96 dots per inch over the real width: 1920 pixels make 508 mm, so a 400 mm
    // wide monitor gives 1.27.
    sx = screen_w_ * k / pw;
    sy = screen_h_ * k / ph;
    if ((r.mask & extended) == extended) {
      // The reported size replaces the physical one only when both sides nearly agree: for 500 mm,
      // above 450 and below 510.
      if (r.reported_width < pw + 10 && r.reported_width > 0.9 * pw && r.reported_height < ph + 10 &&
          r.reported_height > 0.9 * ph) {
        pw = r.reported_width, ph = r.reported_height;
        sx = screen_w_ * k / pw;
        sy = screen_h_ * k / ph;
      }
      if (r.native_width == screen_w_ && r.native_height == screen_h_ && sx >= 0.9 && sx <= 1.1 && sy >= 0.9 &&
          sy <= 1.1) {
        sx = sy = 1;
      } else {
        // Raises the smaller axis by the ratio of native to physical aspect. Native 1920x1080 on
        // 400x300 mm gives a = 576000, b = 432000, so sy grows by 4/3, from 0.9525 to 1.27, equal
        // to sx when the screen runs at native size.
        double a = double(r.native_width) * ph, b = double(r.native_height) * pw;
        if (a > b) sy *= a / b;
        else if (a > 0) sx *= b / a;
      }
    }
  }
  scale_x_ = sx;
  scale_y_ = sy;
  SetLayoutToRenderScale(sx, sy);
}

}  // namespace PubQuindle
