/*
 * Scores found face boxes against labelled ones, photo by photo, and prints the sums as a Markdown
 * table. Tally::Add pairs boxes through Match and stores raw counts and per-match errors; ratios
 * and medians are worked out only in FormatTable, so tallies can be merged first. LossStep stands
 * apart from the scoring and turns the trace of one face into a step label.
 */
#include "fd_eval_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "canonical.h"

namespace lumetta::fdeval {

namespace {

double Side(const Box& b) { return std::sqrt((b[2] - b[0]) * (b[3] - b[1])); }

std::string Cell(const char* format, double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

Box FromInclusive(int left, int top, int right, int bottom) {
  // Pixels 10 to 29 become 9.5 to 29.5, a width of 20, which is the number of pixels covered.
  return {left - 0.5, top - 0.5, right + 0.5, bottom + 0.5};
}

std::vector<int> Match(const std::vector<Box>& truth, const std::vector<Box>& found, double min_iou) {
  std::vector<std::tuple<double, int, int>> pairs;
  for (size_t i = 0; i < truth.size(); ++i)
    for (size_t j = 0; j < found.size(); ++j) {
      const double v = facedata::Iou(truth[i], found[j]);
      if (v >= min_iou) pairs.emplace_back(v, static_cast<int>(i), static_cast<int>(j));
    }
  // Best overlap first; ties by true index, then found index.
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    // The index tie-break makes the order total, so equal overlaps pair the same way on each run
    // although std::sort is not stable.
    if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) > std::get<0>(b);
    return std::make_pair(std::get<1>(a), std::get<2>(a)) < std::make_pair(std::get<1>(b), std::get<2>(b));
  });
  std::vector<int> of_truth(truth.size(), -1);
  std::vector<bool> used(found.size(), false);
  // Greedy: a pair is skipped once either of its boxes is taken, so a strong pair can leave
  // another face at -1.
  for (const auto& [v, i, j] : pairs) {
    if (of_truth[i] >= 0 || used[j]) continue;
    of_truth[i] = j;
    used[j] = true;
  }
  return of_truth;
}

void Tally::Add(const PhotoTruth& truth, const std::vector<Box>& found, double ms, double min_iou) {
  milliseconds += ms;
  // Without labelled faces each found box is false. The early return keeps these photos out of the
  // recall and false/photo figures, while their time is already added.
  if (truth.negative) {
    ++negative_photos;
    negative_megapixels += truth.megapixels;
    negative_false += static_cast<int>(found.size());
    return;
  }
  ++photos;
  faces += static_cast<int>(truth.faces.size());
  const std::vector<int> m = Match(truth.faces, found, min_iou);
  int matched = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] < 0) continue;
    ++matched;
    const Box& t = truth.faces[i];
    const Box& f = found[static_cast<size_t>(m[i])];
    const double s = Side(t);
    scale.push_back(Side(f) / s);
    // Half the difference of the edge sums is the centre offset: true 0..100 and found 0..110 give
    // (110 - 100) / 2 / 100 = 0.05.
    dx.push_back(((f[0] + f[2]) - (t[0] + t[2])) / 2 / s);
    dy.push_back(((f[1] + f[3]) - (t[1] + t[3])) / 2 / s);
  }
  hits += matched;
  std::vector<Box> rest;
  std::vector<bool> taken(found.size(), false);
  for (int j : m)
    if (j >= 0) taken[static_cast<size_t>(j)] = true;
  for (size_t j = 0; j < found.size(); ++j)
    if (!taken[j]) rest.push_back(found[j]);
  int on_small = 0;
  // Only boxes left over from the scored faces are tried here. Matching is one-to-one, so a second
  // box on the same small face still counts as false.
  for (int j : Match(truth.small, rest, min_iou)) on_small += j >= 0;
  false_faces += static_cast<int>(rest.size()) - on_small;
}

void Tally::Merge(const Tally& o) {
  photos += o.photos;
  faces += o.faces;
  hits += o.hits;
  false_faces += o.false_faces;
  negative_photos += o.negative_photos;
  negative_megapixels += o.negative_megapixels;
  negative_false += o.negative_false;
  // The errors are appended, not summarised, because a median over all groups can't be derived
  // from the group medians.
  scale.insert(scale.end(), o.scale.begin(), o.scale.end());
  dx.insert(dx.end(), o.dx.begin(), o.dx.end());
  dy.insert(dy.end(), o.dy.begin(), o.dy.end());
  milliseconds += o.milliseconds;
}

// Takes its list by value, so sorting leaves the caller's order alone.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string FormatTable(const std::vector<std::string>& detectors,
                        const std::map<std::string, std::map<std::string, Tally>>& tallies) {
  // The 0.4 in the heading is fixed text; it holds only for tallies filled with kMinIou.
  std::string out =
      "| detector | source | photos | faces | recall@0.4 | false/photo | false/MP (no-face photos) | "
      "scale (median) | |scale-1| (median) | shift x, y (median, sides) | ms/photo |\n"
      "| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n";
  auto row = [&](const std::string& det, const std::string& group, const Tally& t) {
    const int n = t.photos + t.negative_photos;
    std::vector<double> dev;
    // Spread around 1, which the median scale can hide: scales 0.9 and 1.1 have median 1.0 but
    // deviation 0.1.
    for (double s : t.scale) dev.push_back(std::fabs(s - 1));
    // These flags guard the divisions and print "-" for no data, as distinct from a measured zero.
    const bool faces = t.photos > 0, neg = t.negative_photos > 0, hits = !t.scale.empty();
    out += "| " + det + " | " + group + " | " + std::to_string(n) + " | " +
           (faces ? std::to_string(t.faces) : "-") + " | " +
           (faces && t.faces ? Cell("%.3f", static_cast<double>(t.hits) / t.faces) : "-") + " | " +
           (faces ? Cell("%.2f", static_cast<double>(t.false_faces) / t.photos) : "-") + " | " +
           (neg && t.negative_megapixels > 0 ? Cell("%.2f", t.negative_false / t.negative_megapixels) : "-") +
           " | " + (hits ? Cell("%.3f", Median(t.scale)) : "-") + " | " + (hits ? Cell("%.3f", Median(dev)) : "-") +
           " | " + (hits ? Cell("%+.3f", Median(t.dx)) + ", " + Cell("%+.3f", Median(t.dy)) : "-") + " | " +
           (n ? Cell("%.1f", t.milliseconds / n) : "-") + " |\n";
  };
  for (const std::string& det : detectors) {
    auto it = tallies.find(det);
    if (it == tallies.end()) continue;
    Tally all;
    for (const auto& [group, t] : it->second) {
      row(det, group, t);
      all.Merge(t);
    }
    // Pooled over photos and faces, so larger groups weigh more than in a mean of the rows above.
    row(det, "**all**", all);
  }
  return out;
}

// The first matching test wins, so the order of the checks decides the label when several flags
// are set.
std::string LossStep(const FaceTrace& t) {
  if (t.detected) {
    if (t.box_below_smallest) return "6 detected, box under the smallest face side";
    if (t.rotated) return "7 detected, lost on the rotated path";
    switch (t.alignment) {
      case FaceTrace::kNotAligned: return "8 detected, not aligned";
      case FaceTrace::kFailed: return "8 detected, alignment failed";
      case FaceTrace::kRefused: return "9 detected, refused by the fit check";
      case FaceTrace::kFits: break;
    }
    return "10 detected and aligned, stored box elsewhere";
  }
  if (t.output_full) return "5 detection output full (most faces)";
  if (!t.level_near) {
    if (t.below_levels) return t.larger_face_found ? "1b below a quarter of a larger face found" : "1a working size";
    return "1c level not scanned";
  }
  if (t.framing == 0) return "2a no window of the grid frames it";
  if (t.listed == 0) return "2b skin gate";
  if (t.passed == 0) return "2c no view passes";
  if (t.verified == "rejected" || t.final_fate == "rejected" || t.single == "verified-rejected") return "3 verifier refuses";
  // rfind with position 0 is a prefix test, so "unverified:face-found" matches.
  if (t.final_fate == "frozen-out" || t.single.rfind("unverified", 0) == 0)
    return "4a left unverified (another face or turn found first)";
  if (t.group == "back" || t.group == "none") return "4b too few hits to group";
  return "4c grouped, merged away";
}

}  // namespace lumetta::fdeval
