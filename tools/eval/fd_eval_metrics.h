// Scoring of a face detector against labelled photos: one-to-one matching of found boxes to the
// canonical boxes, and the figures fd_eval prints per source and overall.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

namespace lumetta::fdeval {

// {left, top, right, bottom} in continuous photo coordinates (pixel centres at whole numbers, so
// the pixel x spans x - 0.5 .. x + 0.5).
using Box = std::array<double, 4>;

// A detector's rectangle with inclusive pixel edges as a continuous box.
Box FromInclusive(int left, int top, int right, int bottom);

// Pairs found boxes with true boxes, best overlap first, each box used once; pairs below
// min_iou are not made. Returns for each true box the index of its found box, or -1.
std::vector<int> Match(const std::vector<Box>& truth, const std::vector<Box>& found, double min_iou);

struct PhotoTruth {
  std::string group;
  bool negative = false;
  double megapixels = 0;  // of the photo as stored
  std::vector<Box> faces;
  // Faces below the smallest face scored: neither found nor missed; a box on one is no false face.
  std::vector<Box> small;
};

struct Tally {
  int photos = 0;
  int faces = 0;
  int hits = 0;
  int false_faces = 0;  // found boxes that match no face, on photos with faces
  int negative_photos = 0;
  double negative_megapixels = 0;
  int negative_false = 0;     // found boxes on photos without faces
  std::vector<double> scale;  // found side / true side, matched pairs (side = sqrt of the area)
  std::vector<double> dx, dy; // found centre - true centre, in true sides
  double milliseconds = 0;

  void Add(const PhotoTruth& truth, const std::vector<Box>& found, double ms, double min_iou);
  void Merge(const Tally& other);
};

inline constexpr double kMinIou = 0.4;

// The table of one or more detectors: rows per detector and source, then the overall row.
// tallies[detector][group]; detectors in the given order.
std::string FormatTable(const std::vector<std::string>& detectors,
                        const std::map<std::string, std::map<std::string, Tally>>& tallies);

// The median of a list (mean of the middle two for an even count); 0 for an empty list.
double Median(std::vector<double> v);

// What the program's analysis made of one labelled face that it does not store, as fd_probe
// follows the detection and the alignments.
struct FaceTrace {
  // The detection's output holds a box on the face.
  bool detected = false;
  bool box_below_smallest = false;  // that box is dropped as narrower or lower than the smallest face
  bool rotated = false;             // its roll takes the rotated path
  enum Alignment { kNotAligned, kFailed, kRefused, kFits } alignment = kNotAligned;
  // Not in the output.
  bool output_full = false;        // the output holds the most faces the analysis asks for
  bool level_near = false;         // a level within one pyramid step of the face's own scale was scanned
  bool below_levels = false;       // the face's scale is below every scanned level
  bool larger_face_found = false;  // a face found earlier raised the smallest scale searched
  int framing = 0;                 // grid windows that would report the face, on the levels near it
  int listed = 0;                  // of those, windows on the position list (past the skin gate)
  int passed = 0;                  // windows near the face that passed a whole view (upright)
  // The probe's fates: group "none", "back", "kept" or "face"; verifier "-", "rejected" or
  // "confirmed"; final phase "-", "frozen-out", "rejected" or "confirmed"; single hits "-",
  // "verified-confirmed", "verified-rejected" or "unverified:...".
  std::string group = "none", verified = "-", final_fate = "-", single = "-";
};

// The step that lost the face, numbered in the analysis's order: 1 the search's levels (working
// size, smaller than a quarter of a face found, a level not scanned), 2 the windows (grid, skin
// gate, no view passing), 3 the verifier, 4 grouping and the final choice, 5 a full output, 6-10
// after the detection (the smallest face side, the rotated path, the alignment, the fit check).
std::string LossStep(const FaceTrace& t);

}  // namespace lumetta::fdeval
