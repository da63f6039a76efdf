// The push button, the content presenter that marks where a template shows the content, and
// the check box: a button with a checked state that a click toggles.
//
// Public header. Main thread only.
#ifndef QUINDLE_BUTTON_H
#define QUINDLE_BUTTON_H

#include "quindle/Element.h"

namespace PubQuindle {

class TextBlock;

enum : uint32_t {
  kPropContent = 0x30001, kPropRouteUpTouch = 0x30002, kEventClicked = 0x30000,
  kPropIsChecked = 0x210001, kEventChecked = 0x210000, kEventUnchecked = 0x210001,
};

class QUINDLE_API ContentPresenter : public Element {
 public:
  ContentPresenter() = default;
  uint32_t _GetClassId() const override { return 0x12; }
  const char *GetClassName() const override { return "ContentPresenter"; }
  Object *Copy() override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;
};

class QUINDLE_API Button : public Element {
 public:
  Button();
  ~Button() override;
  uint32_t _GetClassId() const override { return 3; }
  const char *GetClassName() const override { return "Button"; }
  Object *Copy() override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  uint32_t ParseEventCode(const char *name) override;
  signed char OnApplyTemplate(Object *templ) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;
  void OnTouchDown(EventArgs *args) override;
  void OnTouchUp(EventArgs *args) override;
  void OnTouchMove(EventArgs *args) override;
  void OnQueryTouchStatus(EventArgs *args) override;
  uint32_t GetClipBoundType() override { return GetClipBound() ? 2 : 0; }
  // Called on every click before "Clicked" is routed.
  virtual void OnClicked() {}

  void SetText(const char *text);
  uint32_t GetText(char *buffer, uint32_t size);
  void SetRouteUpTouchEvent(signed char on) { UpdateValue(kPropRouteUpTouch, VT_Bool, &on); }
  signed char GetRouteUpTouchEvent() { return GetBoolProp(kPropRouteUpTouch, 0); }
  void SetHotkeyPrefix(signed char on);
  TextBlock *GetContentText() const { return content_text_; }

 private:
  void ReleaseContentText();
  TextBlock *content_text_ = nullptr;  // one reference; a child of the presenter
  Element *own_presenter_ = nullptr;   // the presenter made without a template, a child
  signed char hotkey_prefix_ = 0;
};

class QUINDLE_API CheckBox : public Button {
 public:
  CheckBox() = default;
  uint32_t _GetClassId() const override { return 0x21; }
  const char *GetClassName() const override { return "CheckBox"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  uint32_t ParseEventCode(const char *name) override;
  void OnClicked() override;
  // A local value; raises neither "Checked" nor "Unchecked".
  void SetChecked(signed char on) { UpdateValue(kPropIsChecked, VT_Bool, &on); }
  signed char IsChecked() { return GetBoolProp(kPropIsChecked, 0); }
};

}  // namespace PubQuindle

#endif
