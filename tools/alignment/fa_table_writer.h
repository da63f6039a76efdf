// Writer and validator of the alignment engine's stored tables: "config.dat" (the learner
// responses) and the built-in blob (feature boxes, learner bounds, shape models, slot and
// cascade thresholds), in the layouts of app/engines/alignment/fa_table_layout.h. A trainer fills
// a Tables record and writes it with the same calls that write the untrained placeholders.
#ifndef LUMETTA_TOOLS_ALIGNMENT_FA_TABLE_WRITER_H
#define LUMETTA_TOOLS_ALIGNMENT_FA_TABLE_WRITER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fatables {

struct Learner {
  uint8_t type = 1;  // 1 to 4
  uint8_t x = 0, y = 0, width = 1, height = 1;
  float low = -1.0f, high = 1.0f;
  std::array<int16_t, 32> responses{};
};

struct ShapeModel {
  std::vector<float> mean;          // points x (x, y), level-0 pixels of the 200-pixel frame
  std::vector<float> eigenvalues;   // modes, descending
  std::vector<float> eigenvectors;  // 2 points rows of modes: x rows first, then y rows
};

// All learners of a family in the order the create calls build them.
struct Tables {
  std::vector<Learner> stage1, stage2, stage3;
  ShapeModel stage1Shape, stage2Shape, stage3Shape;
  std::vector<Learner> sets[3];  // centre, left, right
  std::vector<Learner> cascade, finalPass;
  std::array<std::array<float, 180>, 3> slotThresholds{};  // per set: level, point, step
  std::array<float, 6> cascadeThresholds{};
  ShapeModel mouth[5];
};

// "" when every family has its stored size, every feature box its type 1 to 4 and lies inside
// its classifier window, every bound pair is finite with low < high, and every shape model has
// its sizes with finite values and non-negative, descending eigenvalues; otherwise what is wrong.
std::string Validate(const Tables &t);

// The two files, in their stored layouts. Both assume Validate(t) is "".
std::vector<uint8_t> WriteConfig(const Tables &t);
std::vector<uint8_t> WriteBlob(const Tables &t);
// Reads both back; false when a size differs.
bool Read(const std::vector<uint8_t> &config, const std::vector<uint8_t> &blob, Tables *out);

// The untrained placeholders: format-valid tables marked untrained, chosen so that the stages
// leave the points where the key points and the shape models put them instead of drifting:
// stage 1 scores every window below zero; the eye stages and the final pass score a small dark
// spot at the window centre; the mouth stage's cascades and sets pass no window; the shape
// models are the placement face's points in each frame with no modes of variation.
Tables Untrained();

// FNV-1a (64 bits) of a file's bytes: pairs a "config.dat" with the tables written beside it.
uint64_t Fnv1a64(const std::vector<uint8_t> &bytes);

// The built-in blob as a C++ source defining kFaBuiltinTables, kFaBuiltinTablesBytes,
// kFaBuiltinTablesTrained (true only when `trainedParts` holds every family), kFaTrainedParts
// and kFaConfigHash (the hash of the "config.dat" written with it).
std::string BlobSource(const std::vector<uint8_t> &blob, uint32_t trainedParts, uint64_t configHash);

// The first stage's placement face: 95 points in face-box units (x, y from the box's top left,
// 1 = the box's side).
const float (&PlacementFace())[95][2];

}  // namespace fatables

#endif  // LUMETTA_TOOLS_ALIGNMENT_FA_TABLE_WRITER_H
