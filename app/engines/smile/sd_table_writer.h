// Writes smile cascades in their stored form (little-endian 32-bit words): for the untrained
// placeholder tables and for tests that build cascades by hand.
#ifndef LUMETTA_SMILE_SD_TABLE_WRITER_H
#define LUMETTA_SMILE_SD_TABLE_WRITER_H

#include <array>
#include <cstdint>
#include <vector>

namespace sdtables {

struct Weak {
  int32_t kind = 1;  // 1..13
  int32_t offset = 1 << 20, scale = 1704;
  std::array<int32_t, 48> table{};
  std::array<uint8_t, 8> descriptor{{1, 1, 4, 4, 5, 1, 4, 4}};
};
struct Stage {
  int32_t threshold = 0;
  std::vector<Weak> weak;  // in any order; written sorted by kind
};

inline void Put(std::vector<uint8_t> &out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

inline std::vector<uint8_t> Write(const std::vector<Stage> &stages, int32_t window_w = 20, int32_t window_h = 14) {
  std::vector<uint8_t> out;
  int32_t total = 0;
  for (const Stage &s : stages) total += static_cast<int32_t>(s.weak.size());
  Put(out, 0);
  Put(out, static_cast<int32_t>(stages.size()));
  Put(out, total);
  Put(out, window_w);
  Put(out, window_h);
  for (const Stage &s : stages) {
    std::vector<const Weak *> sorted;
    for (int kind = 1; kind <= 13; ++kind)
      for (const Weak &w : s.weak)
        if (w.kind == kind) sorted.push_back(&w);
    Put(out, static_cast<int32_t>(sorted.size()));
    for (int kind = 1; kind <= 13; ++kind) {
      int32_t n = 0;
      for (const Weak *w : sorted) n += w->kind == kind;
      Put(out, n);
    }
    Put(out, s.threshold);
    for (const Weak *w : sorted) Put(out, w->offset), Put(out, w->scale);
    for (const Weak *w : sorted)
      for (int32_t v : w->table) Put(out, v);
    for (const Weak *w : sorted) out.insert(out.end(), w->descriptor.begin(), w->descriptor.end());
  }
  return out;
}

// The six placeholder cascades A..F with the stored stage and weak-classifier counts: every
// look-up entry 0 and every stage threshold 0, so each non-flat window is rejected at stage 0.
struct Shape {
  const char *name;
  int32_t stages, weak;
};
constexpr Shape kShapes[6] = {{"A", 12, 593}, {"B", 10, 475}, {"C", 9, 360},
                              {"D", 8, 299},  {"E", 8, 295},  {"F", 8, 166}};

inline std::vector<uint8_t> Untrained(const Shape &shape) {
  std::vector<Stage> stages(static_cast<size_t>(shape.stages));
  for (int32_t i = 0; i < shape.weak; ++i) stages[static_cast<size_t>(i % shape.stages)].weak.push_back(Weak{});
  return Write(stages);
}

}  // namespace sdtables

#endif  // LUMETTA_SMILE_SD_TABLE_WRITER_H
