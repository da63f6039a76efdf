// Native text fields laid over a drawing surface: a GTK entry (or a text view for several lines)
// placed in an overlay above a window's drawing area, and a headless fake with the same
// interface for tests. The owner sees edits, focus changes and activation through a listener.
//
// Main thread only.
#ifndef LUMETTA_PLATFORM_TEXT_FIELD_H
#define LUMETTA_PLATFORM_TEXT_FIELD_H

#include <cstdint>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace lumetta::platform {

enum class TextAlign { kLeft, kCenter, kRight };

struct TextFieldOptions {
  bool password = false;    // characters hidden
  bool read_only = false;   // selectable, not editable
  bool multi_line = false;  // wraps instead of scrolling on one line
  bool number = false;      // only a number may be typed
};

class TextFieldListener {
 public:
  virtual ~TextFieldListener() = default;
  virtual void OnTextChanged() = 0;
  // The field became the focused widget of its window.
  virtual void OnFocusIn() = 0;
  // The field lost the focus or editing ended (Tab, Return).
  virtual void OnEditingEnded() = 0;
};

class TextField {
 public:
  virtual ~TextField() = default;
  virtual void SetText(const std::string &utf8) = 0;
  virtual std::string GetText() const = 0;
  // Frame in the drawing area's pixels.
  virtual void SetFrame(int x, int y, int width, int height) = 0;
  // An empty family or a size <= 0 keeps the system's.
  virtual void SetFont(const std::string &family, double size, bool bold, bool italic) = 0;
  virtual void SetAlignment(TextAlign align) = 0;
  // 0xAARRGGBB.
  virtual void SetTextColor(uint32_t argb) = 0;
  virtual void SetBackColor(uint32_t argb) = 0;
  virtual void SetVisible(bool on) = 0;
  virtual void SetEnabled(bool on) = 0;
  // Makes the field the focused widget of its window, or takes the focus from it.
  virtual void Focus() = 0;
  virtual void Unfocus() = 0;
};

// Keeps only what a number field accepts from `typed` inserted into `current` at byte `pos`:
// digits, one leading minus and one decimal point.
std::string FilterNumberInsert(const std::string &current, size_t pos, const std::string &typed);

// A CSS colour of a 0xAARRGGBB word, alpha used: "rgba(r,g,b,a)".
std::string CssColor(uint32_t argb);
// A CSS number: four decimals and a point whatever the locale.
std::string CssNumber(double v);

// An entry over `area` (a drawing area packed in a window). The area is moved into an overlay
// in its place on first use. Null when `area` has no parent.
std::unique_ptr<TextField> CreateGtkTextField(GtkWidget *area, const TextFieldOptions &options,
                                              TextFieldListener *listener);

// The headless field: records what it is given; the test acts as the user.
class FakeTextField : public TextField {
 public:
  FakeTextField(const TextFieldOptions &options, TextFieldListener *listener)
      : options_(options), listener_(listener) {}
  void SetText(const std::string &utf8) override { text_ = utf8; }
  std::string GetText() const override { return text_; }
  void SetFrame(int x, int y, int width, int height) override { frame_[0] = x, frame_[1] = y, frame_[2] = width, frame_[3] = height; }
  void SetFont(const std::string &family, double size, bool bold, bool italic) override {
    family_ = family, size_ = size, bold_ = bold, italic_ = italic;
  }
  void SetAlignment(TextAlign align) override { align_ = align; }
  void SetTextColor(uint32_t argb) override { text_color_ = argb; }
  void SetBackColor(uint32_t argb) override { back_color_ = argb; }
  void SetVisible(bool on) override { visible_ = on; }
  void SetEnabled(bool on) override { enabled_ = on; }
  void Focus() override;
  void Unfocus() override;

  // What a user does: types at the end (refused when read-only or disabled), clicks, leaves.
  void Type(const std::string &utf8);
  void Click();
  void Tab();

  const TextFieldOptions &options() const { return options_; }
  bool focused() const { return focused_; }
  const int *frame() const { return frame_; }
  TextAlign align() const { return align_; }
  uint32_t text_color() const { return text_color_; }
  uint32_t back_color() const { return back_color_; }
  bool visible() const { return visible_; }
  bool enabled() const { return enabled_; }
  const std::string &family() const { return family_; }
  double size() const { return size_; }
  bool bold() const { return bold_; }
  bool italic() const { return italic_; }
  // Focus changes asked of the field by its owner.
  int focus_calls() const { return focus_calls_; }
  int unfocus_calls() const { return unfocus_calls_; }

 private:
  TextFieldOptions options_;
  TextFieldListener *listener_;
  std::string text_, family_;
  int frame_[4] = {0, 0, 0, 0};
  double size_ = 0;
  bool bold_ = false, italic_ = false, visible_ = true, enabled_ = true, focused_ = false;
  TextAlign align_ = TextAlign::kLeft;
  uint32_t text_color_ = 0, back_color_ = 0;
  int focus_calls_ = 0, unfocus_calls_ = 0;
};

}  // namespace lumetta::platform

#endif
