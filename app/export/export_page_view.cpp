// The settings page's elements under its root, found by name at each use.
#include <memory>

#include "export_dlg.h"
#include "quindle/Button.h"
#include "quindle/ComboBox.h"
#include "quindle/Edit.h"
#include "quindle/ScrollBar.h"
#include "quindle/TextBlock.h"

using PubQuindle::Element;

namespace {

// Holds a reference to the root alone and looks up a child anew for each call, so no child pointer
// is kept between calls. A null root, an unknown name or an element of the wrong type turns a
// setter into a no-op, and callers need not ask Has first.
class ElementPageView : public IExportPageView {
 public:
  explicit ElementPageView(Element *root) : root_(root) {
    if (root_) root_->AddRef();
  }
  ~ElementPageView() override {
    if (root_) root_->Release();
  }
  bool Has(const char *name) override { return Found(name).get() != nullptr; }
  void SetVisible(const char *name, bool visible) override {
    if (Held e = Found(name)) e->SetVisible(visible ? 1 : 0);
  }
  void SetEnabled(const char *name, bool enabled) override {
    if (Held e = Found(name)) e->SetEnable(enabled ? 1 : 0);
  }
  // The text goes to whichever text the element has, the tip to the element's tip.
  void SetText(const char *name, const std::string &text, const std::string &tip) override {
    // The named holder keeps the element alive through both the tip and the text. For an empty
    // holder the casts below yield null and nothing is set.
    Held e = Found(name);
    if (e) e->SetTips(tip.c_str());
    if (auto *edit = dynamic_cast<PubQuindle::Edit *>(e.get())) edit->SetText(text.c_str());
    else if (auto *button = dynamic_cast<PubQuindle::Button *>(e.get())) button->SetText(text.c_str());
    else if (auto *block = dynamic_cast<PubQuindle::TextBlock *>(e.get())) block->SetText(text.c_str());
  }
  void SetChecked(const char *name, bool checked) override {
    if (auto *box = dynamic_cast<PubQuindle::CheckBox *>(Found(name).get())) box->SetChecked(checked ? 1 : 0);
  }
  // Replaces the whole list. With the items "A" and "B", selection 1 shows "B" in the field, while
  // -1 or 2 leaves the field empty.
  void FillCombo(const char *name, const std::vector<std::string> &items, int32_t selection) override {
    auto *combo = dynamic_cast<PubQuindle::ComboBox *>(Found(name).get());
    if (!combo) return;
    combo->ResetContent();
    for (const std::string &item : items) combo->AddString(item.c_str());
    combo->SetSelIndex(selection);
    // The closed box shows the chosen text in its field.
    combo->SetEditText(selection >= 0 && size_t(selection) < items.size() ? items[selection].c_str() : "");
  }
  void SetScrollRange(const char *name, double minimum, double maximum) override {
    if (auto *bar = dynamic_cast<PubQuindle::ScrollBar *>(Found(name).get())) {
      bar->SetMinimum(minimum);
      bar->SetMaximum(maximum);
    }
  }
  void SetScrollValue(const char *name, double value) override {
    if (auto *bar = dynamic_cast<PubQuindle::ScrollBar *>(Found(name).get())) bar->SetValue(value);
  }

 private:
  struct Releaser {
    void operator()(Element *e) const { e->Release(); }
  };
  // An element with one reference, released with the holder.
  using Held = std::unique_ptr<Element, Releaser>;
  // FindElement hands out a reference, which the holder takes over. On failure the pointer is
  // reset, so the holder never releases something it was not given.
  Held Found(const char *name) {
    Element *e = nullptr;
    if (root_ && !root_->FindElement(name, &e)) e = nullptr;
    return Held(e);
  }
  Element *root_;
};

}  // namespace

std::unique_ptr<IExportPageView> NewElementPageView(Element *root) { return std::make_unique<ElementPageView>(root); }
