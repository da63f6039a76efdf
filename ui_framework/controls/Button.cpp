// The button, the content presenter and the check box.
#include "quindle/Button.h"

#include <cstring>
#include <utility>

#include "quindle/Application.h"
#include "quindle/Convert.h"
#include "quindle/QuiMarkup.h"
#include "quindle/QuiParser.h"
#include "quindle/TextBlock.h"

namespace PubQuindle {

namespace {

// {source property on the button, target property on the caption's text block}.
const struct {
  // Each row becomes one TemplateBindingExtension in OnApplyTemplate: this name is looked up on
  // the button, the template parent of the caption.
  const char *source;
  uint32_t target;
} kButtonTextBindings[] = {
    {"Content", kPropText},           {"Foreground", 0x20003},     {"FontFamily", 0x20011},
    {"FontFrom", 0x20034},            {"FontSize", 0x20012},       {"FontStyle", 0x20013},
    {"FontWeight", 0x20014},          {"Glow.Feather", 0x2001D},   {"Glow.Color", 0x2001E},
    {"Shadow.Color", 0x2001C},        {"Shadow.Feather", 0x20019}, {"Shadow.Offset", 0x2001B},
    {"Shadow.Opacity", 0x2001A},      {"TextAlignment", 0x2001F},  {"TextWrapping", 0x20020},
    {"TextTrimming", 0x20021},        {"TextUnderline", 0x20032},
};

// Reads an attribute as a markup extension of `id`, else with `plain`. False when absent or empty.
template <typename F>
bool ReadAttribute(DependencyObject *self, QuiParser *parser, const char *name, uint32_t id, F plain) {
  // An empty attribute counts as absent, so it never overwrites a value. Otherwise the text is
  // first tried as a markup extension. If none can be made from it, or OnParseMarkupExtension
  // declines it for this property, the raw text goes to `plain`.
  const char *t = parser->GetAttribute(name);
  if (!t || !*t) return false;
  MarkupExtension *e = CreateMarkupExtension(t);
  bool handled = e && self->OnParseMarkupExtension(parser, id, e);
  if (e) e->Release();
  if (!handled) plain(t);
  return true;
}

// Returns 0 when the name is null or not in the table. Callers take 0 as the sign to ask their
// base class, so no table may use 0 as a real code.
uint32_t EventCodeOf(const char *name, std::initializer_list<std::pair<const char *, uint32_t>> table) {
  if (!name) return 0;
  // Event names match without regard to case, while the property names in Property2Index and
  // ParseValue must match exactly.
  for (const auto &[n, code] : table)
    if (stricmp(name, n) == 0) return code;
  return 0;
}

// Gives 1 only when a value was made. On a failed conversion *out has already been overwritten
// with null, so a caller must not count on its old content.
signed char ParseOwnValue(const char *text, ValueType type, QuiValue **out) {
  if (!text || !out) return 0;
  *out = QuiValue::CreateQuiValue(type, text);
  return *out != nullptr;
}

// Hands `available` to the children (only the visible ones when asked), each with the
// calculated-size flags that `flags` gives it; the desired size is the last one's.
template <typename Flags>
DSize MeasureChildren(Element *e, DSize available, bool visible_only, Flags flags) {
  // With no children, or none that qualifies, the result stays 0 x 0. Sizes are neither added nor
  // compared: each measured child overwrites the one before.
  DSize desired{0, 0};
  for (size_t i = 0; i < e->GetChildCount(); ++i) {
    Element *child = e->GetChild(i);
    if (visible_only && !child->IsVisible()) continue;
    auto [w, h] = flags(child);
    child->SetCalcWidth(w);
    child->SetCalcHeight(h);
    child->SetAvailableSize(&available);
    desired = DSize{child->GetDesiredWidthF(), child->GetDesiredHeightF()};
  }
  return desired;
}

// Gives the children (only the visible ones when asked) the element's own rectangle.
void FillWithChildren(Element *e, bool visible_only) {
  // The rectangle is worked out once and given to each child alike, so several children lie on top
  // of each other.
  DRect own;
  e->CalcFRect(&own);
  for (size_t i = 0; i < e->GetChildCount(); ++i)
    if (!visible_only || e->GetChild(i)->IsVisible()) e->GetChild(i)->SetFinalRect(&own);
}

}  // namespace

// Depth first, the element itself first.
Element *Element::FindContentPresenter() {
  // The result carries a reference that the caller has to release. The recursion passes it up
  // unchanged, so it is taken once, at the presenter itself. Null means there is none in this
  // subtree.
  if (dynamic_cast<ContentPresenter *>(this)) return QuiRetain(this);
  for (size_t i = 0; i < GetChildCount(); ++i)
    if (Element *found = GetChild(i)->FindContentPresenter()) return found;
  return nullptr;
}

// ---- ContentPresenter ----

Object *ContentPresenter::Copy() {
  auto *copy = new ContentPresenter();
  copy->_Copy(this);
  return copy;
}

// Each visible child is measured with its own automatic-size flags, unlike Button::MeasureCore,
// which passes its own flags down and also measures hidden children.
DSize ContentPresenter::MeasureCore(DSize available) {
  return MeasureChildren(this, available, true, [](Element *child) {
    return std::pair<signed char, signed char>{child->GetAutoWidth(), child->GetAutoHeight()};
  });
}

// The base class places the presenter first, because FillWithChildren then reads the presenter's
// own rectangle to hand on.
void ContentPresenter::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  FillWithChildren(this, true);
}

// A change in a child's width or height is answered with 3, anything else with 0. Button gives the
// same answer, so a caption that changes size is reported at both levels.
uint32_t ContentPresenter::SubLInfoUpdatedCore(Element *, uint32_t flags) {
  return (flags & (kLInfoSubWidth | kLInfoSubHeight)) ? 3 : 0;
}

// ---- Button ----

Button::Button() {
  SetClipBound(1);
  SetHitTestVisibleForSub(0);
  SetElementFlag(kEleTemplateBoundary, true);
}

Button::~Button() = default;

Object *Button::Copy() {
  auto *copy = new Button();
  copy->_Copy(this);
  return copy;
}

// Drops the button's own reference, the one that came with `new`; it does not take the text out of
// the presenter. The member is cleared first, so that anything run by the release finds no
// caption.
void Button::ReleaseContentText() {
  if (!content_text_) return;
  TextBlock *text = content_text_;
  content_text_ = nullptr;
  text->Release();
}

// own_presenter_ is a plain pointer without a reference, so it is just forgotten. Both members are
// cleared before the base class tears the element down.
void Button::_Destroy() {
  ReleaseContentText();
  own_presenter_ = nullptr;
  Element::_Destroy();
}

// The base attributes are read first. A null parser still returns 1. HotkeyPrefix goes straight
// through Convert, so unlike Content and RouteUpTouch it cannot be given as a markup extension.
signed char Button::Parse(QuiParser *parser) {
  Element::Parse(parser);
  if (!parser) return 1;
  ReadAttribute(this, parser, "Content", kPropContent, [this](const char *t) { SetValue(kPropContent, VT_Str, &t); });
  if (const char *t = parser->GetAttribute("HotkeyPrefix"); t && *t) SetHotkeyPrefix(Convert::ToBoolean(t));
  ReadAttribute(this, parser, "RouteUpTouch", kPropRouteUpTouch, [this](const char *t) {
    signed char on = Convert::ToBoolean(t);
    SetValue(kPropRouteUpTouch, VT_Bool, &on);
  });
  return 1;
}

uint32_t Button::Property2Index(const char *name) {
  if (name && std::strcmp(name, "Content") == 0) return kPropContent;
  if (name && std::strcmp(name, "RouteUpTouch") == 0) return kPropRouteUpTouch;
  return Element::Property2Index(name);
}

signed char Button::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (name && std::strcmp(name, "Content") == 0) return ParseOwnValue(text, VT_Str, out);
  if (name && std::strcmp(name, "RouteUpTouch") == 0) return ParseOwnValue(text, VT_Bool, out);
  return Element::ParseValue(name, text, out);
}

uint32_t Button::ParseEventCode(const char *name) {
  if (uint32_t code = EventCodeOf(name, {{"Clicked", kEventClicked}})) return code;
  return Element::ParseEventCode(name);
}

// May run more than once, so the caption and the presenter of an earlier run go first. The base
// class then builds the template, and the child count afterwards decides between a default
// presenter and the template's own.
signed char Button::OnApplyTemplate(Object *templ) {
  ReleaseContentText();
  if (Element *own = own_presenter_) {  // a template replaces the presenter made without one
    own_presenter_ = nullptr;
    // The extra reference keeps the presenter alive while it is being removed. If it really was a
    // child it is destroyed, otherwise just that reference is given back.
    own->AddRef();
    if (RemoveChild(own)) own->Destroy();
    else own->Release();
  }
  signed char applied = Element::OnApplyTemplate(templ);
  Element *presenter = nullptr;
  if (GetChildCount() == 0) {
    presenter = new ContentPresenter();
    InsertChild(-1, presenter);
    // Remembered without a reference, so that a later template can take it out again. The
    // reference from `new` is held by the local variable until the end of the method.
    own_presenter_ = presenter;
    presenter->SetTemplateParent(this);
    auto *padding = new TemplateBindingExtension("Padding");
    presenter->SetTemplateBinding(kPropMargin, padding);
    padding->Release();
    // Reports success even if the base class applied nothing; MeasureCore relies on this to call
    // EndApplyTemplate.
    applied = 1;
  } else {
    presenter = FindContentPresenter();
    if (!presenter) return applied;  // a template without a presenter shows no caption
  }
  // The reference from `new` stays in content_text_ until ReleaseContentText. The template parent
  // is set before the bindings, since their sources are properties of the button.
  content_text_ = new TextBlock();
  presenter->InsertChild(-1, content_text_);
  content_text_->SetTemplateParent(this);
  for (const auto &row : kButtonTextBindings) {
    auto *binding = new TemplateBindingExtension(row.source);
    content_text_->SetTemplateBinding(row.target, binding);
    binding->Release();
  }
  // The hotkey setting has no row in the binding table, so it is handed over here. This also
  // covers a value set before the caption existed.
  content_text_->SetHotkeyPrefix(hotkey_prefix_);
  // Balances either `new` or the reference that FindContentPresenter returned, so both branches
  // above must leave exactly one.
  presenter->Release();
  return applied;
}

DSize Button::MeasureCore(DSize available) {
  // A button that no template reached still shows its caption.
  if (GetChildCount() == 0 && !content_text_ && !(GetLayoutFlags() & kLayTemplateApplied)) {
    if (OnApplyTemplate(nullptr)) EndApplyTemplate();
  }
  return MeasureChildren(this, available, false, [this](Element *) {
    return std::pair<signed char, signed char>{BeCalcWidth(), BeCalcHeight()};
  });
}

void Button::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  FillWithChildren(this, false);
}

uint32_t Button::SubLInfoUpdatedCore(Element *, uint32_t flags) {
  return (flags & (kLInfoSubWidth | kLInfoSubHeight)) ? 3 : 0;
}

void Button::OnQueryTouchStatus(EventArgs *args) { args->SetHandled(1); }

// With RouteUpTouch on, the event stays unhandled and can go on to other elements. The press is
// recorded under the touch's ID, which keeps simultaneous touches apart.
void Button::OnTouchDown(EventArgs *args) {
  if (!GetRouteUpTouchEvent()) args->SetHandled(1);
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  Application *app = GetAppSingleton();
  if (touch && app) app->GetPressedManage().SetStatus(touch->GetID(), this);
}

void Button::OnTouchMove(EventArgs *args) {
  if (!GetRouteUpTouchEvent()) args->SetHandled(1);
}

void Button::OnTouchUp(EventArgs *args) {
  if (!GetRouteUpTouchEvent()) args->SetHandled(1);
  auto *touch = dynamic_cast<TouchEventArgs *>(args);
  if (!touch) return;
  Application *app = GetAppSingleton();
  // Cleared before the hit test, so a touch released outside the button also ends its pressed
  // state, though it makes no click.
  if (app) app->GetPressedManage().SetStatus(touch->GetID(), nullptr);
  Element *hit = nullptr;
  if (!HitTest(touch->GetPosition(), &hit)) return;
  if (hit) hit->Release();
  AddRef();  // a handler may tear the button down
  // Runs before Clicked is routed. In a check box this flips the state first, so a Clicked handler
  // already sees the new one, and Checked or Unchecked arrives before Clicked.
  OnClicked();
  TouchEventArgs clicked(kEventClicked, this, touch->GetPosition(), touch->GetID(), touch->GetTime());
  RouteEvent(&clicked);
  Release();
}

// Null is stored as an empty string. The caption is not touched here: it follows through its
// binding to Content.
void Button::SetText(const char *text) {
  if (!text) text = "";
  UpdateValue(kPropContent, VT_Str, &text);
}

uint32_t Button::GetText(char *buffer, uint32_t size) { return CopyTextOut(this, kPropContent, buffer, size); }

void Button::SetHotkeyPrefix(signed char on) {
  // Kept in the button as well, because the caption may not exist yet or may be replaced by the
  // next template.
  hotkey_prefix_ = on;
  if (content_text_) content_text_->SetHotkeyPrefix(on);
}

// ---- CheckBox ----

Object *CheckBox::Copy() {
  auto *copy = new CheckBox();
  copy->_Copy(this);
  return copy;
}

// The state is taken over only when the source is itself a check box; from any other source just
// the Button part is copied.
void CheckBox::_Copy(Object *source) {
  Button::_Copy(source);
  if (auto *box = dynamic_cast<CheckBox *>(source)) SetChecked(box->IsChecked());
}

signed char CheckBox::Parse(QuiParser *parser) {
  Button::Parse(parser);
  if (!parser) return 1;
  ReadAttribute(this, parser, "IsChecked", kPropIsChecked, [this](const char *t) {
    signed char on = Convert::ToBoolean(t);
    SetValue(kPropIsChecked, VT_Bool, &on);
  });
  return 1;
}

uint32_t CheckBox::Property2Index(const char *name) {
  if (name && std::strcmp(name, "IsChecked") == 0) return kPropIsChecked;
  return Button::Property2Index(name);
}

signed char CheckBox::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (name && std::strcmp(name, "IsChecked") == 0) return ParseOwnValue(text, VT_Bool, out);
  return Button::ParseValue(name, text, out);
}

uint32_t CheckBox::ParseEventCode(const char *name) {
  if (uint32_t code = EventCodeOf(name, {{"Checked", kEventChecked}, {"Unchecked", kEventUnchecked}})) return code;
  return Button::ParseEventCode(name);
}

void CheckBox::OnClicked() {
  SetChecked(IsChecked() ? 0 : 1);
  // The state is read again after the flip, so the event names the new state: a box that was off
  // becomes on and raises Checked.
  EventArgs args(IsChecked() ? kEventChecked : kEventUnchecked, this);
  RouteEvent(&args);
}

}  // namespace PubQuindle
