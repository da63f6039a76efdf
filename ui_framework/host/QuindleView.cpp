// The native host view of a framework window on GTK 3 / X11 with a GLX context per window.
// gl first: the X headers define macros that later headers use as names.
#include <GL/gl.h>
#include <GL/glx.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "quindle/Application.h"
#include "quindle/Element.h"
#include "quindle/QuiLayout.h"
#include "quindle/QuiTransform.h"
#include "quindle/QuindleView.h"

namespace PubQuindle {

namespace {

// Connects framework windows to GTK widgets, in both directions. GTK signals become touch, wheel,
// key and resize calls on the HostWindow, with the mouse passed as a touch under one reserved id.
// Drawing is deferred: a layout pass or an expose marks windows, one idle callback then draws
// those that are flagged, and each draws through its own GLX context, which shares with the render
// thread's context. That context exists only while the widget is realised, so drawing before or
// after that does nothing.
constexpr uint32_t kMouse = 0xFFFFFFFFu;

// Windows with a view, for the once-per-turn draw (no references: removed in _Destroy).
std::vector<HostWindow *> &HostWindows() {
  // Built on first use, so a window created during static initialisation still finds a constructed
  // list.
  static std::vector<HostWindow *> windows;
  return windows;
}
// The one pending idle source for all windows, or 0 when none is queued.
guint g_draw_source = 0;

// True while something other than the mouse holds a capture. The button and motion handlers then
// swallow mouse events, so the pointer does not interfere with the touch.
bool RealTouchCaptured() {
  Application *app = GetAppSingleton();
  if (!app) return false;
  QuiCaptureManage &captures = app->GetCaptureManage();
  for (uint32_t i = 0; i < captures.GetStatusCount(); ++i) {
    Element *e = nullptr;
    uint32_t id = 0;
    if (!captures.GetStatusByIndex(&e, &id, i)) continue;
    // GetStatusByIndex hands over a reference, which is given back at once. After this e is only
    // compared with null and must not be used.
    if (e) e->Release();
    if (id != kMouse && e) return true;
  }
  return false;
}

uint32_t EventTime(guint32 time) { return static_cast<uint32_t>(time); }

}  // namespace

// Letters are looked up in lower case, so Shift or Caps Lock does not change their code. Shift+Tab
// arrives as ISO_Left_Tab and shares code 48 with Tab. A key outside the table gives 0xFFFF,
// because 0 is already the code of the A key.
uint32_t KeyCodeFromKeyval(uint32_t keyval) {
  static const struct {
    uint32_t keyval, code;
  } kTable[] = {
      {GDK_KEY_a, 0}, {GDK_KEY_s, 1}, {GDK_KEY_d, 2}, {GDK_KEY_f, 3}, {GDK_KEY_h, 4}, {GDK_KEY_g, 5},
      {GDK_KEY_z, 6}, {GDK_KEY_x, 7}, {GDK_KEY_c, 8}, {GDK_KEY_v, 9}, {GDK_KEY_b, 11}, {GDK_KEY_q, 12},
      {GDK_KEY_w, 13}, {GDK_KEY_e, 14}, {GDK_KEY_r, 15}, {GDK_KEY_y, 16}, {GDK_KEY_t, 17}, {GDK_KEY_1, 18},
      {GDK_KEY_2, 19}, {GDK_KEY_3, 20}, {GDK_KEY_4, 21}, {GDK_KEY_6, 22}, {GDK_KEY_5, 23}, {GDK_KEY_equal, 24},
      {GDK_KEY_9, 25}, {GDK_KEY_7, 26}, {GDK_KEY_minus, 27}, {GDK_KEY_8, 28}, {GDK_KEY_0, 29},
      {GDK_KEY_bracketright, 30}, {GDK_KEY_o, 31}, {GDK_KEY_u, 32}, {GDK_KEY_bracketleft, 33}, {GDK_KEY_i, 34},
      {GDK_KEY_p, 35}, {GDK_KEY_Return, 36}, {GDK_KEY_KP_Enter, 76}, {GDK_KEY_l, 37}, {GDK_KEY_j, 38},
      {GDK_KEY_apostrophe, 39}, {GDK_KEY_k, 40}, {GDK_KEY_semicolon, 41}, {GDK_KEY_backslash, 42},
      {GDK_KEY_comma, 43}, {GDK_KEY_slash, 44}, {GDK_KEY_n, 45}, {GDK_KEY_m, 46}, {GDK_KEY_period, 47},
      {GDK_KEY_Tab, 48}, {GDK_KEY_ISO_Left_Tab, 48}, {GDK_KEY_space, 49}, {GDK_KEY_grave, 50},
      {GDK_KEY_BackSpace, 51}, {GDK_KEY_Escape, 53}, {GDK_KEY_F5, 96}, {GDK_KEY_F6, 97}, {GDK_KEY_F7, 98},
      {GDK_KEY_F3, 99}, {GDK_KEY_F8, 100}, {GDK_KEY_F9, 101}, {GDK_KEY_F11, 103}, {GDK_KEY_F10, 109},
      {GDK_KEY_F12, 111}, {GDK_KEY_Home, 115}, {GDK_KEY_Page_Up, 116}, {GDK_KEY_Delete, 117}, {GDK_KEY_F4, 118},
      {GDK_KEY_End, 119}, {GDK_KEY_F2, 120}, {GDK_KEY_Page_Down, 121}, {GDK_KEY_F1, 122}, {GDK_KEY_Left, 123},
      {GDK_KEY_Right, 124}, {GDK_KEY_Down, 125}, {GDK_KEY_Up, 126},
  };
  uint32_t lower = gdk_keyval_to_lower(keyval);
  for (const auto &row : kTable)
    if (row.keyval == lower) return row.code;
  return 0xFFFF;
}

// Tells a repeat from a first press by remembering which keys are down. Press, press, release of
// one key returns 0, then bit 30, then 0. A release without a known press changes nothing, and a
// key whose release never arrives stays listed, so its next press counts as a repeat.
uint32_t KeyRepeatBit(std::vector<uint16_t> &held, uint16_t code, bool press) {
  auto at = std::find(held.begin(), held.end(), code);
  if (!press) {
    if (at != held.end()) held.erase(at);
    return 0;
  }
  if (at != held.end()) return 1u << 30;
  held.push_back(code);
  return 0;
}

double WheelDeltaFromScroll(int direction, double delta_y) {
  switch (direction) {
    case GDK_SCROLL_UP: return kWheelNotch;
    case GDK_SCROLL_DOWN: return -kWheelNotch;
    // GDK counts downward scrolling as positive while a notch up is positive here, so the sign
    // flips: delta_y 0.5 gives minus half a notch. Horizontal directions fall to the default and
    // give 0.
    case GDK_SCROLL_SMOOTH: return -delta_y * kWheelNotch;
    default: return 0;
  }
}

// The mapping is by role, not by name: the Ctrl key reports kModCommand, Alt reports kModOption
// and Super reports kModControl.
uint32_t ModifiersFromState(uint32_t state) {
  uint32_t m = 0;
  if (state & GDK_LOCK_MASK) m |= kModCapsLock;
  if (state & GDK_SHIFT_MASK) m |= kModShift;
  if (state & GDK_CONTROL_MASK) m |= kModCommand;
  if (state & GDK_MOD1_MASK) m |= kModOption;
  if (state & GDK_SUPER_MASK) m |= kModControl;
  return m;
}

// The drawing area, its GLX context and the GDK signal handlers.
class QuindleView {
 public:
  QuindleView(HostWindow *owner, int32_t width, int32_t height) : owner_(owner) {
    area_ = gtk_drawing_area_new();
    // A new widget has a floating reference. Sinking it makes the view an owner, so the area
    // survives being taken out of its container until the destructor lets go.
    g_object_ref_sink(area_);
    // GTK takes -1 as no request and rejects lower values, so negative sizes are raised to 0.
    gtk_widget_set_size_request(area_, std::max(0, width), std::max(0, height));
    gtk_widget_set_app_paintable(area_, TRUE);
    // GL draws straight to the X window, and GTK's own buffer would be painted over the result.
    // The call is deprecated in GTK 3, hence the guards around it.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_set_double_buffered(area_, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_set_can_focus(area_, TRUE);
    // A drawing area does not ask for input events by default, and without this mask the handlers
    // below would not be called.
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK | GDK_SCROLL_MASK |
                                     GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
    g_signal_connect(area_, "realize", G_CALLBACK(OnRealize), this);
    g_signal_connect(area_, "unrealize", G_CALLBACK(OnUnrealize), this);
    g_signal_connect(area_, "size-allocate", G_CALLBACK(OnSizeAllocate), this);
    g_signal_connect(area_, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(OnButton), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(OnButton), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(OnLeave), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(OnScroll), this);
    g_signal_connect(area_, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(area_, "key-release-event", G_CALLBACK(OnKey), this);
    g_signal_connect(area_, "notify::scale-factor", G_CALLBACK(OnScale), this);
  }
  ~QuindleView() {
    // Handlers go first, because removing the area from its parent unrealises it and would
    // otherwise call back into a view that is being destroyed. For the same reason the context is
    // destroyed here by hand, while the X window still exists.
    g_signal_handlers_disconnect_by_data(area_, this);
    DestroyContext();
    if (GtkWidget *parent = gtk_widget_get_parent(area_)) gtk_container_remove(GTK_CONTAINER(parent), area_);
    g_object_unref(area_);
  }

  GtkWidget *area() const { return area_; }
  bool realized() const { return xid_ != 0 && context_ != nullptr; }
  bool alpha() const { return alpha_; }
  // The screen's visual with alpha for the area and a GLX config with alpha bits; only before
  // the area is realised. False when the screen has no such visual.
  bool UseAlphaVisual() {
    // The visual is fixed once the X window exists, so the choice must come before realisation.
    // Asking again after success still gives true.
    if (alpha_) return true;
    if (gtk_widget_get_realized(area_)) return false;
    GdkScreen *screen = gtk_widget_get_screen(area_);
    GdkVisual *rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (!rgba) return false;
    gtk_widget_set_visual(area_, rgba);
    alpha_ = true;
    return true;
  }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  // Makes the context current on the view, runs `draw`, swaps; restores the previous context.
  template <class F>
  bool WithContext(F draw) {
    // False means that draw did not run, either because the area has no context or because the
    // context could not be made current.
    Application *app = GetAppSingleton();
    if (!realized() || !app) return false;
    auto *display = static_cast<Display *>(app->GetRenderThread().GetContext().display);
    QuiGLContext previous = GetCurrentGLContext();
    if (!glXMakeCurrent(display, xid_, context_)) return false;
    draw();
    glXSwapBuffers(display, xid_);
    // The caller may be working in another context, so that one is put back. If there was none,
    // this one is unbound rather than left current.
    if (previous.context) MakeGLContextCurrent(previous);
    else glXMakeCurrent(display, None, nullptr);
    return true;
  }

 private:
  // Each early return leaves context_ null and xid_ 0, so realized() stays false and WithContext
  // refuses to draw.
  void CreateContext() {
    Application *app = GetAppSingleton();
    if (!app || !app->GetRenderThread().HasContext()) return;
    const QuiGLContext &shared = app->GetRenderThread().GetContext();
    auto *display = static_cast<Display *>(shared.display);
    GdkWindow *gdk_window = gtk_widget_get_window(area_);
    // GDK may keep a child window on the client side only, while GLX needs a real X window id.
    if (!gdk_window || !gdk_window_ensure_native(gdk_window)) return;
    ::Window xid = gdk_x11_window_get_xid(gdk_window);
    XWindowAttributes attributes;
    Display *gdk_display = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk_window));
    // The window was created through GDK's connection, and the next request may travel on another.
    // Without the sync the server could see the question before the window exists.
    XSync(gdk_display, False);
    if (!XGetWindowAttributes(display, xid, &attributes)) return;
    VisualID visual = XVisualIDFromVisual(attributes.visual);
    // A window on the alpha visual also asks for alpha bits; the rest end the list before them.
    const int wanted[] = {GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_DOUBLEBUFFER, True,
                          GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, alpha_ ? GLX_ALPHA_SIZE : None, 8,
                          None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count);
    GLXFBConfig chosen = nullptr;
    // GLX can only bind a context to a window whose visual matches its config, so the first config
    // with the window's own visual id is taken. A null list ends the loop at once.
    for (int i = 0; configs && i < count && !chosen; ++i) {
      int id = 0;
      glXGetFBConfigAttrib(display, configs[i], GLX_VISUAL_ID, &id);
      if (static_cast<VisualID>(id) == visual) chosen = configs[i];
    }
    // Frees only the array, and the chosen config handle stays valid.
    if (configs) XFree(configs);
    if (!chosen) return;
    // Sharing with the render thread's context lets objects such as textures made there be used in
    // this window.
    context_ = glXCreateNewContext(display, chosen, GLX_RGBA_TYPE, static_cast<GLXContext>(shared.context), True);
    if (context_) xid_ = xid;
  }
  // May run twice, on unrealise and again from the destructor, and the second run finds nothing to
  // free. A context that is still current is unbound first, because GLX would otherwise put off
  // its destruction.
  void DestroyContext() {
    Application *app = GetAppSingleton();
    if (context_ && app) {
      auto *display = static_cast<Display *>(app->GetRenderThread().GetContext().display);
      if (glXGetCurrentContext() == context_) glXMakeCurrent(display, None, nullptr);
      glXDestroyContext(display, context_);
    }
    context_ = nullptr;
    xid_ = 0;
  }

  static void OnRealize(GtkWidget *, QuindleView *self) {
    self->CreateContext();
    // The notify signal reports only changes, so the scale in force at realisation has to be
    // passed on by hand.
    OnScale(nullptr, nullptr, self);
  }
  static void OnUnrealize(GtkWidget *, QuindleView *self) { self->DestroyContext(); }
  static void OnScale(GObject *, GParamSpec *, QuindleView *self) {
    self->owner_->SetBackingScale(static_cast<float>(gtk_widget_get_scale_factor(self->area_)));
  }
  static void OnSizeAllocate(GtkWidget *, GdkRectangle *r, QuindleView *self) {
    // The size is stored before Resize, since the owner reads it back through GetViewSize.
    self->width_ = r->width;
    self->height_ = r->height;
    self->owner_->Resize();
    if (Application *app = GetAppSingleton()) app->DriveLayout();
  }
  static gboolean OnDraw(GtkWidget *, cairo_t *, QuindleView *self) {
    // An expose: the surface lost its contents, so the whole view is drawn again.
    self->owner_->InvalidAll();
    // Nothing is drawn inside the signal; the window is only queued for the layout.
    if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(self->owner_);
    return TRUE;
  }
  static gboolean OnButton(GtkWidget *, GdkEventButton *e, QuindleView *self) {
    // For a double click GDK sends an extra event of its own type besides the two plain presses.
    // Filtering by type keeps that from counting as a third press. Other buttons go on to GTK.
    if (e->button != 1 || (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE)) return FALSE;
    if (RealTouchCaptured()) return TRUE;
    DPOINT p{e->x, e->y};
    // The modifiers are set before the owner is called, so that its handlers already see those of
    // this event.
    Window::SetCurrentModifiers(ModifiersFromState(e->state));
    if (e->type == GDK_BUTTON_PRESS) self->owner_->OnTouchDown(kMouse, EventTime(e->time), p);
    else self->owner_->OnTouchUp(kMouse, EventTime(e->time), p);
    return TRUE;
  }
  static gboolean OnMotion(GtkWidget *, GdkEventMotion *e, QuindleView *self) {
    if (RealTouchCaptured()) return TRUE;
    Window::SetCurrentModifiers(ModifiersFromState(e->state));
    self->owner_->OnTouchMove(kMouse, EventTime(e->time), DPOINT{e->x, e->y});
    return TRUE;
  }
  static gboolean OnLeave(GtkWidget *, GdkEventCrossing *, QuindleView *self) {
    self->owner_->OnMouseExited();
    return FALSE;
  }
  static gboolean OnScroll(GtkWidget *, GdkEventScroll *e, QuindleView *self) {
    double delta = WheelDeltaFromScroll(e->direction, e->delta_y);
    Window::SetCurrentModifiers(ModifiersFromState(e->state));
    // A horizontal scroll is reported as well, with a delta of 0.
    self->owner_->OnMouseWheel(DPOINT{e->x, e->y}, delta, ModifiersFromState(e->state));
    return TRUE;
  }
  static gboolean OnKey(GtkWidget *, GdkEventKey *e, QuindleView *self) {
    bool press = e->type == GDK_KEY_PRESS;
    uint32_t code = press ? 0x2000D : 0x2000E;
    // Held keys are tracked by hardware code because the keyval can change while a key is down, as
    // when Shift is pressed between press and release. Releases must pass through here too, to
    // take the key off the list.
    uint32_t repeat = KeyRepeatBit(self->held_keys_, e->hardware_keycode, press);
    Window::SetCurrentModifiers(ModifiersFromState(e->state));
    // An unhandled key (Tab) goes on to GTK.
    return self->owner_->OnKey(code, KeyCodeFromKeyval(e->keyval), ModifiersFromState(e->state) | repeat) ? TRUE
                                                                                                            : FALSE;
  }

  // A plain back pointer: the window owns the view and deletes it, so no reference is taken.
  HostWindow *owner_;
  GtkWidget *area_ = nullptr;
  GLXContext context_ = nullptr;
  ::Window xid_ = 0;
  bool alpha_ = false;
  int32_t width_ = 0, height_ = 0;
  std::vector<uint16_t> held_keys_;  // hardware codes pressed and not yet released
};

HostWindow::HostWindow(int32_t x, int32_t y, int32_t width, int32_t height) : Window(x, y, width, height) {
  // The view belongs to this window until _Destroy or the destructor deletes it.
  view_ = new QuindleView(this, width, height);
  HostWindows().push_back(this);
  InstallHostEventFilter();
}

HostWindow::~HostWindow() {
  auto &all = HostWindows();
  // Repeats the removal for a window that was not destroyed through _Destroy. After _Destroy it
  // finds nothing, and deleting a null view has no effect.
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  delete view_;
}

// The window leaves the draw list first, then the base class is torn down while the view still
// exists, and only then is the view deleted. The null pointer left behind is what the other
// methods test before using the view.
void HostWindow::_Destroy() {
  auto &all = HostWindows();
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  Window::_Destroy();
  delete view_;
  view_ = nullptr;
}

GtkWidget *HostWindow::GetWindow() const { return view_ ? view_->area() : nullptr; }

void HostWindow::Show(signed char on) {
  if (!view_) return;
  InvalidAll();
  gtk_widget_set_visible(view_->area(), on != 0);
}

signed char HostWindow::HasView() const { return view_ != nullptr; }

void HostWindow::GetViewSize(int32_t *width, int32_t *height) const {
  if (width) *width = view_ ? view_->width() : 0;
  if (height) *height = view_ ? view_->height() : 0;
}

void HostWindow::MakeFirstResponder() {
  if (view_) gtk_widget_grab_focus(view_->area());
}

DPOINT HostWindow::GetMouseLocation() const {
  if (!view_) return DPOINT{0, 0};
  // There is no GDK window before realisation, and the answer is then 0, 0. Otherwise the position
  // is relative to the area and may lie outside it.
  GdkWindow *w = gtk_widget_get_window(view_->area());
  GdkSeat *seat = w ? gdk_display_get_default_seat(gdk_window_get_display(w)) : nullptr;
  if (!seat) return DPOINT{0, 0};
  double x = 0, y = 0;
  gdk_window_get_device_position_double(w, gdk_seat_get_pointer(seat), &x, &y, nullptr);
  return DPOINT{x, y};
}

void HostWindow::SetLayoutPos(const DPOINT *position, const DSize *size) {
  if (!view_) {
    Window::SetLayoutPos(position, size);
    return;
  }
  double sx = 1, sy = 1;
  GetLayoutToRenderScale(sx, sy);
  // GTK returns the topmost widget even when it is not a window, so the type is checked before
  // resizing or moving.
  GtkWidget *top = gtk_widget_get_toplevel(view_->area());
  if (size) {
    // X refuses a side past 32767 and GTK asserts on a window side below one pixel.
    auto side = [](double v) { return v >= 0 ? static_cast<int>(std::min(v, 32767.0)) : 0; };
    // With a scale of 1.5 a layout width of 300 asks for 450 pixels. A negative or NaN side
    // becomes 0 and one of 40000 becomes 32767. The top window is resized only when both sides are
    // positive.
    int width = side(size->width * sx), height = side(size->height * sy);
    gtk_widget_set_size_request(view_->area(), width, height);
    if (GTK_IS_WINDOW(top) && width > 0 && height > 0) gtk_window_resize(GTK_WINDOW(top), width, height);
  }
  if (position && GTK_IS_WINDOW(top))
    gtk_window_move(GTK_WINDOW(top), static_cast<int>(position->x * sx), static_cast<int>(position->y * sy));
}

void HostWindow::SetCleartoRender(signed char on) {
  // Compared before the base call overwrites the old value, and as on or off, so that 1 and
  // another nonzero value count as the same.
  bool changed = (on != 0) != (IsCleartoRender() != 0);
  Window::SetCleartoRender(on);
  if (changed && view_) {
    InvalidAll();
    if (QuiLayout *layout = QuiLayout::GetCurrent()) layout->InsertInvalWinPri(this);
  }
}

signed char HostWindow::SetAlphaVisual() { return view_ && view_->UseAlphaVisual() ? 1 : 0; }

signed char HostWindow::HasAlphaVisual() const { return view_ && view_->alpha() ? 1 : 0; }

void HostWindow::MovePass() {
  Window::MovePass();
  // One idle source serves all windows: the first that needs a frame queues it, and the rest find
  // it pending.
  if (!(GetWinFlags() & kWinInRender) || g_draw_source) return;
  // Drawn after the pass, once for this turn of the loop, like a display refresh.
  g_draw_source = g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer) -> gboolean {
        // Cleared before drawing, so that a pass triggered while drawing can queue the next turn.
        g_draw_source = 0;
        HostWindow::DrawQueuedWindows();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void HostWindow::Draw() {
  QuiLayout *layout = QuiLayout::GetCurrent();
  if (!layout || !(GetWinFlags() & kWinInRender)) return;
  // Rendering can run code that drops the last outside reference, and frames_ is still written
  // afterwards.
  AddRef();
  bool drawn = view_ && view_->WithContext([&] {
    // The back buffer is not kept between swaps: every frame draws the whole view.
    const RECT &v = GetViewRect();
    RECT whole = v;
    ApplySRect(&whole);
    // glClear respects the scissor box, so one left enabled by an earlier frame would leave part
    // of the window uncleared.
    glDisable(GL_SCISSOR_TEST);
    // The viewport is in pixels: a view 400 units wide at a backing scale of 2 gives 800.
    glViewport(0, 0, static_cast<GLsizei>(std::lround((v.right - v.left) * static_cast<double>(GetBackingScale()))),
               static_cast<GLsizei>(std::lround((v.bottom - v.top) * static_cast<double>(GetBackingScale()))));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    layout->OneWindowRenderPri(this);
  });
  // Counts only frames that were really drawn, which is how DrawQueuedWindows tells whether a
  // window did anything.
  if (drawn) ++frames_;
  Release();
}

bool HostWindow::DrawQueuedWindows() {
  // Works on a copy, because drawing may destroy windows and so change the list. References to all
  // of them are taken before the first draw, so a window destroyed by an earlier one is still a
  // valid object; it has no view and draws nothing.
  std::vector<HostWindow *> all = HostWindows();
  bool any = false;
  for (HostWindow *w : all) w->AddRef();
  for (HostWindow *w : all) {
    size_t before = w->frames_;
    w->Draw();
    // Read before the release below, which may delete the window.
    any = any || w->frames_ != before;
    w->Release();
  }
  return any;
}

signed char Application::CreateQuiWindow(uint32_t, uint32_t, const char *, int32_t x, int32_t y, int32_t width,
                                         int32_t height, Window *, Window **out) {
  // Without a place for the result no window is created.
  if (!out) return 0;
  auto *window = new HostWindow(x, y, width, height);
  *out = window;
  AddWindow(window);
  return 1;
}

signed char Application::CreateQuiWindow2(uint32_t flags, uint32_t style, const char *title, int32_t x, int32_t y,
                                          int32_t width, int32_t height, Window **out) {
  return CreateQuiWindow(flags, style, title, x, y, width, height, nullptr, out);
}

}  // namespace PubQuindle
