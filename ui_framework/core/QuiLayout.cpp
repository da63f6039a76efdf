// The frame phase scheduler and its deferred pass on the GLib main context.
#include "quindle/QuiLayout.h"

#include <glib.h>

#include <algorithm>

#include "quindle/DependencyObject.h"
#include "quindle/Element.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {
// Runs the work of a UI frame from queues, one for each kind of step. Each queue entry owns a
// reference that is released once its step is done. Except for AllocRT, the insert methods set a
// mark on the object, so it waits at most once in each queue. A request schedules a GLib idle
// callback, which calls the driver if one is set and UpdateLayoutPri otherwise. That pass settles
// properties and layout, then runs the integrate, window and present steps. Drawing is separate
// and goes through DoRenderPri or OneWindowRenderPri.
QuiLayout *g_current_layout = nullptr;

QuiLayout *DefaultLayout() {
  static QuiLayout *layout = new QuiLayout();  // lives for the process
  return layout;
}
}  // namespace

QuiLayout::QuiLayout() = default;

QuiLayout::~QuiLayout() {
  // The idle source holds a bare pointer to this object and must not fire after it is gone.
  if (idle_source_) g_source_remove(idle_source_);
  idle_source_ = 0;
  Clear();
  if (g_current_layout == this) g_current_layout = nullptr;
}

QuiLayout *QuiLayout::GetCurrent() { return g_current_layout ? g_current_layout : DefaultLayout(); }

void QuiLayout::SetCurrent(QuiLayout *layout) { g_current_layout = layout; }

void QuiLayout::Push(Queue queue, Object *object, bool request_pass) {
  object->AddRef();
  queues_[queue].push_back(object);
  if (request_pass) RequestLayoutPass();
}

// The queue's reference passes to the caller; RunOne releases it at its end.
Object *QuiLayout::Pop(Queue queue) {
  if (queues_[queue].empty()) return nullptr;
  Object *object = queues_[queue].front();
  queues_[queue].pop_front();
  return object;
}

size_t QuiLayout::GetQueueLength(int queue) const {
  return queue >= 0 && queue < kQueueCount ? queues_[queue].size() : 0;
}

void QuiLayout::InsertDependPropItemPri(DependencyObject *o) {
  if (!o || o->BeInDependPropList()) return;
  o->PushIntoDependPropList();
  Push(kDependProp, o, true);
}

void QuiLayout::InsertMeasureItemPri(Element *e) {
  if (!e) return;
  if (!e->BeInMeasureList()) {
    e->PushIntoMeasureList();
    Push(kMeasure, e, true);
  }
  // Measuring always brings arranging with it, even if the element was already waiting to be
  // measured. The pass takes kMeasure first, so Arrange runs after it.
  InsertArrangeItemPri(e);
}

void QuiLayout::InsertArrangeItemPri(Element *e) {
  if (!e || e->BeInArrangeList()) return;
  e->PushIntoArrangeList();
  Push(kArrange, e, true);
}

void QuiLayout::InsertRenderTransformItemPri(Element *e) {
  if (!e || e->BeInRenderTransformList()) return;
  e->PushIntoRenderTransformList();
  Push(kRenderTransform, e, true);
}

void QuiLayout::InsertIntegrateItemPri(Element *e) {
  if (!e || e->BeInIntegrateList()) return;
  e->PushIntoIntegrateList();
  Push(kIntegrate, e, true);
}

void QuiLayout::InsertVisCoreExtItemPri(Element *e) {
  if (!e || e->BeInVisCoreExtList()) return;
  e->PushIntoVisCoreExtList();
  Push(kVisCoreExt, e, true);
}

namespace {
bool MarkWindow(Window *w, uint32_t bit) {
  // True only for the call that turns the bit on, which is how a window enters a queue once.
  if (!w || (w->GetWinFlags() & bit)) return false;
  w->SetWinFlag(bit, true);
  return true;
}
}  // namespace

void QuiLayout::InsertInvalWinPri(Window *w) {
  if (MarkWindow(w, kWinInMovePass)) Push(kInvalWin, w, true);
}

void QuiLayout::InsertAllocRTWinPri(Window *w) {
  // There is no mark here, so a window inserted twice is handled twice. No pass is requested
  // either, because only DoRenderPri drains this queue.
  if (w) Push(kAllocRT, w, false);
}

void QuiLayout::InsertRenderWinPri(Window *w) {
  if (!MarkWindow(w, kWinInRender)) return;
  Push(kRender, w, true);
  // The layout pass does not drain kRender, so requesting a pass does not by itself draw the
  // window.
  w->SetNeedsDisplay();
}

void QuiLayout::InsertPresentWinPri(Window *w) {
  if (MarkWindow(w, kWinInPresent)) Push(kPresent, w, true);
}

void QuiLayout::InsertCalcDeviceWinPri(Window *w) {
  if (MarkWindow(w, kWinInCalcDevice)) Push(kCalcDevice, w, true);
}

void QuiLayout::InsertUpdateDeviceWinPri(Window *w) {
  if (MarkWindow(w, kWinInUpdateDevice)) Push(kUpdateDevice, w, true);
}

void QuiLayout::InsertPreMergePri(Window *w) {
  if (MarkWindow(w, kWinInPreMerge)) Push(kPreMerge, w, false);
}

void QuiLayout::InsertNameScopePri(DependencyObject *o) {
  if (!o || o->BeInNameScopeList()) return;
  o->PushIntoNameScopeList();
  // This does not request a pass; the object waits until something else starts one.
  Push(kNameScope, o, false);
}

void QuiLayout::DeferDependPropItemPri(DependencyObject *o) {
  if (!o || o->BeInDependPropList()) return;
  o->PushIntoDependPropList();
  o->AddRef();
  // Kept out of kDependProp until the next pass begins, so the running pass does not handle it.
  // The mark is already set, so a normal insert in the meantime is ignored.
  deferred_.push_back(o);
  RequestLayoutPass();
}

void QuiLayout::TextureFailedItemPri(Element *e) {
  if (!e || texture_failed_.count(e)) return;
  // An ancestor already in the set covers this element. In the other order both stay: adding an
  // ancestor does not remove its descendants.
  for (DependencyObject *p = e->GetParent(); p; p = p->GetParent())
    if (auto *pe = dynamic_cast<Element *>(p); pe && texture_failed_.count(pe)) return;
  texture_failed_.insert(QuiRetain(e));
}

void QuiLayout::RemoveFailedTexItemPri(Element *e) {
  auto it = texture_failed_.find(e);
  if (it == texture_failed_.end()) return;
  texture_failed_.erase(it);
  e->Release();
}

signed char QuiLayout::HasTextureFailed() { return !GetCurrent()->texture_failed_.empty(); }

void QuiLayout::RunOne(Queue queue) {
  Object *object = Pop(queue);
  if (!object) return;
  switch (queue) {
    case kDependProp: {
      auto *o = static_cast<DependencyObject *>(object);
      // The mark is cleared before the work, here and in the similar cases below, so that the step
      // can queue the same object again.
      o->PopFromDependPropList();
      o->UpdateDependProp();
      break;
    }
    case kMeasure: {
      auto *e = static_cast<Element *>(object);
      e->PopFromMeasureList();
      e->Measure();
      break;
    }
    case kArrange: {
      auto *e = static_cast<Element *>(object);
      e->PopFromArrangeList();
      e->Arrange();
      break;
    }
    case kRenderTransform: {
      auto *e = static_cast<Element *>(object);
      e->PopFromRenderTransformList();
      e->UpdateRenderTransform();
      break;
    }
    case kIntegrate: {
      auto *e = static_cast<Element *>(object);
      e->PopFromIntegrateList();
      e->Integrate();
      break;
    }
    case kVisCoreExt: {
      auto *e = static_cast<Element *>(object);
      e->PopFromVisCoreExtList();
      e->UpdateVisCoreExt();
      break;
    }
    case kInvalWin: {
      auto *w = static_cast<Window *>(object);
      w->MovePass();
      w->SetWinFlag(kWinInMovePass, false);  // cleared after: a window redrawing itself is not re-queued
      break;
    }
    case kAllocRT:
      static_cast<Window *>(object)->AllocRT();
      break;
    case kRender: {
      auto *w = static_cast<Window *>(object);
      w->SetWinFlag(kWinInRender, false);
      w->InternalRender();
      break;
    }
    case kPresent: {
      auto *w = static_cast<Window *>(object);
      w->SetWinFlag(kWinInPresent, false);
      w->Present();
      break;
    }
    case kCalcDevice: {
      auto *w = static_cast<Window *>(object);
      w->SetWinFlag(kWinInCalcDevice, false);
      w->CalcDevice();
      break;
    }
    case kUpdateDevice: {
      auto *w = static_cast<Window *>(object);
      w->SetWinFlag(kWinInUpdateDevice, false);
      w->UpdateDevice();
      break;
    }
    case kNameScope: {
      auto *o = static_cast<DependencyObject *>(object);
      o->PopFromNameScopeList();
      o->UpdateNameScope();
      break;
    }
    case kPreMerge: {
      auto *w = static_cast<Window *>(object);
      w->SetWinFlag(kWinInPreMerge, false);
      w->DoPreMerge();
      break;
    }
    default:
      break;
  }
  // Comes last because this may be the only reference left after the step.
  object->Release();
}

bool QuiLayout::DeferSubReport(Element *child, uint32_t flags) {
  // Outside a pass nothing is stored, and false tells the caller that the report was not taken.
  if (!in_pass_ || !child) return false;
  // The index maps a child to its place in sub_reports_. Flags 1 and then 4 for one child become a
  // single report with 5.
  auto [it, added] = sub_report_index_.emplace(child, sub_reports_.size());
  if (added) sub_reports_.emplace_back(QuiRetain(child), flags);
  else sub_reports_[it->second].second |= flags;
  return true;
}

void QuiLayout::FlushSubReports() {
  // Moved out first, so reports made by the calls below form a new batch.
  auto reports = std::move(sub_reports_);
  sub_reports_.clear();
  sub_report_index_.clear();
  for (auto &[child, flags] : reports) {
    // A child torn down while it waited is only released.
    if (child->IsAlive()) child->SubLInfoUpdated(child, flags);
    child->Release();
  }
}

void QuiLayout::Drain(Queue queue) {
  while (!queues_[queue].empty()) RunOne(queue);
}

void QuiLayout::UpdateLayoutPri() {
  ++pass_count_;
  // From here on RequestLayoutPass only notes the wish instead of adding an idle source.
  in_pass_ = true;
  pass_wanted_ = false;
  // The reference taken when the object was deferred moves with it, so there is no AddRef here.
  for (Object *o : deferred_) queues_[kDependProp].push_back(o);
  deferred_.clear();
  Drain(kCalcDevice);
  Drain(kUpdateDevice);
  bool layout_changed = false;
  size_t handled = 0;
  for (;;) {
    // Chosen anew for each item: if Arrange changes a property, that property is handled before
    // any further measuring or arranging.
    Queue next;
    if (!queues_[kDependProp].empty()) next = kDependProp;
    else if (!queues_[kMeasure].empty()) next = kMeasure;
    else if (!queues_[kArrange].empty()) next = kArrange;
    else if (!sub_reports_.empty()) {
      // Reports wait until properties, measuring and arranging are all settled, so repeated ones
      // merge first. They may fill those queues again, hence the new round.
      FlushSubReports();
      continue;
    } else if (!queues_[kRenderTransform].empty()) next = kRenderTransform;
    else if (!queues_[kNameScope].empty()) next = kNameScope;
    else break;
    // With a cap of 3, three items run and the fourth round stops here before taking its item.
    if (handled++ == pass_item_cap_) {
      // Still busy after the cap: leave the rest to the next pass so the loop stays live.
      ++capped_pass_count_;
      RequestLayoutPass();
      break;
    }
    // Name lookups alone do not count as a layout change, so they do not trigger the mouse-over
    // update.
    if (next != kNameScope) layout_changed = true;
    RunOne(next);
  }
  // Runs after the loop, so it sees the settled layout unless the cap ended the loop early.
  if (!queues_[kIntegrate].empty()) {
    layout_changed = true;
    Drain(kIntegrate);
  }
  if (!queues_[kVisCoreExt].empty()) {
    layout_changed = true;
    Drain(kVisCoreExt);
  }
  // Elements that fail again during this step go into the emptied set and wait for the next pass.
  auto failed = std::move(texture_failed_);
  texture_failed_.clear();
  for (Element *e : failed) {
    e->InvalidForTextureFailed();
    e->Release();
  }
  Drain(kInvalWin);
  // Called at most once per pass, after the window moves, and only when some layout work was done.
  if (layout_changed && mouse_over_updater_) mouse_over_updater_();
  Drain(kPreMerge);
  // Windows queued for presenting would otherwise hold their reference until shut-down.
  DoPresentPri();
  // Must be cleared before the check below, or RequestLayoutPass would only set pass_wanted_
  // again.
  in_pass_ = false;
  // Asked for during the pass: run another only if something is still waiting.
  if (pass_wanted_) {
    pass_wanted_ = false;
    // A wish whose work was already done later in the same pass needs no further pass. All queues
    // are tested, including kRender and kAllocRT, which this pass does not drain.
    bool waiting = !deferred_.empty() || !sub_reports_.empty();
    for (int q = 0; q < kQueueCount && !waiting; ++q) waiting = !queues_[q].empty();
    if (waiting) RequestLayoutPass();
  }
}

// The order matters: AllocRT and DoPreMerge have run for the waiting windows before any of them
// renders.
void QuiLayout::DoRenderPri() {
  Drain(kAllocRT);
  Drain(kPreMerge);
  Drain(kRender);
}

void QuiLayout::DoPresentPri() {
  if (queues_[kPresent].empty()) return;
  Drain(kPresent);
}

void QuiLayout::OneWindowRenderPri(Window *window) {
  auto &q = queues_[kRender];
  auto it = std::find(q.begin(), q.end(), static_cast<Object *>(window));
  // A window that is not waiting to render is left alone, and nothing is presented.
  if (it == q.end()) return;
  // Only the entry goes; its reference keeps the window alive through InternalRender and is
  // released afterwards.
  q.erase(it);
  window->SetWinFlag(kWinInRender, false);
  window->InternalRender();
  window->Release();
  DoPresentPri();
}

void QuiLayout::Clear() {
  for (auto &q : queues_) {
    // Each container is emptied before its objects are released, so code run by a release does not
    // alter the list being walked.
    auto items = std::move(q);
    q.clear();
    for (Object *o : items) o->Release();
  }
  auto failed = std::move(texture_failed_);
  texture_failed_.clear();
  for (Element *e : failed) e->Release();
  auto deferred = std::move(deferred_);
  deferred_.clear();
  for (Object *o : deferred) o->Release();
  auto reports = std::move(sub_reports_);
  sub_reports_.clear();
  sub_report_index_.clear();
  for (auto &report : reports) report.first->Release();
}

int QuiLayout::OnIdle(void *self) {
  auto *layout = static_cast<QuiLayout *>(self);
  // GLib drops this source on return, so the field is cleared first. A request made at the end of
  // the pass can then add a new source.
  layout->idle_source_ = 0;
  if (layout->driver_) layout->driver_();
  else layout->UpdateLayoutPri();
  return G_SOURCE_REMOVE;
}

void QuiLayout::RequestLayoutPass() {
  if (in_pass_) {
    pass_wanted_ = true;
    return;
  }
  // One waiting callback serves any number of requests.
  if (idle_source_) return;
  // This priority ranks above the GLib default for idle work, so the pass does not have to wait
  // behind other idle callbacks.
  idle_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &QuiLayout::OnIdle, this, nullptr);
}

}  // namespace PubQuindle
