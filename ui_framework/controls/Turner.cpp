// The carousel element: settings, data binding, the scroll control link and the presenter's
// construction. Input and the glide are in TurnerInput.cpp.
#include "quindle/Turner.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "PanelSupport.h"
#include "quindle/Application.h"
#include "quindle/Convert.h"
#include "quindle/NameScope.h"
#include "quindle/QuiValue.h"
#include "quindle/ScrollBar.h"

namespace PubQuindle {

namespace {
const char *const kNoTemplate = "";
const double kOne = 1.0, kMinVisible = 1.62;
const uint32_t kSlots = 11;
const signed char kOff = 0;
// The rows store addresses of the defaults, so those constants need static storage, and the C++
// type behind each address has to match its VT tag: MaxNumVisible is read as a uint32_t, while
// MinNumVisible is a double and may be fractional.
const PropTableRow s_DDPMPI_Turner[] = {
    {"ItemTemplate", kPropTurnerItemTemplate, VT_Str, &kNoTemplate, 0},
    {"AspectRatio", kPropTurnerAspectRatio, VT_Double, &kOne, 0},
    {"DragSpeed", kPropTurnerDragSpeed, VT_Double, &kOne, 0},
    {"MaxNumVisible", kPropTurnerMaxNumVisible, VT_Dword, &kSlots, 0},
    {"MinNumVisible", kPropTurnerMinNumVisible, VT_Double, &kMinVisible, 0},
    {"PerspectiveTransform", kPropTurnerPerspective, VT_Bool, &kOff, 0},
};

// Application option under which the machine's graphics quality decides the effects.
constexpr uint32_t kOptionMachineQuality = 5;
}  // namespace

void InsertTurnerDefProp() { InsertDefPropTable(s_DDPMPI_Turner, static_cast<int>(std::size(s_DDPMPI_Turner))); }

Turner::Turner() {
  SetHitTestVisible(1);
  SetClipBound(1);
}

Turner::~Turner() = default;

// The copy starts with its own data state: _Copy forwards to the base and adds nothing, so the
// data array, the delegate and the scroll position are not carried over at this level. The caller
// receives the creation reference.
Object *Turner::Copy() {
  auto *copy = new Turner();
  copy->_Copy(this);
  return copy;
}

void Turner::_Copy(Object *source) { OverlayPanel::_Copy(source); }

// The timer goes first so that no tick reaches a half-destroyed object, and the base goes last.
// The presenter and scroll control members are cleared before their objects are released, so
// anything that calls back during the release finds null.
void Turner::_Destroy() {
  RemoveTimer();
  if (TurnerPresenter *p = presenter_) {
    presenter_ = nullptr;
    // Another holder, such as the parent's child list, may keep the presenter alive past this
    // point, so its back pointer is cut before our reference is dropped.
    p->turner_ = nullptr;
    p->Release();
  }
  if (ScrollBar *bar = scroll_control_) {
    scroll_control_ = nullptr;
    bar->RemoveEventHandler(kEventScroll, this, QuiHandler(&Turner::ScrollHandler));
    bar->Release();
  }
  QuiReleaseClear(array_);
  QuiReleaseClear(delegate_);
  OverlayPanel::_Destroy();
}

// An ItemTemplate that ApplyExtension does not take is handed on as a dynamic reference. The
// numeric attributes are written straight to the property store, while PerspectiveTransform goes
// through its setter so that an existing presenter hears of it.
signed char Turner::Parse(QuiParser *parser) {
  if (const char *t = panels::Attribute(parser, "ItemTemplate"))
    if (!panels::ApplyExtension(this, parser, kPropTurnerItemTemplate, t))
      InsertDynamicMarkupExtension(kPropTurnerItemTemplate, t);
  const struct {
    const char *name;
    uint32_t id;
  } doubles[] = {{"AspectRatio", kPropTurnerAspectRatio},
                 {"DragSpeed", kPropTurnerDragSpeed},
                 {"MinNumVisible", kPropTurnerMinNumVisible}};
  for (const auto &row : doubles)
    if (const char *t = panels::Attribute(parser, row.name)) {
      double v = Convert::ToDouble(t);
      UpdateValue(row.id, VT_Double, &v);
    }
  if (const char *t = panels::Attribute(parser, "MaxNumVisible")) {
    uint32_t v = Convert::ToDWord(t);
    UpdateValue(kPropTurnerMaxNumVisible, VT_Dword, &v);
  }
  if (const char *t = panels::Attribute(parser, "PerspectiveTransform"))
    SetUsePerspectiveTransform(Convert::ToBoolean(t));
  return OverlayPanel::Parse(parser);
}

// The property may hold the template itself or the text of a resource key, and both paths end with
// one reference that the caller must release. Null comes back for an unset value, an empty key, a
// key that finds nothing, or a resource of another type.
DataTemplate *Turner::RetainItemTemplate() {
  QuiValue *v = GetValue(kPropTurnerItemTemplate);
  if (!v) return nullptr;
  DataTemplate *out = nullptr;
  if (auto *t = dynamic_cast<DataTemplate *>(v->PeekObject())) {
    out = t;
    out->AddRef();
  } else {
    const char *text = nullptr;
    if (v->GetValue(VT_Str, &text) && text && *text) {
      Key key(text);
      // The lookup hands over a reference, so a resource that turns out not to be a DataTemplate
      // has to be released below or it would leak.
      Object *found = TryFindResource(&key);
      out = dynamic_cast<DataTemplate *>(found);
      if (!out && found) found->Release();
    }
  }
  v->Release();
  return out;
}

// The old presenter is detached before a new one is made, so two never share the carousel. A null
// template also builds a presenter, which is how MeasureCore gets one without a template. The
// scroll control is looked up last, whether or not a presenter was built.
signed char Turner::OnApplyTemplate(Object *templ) {
  signed char applied = OverlayPanel::OnApplyTemplate(templ);
  if (TurnerPresenter *old = presenter_) {
    presenter_ = nullptr;
    old->turner_ = nullptr;
    if (Element *parent = old->GetParentElement()) parent->RemoveChild(old);
    old->Destroy();
  }
  signed char result = 0;
  if (!templ || applied) result = InitTurnerPresent();
  GetControlScrollBar();
  return result;
}

DSize Turner::MeasureCore(DSize available) {
  // A carousel that no template reached still gets its presenter.
  if (!presenter_ && !(GetLayoutFlags() & kLayTemplateApplied))
    if (OnApplyTemplate(nullptr)) EndApplyTemplate();
  return OverlayPanel::MeasureCore(available);
}

// Quality is settled before the presenter is created: an application option may replace it with
// the machine's, then handlers of the routed event have the last word. The presenter next receives
// the current scroll position and slot count, so a new template resumes where the old one stood.
signed char Turner::InitTurnerPresent() {
  Application *app = GetAppSingleton();
  if (app && app->GetOption(kOptionMachineQuality))
    quality_ = static_cast<uint32_t>(GraphicsInfo::GetGraphicQuality());
  ElementQualitySetArgs quality(this, quality_, static_cast<uint32_t>(GraphicsInfo::GetGraphicQuality()));
  RouteEvent(&quality);
  quality_ = quality.GetQuality();
  if (quality_ == 0) SetBkColor(0xFF000000u);

  auto *presenter = new TurnerPresenter(this);
  presenter->scroll_pos_ = scroll_pos_;
  // MaxNumVisible is set by the user without a bound, so the slot count is capped here at
  // kTurnerMaxSlots.
  presenter->SetSlotCount(std::min(GetMaxNumVisible(), kTurnerMaxSlots));
  // A template can name a "TurnerDisplay" element to hold the presenter; without one the presenter
  // becomes a direct child of the carousel. FindElement returns a reference, which is released
  // once the presenter has been inserted.
  Element *host = nullptr;
  if (FindElement("TurnerDisplay", &host) && host) host->SetHitTestVisible(1);
  else host = nullptr;
  Element *parent = host ? host : this;
  parent->InsertChild(-1, presenter);
  presenter->SetTemplateParent(parent);
  // The creation reference is kept here, on top of whatever the parent holds; _Destroy and
  // UnitTurnerPresent give it back.
  presenter_ = presenter;
  presenter->InitTurnerPresent();
  presenter->SetVisible(1);
  if (host) host->Release();
  return 1;
}

void Turner::UnitTurnerPresent() {
  if (TurnerPresenter *p = presenter_) {
    presenter_ = nullptr;
    // This runs while the presenter's turner_ still points here; the link is cut only afterwards.
    p->UnitTurnerPresent();
    p->turner_ = nullptr;
    p->Release();
  }
}

// When the template has no scroll bar of that name, the earlier link stays as it is. When one is
// found, the reference from FindElement becomes the one held in scroll_control_.
void Turner::GetControlScrollBar() {
  Element *found = nullptr;
  if (!FindElement("TurnerScrCtrl", &found) || !found) return;
  auto *bar = dynamic_cast<ScrollBar *>(found);
  if (!bar) {
    found->Release();
    return;
  }
  if (ScrollBar *old = scroll_control_) {
    old->RemoveEventHandler(kEventScroll, this, QuiHandler(&Turner::ScrollHandler));
    old->Release();
  }
  scroll_control_ = bar;
  // Range and value are set before the handler is attached, so these first writes do not arrive in
  // ScrollHandler as if the user had scrolled.
  SetScrollProperty();
  bar->AddEventHandler(kEventScroll, this, QuiHandler(&Turner::ScrollHandler));
}

// The bar counts in item indices: 5 items give a range of 0 to 4 with a step of 1. With fewer than
// two items there is nowhere to scroll, so the bar is hidden and its old range is left alone.
void Turner::SetScrollProperty() {
  ScrollBar *bar = scroll_control_;
  if (!bar) return;
  if (item_count_ < 2) {
    bar->SetVisible(0);
    return;
  }
  bar->SetVisible(1);
  bar->SetMinimum(0);
  bar->SetMaximum(static_cast<double>(item_count_ - 1));
  bar->SetSmallChange(1.0);
  bar->SetValue(target_);
}

void Turner::SetScrollControlValue(double v) {
  if (scroll_control_) scroll_control_->SetValue(v);
}

// Clearing follows_ keeps the glide from writing its positions back into the bar that the user is
// moving, and clearing programmatic_ lets the glide raise the item event near the target. The
// value is cut to a whole index, so 3.8 aims at item 3.
void Turner::ScrollHandler(Object *, EventArgs *args) {
  if (!args || args->GetEvtCode() != kEventScroll || !scroll_control_) return;
  programmatic_ = false;
  follows_ = false;
  double v = std::trunc(scroll_control_->GetValue());
  target_ = v > 0 ? static_cast<uint32_t>(v) : 0;
  NotifyFocus();
  args->SetHandled(1);
}

// The new array is retained before the old one is released. UpdateDataArray runs while array_ is
// still the old array, so the count it takes is replaced afterwards by the new one. Passing null
// leaves a count of 0 and resets the presenter once more, now with no array set.
void Turner::SetDataArray(QuiArray *array) {
  if (array == array_) return;
  if (array) array->AddRef();
  UpdateDataArray();
  if (array_) array_->Release();
  array_ = array;
  item_count_ = array ? std::max<long>(0, array->GetCount()) : 0;
  if (!array && presenter_) presenter_->InitData();
  // The scroll control takes the new array's count.
  SetScrollProperty();
}

// Call this after the current array has changed in bulk: the presenter starts over and the count
// is read again. A negative count from the array is treated as 0.
void Turner::UpdateDataArray() {
  if (presenter_) presenter_->InitData();
  item_count_ = array_ ? std::max<long>(0, array_->GetCount()) : 0;
  SetDirtyArrange();
  if (presenter_) presenter_->SetDirtyArrange();
  SetScrollProperty();
}

void Turner::SetDataItemDelegate(IUnknown *delegate) {
  if (delegate == delegate_) return;
  if (delegate_) delegate_->Release();
  if (delegate) delegate->AddRef();
  delegate_ = delegate;
}

// The presenter is told before the count grows, so during its call item_count_ is still the old
// number.
void Turner::InsertItemAtIndex(long index) {
  if (presenter_) presenter_->InsertItemAtIndex(index);
  ++item_count_;
  SetScrollProperty();
}

void Turner::RemoveItemAtIndex(long index) {
  // The application removed the item: the count follows with or without a presenter.
  if (item_count_ >= 1) {
    if (presenter_) presenter_->RemoveItemAtIndex(index);
    --item_count_;
  }
  SetScrollProperty();
}

void Turner::SetItemNumber(uint32_t index) {
  programmatic_ = true;
  // The empty case is tested first because item_count_ - 1 would be negative and turn into a huge
  // unsigned limit. With 5 items the highest accepted index is 4.
  if (item_count_ < 1 || index > static_cast<uint64_t>(item_count_ - 1)) return;
  follows_ = false;
  target_ = index;
  NotifyFocus();
  SetScrollControlValue(index);
}

// Position and target are set to the same item, so there is nothing left to glide. A glide that is
// already under way sees a distance of 0 at its next measured tick and ends there.
void Turner::SetFocusItemIndexNoAnimation(long index) {
  if (index < 0 || index >= item_count_) return;
  scroll_pos_ = static_cast<double>(index);
  target_ = static_cast<uint32_t>(index);
  if (presenter_) presenter_->SetScrollPos(scroll_pos_);
  SetScrollControlValue(scroll_pos_);
  SetDirtyMeasure();
}

void Turner::OnSrollPostion(double value) {
  follows_ = false;
  double v = std::trunc(value);
  target_ = v > 0 ? static_cast<uint32_t>(v) : 0;
  NotifyFocus();
}

void Turner::SetUsePerspectiveTransform(signed char on) {
  on = on ? 1 : 0;
  UpdateValue(kPropTurnerPerspective, VT_Bool, &on);
  if (presenter_) presenter_->SetUsePerspectiveTransform();
}

// Handlers of the event may adjust the transform and both factors. Whatever the arguments hold
// afterwards is written back, handled or not, so the caller should pass its own copies.
signed char Turner::PerspectiveCustom(QuiPerspectiveTransform *t, double distance, double &middle, double &offset) {
  TurnerPerspectiveCustomArgs args(this, t, distance, middle, offset);
  RouteEvent(&args);
  middle = args.GetMiddleScale();
  offset = args.GetOffsetScale();
  return args.GetHandled();
}

// Used when items appear or vanish ahead of the view: target, position and press origin move
// together, so a running glide or drag keeps its distance. Target 5 with position 4.6 and by = 1
// become 6 and 5.6, still 0.4 apart.
void Turner::MoveAll(int by) {
  // The target stays an item index (a removal before item 0 cannot take it below 0).
  target_ = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(target_) + by));
  scroll_pos_ += by;
  press_pos_ += by;
}

// Process-wide effect settings.
namespace {
// These values are shared by all carousels in the process, although the accessors sit on an event
// argument class. TurnerMask::RampWidth reads the region scale each time it is called, so a change
// applies from the next draw.
uint32_t g_alpha_middle_color = 0x20000000u;
double g_alpha_middle_position = 0.5;
double g_mask_scale = 1.0;
}  // namespace

uint32_t TurnerEffectConfigArgs::GetVerticalAlphaLinerMiddleColor() { return g_alpha_middle_color; }
void TurnerEffectConfigArgs::SetVerticalAlphaLinerMiddleColor(uint32_t v) { g_alpha_middle_color = v; }
double TurnerEffectConfigArgs::GetVerticalAlphaLinerMiddlePosition() { return g_alpha_middle_position; }
void TurnerEffectConfigArgs::SetVerticalAlphaLinerMiddlePosition(double v) { g_alpha_middle_position = v; }
double TurnerEffectConfigArgs::GetHorizontalAlphaLinerRegionScale() { return g_mask_scale; }
void TurnerEffectConfigArgs::SetHorizontalAlphaLinerRegionScale(double v) { g_mask_scale = v; }

}  // namespace PubQuindle
