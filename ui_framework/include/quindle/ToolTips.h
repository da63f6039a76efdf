// Tool tips: an element's tip text in a small borderless pop-up window next to the mouse, shown
// after the element's delay, hidden after 5 s, on a press of the element or when the mouse
// leaves it; one at a time. The pop-up never takes the keyboard focus.
//
// Public header. Main thread only.
#ifndef QUINDLE_TOOLTIPS_H
#define QUINDLE_TOOLTIPS_H

#include <functional>

#include "quindle/Element.h"

namespace PubQuindle {

class TextBlock;
class Window;

enum : uint32_t { kPropToolTipsContent = 0x760001 };

// What a tip needs of the platform: the pop-up window, the pointer, the screen and one-shot
// timers. Screen coordinates in points, y downwards. The host's own is used unless a test sets one.
class ToolTipHost {
 public:
  virtual ~ToolTipHost() = default;
  // A framework window inside a pop-up that never takes the focus; one reference; null on failure.
  virtual Window *CreateTipWindow() = 0;
  // Hides and destroys the pop-up of a window made by CreateTipWindow (the window itself is not).
  virtual void DestroyTipWindow(Window *window) = 0;
  // Places the pop-up at the screen point with the size and shows it without activating it.
  virtual void ShowTipWindow(Window *window, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
  virtual DPOINT GetMouseLocation() = 0;
  virtual SIZE GetScreenSize() = 0;
  // The window's rectangle on the screen.
  virtual RECT GetWindowRect(Window *window) = 0;
  // A repeating timer; the id is never 0.
  virtual unsigned StartTimer(double seconds, std::function<void()> fire) = 0;
  virtual void StopTimer(unsigned id) = 0;
};

// Null restores the host's own (GTK) platform.
QUINDLE_API void SetToolTipHost(ToolTipHost *host);
QUINDLE_API ToolTipHost *GetToolTipHost();

class QUINDLE_API ToolTips : public Element {
 public:
  ToolTips();
  ~ToolTips() override;
  uint32_t _GetClassId() const override { return 0x76; }
  const char *GetClassName() const override { return "ToolTips"; }
  Object *Copy() override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  uint32_t GetClipBoundType() override { return GetClipBound() ? 2 : 0; }
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;
  void IntegrateCore() override;
  QuiValue *TryGetResourceValueSelf(const Key *key) override;
  void _OnResourceChanged() override;

  void SetText(const char *text);
  // At most size - 1 bytes and a zero; without a buffer the full length; 0 without a text.
  uint32_t GetText(char *buffer, uint32_t size);
  void SetHotkeyPrefix(signed char on);
  signed char GetHotkeyPrefix() const { return hotkey_prefix_; }
  // The element the tip belongs to (one reference).
  void SetAnchor(Element *anchor);
  Element *GetAnchor() const { return anchor_; }
  void SetStartDelay(int64_t milliseconds) { start_delay_ = milliseconds; }
  int64_t GetStartDelay() const { return start_delay_; }

  void ShowTips();
  // Shown at once at the anchor window's layout point; never flipped above.
  void PopTips(double x, double y);
  void HideTips();
  void OnParentTouchDown(Object *sender, EventArgs *args);
  void OnTrackerWndInit();
  void OnTrackerWndUnit();

  Window *GetTipWindow() const { return tip_window_; }
  TextBlock *GetTextBlock() const { return text_block_; }
  DPOINT GetTipPosition() const { return position_; }
  bool HasStartTimer() const { return start_timer_ != 0; }
  bool HasTipTimer() const { return tip_timer_ != 0; }
  // The tip shown or scheduled now, or null.
  static ToolTips *GetCurrent();

 private:
  bool MakeTipWindow();
  void UpdateWindowSize(double w, double h);
  void TipStartTimer();
  void TipTimer();
  void StopTimers();

  TextBlock *text_block_ = nullptr;  // one reference; a child's child
  Window *tip_window_ = nullptr;     // one reference
  signed char hotkey_prefix_ = 0;
  int32_t screen_width_ = 0, screen_height_ = 0;
  signed char popped_ = 0;
  int64_t start_delay_ = 0;
  unsigned start_timer_ = 0, tip_timer_ = 0;
  Element *anchor_ = nullptr;  // one reference
  DPOINT position_{0, 0};
  signed char handler_added_ = 0;
};

}  // namespace PubQuindle

#endif
