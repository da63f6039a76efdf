// Writer of the face detector's stored model tables (view cascades and verifiers), and the
// left-right mirror of a model. The engine reads these tables (app/engines/detection/fd_models.h).
#ifndef LUMETTA_TOOLS_FD_TABLE_WRITER_H
#define LUMETTA_TOOLS_FD_TABLE_WRITER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fdtool {

constexpr int kBins = 48;
constexpr int kWindow = 20;

using Scores = std::array<int16_t, kBins>;

// A point-pair classifier of `kind` pairs: 2 * kind point words, the first `kind` added and the
// last `kind` subtracted (word: x | y << 5 | level << 10).
struct ViewWeak {
  int32_t kind = 1;
  std::vector<uint16_t> points;
  int32_t p0 = 0;
  int32_t p1 = 0;
  Scores scores{};
};

struct ViewStage {
  int32_t threshold = 0;
  std::vector<ViewWeak> weak;  // any order; written grouped by kind
};

struct ViewModel {
  std::vector<ViewStage> stages;
};

struct Rect {
  uint8_t x = 0, y = 0, w = 0, h = 0;
};

// A rectangle classifier: rect[0] the whole (or first box), rect[1] the part or second box,
// rect[2] the bottom-right quarter for kind 4. q is the offset code (p0 = 8,192 - q).
struct VerifierWeak {
  int32_t kind = 0;
  Rect rect[3];
  int32_t q = 8192;
  int32_t p1 = 0;
  Scores scores{};
};

struct VerifierStage {
  int32_t threshold = 0;
  std::vector<VerifierWeak> weak;
};

struct VerifierModel {
  std::vector<VerifierStage> stages;
};

enum class TableForm { kBase, kMirror };

// Serialises a model. The mirror form omits what a mirror table shares with its base (the
// caller passes the already mirrored model, e.g. from MirrorView).
std::vector<uint8_t> WriteViewTable(const ViewModel &model, TableForm form);
std::vector<uint8_t> WriteVerifierTable(const VerifierModel &model, TableForm form);

// Turns a model left to right: points at x' = 20 - x - 2^L, rectangles at x' = 20 - x - width.
// Verifier kinds 0 and 4, whose value changes sign, keep their part layout and get parameters
// that give the same bins for the negated value (q' = 1 - q, p1' = -p1).
ViewModel MirrorView(const ViewModel &model);
VerifierModel MirrorVerifier(const VerifierModel &model);

inline uint16_t PointWord(int x, int y, int level) { return static_cast<uint16_t>(x | (y << 5) | (level << 10)); }

// Writes bytes to a file through a temporary name and a rename; false on any error.
bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);

}  // namespace fdtool

#endif  // LUMETTA_TOOLS_FD_TABLE_WRITER_H
