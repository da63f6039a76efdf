// Turns teacher output into 95-point labels, one JSON line in, one out:
//   in:  {"id": any, "mesh": [[x, y, z?], ...478], "p68": [[x, y], ...68] or null}
//   out: {"id": same, "points": [[x, y], ...95], "box": [l, t, r, b], "canonical": [l, t, side],
//         "agreement": {"mean", "max", "iod", "pairs"}}   or {"id", "error": text}
// and gives the canonical box of labelled points:
//   in:  {"id": any, "points": [[x, y], ...95]}  or  {"id": any, "four": [[x, y], ...4]}
//   out: {"id": same, "canonical": [l, t, side]}
// With --fit-four it reads lines {"points": [...95]} and prints the four-point template fitted on
// them (canonical-box units), one point a line.
// The pipeline (tools/facedata/pipeline.py) feeds it every face it keeps, so the table and the
// agreement check live in one place: the lumetta_facedata library.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "canonical.h"
#include "facedata.h"

namespace fd = lumetta::facedata;
using nlohmann::json;

namespace {

std::vector<fd::PointF> ReadPoints(const json& j) {
  std::vector<fd::PointF> out;
  if (!j.is_array()) return out;
  for (const json& p : j) {
    if (!p.is_array() || p.size() < 2) return {};
    out.push_back({p[0].get<double>(), p[1].get<double>()});
  }
  return out;
}

double R(double v, double scale) { return std::round(v * scale) / scale; }

template <size_t N>
std::array<fd::PointF, N> Exactly(const json& j, const char* what) {
  const std::vector<fd::PointF> v = ReadPoints(j);
  if (v.size() != N) throw std::runtime_error(std::string(what) + " needs " + std::to_string(N) + " points");
  std::array<fd::PointF, N> out;
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

json Canonical(const fd::SquareBox& b) {
  if (!(b.side > 0)) throw std::runtime_error("no canonical box for these points");
  return {R(b.left, 100), R(b.top, 100), R(b.side, 100)};
}

int FitFour() {
  std::vector<fd::Points95> faces;
  std::string line;
  while (std::getline(std::cin, line))
    if (!line.empty()) faces.push_back(Exactly<fd::kPointCount>(json::parse(line).at("points"), "points"));
  const fd::Points4 t = fd::FitFourTemplate(faces);
  std::printf("four-point template from %zu faces:\n", faces.size());
  for (const fd::PointF& p : t) std::printf("{%.6f, %.6f},\n", p.x, p.y);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--fit-four") return FitFour();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json out;
    try {
      const json in = json::parse(line);
      out["id"] = in.value("id", json());
      if (auto it = in.find("points"); it != in.end()) {
        out["canonical"] = Canonical(fd::CanonicalBox(Exactly<fd::kPointCount>(*it, "points")));
        std::cout << out.dump() << '\n';
        continue;
      }
      if (auto it = in.find("four"); it != in.end()) {
        out["canonical"] = Canonical(fd::CanonicalBoxFromFour(Exactly<4>(*it, "four")));
        std::cout << out.dump() << '\n';
        continue;
      }
      fd::Points95 pts;
      if (!fd::PointsFromMesh(ReadPoints(in.at("mesh")), &pts))
        throw std::runtime_error("mesh has fewer than 468 points");
      json p = json::array();
      for (const fd::PointF& q : pts) p.push_back({R(q.x, 100), R(q.y, 100)});
      out["points"] = p;
      const auto box = fd::BoxFromPoints(pts);
      out["box"] = {R(box[0], 100), R(box[1], 100), R(box[2], 100), R(box[3], 100)};
      out["canonical"] = Canonical(fd::CanonicalBox(pts));
      if (auto it = in.find("p68"); it != in.end() && !it->is_null()) {
        const fd::Agreement a = fd::CompareWith68(pts, ReadPoints(*it));
        out["agreement"] = {{"mean", R(a.mean_error, 1e4)}, {"max", R(a.max_error, 1e4)},
                            {"iod", R(a.inter_ocular, 100)}, {"pairs", a.pair_count}};
      }
    } catch (const std::exception& e) {
      out["error"] = e.what();
    }
    std::cout << out.dump() << '\n';
  }
  return 0;
}
