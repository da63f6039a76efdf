// Tool tips: the tip element, its schedule (start delay, 5 s on screen) and its placement next to
// the pointer inside the screen; on GTK the pop-up is an override-redirect window, so showing it
// never takes the keyboard focus from the window being typed in.
// gtk and gdkx first: the X headers define macros that later headers use as names.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "quindle/ToolTips.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "quindle/Application.h"
#include "quindle/Button.h"
#include "quindle/Convert.h"
#include "quindle/QuiMarkup.h"
#include "quindle/QuiParser.h"
#include "quindle/QuiTransform.h"
#include "quindle/QuindleView.h"
#include "quindle/TextBlock.h"
#include "quindle/Window.h"
#include "PopupHost.h"

namespace PubQuindle {

namespace {

using namespace popups;

// Schedules one tool tip at a time and places its pop-up window. ShowTips waits for the start
// delay and follows the pointer, while PopTips shows the tip at once at a given point; both lead
// through TipStartTimer to OnTrackerWndInit, which makes the tip the root of its window and marks
// it for measuring. The window appears as a result of that measuring: MeasureCore passes the
// wanted size to UpdateWindowSize, which picks the place and calls the host. Windows, timers and
// pointer queries go through a replaceable ToolTipHost, and g_tool_tips names the current tip for
// the timers.
ToolTips *g_tool_tips = nullptr;  // shown or scheduled; borrowed
// Null means the built-in GTK host is used.
ToolTipHost *g_host_override = nullptr;

constexpr double kTipSeconds = 5.0;
constexpr uint32_t kTipBackground = 0xFFFFFFD0u;
constexpr uint32_t kTipForeground = 0xFF000000u;
constexpr double kTipFontSize = 13.0;
constexpr double kMaxTipSide = 32767;  // X's largest window side

// The text block's properties bound to the tip's of the same name.
const struct {
  uint32_t target;
  const char *source;
} kTipTextBindings[] = {
    {0x110001, "Content"},        {0x20003, "Foreground"},     {0x20011, "FontFamily"},
    {0x20034, "FontFrom"},        {0x20012, "FontSize"},       {0x20013, "FontStyle"},
    {0x20014, "FontWeight"},      {0x2001d, "Glow.Feather"},   {0x2001e, "Glow.Color"},
    {0x2001c, "Shadow.Color"},    {0x20019, "Shadow.Feather"}, {0x2001b, "Shadow.Offset"},
    {0x2001a, "Shadow.Opacity"},  {0x2001f, "TextAlignment"},  {0x20020, "TextWrapping"},
    {0x20021, "TextTrimming"},    {0x20032, "TextUnderline"},
};

// Null without a display or seat, for example in a session with no screen; callers have to check.
GdkDevice *Pointer() {
  GdkDisplay *display = gdk_display_get_default();
  GdkSeat *seat = display ? gdk_display_get_default_seat(display) : nullptr;
  return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

// The GTK side of the host interface. Positions are in root window coordinates, so pointer, window
// and monitor values can be compared directly.
class GtkToolTipHost final : public ToolTipHost {
 public:
  Window *CreateTipWindow() override {
    Window *w = CreatePopupWindow(GDK_WINDOW_TYPE_HINT_TOOLTIP);
    if (!w) return nullptr;
    GtkWidget *popup = PopupOf(w);
    // Refuses focus both in general and at the moment of mapping, and the drawing widget below is
    // made unfocusable as well, so typing stays in the window that had the keyboard.
    gtk_window_set_accept_focus(GTK_WINDOW(popup), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(popup), FALSE);
    gtk_window_set_title(GTK_WINDOW(popup), "ToolTips");
    gtk_widget_set_can_focus(static_cast<HostWindow *>(w)->GetWindow(), FALSE);
    w->SetCleartoRender(1);
    return w;
  }

  void DestroyTipWindow(Window *window) override { DestroyPopup(window); }

  void ShowTipWindow(Window *window, int32_t x, int32_t y, int32_t width, int32_t height) override {
    ShowPopup(window, x, y, DSize{static_cast<double>(width), static_cast<double>(height)});
  }

  DPOINT GetMouseLocation() override {
    GdkDevice *pointer = Pointer();
    if (!pointer) return DPOINT{0, 0};
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return DPOINT{static_cast<double>(x), static_cast<double>(y)};
  }

  // Returns the right and bottom edges of the primary monitor rather than its plain size: a
  // monitor at x = 1920 that is 1920 wide gives 3840. Monitor 0 is used if none is marked primary,
  // and without a monitor both values are 0.
  SIZE GetScreenSize() override {
    GdkDisplay *display = gdk_display_get_default();
    GdkMonitor *monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle r{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &r);
    return SIZE{r.x + r.width, r.y + r.height};
  }

  // An empty rectangle is returned for a window that is not a HostWindow or has no GDK window yet.
  RECT GetWindowRect(Window *window) override {
    auto *host = dynamic_cast<HostWindow *>(window);
    GdkWindow *w = host && host->GetWindow() ? gtk_widget_get_window(host->GetWindow()) : nullptr;
    if (!w) return RECT{0, 0, 0, 0};
    int x = 0, y = 0;
    gdk_window_get_origin(w, &x, &y);
    return RECT{x, y, x + gdk_window_get_width(w), y + gdk_window_get_height(w)};
  }

  // Starts a repeating timer: it goes on firing until StopTimer is called with the returned id.
  // Delays are rounded to milliseconds with a minimum of 1, so 5.0 gives 5000.
  unsigned StartTimer(double seconds, std::function<void()> fire) override {
    // The function lives on the heap until GLib drops the source and runs the destroy callback.
    // GLib holds the data while it dispatches, so `fire` may stop its own timer.
    auto *held = new std::function<void()>(std::move(fire));
    auto ms = static_cast<guint>(std::max(1.0, std::round(seconds * 1000.0)));
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()> *>(data))();
          return G_SOURCE_CONTINUE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
  }

  void StopTimer(unsigned id) override {
    if (id) g_source_remove(id);
  }
};

GtkToolTipHost &OwnHost() {
  static GtkToolTipHost host;
  return host;
}

}  // namespace

// The host is borrowed and must outlive its use. Change it while no tip is shown or scheduled,
// because timers and windows are handed back to whichever host is current at that time.
void SetToolTipHost(ToolTipHost *host) { g_host_override = host; }
ToolTipHost *GetToolTipHost() { return g_host_override ? g_host_override : &OwnHost(); }

ToolTips *ToolTips::GetCurrent() { return g_tool_tips; }

// The screen edges are read once here and reused for each placement.
ToolTips::ToolTips() {
  SetElementFlag(kEleTemplateBoundary, true);
  SIZE screen = GetToolTipHost()->GetScreenSize();
  screen_width_ = screen.cx;
  screen_height_ = screen.cy;
}

ToolTips::~ToolTips() = default;

Object *ToolTips::Copy() {
  auto *copy = new ToolTips();
  copy->_Copy(this);
  return copy;
}

// Clearing the ids lets ShowTips and OnTrackerWndInit start new timers, as both check for 0 first.
void ToolTips::StopTimers() {
  ToolTipHost *host = GetToolTipHost();
  if (start_timer_) host->StopTimer(start_timer_);
  if (tip_timer_) host->StopTimer(tip_timer_);
  start_timer_ = tip_timer_ = 0;
}

// The order matters: closing the window and removing the touch handler need anchor_, so it is
// released after them. The timers hold a bare `this` and have to be stopped before the object
// goes. The extra reference keeps the tip alive through the whole sequence.
void ToolTips::_Destroy() {
  AddRef();
  if (tip_window_) OnTrackerWndUnit();
  StopTimers();
  if (g_tool_tips == this) g_tool_tips = nullptr;
  if (handler_added_ && anchor_) anchor_->RemoveEventHandler(0x20000, this, QuiHandler(&ToolTips::OnParentTouchDown));
  handler_added_ = 0;
  QuiReleaseClear(text_block_);
  QuiReleaseClear(anchor_);
  Element::_Destroy();
  Release();
}

signed char ToolTips::Parse(QuiParser *parser) {
  Element::Parse(parser);
  if (!parser) return 1;
  if (const char *t = parser->GetAttribute("Content"); t && *t) {
    MarkupExtension *e = CreateMarkupExtension(t);
    // Content is tried as a markup extension first; if that is not recognised or not accepted, the
    // attribute is taken as literal text.
    bool handled = e && OnParseMarkupExtension(parser, kPropToolTipsContent, e);
    if (e) e->Release();
    if (!handled) SetText(t);
  }
  if (const char *t = parser->GetAttribute("HotkeyPrefix"); t && *t) SetHotkeyPrefix(Convert::ToBoolean(t));
  return 1;
}

uint32_t ToolTips::Property2Index(const char *name) {
  if (name && std::strcmp(name, "Content") == 0) return kPropToolTipsContent;
  return Element::Property2Index(name);
}

void ToolTips::SetText(const char *text) {
  const char *t = text ? text : "";
  UpdateValue(kPropToolTipsContent, VT_Str, &t);
}

// With a null buffer it returns the text's length in bytes without the terminator, so a full copy
// needs one byte more. Otherwise it returns the bytes copied: "Save file" into a buffer of 8 gives
// 7 bytes plus the terminator.
uint32_t ToolTips::GetText(char *buffer, uint32_t size) {
  QuiValue *v = GetValue(kPropToolTipsContent);
  const char *s = nullptr;
  uint32_t n = 0;
  if (v && v->GetStr(&s) && s) {
    if (!buffer) {
      n = static_cast<uint32_t>(std::strlen(s));
    } else if (size > 0) {
      n = static_cast<uint32_t>(std::min<size_t>(std::strlen(s), size - 1));
      if (n > 0) {
        std::memcpy(buffer, s, n);
        buffer[n] = 0;
      }
    }
  }
  if (v) v->Release();
  return n;
}

// Kept in the tip as well, because the text block may not exist yet; _OnResourceChanged hands the
// value on when it builds one.
void ToolTips::SetHotkeyPrefix(signed char on) {
  hotkey_prefix_ = on ? 1 : 0;
  if (text_block_) text_block_->SetHotkeyPrefix(hotkey_prefix_);
}

void ToolTips::SetAnchor(Element *anchor) { QuiRetainSet(anchor_, anchor); }

DSize ToolTips::MeasureCore(DSize) {
  // The tip takes the size its content asks for, whatever its 1 x 1 window offers.
  DSize open{1e6, 1e6}, desired{0, 0};
  for (size_t i = 0; i < GetChildCount(); ++i) {
    Element *child = GetChild(i);
    child->SetCalcWidth(BeCalcWidth());
    child->SetCalcHeight(BeCalcHeight());
    child->SetAvailableSize(&open);
    desired = DSize{child->GetDesiredWidthF(), child->GetDesiredHeightF()};
  }
  // Measuring is what brings the window up, so a change in content also resizes and repositions a
  // tip that is showing.
  UpdateWindowSize(desired.width, desired.height);
  return desired;
}

void ToolTips::ArrangeCore(const DRect &final_rect) { ArrangeFilled(final_rect); }

uint32_t ToolTips::SubLInfoUpdatedCore(Element *, uint32_t flags) { return flags < 0x40000000u ? 0 : 3; }

void ToolTips::IntegrateCore() { Element::IntegrateCore(); }

// The tip is the root of its own window and so has no path to the anchor's resources. Asking the
// anchor first gives it the same styles as the element it describes.
QuiValue *ToolTips::TryGetResourceValueSelf(const Key *key) {
  if (anchor_) {
    if (QuiValue *v = anchor_->TryGetResourceValue(key)) return v;
  }
  return Element::TryGetResourceValueSelf(key);
}

// Builds the default look, a coloured presenter around a text block, when no template is set.
// text_block_ doubles as the mark that this has been done, so further resource changes do not add
// a second one.
void ToolTips::_OnResourceChanged() {
  Element::_OnResourceChanged();
  QuiValue *templ = GetValue(kPropTemplate);
  bool has_template = templ && templ->PeekObject();
  if (templ) templ->Release();
  if (has_template || text_block_) return;
  auto *presenter = new ContentPresenter();
  presenter->SetBkColor(kTipBackground);
  InsertChild(-1, presenter);
  presenter->SetTemplateParent(this);
  text_block_ = new TextBlock();
  DRect margin{2, 2, 2, 2};
  text_block_->SetMargin(&margin);
  presenter->InsertChild(-1, text_block_);
  text_block_->SetTemplateParent(this);
  // The text block takes its text and look from the tip through these bindings, which is why the
  // defaults below are set on the tip itself.
  for (const auto &row : kTipTextBindings) {
    auto *binding = new TemplateBindingExtension(row.source);
    text_block_->SetTemplateBinding(row.target, binding);
    binding->Release();
  }
  // The desktop's interface font at the tip size, unless the tip was given its own.
  if (!HasOwnValue(kPropFontFamily)) {
    // The settings object needs a display, so without one the font falls back to "Sans".
    GtkSettings *settings = gdk_display_get_default() ? gtk_settings_get_default() : nullptr;
    gchar *name = nullptr;
    if (settings) g_object_get(settings, "gtk-font-name", &name, nullptr);
    PangoFontDescription *font = pango_font_description_from_string(name ? name : "Sans");
    const char *family = pango_font_description_get_family(font);
    // The family string belongs to the font description and has to be used before that is freed.
    if (family && *family) SetFontFamily(family);
    pango_font_description_free(font);
    g_free(name);
  }
  // Black text unless told otherwise: the framework's default colour is fully transparent.
  if (!HasOwnValue(kPropForeground)) SetFGColor(kTipForeground);
  if (!HasOwnValue(kPropFontSize)) {
    int64_t size = static_cast<int64_t>(kTipFontSize);
    UpdateValue(kPropFontSize, VT_Long, &size);
  }
  text_block_->SetHotkeyPrefix(hotkey_prefix_);
  // The tree holds the presenter now. The reference to text_block_ is kept until _Destroy.
  presenter->Release();
}

// Does nothing if the window already exists, so repeated show calls share one window.
bool ToolTips::MakeTipWindow() {
  if (tip_window_) return true;
  tip_window_ = GetToolTipHost()->CreateTipWindow();
  return tip_window_ != nullptr;
}

// Schedules the tip for its anchor; without an anchor nothing happens. Calling it again during the
// delay leaves the running timer alone instead of starting the wait over.
void ToolTips::ShowTips() {
  if (!anchor_) return;
  DPOINT mouse = GetToolTipHost()->GetMouseLocation();
  position_ = DPOINT{mouse.x, mouse.y + 20};
  MakeTipWindow();
  if (g_tool_tips && g_tool_tips != this) g_tool_tips->HideTips();  // one at a time
  // Set while the tip is still waiting, so another tip shown in the meantime can cancel it.
  g_tool_tips = this;
  if (!handler_added_) {
    anchor_->AddEventHandler(0x20000, this, QuiHandler(&ToolTips::OnParentTouchDown));
    handler_added_ = 1;
  }
  if (start_delay_ <= 0) {
    TipStartTimer();
  } else if (!start_timer_) {
    start_timer_ = GetToolTipHost()->StartTimer(static_cast<double>(start_delay_) / 1000.0, [this] { TipStartTimer(); });
  }
}

// Shows the tip without delay at a point given in layout units relative to the anchor's window.
// With the window at 100, x = 30 and a scale of 2, the tip goes to 160. The anchor has to be in a
// window.
void ToolTips::PopTips(double x, double y) {
  if (!anchor_ || !anchor_->GetWindow()) return;
  ToolTipHost *host = GetToolTipHost();
  RECT r = host->GetWindowRect(anchor_->GetWindow());
  double sx = 1, sy = 1;
  GetLayoutToRenderScale(sx, sy);
  position_ = DPOINT{r.left + x * sx, r.top + y * sy};
  MakeTipWindow();
  if (g_tool_tips && g_tool_tips != this) g_tool_tips->HideTips();
  g_tool_tips = this;
  // Tells UpdateWindowSize to use position_ instead of the pointer.
  popped_ = 1;
  TipStartTimer();
}

// Host timers repeat, so the start timer has to be stopped when it fires. The tip that opens is
// the one in g_tool_tips.
void ToolTips::TipStartTimer() {
  if (start_timer_) GetToolTipHost()->StopTimer(start_timer_);
  start_timer_ = 0;
  if (g_tool_tips) g_tool_tips->OnTrackerWndInit();
}

void ToolTips::TipTimer() {
  if (g_tool_tips) g_tool_tips->HideTips();
}

void ToolTips::OnTrackerWndInit() {
  if (tip_window_) {
    SetVisible(1);
    SetDirtyIntegrate();
    // Setting the root again is skipped when the tip is already in place. The measure request that
    // follows is what leads to the window being shown.
    if (tip_window_->GetRoot() != this) tip_window_->SetRoot(this, 1);
    SetDirtyMeasure();
  }
  // The display time runs from the first showing; opening the tip again while it is up does not
  // extend it.
  if (!tip_timer_) {
    tip_timer_ = GetToolTipHost()->StartTimer(kTipSeconds, [this] { TipTimer(); });
    g_tool_tips = this;
  }
}

// The timers go first, so none can fire for a closed tip. The reference is needed because letting
// go of the window can release the tip.
void ToolTips::HideTips() {
  StopTimers();
  AddRef();
  OnTrackerWndUnit();
  Release();
}

// Takes the window down and puts the tip back into its hidden state, so a later ShowTips starts
// afresh with a new window.
void ToolTips::OnTrackerWndUnit() {
  if (!tip_window_) return;
  Window *w = tip_window_;
  // Cleared before anything is torn down, so a nested call returns at the check above instead of
  // destroying the window twice.
  tip_window_ = nullptr;
  AddRef();
  // The window object is still used after this call, so a host must take down its pop-up without
  // freeing `w`.
  GetToolTipHost()->DestroyTipWindow(w);
  // The tip is detached before the window is destroyed, so it is no longer the root at that point
  // and can be shown again.
  if (w->GetRoot() == this) w->SetRoot(nullptr, 0);
  w->Destroy();
  SetVisible(0);
  if (g_tool_tips == this) g_tool_tips = nullptr;
  popped_ = 0;
  if (handler_added_ && anchor_) anchor_->RemoveEventHandler(0x20000, this, QuiHandler(&ToolTips::OnParentTouchDown));
  handler_added_ = 0;
  Release();
}

void ToolTips::OnParentTouchDown(Object *, EventArgs *) { HideTips(); }

void ToolTips::UpdateWindowSize(double w, double h) {
  if (!anchor_ || !anchor_->GetWindow() || !tip_window_) return;
  // A content that asks for less than a point (nothing laid out yet, or a broken measure) shows
  // nothing; one larger than the screen is cut to it: the window system refuses either size.
  if (!(w >= 1) || !(h >= 1)) return;
  w = std::min(w, screen_width_ > 0 ? static_cast<double>(screen_width_) : kMaxTipSide);
  h = std::min(h, screen_height_ > 0 ? static_cast<double>(screen_height_) : kMaxTipSide);
  ToolTipHost *host = GetToolTipHost();
  double x, y;
  if (popped_) {
    x = std::round(position_.x);
    y = std::round(position_.y);
  } else {
    // The pointer is read again here, so the tip opens where it is now and not where it was when
    // the delay began. The 20 leaves room below the pointer.
    DPOINT mouse = host->GetMouseLocation();
    x = std::round(mouse.x);
    y = std::round(mouse.y) + 20;
  }
  double right = screen_width_, bottom = screen_height_;
  // A window that cannot extend beyond its owner is kept within the anchor's window instead of the
  // screen.
  if (!tip_window_->GetAblePopupWindow()) {
    RECT r = host->GetWindowRect(anchor_->GetWindow());
    right = r.right, bottom = r.bottom;
  }
  // Moved left until it just fits: at x = 1900 with a width of 100 on a 1920 wide screen it goes
  // to 1820.
  if (x + w > right) x = right - w;
  // Flipped above the pointer rather than pushed up over it. With the pointer at 1060, a height of
  // 30 and a bottom of 1080, y goes from 1080 to 1030, so the tip ends at the pointer. A popped
  // tip keeps the y it was given.
  if (y + h > bottom && !popped_) y = y - h - 20;
  position_ = DPOINT{x, y};
  // The size is rounded up so that a fractional width does not cut off the last bit of text.
  host->ShowTipWindow(tip_window_, static_cast<int32_t>(x), static_cast<int32_t>(y),
                      static_cast<int32_t>(std::ceil(w)), static_cast<int32_t>(std::ceil(h)));
}

}  // namespace PubQuindle
