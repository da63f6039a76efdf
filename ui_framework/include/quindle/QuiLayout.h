// The frame phase scheduler: objects marked dirty wait in per-phase queues, and one deferred
// layout pass drains them in a fixed order (properties, measure, arrange, render transforms,
// name scopes, then integration, visual extensions, texture retries, window move passes, the
// mouse-over update and render caches). Drawing happens later, per window.
//
// Public header. Main thread only. The pass is requested at most once per burst of changes:
// the first queueing adds one idle source to the GLib main context.
#ifndef QUINDLE_QUILAYOUT_H
#define QUINDLE_QUILAYOUT_H

#include <cstddef>
#include <deque>
#include <functional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quindle/QuiBase.h"

namespace PubQuindle {

class DependencyObject;
class Element;
class Object;
class Window;

class QUINDLE_API QuiLayout {
 public:
  QuiLayout();
  ~QuiLayout();
  QuiLayout(const QuiLayout &) = delete;
  QuiLayout &operator=(const QuiLayout &) = delete;

  // The application's scheduler; a process-wide one until the application installs its own.
  static QuiLayout *GetCurrent();
  static void SetCurrent(QuiLayout *layout);

  // Queueing: null is ignored, an object already queued (by its mark) too; otherwise the
  // object gets a reference and its mark, and most queues request a pass.
  void InsertDependPropItemPri(DependencyObject *object);
  void InsertMeasureItemPri(Element *element);  // also queues for arrange
  void InsertArrangeItemPri(Element *element);
  void InsertRenderTransformItemPri(Element *element);
  void InsertIntegrateItemPri(Element *element);
  void InsertVisCoreExtItemPri(Element *element);
  void InsertInvalWinPri(Window *window);
  void InsertAllocRTWinPri(Window *window);
  void InsertRenderWinPri(Window *window);
  void InsertPresentWinPri(Window *window);
  void InsertCalcDeviceWinPri(Window *window);
  void InsertUpdateDeviceWinPri(Window *window);
  void InsertPreMergePri(Window *window);
  void InsertNameScopePri(DependencyObject *object);
  // Queues the object's properties for the next pass, not this one (a property pass that hit
  // its cap defers the rest this way).
  void DeferDependPropItemPri(DependencyObject *object);

  // Texture retries.
  void TextureFailedItemPri(Element *element);
  void RemoveFailedTexItemPri(Element *element);
  static signed char HasTextureFailed();

  // One layout pass.
  void UpdateLayoutPri();
  void DoRenderPri();
  void DoPresentPri();
  // Renders one queued window now; a window that is not queued draws nothing.
  void OneWindowRenderPri(Window *window);
  // Releases every queued object without running its operation.
  void Clear();

  // The deferred pass: at most one pending idle source; it runs the pass driver.
  void RequestLayoutPass();
  bool IsPassRequested() const { return idle_source_ != 0; }
  // What the idle source runs (the application wraps the pass in its GL context); by default
  // UpdateLayoutPri.
  void SetPassDriver(std::function<void()> driver) { driver_ = std::move(driver); }
  // Finds the mouse-over element again after a pass that changed layout.
  void SetMouseOverUpdater(std::function<void()> updater) { mouse_over_updater_ = std::move(updater); }
  // Items the property-measure-arrange loop of one pass handles before it defers the rest to
  // the next pass, so that an oscillating trigger or layout cannot hang the interface.
  void SetPassItemCap(size_t cap) { pass_item_cap_ = cap; }
  static constexpr size_t kDefaultPassItemCap = 500000;

  // A child's report of its changed arranged size, made while a pass runs, waits until the
  // pass's measure and arrange queues are empty and reaches the parent once with the flags
  // gathered, so a panel is not measured again after each child's arrange. False when no pass
  // runs: the caller reports at once.
  bool DeferSubReport(Element *child, uint32_t flags);
  size_t GetDeferredSubReportCount() const { return sub_reports_.size(); }

  size_t GetQueueLength(int queue) const;
  enum Queue {
    kDependProp, kMeasure, kArrange, kRenderTransform, kIntegrate, kVisCoreExt, kInvalWin, kAllocRT,
    kRender, kPresent, kCalcDevice, kUpdateDevice, kNameScope, kPreMerge, kQueueCount
  };
  // Passes run since construction, and passes that hit the item cap.
  size_t GetPassCount() const { return pass_count_; }
  size_t GetCappedPassCount() const { return capped_pass_count_; }

 private:
  static int OnIdle(void *self);
  void Push(Queue queue, Object *object, bool request_pass);
  Object *Pop(Queue queue);
  void RunOne(Queue queue);
  void Drain(Queue queue);
  void FlushSubReports();

  std::deque<Object *> queues_[kQueueCount];  // one reference per item
  std::deque<Object *> deferred_;             // property items for the next pass; one reference each
  std::set<Element *> texture_failed_;        // one reference each
  std::vector<std::pair<Element *, uint32_t>> sub_reports_;  // one reference each
  std::unordered_map<Element *, size_t> sub_report_index_;
  unsigned idle_source_ = 0;
  bool in_pass_ = false;
  bool pass_wanted_ = false;  // something asked for a pass while one ran
  std::function<void()> driver_;
  std::function<void()> mouse_over_updater_;
  size_t pass_item_cap_ = kDefaultPassItemCap;
  size_t pass_count_ = 0;
  size_t capped_pass_count_ = 0;
};

}  // namespace PubQuindle

#endif
