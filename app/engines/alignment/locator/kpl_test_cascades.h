// Stored Haar cascades for the locator's tests: uniform stumps that pass or reject every window.
#ifndef LUMETTA_LOCATOR_KPL_TEST_CASCADES_H
#define LUMETTA_LOCATOR_KPL_TEST_CASCADES_H

#include <cstdint>
#include <vector>

namespace kpltest {

// A cascade of `stages` stages (18 x 13 window) with one two-rectangle stump each, whose two
// leaves are both `leaf` (2^40 = 1) and whose stage thresholds are 0: with leaf 1 every textured
// window passes, with leaf 0 every one is rejected at stage 0 (as by the untrained placeholders).
inline std::vector<uint8_t> UniformCascade(int stages, int64_t leaf) {
  std::vector<uint8_t> b;
  auto put = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  put(uint64_t(156 + 24 * stages + 144 * stages + 4), 4);
  put(uint64_t(stages), 1), put(18, 1), put(13, 1);
  for (int s = 0; s < stages; ++s) {
    put(1, 4);
    put(0, 8);
    put(uint64_t(leaf << 40), 8), put(uint64_t(leaf << 40), 8);
    put(0, 1), put(0, 1), put(0, 4), put(0, 1), put(2, 1);
    const uint8_t rects[2][5] = {{uint8_t(int8_t(-1)), 0, 0, 18, 13}, {2, 0, 0, 9, 13}};
    for (const auto &r : rects)
      for (uint8_t v : r) b.push_back(v);
  }
  return b;
}

}  // namespace kpltest

#endif  // LUMETTA_LOCATOR_KPL_TEST_CASCADES_H
