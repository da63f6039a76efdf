/*
 * Pairs labelled boxes with found ones greedily, parses the label file strictly, and keeps six
 * counters from which the rates are worked out on demand.
 */
#include "face_match.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "canonical.h"

namespace face_match {

std::vector<int> MatchFaces(const std::vector<Box> &labels, const std::vector<Box> &found, double min_iou) {
  std::vector<int> match(labels.size(), -1);
  std::vector<bool> used(found.size(), false);
  for (size_t l = 0; l < labels.size(); ++l) {
    // Starting at the bound and comparing with >= makes the bound itself pass and lets a later
    // equal box win.
    double best_iou = min_iou;
    for (size_t i = 0; i < found.size(); ++i) {
      if (used[i]) continue;
      const double iou = lumetta::facedata::Iou(labels[l], found[i]);
      if (iou >= best_iou) best_iou = iou, match[l] = int(i);
    }
    // A taken box is never given back, even if a later label overlaps it more, so label order
    // matters.
    if (match[l] >= 0) used[size_t(match[l])] = true;
  }
  return match;
}

bool ReadSmileLabels(const std::string &path, std::vector<SmileLabel> *out, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  out->clear();
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    SmileLabel l;
    std::string value, rest;
    // The id runs to the first tab and may hold spaces. Reading `rest` succeeds only when there is
    // an extra field, which makes the line bad.
    if (!std::getline(s, l.id, '\t') || !(s >> l.face >> value) || (s >> rest) || l.id.empty() || l.face < 0 ||
        (value != "0" && value != "1" && value != "x")) {
      *error = path + ": bad line " + std::to_string(n);
      return false;
    }
    l.smile = value == "x" ? -1 : value == "1";
    out->push_back(l);
  }
  return true;
}

void SmileTally::Add(bool smiling, bool found, bool decided_smile) {
  if (!found) {
    // A missed face has no decision, so `decided_smile` is ignored.
    ++(smiling ? missed_smile : missed_other);
    return;
  }
  if (smiling)
    ++(decided_smile ? tp : fn);
  else
    ++(decided_smile ? fp : tn);
}

void SmileTally::Add(const SmileTally &t) {
  tp += t.tp, fn += t.fn, tn += t.tn, fp += t.fp;
  missed_smile += t.missed_smile, missed_other += t.missed_other;
}

double SmileTally::Accuracy() const { return Found() ? double(tp + tn) / Found() : 0.0; }
double SmileTally::Recall() const { return tp + fn ? double(tp) / (tp + fn) : 0.0; }
double SmileTally::FalseRate() const { return tn + fp ? double(fp) / (tn + fp) : 0.0; }

}  // namespace face_match
