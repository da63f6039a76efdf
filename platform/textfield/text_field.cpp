// The number filter and the headless field.
#include "text_field.h"

namespace lumetta::platform {

std::string FilterNumberInsert(const std::string &current, size_t pos, const std::string &typed) {
  if (pos > current.size()) pos = current.size();
  bool has_point = current.find('.') != std::string::npos;
  bool has_minus = current.find('-') != std::string::npos;
  std::string out;
  for (char c : typed) {
    if (c >= '0' && c <= '9') {
      out += c;
    } else if (c == '.' && !has_point) {
      has_point = true;
      out += c;
    } else if (c == '-' && !has_minus && pos == 0 && out.empty()) {
      has_minus = true;
      out += c;
    }
  }
  // A minus before what is there already stays in front only.
  if (!out.empty() && out[0] != '-' && pos == 0 && !current.empty() && current[0] == '-') out.clear();
  return out;
}

void FakeTextField::Focus() {
  ++focus_calls_;
  if (focused_) return;
  focused_ = true;
  if (listener_) listener_->OnFocusIn();
}

void FakeTextField::Unfocus() {
  ++unfocus_calls_;
  // Taking the focus away does not end editing in the platform's sense; only the user does.
  focused_ = false;
}

void FakeTextField::Type(const std::string &utf8) {
  if (options_.read_only || !enabled_ || !visible_) return;
  std::string add = options_.number ? FilterNumberInsert(text_, text_.size(), utf8) : utf8;
  if (add.empty()) return;
  text_ += add;
  if (listener_) listener_->OnTextChanged();
}

void FakeTextField::Click() {
  if (!enabled_ || !visible_ || focused_) return;
  focused_ = true;
  if (listener_) listener_->OnFocusIn();
}

void FakeTextField::Tab() {
  if (!focused_) return;
  focused_ = false;
  if (listener_) listener_->OnEditingEnded();
}

}  // namespace lumetta::platform
