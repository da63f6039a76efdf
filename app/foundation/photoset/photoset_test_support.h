// Helpers of the photo-set tests: a recording listener, sets of plain records, images.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common_thread.h"
#include "media_set.h"

namespace photoset_test {

struct Event {
  uint32_t event;
  int32_t a, b;
  uint32_t set_id;
  std::string path;  // the record's path, when the event carries one
  tagMEDIASET_NOTIFY_INFO info;
};

// A listener that records every call; `handle` makes it stop later listeners.
class Recorder : public IUnknown, public Vistrama3::CZBUnknown {
 public:
  HRESULT QueryInterface(ZBIID iid, void **out) override {
    return Vistrama3::ZBQueryInterface<IUnknown>(this, iid, out);
  }
  ZB_FORWARD_IUNKNOWN
  void OnEvent(uint32_t event, int32_t a, int32_t b, Vistrama3::IZBEventParam *c, uint32_t set_id, uint8_t *handled) {
    Event e{event, a, b, set_id, {}, {}};
    if (const auto *info = Vistrama3::GetEventValue<tagMEDIASET_NOTIFY_INFO>(c)) {
      e.path = info->szPath;
      e.info = *info;
    }
    events.push_back(e);
    if (on_event) on_event(events.back());
    if (handle) *handled = 1;
  }
  // Registers for each of `ids` with source 99.
  void Listen(CMediaChangeObserver *set, std::initializer_list<uint32_t> ids) {
    for (uint32_t id : ids) {
      tagMEDIASET_LISTENER record = MakeMediaSetListener(this, &Recorder::OnEvent, id, 99);
      set->Advise(&record);
    }
  }
  std::vector<Event> Of(uint32_t event) const {
    std::vector<Event> out;
    for (const Event &e : events)
      if (e.event == event) out.push_back(e);
    return out;
  }

  std::vector<Event> events;
  bool handle = false;
  std::function<void(const Event &)> on_event;  // called on each event, on the notifying thread
};

inline CZBAutoPtr<CMediaSetSingleGroup> MakeSet(uint32_t id, const std::vector<std::string> &paths) {
  CZBAutoPtr<CMediaSetSingleGroup> set = new CMediaSetSingleGroup(id);
  for (const std::string &path : paths) {
    CZBAutoPtr<CMediaInfo> photo = new CMediaInfo(path.c_str(), id);
    set->AddMediaInfo(path.c_str(), photo);
  }
  return set;
}

inline CZBAutoPtr<CImageData> SolidImage(uint32_t w, uint32_t h) {
  const uint32_t size = kDibHeaderSize + uint32_t(DibPitch(w, 24)) * h;
  std::vector<uint8_t> bytes(size, 77);
  FillDibHeader(bytes.data(), int32_t(w), int32_t(h), 24);
  CZBAutoPtr<CImageData> image = new CImageData;
  image->SetImage(kPixelFormatDib, bytes.data(), size, w, h, 24);
  return image;
}

}  // namespace photoset_test
