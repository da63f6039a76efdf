// Markup extensions: the attribute syntax and the value a binding reads from its source.
#include <cstring>

#include "quindle/DependencyObject.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiMarkup.h"

namespace PubQuindle {

// Turns attribute text in braces into extension objects and reads the value such an object stands
// for. CreateMarkupExtension chooses the class by the leading word and hands it the rest of the
// text. GetValue then looks that text up as a property name on a source object and converts the
// result to the type of the target property's registered default. Null strings are stored as empty
// ones.
MarkupExtension::MarkupExtension(int32_t type, const char *key_or_property, const char *element_name)
    : type_(type), text_(key_or_property ? key_or_property : ""), element_name_(element_name ? element_name : "") {}

void MarkupExtension::SetProperty(const char *text) { text_ = text ? text : ""; }

signed char MarkupExtension::ValidProperty() const { return !text_.empty(); }

QuiValue *MarkupExtension::GetValue(DependencyObject *source, uint32_t target_id, signed char *has_value) {
  // Cleared first, so the early returns below report that there is no value.
  if (has_value) *has_value = 0;
  if (!source) return nullptr;
  uint32_t id = source->Property2Index(text_.c_str());
  if (!id) return nullptr;
  if (has_value) *has_value = source->PropertyHasValue(id);
  QuiValue *value = source->GetValue(id);
  if (!value) return nullptr;
  QuiValue *def = QuiDefaultProp::GetDefValue(target_id);
  if (!def) return value;  // an unregistered target takes the source's type
  ValueType type = def->GetType();
  def->Release();
  if (type == value->GetType()) return value;
  QuiValue *converted = value->ConvertValue(type);
  // The converted value replaces the source value, whose reference is dropped here. A failed
  // conversion thus reaches the caller as null, even when has_value is 1.
  value->Release();
  return converted;
}

namespace {

// The text between "{" word " " and the final "}", or false when `text` has not that form.
bool Argument(const std::string &text, const char *word, std::string &out) {
  size_t n = std::strlen(word);
  // The 3 counts both braces and the blank. For "{Binding Path=A}" n is 7 and the size 16, so 6
  // characters from position 9 are taken: "Path=A".
  if (text.size() < n + 3 || text.compare(1, n, word) != 0 || text[n + 1] != ' ') return false;
  out = text.substr(n + 2, text.size() - n - 3);
  return true;
}

}  // namespace

MarkupExtension *CreateMarkupExtension(const std::string &text) {
  // A word with no blank after it, such as "{Binding}", passes this test but matches no form below
  // and gives null.
  if (text.size() < 3 || text.front() != '{' || text.back() != '}') return nullptr;
  std::string arg;
  if (Argument(text, "StaticResource", arg)) return new StaticResourceExtension(arg.c_str());
  if (Argument(text, "DynamicResource", arg)) return new DynamicResourceExtension(arg.c_str());
  if (Argument(text, "TemplateBinding", arg)) return new TemplateBindingExtension(arg.c_str());
  if (Argument(text, "Binding", arg)) {
    auto *binding = new Binding();
    size_t pos = 0;
    // With an empty argument the loop still runs once, finds no blank and leaves by the break.
    while (pos <= arg.size()) {
      size_t blank = arg.find(' ', pos);
      std::string token = arg.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos);
      // The prefix is 12 characters long. A prefix with nothing behind it is skipped, as are
      // unknown tokens.
      if (token.rfind("ElementName=", 0) == 0 && token.size() > 12) binding->SetSourceName(token.c_str() + 12);
      else if (token.rfind("Path=", 0) == 0 && token.size() > 5) binding->SetProperty(token.c_str() + 5);
      if (blank == std::string::npos) break;
      pos = blank + 1;
    }
    return binding;
  }
  return nullptr;
}

}  // namespace PubQuindle
