// Writes the untrained placeholder set of the detector's built-in tables: the 16 view cascades
// and 11 verifiers in their stored shapes (stage and classifier counts, base and mirror tables),
// with valid random geometry from a fixed seed, zero scores and zero thresholds. A stage passes
// only with a margin of at least 1, so this set rejects every window: it detects nothing.
//
// Usage: fd_make_untrained_set <models folder>   (writes view_NN.bin, verifier_NN.bin, set.txt)
#include <cstdio>
#include <random>
#include <string>

#include "fd_table_writer.h"

namespace {

using namespace fdtool;

struct Shape {
  int stages;
  int weak;
  int base;  // slot of the base table, -1 for a base table
};

constexpr Shape kViewShapes[16] = {
    {13, 667, -1}, {13, 636, -1}, {13, 636, 1}, {11, 465, -1}, {11, 465, 3}, {12, 500, -1},
    {12, 500, 5},  {12, 506, -1}, {12, 506, 7}, {20, 1877, -1}, {20, 1877, 9}, {18, 1353, -1},
    {13, 695, -1}, {13, 695, 12}, {13, 699, -1}, {13, 699, 14}};
constexpr Shape kVerifierShapes[11] = {
    {13, 690, -1}, {13, 690, 0}, {12, 585, -1}, {12, 585, 2}, {21, 1493, -1}, {21, 1493, 4},
    {14, 790, -1}, {14, 774, -1}, {14, 774, 7}, {13, 693, -1}, {13, 693, 9}};

// Classifiers per stage: 3 in the first, the rest growing linearly with the stage index.
std::vector<int> StageSizes(int stages, int weak) {
  std::vector<int> sizes(static_cast<size_t>(stages), 3);
  const int rest = weak - 3;
  const int weights = (stages - 1) * stages / 2;
  int given = 0;
  for (int i = 1; i < stages; ++i) {
    sizes[static_cast<size_t>(i)] = rest * i / weights;
    given += sizes[static_cast<size_t>(i)];
  }
  sizes.back() += rest - given;
  return sizes;
}

// Raw generator output only: the standard distributions differ between libraries.
struct Rng {
  explicit Rng(uint32_t seed) : gen(seed) {}
  int Below(int n) { return static_cast<int>(gen() % static_cast<uint32_t>(n)); }
  std::mt19937 gen;
};

ViewModel MakeView(const Shape &shape, uint32_t seed) {
  Rng rng(seed);
  ViewModel m;
  for (int n : StageSizes(shape.stages, shape.weak)) {
    ViewStage st;
    for (int i = 0; i < n; ++i) {
      ViewWeak w;
      w.kind = 1 + rng.Below(4);
      for (int p = 0; p < 2 * w.kind; ++p) {
        const int level = rng.Below(4), b = 1 << level;
        w.points.push_back(PointWord(rng.Below(kWindow - b + 1), rng.Below(kWindow - b + 1), level));
      }
      w.p1 = 1 << 16;
      st.weak.push_back(w);
    }
    m.stages.push_back(st);
  }
  return m;
}

uint8_t U8(int v) { return static_cast<uint8_t>(v); }

VerifierWeak MakeRectWeak(Rng &rng) {
  VerifierWeak w;
  w.kind = rng.Below(11);
  w.p1 = 1 << 16;
  auto place = [&](int ww, int hh) { return Rect{U8(rng.Below(kWindow - ww + 1)), U8(rng.Below(kWindow - hh + 1)), U8(ww), U8(hh)}; };
  Rect &a = w.rect[0];
  switch (w.kind) {
    case 0: case 1: case 2: case 3: case 7: case 8: case 9: case 10: {
      const int parts = (w.kind <= 1) ? 2 : (w.kind <= 3 || w.kind == 7 || w.kind == 8) ? 3 : 4;
      const bool across = w.kind == 0 || w.kind == 2 || w.kind == 7 || w.kind == 9;
      const int part = 1 + rng.Below(kWindow / parts), other = 1 + rng.Below(kWindow);
      a = across ? place(part * parts, other) : place(other, part * parts);
      Rect b = a;
      if (across) b.w = U8(part); else b.h = U8(part);
      if (w.kind == 2) b.x = U8(a.x + part);
      if (w.kind == 3) b.y = U8(a.y + part);
      if (w.kind >= 7 && rng.Below(2)) {
        if (across) b.x = U8(a.x + (parts - 1) * part); else b.y = U8(a.y + (parts - 1) * part);
      }
      w.rect[1] = b;
      break;
    }
    case 4: {
      const int hw = 1 + rng.Below(10), hh = 1 + rng.Below(10);
      a = place(2 * hw, 2 * hh);
      w.rect[1] = {a.x, a.y, U8(hw), U8(hh)};
      w.rect[2] = {U8(a.x + hw), U8(a.y + hh), U8(hw), U8(hh)};
      break;
    }
    case 5: {  // two equal boxes in one row
      const int bw = 1 + rng.Below(10), bh = 1 + rng.Below(kWindow);
      a = place(bw, bh);
      w.rect[1] = {U8(rng.Below(kWindow - bw + 1)), a.y, U8(bw), U8(bh)};
      break;
    }
    default: {  // kind 6: rect1 below and to the right of rect0, touching at the corner
      const int w0 = 1 + rng.Below(9), h0 = 1 + rng.Below(9), w1 = 1 + rng.Below(9), h1 = 1 + rng.Below(9);
      a = {U8(rng.Below(kWindow - w0 - w1 + 1)), U8(rng.Below(kWindow - h0 - h1 + 1)), U8(w0), U8(h0)};
      w.rect[1] = {U8(a.x + w0), U8(a.y + h0), U8(w1), U8(h1)};
      break;
    }
  }
  return w;
}

VerifierModel MakeVerifier(const Shape &shape, uint32_t seed) {
  Rng rng(seed);
  VerifierModel m;
  for (int n : StageSizes(shape.stages, shape.weak)) {
    VerifierStage st;
    for (int i = 0; i < n; ++i) st.weak.push_back(MakeRectWeak(rng));
    m.stages.push_back(st);
  }
  return m;
}

std::string Slot(const char *prefix, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s_%02d.bin", prefix, i);
  return name;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <models folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  ViewModel views[16];
  for (int i = 0; i < 16; ++i) {
    const Shape &s = kViewShapes[i];
    views[i] = s.base < 0 ? MakeView(s, 1000u + static_cast<uint32_t>(i)) : MirrorView(views[s.base]);
    const auto bytes = WriteViewTable(views[i], s.base < 0 ? TableForm::kBase : TableForm::kMirror);
    if (!WriteFile(dir + "/" + Slot("view", i), bytes)) return 1;
  }
  VerifierModel verifiers[11];
  for (int i = 0; i < 11; ++i) {
    const Shape &s = kVerifierShapes[i];
    verifiers[i] = s.base < 0 ? MakeVerifier(s, 2000u + static_cast<uint32_t>(i)) : MirrorVerifier(verifiers[s.base]);
    const auto bytes = WriteVerifierTable(verifiers[i], s.base < 0 ? TableForm::kBase : TableForm::kMirror);
    if (!WriteFile(dir + "/" + Slot("verifier", i), bytes)) return 1;
  }
  const std::string note =
      "trained: no\n"
      "# Untrained placeholder written by tools/detection/fd_make_untrained_set: the stored shapes\n"
      "# with random geometry, zero scores and zero thresholds. It rejects every window, so the\n"
      "# detector finds no faces until trained tables replace these files.\n";
  return WriteFile(dir + "/set.txt", std::vector<uint8_t>(note.begin(), note.end())) ? 0 : 1;
}
