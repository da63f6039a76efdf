// Found faces matched to labelled faces, hand smile labels and the tally of smile decisions
// against them.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace face_match {

using Box = std::array<double, 4>;  // {left, top, right, bottom}

// For each labelled box in turn, the found box not yet taken with the largest overlap (IoU) of
// at least `min_iou` (on equal overlap the later one); -1 when there is none.
std::vector<int> MatchFaces(const std::vector<Box> &labels, const std::vector<Box> &found, double min_iou);

// One hand label: a face of a photo of the label store, smiling (1), not (0) or unsure (-1).
struct SmileLabel {
  std::string id;
  int face = 0;
  int smile = -1;
};

// Lines "id<TAB>face<TAB>1|0|x" ('x': unsure); lines starting with '#' and empty lines are
// skipped. False with the line number in *error on any other line or an unreadable file.
bool ReadSmileLabels(const std::string &path, std::vector<SmileLabel> *out, std::string *error);

// Smile decisions of labelled faces: those found with the decision, and those missed.
struct SmileTally {
  int tp = 0, fn = 0, tn = 0, fp = 0;     // found faces: label smiling/not against the decision
  int missed_smile = 0, missed_other = 0;  // faces without a found face, by label
  void Add(bool smiling, bool found, bool decided_smile);
  void Add(const SmileTally &t);
  int Found() const { return tp + fn + tn + fp; }
  int Labelled() const { return Found() + missed_smile + missed_other; }
  double Accuracy() const;    // over the found faces
  double Recall() const;      // smiling found faces decided smiling
  double FalseRate() const;   // other found faces decided smiling
};

}  // namespace face_match
