// Test support: the application's receivers of worker results, reduced to the edit route.
#pragma once

#include "edit_processor_mgr.h"
#include "thread_event.h"

namespace edit_test {

// The edit route reaches the manager's thread callback; every other route is dropped.
class EditReceivers : public IThreadEventReceivers {
 public:
  explicit EditReceivers(CEditProcessorMgr *mgr) : m_mgr(mgr) {}
  bool Deliver(ThreadEventRoute route, uint32_t event_id, Vistrama3::IZBEventParam *payload) override {
    if (route != ThreadEventRoute::kEditProcessor || !m_mgr->GetThreadCallback()) return false;
    m_mgr->GetThreadCallback()->OnThreadEvent(event_id, 0, 0, payload);
    return true;
  }
  bool IsExportCancelled() override { return true; }

 private:
  CEditProcessorMgr *m_mgr;
};

}  // namespace edit_test
