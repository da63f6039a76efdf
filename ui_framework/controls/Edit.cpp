// The edit field over a native text field.
#include "quindle/Edit.h"

#include <cmath>
#include <cstring>
#include <string>

#include "quindle/Application.h"
#include "quindle/Convert.h"
#include "quindle/EventArgs.h"
#include "quindle/QuiParser.h"
#include "quindle/QuiText.h"
#include "quindle/QuindleView.h"
#include "text_field.h"

namespace PubQuindle {

namespace tf = lumetta::platform;

namespace {

// True while no focus change that came from the field is being passed into the framework.
signed char g_SetSysFocus = 1;
// True while no focus change that came from the framework is being passed to the field.
signed char g_SetQuindleFocus = 1;

// The static is built on first use, so a maker can be set before anything else here has run. While
// it is empty, CreateEditWnd falls back to MakeGtkField.
EditFieldMaker &Maker() {
  static EditFieldMaker maker;
  return maker;
}

// Gives null while the edit is not in a HostWindow with a native window. CreateEditWnd then leaves
// field_ empty, and the next IntegrateCore or SetText tries again.
std::unique_ptr<tf::TextField> MakeGtkField(Edit *edit, const tf::TextFieldOptions &options,
                                            tf::TextFieldListener *listener) {
  auto *host = dynamic_cast<HostWindow *>(edit->GetWindow());
  if (!host || !host->GetWindow()) return nullptr;
  return tf::CreateGtkTextField(host->GetWindow(), options, listener);
}

// Settings read from markup, in the order they are read.
const struct {
  const char *name;
  uint32_t bit;
} kStyleAttributes[] = {
    {"WantReturn", kEditWantReturn},   {"MultiLine", kEditMultiLine},     {"HorizontalScroll", kEditHScroll},
    {"VerticalScroll", kEditVScroll},  {"HAutoScroll", kEditHAutoScroll}, {"VAutoScroll", kEditVAutoScroll},
    {"Password", kEditPassword},       {"ReadOnly", kEditReadOnly},       {"Number", kEditNumber},
};

// Left has no bit of its own: it is the state with neither the centre nor the right bit set.
uint32_t AlignmentBits(uint32_t alignment) {
  if (alignment == kTextCenter) return kEditCenter;
  return alignment == kTextRight ? kEditRight : 0u;
}

// Runs `fn` with a focus flag down, so the other side does not pass the change back.
template <typename F>
void WithFlagDown(signed char &flag, F fn) {
  flag = 0;
  fn();
  flag = 1;
}

}  // namespace

// Applies to fields created from now on; an edit that already has its field keeps it.
void SetEditFieldMaker(EditFieldMaker maker) { Maker() = std::move(maker); }

size_t CutAtCharBoundary(const char *text, size_t length, size_t limit) {
  // Past this check length is greater than limit, so reading text[limit] below stays inside the
  // text. For the bytes 61 C3 A9 and a limit of 2, text[2] is a continuation byte, so the cut
  // moves back to 1 and the two-byte character is dropped whole.
  if (!text || length <= limit) return text ? length : 0;
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// The field's listener: text changes and focus changes from the platform.
class EditFieldObserver : public tf::TextFieldListener {
 public:
  explicit EditFieldObserver(Edit *edit) : edit_(edit) {}
  void OnTextChanged() override { edit_->NotifyEditChanged(); }
  // Skipped while the framework itself is focusing the field. Otherwise the application focus
  // moves to the edit with g_SetSysFocus down, so HandleEventSelf does not call Focus on the field
  // again.
  void OnFocusIn() override {
    if (!g_SetQuindleFocus) return;
    if (Application *app = GetAppSingleton()) WithFlagDown(g_SetSysFocus, [&] { app->SetFocus(edit_); });
  }
  void OnEditingEnded() override {
    if (!g_SetQuindleFocus) return;
    Application *app = GetAppSingleton();
    // Clears the focus only if this edit still has it, so that focus already moved to another
    // element is not lost.
    if (app && app->GetFocus() == edit_) WithFlagDown(g_SetSysFocus, [&] { app->SetFocus(nullptr); });
  }

 private:
  // Not owned: the edit owns this observer and drops it in DestroyField.
  Edit *edit_;
};

Edit::Edit() { SetFocusable(1); }

Edit::~Edit() { DestroyField(); }

void Edit::DestroyField() {
  // The field goes first because it was given a raw pointer to the observer.
  field_.reset();
  observer_.reset();
}

Object *Edit::Copy() {
  Edit *copy = new Edit();
  copy->_Copy(this);
  return copy;
}

void Edit::_Copy(Object *source) {
  Element::_Copy(source);
  auto *from = dynamic_cast<Edit *>(source);
  if (!from) return;
  // Set before SetText, which may create the field, and CreateEditWnd builds the field's options
  // from style_.
  style_ = from->style_;
  if (from->field_) SetText(from->field_->GetText().c_str());
}

void Edit::_Destroy() {
  Element::_Destroy();
  // The destructor calls DestroyField again; with both pointers already empty that does nothing.
  DestroyField();
}

signed char Edit::Parse(QuiParser *parser) {
  signed char ok = Element::Parse(parser);
  for (const auto &a : kStyleAttributes) {
    const char *t = parser->GetAttribute(a.name);
    // A missing attribute leaves its bit as it was, while a present one with any text but "True",
    // in any case, clears it.
    if (!t) continue;
    style_ = stricmp(t, "True") == 0 ? (style_ | a.bit) : (style_ & ~a.bit);
  }
  return ok;
}

uint32_t Edit::ParseEventCode(const char *name) {
  if (name && stricmp(name, "EditTextChanged") == 0) return kEventEditTextChanged;
  return Element::ParseEventCode(name);
}

// The font, alignment and colour ids are handled here and return without reaching Element; only
// the remaining ids are passed on.
void Edit::OnPropertyUpdated(uint32_t id) {
  switch (id) {
    case kPropFontFamily:
    case kPropFontSize:
    case kPropFontStyle:
    case kPropFontWeight:
    case kPropTextUnderline:
      UpdateFont();
      return;
    case kPropTextAlignment:
      // Both bits are cleared first, so going from right to centre does not leave the two set
      // together. The style is updated even without a field, and CreateEditWnd applies it later.
      style_ = (style_ & ~(kEditCenter | kEditRight)) | AlignmentBits(GetDwordProp(kPropTextAlignment, kTextLeft));
      if (field_) UpdateAlignment();
      return;
    case kPropForeground:
      if (field_) UpdateFGColor();
      return;
    case kPropBkColor:
      if (field_) UpdateBKColor();
      return;
    default:
      Element::OnPropertyUpdated(id);
  }
}

void Edit::CreateEditWnd() {
  DestroyField();
  if (!GetWindow()) return;
  tf::TextFieldOptions options;
  options.password = (style_ & kEditPassword) != 0;
  options.read_only = (style_ & kEditReadOnly) != 0;
  options.multi_line = (style_ & kEditMultiLine) != 0;
  options.number = (style_ & kEditNumber) != 0;
  auto observer = std::make_unique<EditFieldObserver>(this);
  // The maker receives the raw observer pointer while the local unique_ptr still owns it. Moving
  // that into observer_ keeps the address the same, and if no field is made the observer is freed
  // on return.
  field_ = Maker() ? Maker()(this, options, observer.get()) : MakeGtkField(this, options, observer.get());
  if (!field_) return;
  observer_ = std::move(observer);
  // A field made for a hidden or disabled edit (its text set first) starts so.
  field_->SetVisible(GetBoolProp(kPropIsVisible, 1) != 0);
  field_->SetEnabled(IsEnable() != 0);
  UpdateAlignment();
  // Colours are sent only when set on this edit; otherwise the new field keeps the ones it was
  // created with.
  if (HasOwnValue(kPropForeground)) UpdateFGColor();
  if (HasOwnValue(kPropBkColor)) UpdateBKColor();
  Application *app = GetAppSingleton();
  // The edit can gain focus before its field exists, so it is handed on here, with the flag down
  // to keep OnFocusIn from sending it back.
  if (app && app->GetFocus() == this) WithFlagDown(g_SetQuindleFocus, [&] { field_->Focus(); });
}

// The native field has a frame of its own, so each measure, arrange or transform change asks for
// an integrate pass, where IntegrateCore moves the field to match.
DSize Edit::MeasureCore(DSize available) {
  DSize d = Element::MeasureCore(available);
  SetDirtyIntegrate();
  return d;
}

void Edit::ArrangeCore(const DRect &final_rect) {
  Element::ArrangeCore(final_rect);
  SetDirtyIntegrate();
}

void Edit::OnRenderTransformChanged() { SetDirtyIntegrate(); }

void Edit::IntegrateCore() {
  // The field is created on the first pass that finds a window.
  if (!field_) CreateEditWnd();
  if (!field_) return;
  DRect own;
  CalcFRect(&own);
  // Both corners go through the render transform, so a scale changes the field's size as well as
  // its position.
  DPOINT tl = LayoutToRender(DPOINT{own.left, own.top});
  DPOINT br = LayoutToRender(DPOINT{own.right, own.bottom});
  // The size is truncated from the exact difference, not from the truncated corners: edges at 10.6
  // and 30.4 give a position of 10 and a width of 19.
  field_->SetFrame(static_cast<int>(std::trunc(tl.x)), static_cast<int>(std::trunc(tl.y)),
                   static_cast<int>(std::trunc(br.x - tl.x)), static_cast<int>(std::trunc(br.y - tl.y)));
  UpdateFont();
}

void Edit::UpdateFont() {
  if (!field_) return;
  char family[32];
  GetFontFamily(family);
  field_->SetFont(family, static_cast<double>(GetFontSize()), GetFontWeight() == 7, GetFontStyle() == 1);
}

void Edit::UpdateAlignment() {
  if (!field_) return;
  field_->SetAlignment((style_ & kEditRight)    ? tf::TextAlign::kRight
                       : (style_ & kEditCenter) ? tf::TextAlign::kCenter
                                                : tf::TextAlign::kLeft);
}

// Colour words go on as the text renderer reads them (0xAARRGGBB, alpha used).
void Edit::UpdateFGColor() {
  if (field_) field_->SetTextColor(GetFGColor());
}

void Edit::UpdateBKColor() {
  if (field_) field_->SetBackColor(GetBkColor());
}

void Edit::HandleEventSelf(EventArgs *args) {
  uint32_t code = args ? args->GetEvtCode() : 0;
  // Only focus events raised on this edit itself are taken, and they stop here. With g_SetSysFocus
  // down the change came from the field, so nothing is sent back to it.
  if ((code == 0x2000F || code == 0x20010) && args->PeekSource() == this) {
    if (g_SetSysFocus && field_) {
      if (code == 0x20010) WithFlagDown(g_SetQuindleFocus, [&] { field_->Focus(); });
      else WithFlagDown(g_SetQuindleFocus, [&] { field_->Unfocus(); });
    }
    return;
  }
  Element::HandleEventSelf(args);
}

void Edit::OnIsVisibleChanged() {
  Element::OnIsVisibleChanged();
  if (field_) field_->SetVisible(GetBoolProp(kPropIsVisible, 1) != 0);
}

void Edit::OnIsEnableChanged() {
  Element::OnIsEnableChanged();
  if (field_) field_->SetEnabled(IsEnable() != 0);
}

void Edit::SetText(const char *text) {
  if (!field_) CreateEditWnd();
  if (!field_) return;
  field_->SetText(text ? text : "");
  NotifyEditChanged();
}

// Returns the full length in bytes even when the buffer is smaller, so a call with a null buffer
// asks for the size. A 10-byte text read with a size of 5 copies at most 4 bytes plus the
// terminator and returns 10.
uint32_t Edit::GetText(char *buffer, uint32_t size) {
  if (!field_) {
    if (buffer && size) buffer[0] = 0;
    return 0;
  }
  std::string text = field_->GetText();
  if (buffer && size) {
    size_t copy = CutAtCharBoundary(text.data(), text.size(), size - 1);
    std::memcpy(buffer, text.data(), copy);
    buffer[copy] = 0;
  }
  return static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
}

void Edit::NotifyEditChanged() {
  // A handler may release the last outside reference to the edit, so one is held until routing
  // ends.
  AddRef();
  EventArgs args(kEventEditTextChanged, this);
  RouteEvent(&args);
  Release();
}

}  // namespace PubQuindle
