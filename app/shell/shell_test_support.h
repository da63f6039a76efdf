// Test support: an online-services manager that records the usage actions it is given.
#pragma once

#include <cstdint>
#include <vector>

#include "online_services.h"

namespace shell_test {

struct RecordedUsage {
  int code;
  std::vector<uint8_t> value;
  bool operator==(const RecordedUsage &) const = default;
};

class RecordingServices : public IOnlineServices {
 public:
  explicit RecordingServices(std::vector<RecordedUsage> *out) : out_(out) {}
  void InitActionTrack() override {}
  void UninitActionTrack() override {}
  void ActionTrack(int type, int code, uint32_t length, const void *value) override {
    auto *bytes = static_cast<const uint8_t *>(value);
    if (type == 103) out_->push_back({code, std::vector<uint8_t>(bytes, bytes + length)});
  }

 private:
  std::vector<RecordedUsage> *out_;
};

}  // namespace shell_test
