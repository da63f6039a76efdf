// The edit field: a native text field laid over the element's rectangle does the typing,
// selection, caret and input methods; the element carries the markup settings, mirrors the
// framework focus into the field and back, and raises "EditTextChanged" on every change.
//
// Public header. Main thread only.
#ifndef QUINDLE_EDIT_H
#define QUINDLE_EDIT_H

#include <functional>
#include <memory>

#include "quindle/Element.h"

namespace lumetta::platform {
class TextField;
class TextFieldListener;
struct TextFieldOptions;
}  // namespace lumetta::platform

namespace PubQuindle {

enum : uint32_t { kEventEditTextChanged = 0x160000 };

// Edit style bits.
enum : uint32_t {
  kEditCenter = 0x1, kEditRight = 0x2, kEditMultiLine = 0x4, kEditPassword = 0x20, kEditVAutoScroll = 0x40,
  kEditHAutoScroll = 0x80, kEditReadOnly = 0x800, kEditWantReturn = 0x1000, kEditNumber = 0x2000,
  kEditHScroll = 0x100000, kEditVScroll = 0x200000,
};

class Edit;
// Makes the native field of an edit in a window; null when there is none to be had.
using EditFieldMaker = std::function<std::unique_ptr<lumetta::platform::TextField>(
    Edit *, const lumetta::platform::TextFieldOptions &, lumetta::platform::TextFieldListener *)>;
// Replaces the maker (tests); an empty one restores the GTK field over a host window.
QUINDLE_API void SetEditFieldMaker(EditFieldMaker maker);

// Colour words as the text renderer reads them: 0xAARRGGBB, alpha used.
QUINDLE_API void DecodeEditColor(uint32_t argb, double rgba[4]);
// The longest head of `text` of at most `limit` bytes that ends on a character boundary.
QUINDLE_API size_t CutAtCharBoundary(const char *text, size_t length, size_t limit);

class QUINDLE_API Edit : public Element {
 public:
  Edit();
  ~Edit() override;

  uint32_t _GetClassId() const override { return 0x16; }
  const char *GetClassName() const override { return "Edit"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  void OnPropertyUpdated(uint32_t id) override;
  uint32_t ParseEventCode(const char *name) override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void IntegrateCore() override;
  void HandleEventSelf(EventArgs *args) override;
  void OnIsVisibleChanged() override;
  void OnIsEnableChanged() override;
  void OnRenderTransformChanged() override;

  // Makes the field when there is none, sets its text and raises "EditTextChanged".
  void SetText(const char *text);
  // Null buffer: the text's length in UTF-8 bytes. Otherwise copies at most size - 1 bytes ending
  // on a character boundary, terminates, and returns the full length. 0 without a field.
  uint32_t GetText(char *buffer, uint32_t size);
  lumetta::platform::TextField *GetSystemEdit() const { return field_.get(); }
  void CreateEditWnd();
  void UpdateFont();
  void UpdateAlignment();
  void UpdateFGColor();
  void UpdateBKColor();
  uint32_t GetEditStyle() const { return style_; }

 private:
  friend class EditFieldObserver;
  void NotifyEditChanged();
  void DestroyField();

  std::unique_ptr<lumetta::platform::TextField> field_;
  std::unique_ptr<lumetta::platform::TextFieldListener> observer_;
  uint32_t style_ = 0;
};

}  // namespace PubQuindle

#endif
