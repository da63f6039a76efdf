// Shared by the carousel tests: a data array of ids, a delegate that logs what it is told and
// checks it against the array, an event log, and a stage with a carousel from markup.
#ifndef QUINDLE_CONTROLS_TURNER_TEST_UTIL_H
#define QUINDLE_CONTROLS_TURNER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quindle/ScrollBar.h"
#include "quindle/Turner.h"
#include "quindle_harness/Harness.h"

namespace turner_test {

using namespace PubQuindle;

// Ids in an array the test changes first and then tells the carousel about.
class IdArray : public QuiArray {
 public:
  HRESULT QueryInterface(CFUUIDBytes, void **) override { return kQuiNotImplemented; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  long GetCount() override { return static_cast<long>(ids.size()); }
  IUnknown *GetItem(long) override { return nullptr; }
  void Fill(int count) {
    for (int i = 0; i < count; ++i) ids.push_back(next++);
  }
  std::vector<int> ids;
  int next = 100;
  uint32_t refs = 1;
};

// What the carousel tells the application: per element the id it was last bound to, calls in
// order, and every call whose index disagrees with the element's state.
class LogDelegate : public ITurnerDataItemUICustomize {
 public:
  explicit LogDelegate(IdArray *array) : array_(array) {}
  HRESULT QueryInterface(CFUUIDBytes iid, void **out) override {
    if (!QuiUuidEqual(iid, kIID_ITurnerDataItemUICustomize)) return kQuiNotImplemented;
    AddRef();
    *out = static_cast<ITurnerDataItemUICustomize *>(this);
    return 0;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  void CustomizeUI(Turner *, long index, Element *e) override {
    ++customized;
    if (!bound.count(e)) faults.push_back("customize unbound " + std::to_string(index));
    shows[e] = IdAt(index);
  }
  void DidCreateUI(Turner *, long index, Element *e) override {
    ++did;
    if (bound.count(e)) faults.push_back("did twice at " + std::to_string(index));
    bound[e] = IdAt(index);
  }
  void WillDestroyUI(Turner *, long index, Element *e) override {
    ++will;
    auto it = bound.find(e);
    if (it == bound.end()) faults.push_back("will on unbound at " + std::to_string(index));
    // A removed item's id is gone from the array: the element must have shown it.
    else if (index < static_cast<long>(array_->ids.size()) && it->second != IdAt(index) && it->second != removed)
      faults.push_back("will " + std::to_string(index) + " for id " + std::to_string(it->second));
    if (it != bound.end()) bound.erase(it);
    shows.erase(e);
  }
  int IdAt(long index) const {
    return index >= 0 && index < static_cast<long>(array_->ids.size()) ? array_->ids[static_cast<size_t>(index)] : -1;
  }
  IdArray *array_;
  std::map<Element *, int> bound;  // element -> id at DidCreateUI
  std::map<Element *, int> shows;  // element -> id at CustomizeUI
  std::vector<std::string> faults;
  int did = 0, will = 0, customized = 0;
  int removed = -1;  // the id the test just removed from the array
  uint32_t refs = 1;
};

// Event codes (and indexes) a carousel raised.
struct TurnerEvents : public Object {
  void On(Object *, EventArgs *args) {
    codes.push_back(args->GetEvtCode());
    auto *item = dynamic_cast<TurnerItemEventArgs *>(args);
    indexes.push_back(item ? item->GetTemplateIndex() : -1);
  }
  void Watch(Turner *t) {
    for (uint32_t code : {kEventTurnerItem, kEventTurnerGlideStart, kEventTurnerGlideEnd, kEventTurnerMoving})
      t->AddEventHandler(code, this, QuiHandler(&TurnerEvents::On));
  }
  void Clear() {
    codes.clear();
    indexes.clear();
  }
  std::vector<uint32_t> codes;
  std::vector<long> indexes;
};

// A carousel `width` x 200 with a scroll control, items from a data template.
inline std::string CarouselMarkup(int width, const std::string &attributes) {
  return R"(<Panel id="root" LayoutMethod="Overlay">
  <Panel.Resources>
    <DataTemplate Key="Tpl_Item"><Panel id="Pan_Item" BkColor="#FF808080"/></DataTemplate>
    <ControlTemplate Key="Tpl_Turner" TargetType="Turner">
      <OverlayPanel><OverlayPanel id="TurnerDisplay"/>
        <ScrollBar id="TurnerScrCtrl" Height="10" VerticalAlignment="Tail" LayoutMethod="Horizontal"/></OverlayPanel>
    </ControlTemplate>
  </Panel.Resources>
  <Turner id="Car" Template="{StaticResource Tpl_Turner}" ItemTemplate="Tpl_Item" Width=")" +
         std::to_string(width) + R"(" Height="200" HorizontalAlignment="Head" VerticalAlignment="Head" )" + attributes +
         R"(/>
</Panel>)";
}

class CarouselFixture : public ::testing::Test {
 protected:
  void Build(int width = 300, const std::string &attributes = "") {
    clock = std::make_unique<quindle_harness::FakeClock>(500.0);
    stage = std::make_unique<quindle_harness::Stage>(width, 200);
    ASSERT_TRUE(stage->LoadMarkup(CarouselMarkup(width, attributes)));
    stage->Settle();
    turner = dynamic_cast<Turner *>(stage->Find("Car"));
    ASSERT_NE(turner, nullptr);
    ASSERT_NE(turner->GetPresenter(), nullptr);
    input = std::make_unique<quindle_harness::Input>(stage->window, clock.get());
  }
  void Items(int count) {
    array.Fill(count);
    turner->SetDataItemDelegate(&delegate);
    turner->SetDataArray(&array);
    stage->Settle();
  }
  void TearDown() override {
    if (turner) {
      turner->SetDataArray(nullptr);
      turner->SetDataItemDelegate(nullptr);
    }
    input.reset();
    stage.reset();
    clock.reset();
  }
  TurnerPresenter *Presenter() const { return turner->GetPresenter(); }
  std::unique_ptr<quindle_harness::FakeClock> clock;
  std::unique_ptr<quindle_harness::Stage> stage;
  std::unique_ptr<quindle_harness::Input> input;
  Turner *turner = nullptr;
  IdArray array;
  LogDelegate delegate{&array};
};

}  // namespace turner_test

#endif
