// Writer and validator of the key-point locator's stored cascades: the Haar cascade blobs (nose,
// mouth) and the eye cascade model, in their stored little-endian layouts, and the untrained
// placeholders that reject every window until trained blobs replace them.
#ifndef LUMETTA_TOOLS_LOCATOR_KPL_BLOB_WRITER_H
#define LUMETTA_TOOLS_LOCATOR_KPL_BLOB_WRITER_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kplblob {

// ---- Haar cascades ----

struct HaarRect {
  int8_t weight;  // -1 for the first rectangle, 2 or 3 for the others
  uint8_t x, y, width, height;
};

struct HaarClassifier {
  int64_t below = 0;  // leaf when the feature is below its threshold (2^40 = 1.0)
  int64_t above = 0;
  int8_t left = 0, right = 0;
  int32_t threshold = 0;  // 2^31 = 1.0
  uint8_t tilted = 0;
  std::vector<HaarRect> rects;  // two or three
};

struct HaarStage {
  int64_t threshold = 0;
  std::vector<HaarClassifier> classifiers;
};

struct HaarCascade {
  uint8_t windowWidth = 18, windowHeight = 13;
  std::vector<HaarStage> stages;
};

// The parsed size a blob states for its stages: 156 + 24 a stage + 144 a classifier + 4.
uint32_t HaarParsedSize(const HaarCascade &c);
std::vector<uint8_t> WriteHaar(const HaarCascade &c);
// "" when the blob parses to its end exactly, states a parsed size that holds its stages, and
// every feature has two or three rectangles inside the window, the first of weight -1 and the
// others of weight 2 or 3; otherwise what is wrong.
std::string ValidateHaar(const std::vector<uint8_t> &blob);

// The nose and mouth cascades' stored shapes (7 stages of 6 ... 78 classifiers, 270 two- and 34
// three-rectangle features; 8 stages of 7 ... 74, 199 and 50), with zero leaves and stage
// thresholds of 1.0: every window is rejected at stage 0.
HaarCascade UntrainedNose();
HaarCascade UntrainedMouth();
// The face cascade of the locator's entries without a rectangle: 12 stages of 3 ... 103 on a
// 20 x 20 window, 488 two- and 79 three-rectangle features, 19,824 bytes (parsed 82,096).
HaarCascade UntrainedFace();

// ---- Eye cascade ----

struct EyeFeature {
  int32_t kind = 1;                     // 1 to 11
  std::array<std::array<uint8_t, 4>, 3> rects{};  // x, y, width, height; the third for kind 5
  std::array<int32_t, 48> lut{};
  int32_t offset = 0, scale = 0;
};

struct EyeStage {
  int32_t threshold = 0;  // m: a window passes when its table values add up to at least m
  std::vector<EyeFeature> features;  // grouped by kind in kind order when written
};

struct EyeModel {
  int32_t windowWidth = 20, windowHeight = 20;
  std::vector<EyeStage> stages;
};

std::vector<uint8_t> WriteEye(const EyeModel &m);
// "" when the model parses to its end exactly, its kind counts add up, its features are in kind
// order and inside the window, and kinds 6 and 7 keep their width rules; otherwise what is wrong.
std::string ValidateEye(const std::vector<uint8_t> &blob);
// The embedded model's shape (8 stages of 5 ... 70 features, 285 by kind 22, 22, 89, 67, 7, 60,
// 9, 2, 4, 2, 1; 59,740 bytes) with zero tables and thresholds no window reaches.
EyeModel UntrainedEye();

// The four blobs as a C++ source defining kKplNoseCascade, kKplMouthCascade, kKplEyeModel,
// kKplFaceCascade, their sizes, a NAMETrained flag each (in the order nose, mouth, eye, face) and
// kKplModelsTrained (all four trained).
std::string ModelsSource(const std::vector<uint8_t> &nose, const std::vector<uint8_t> &mouth,
                         const std::vector<uint8_t> &eye, const std::vector<uint8_t> &face, bool trained);
std::string ModelsSource(const std::vector<uint8_t> &nose, const std::vector<uint8_t> &mouth,
                         const std::vector<uint8_t> &eye, const std::vector<uint8_t> &face,
                         const std::array<bool, 4> &trained);

}  // namespace kplblob

#endif  // LUMETTA_TOOLS_LOCATOR_KPL_BLOB_WRITER_H
