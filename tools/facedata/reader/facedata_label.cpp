// Turns teacher output into 95-point labels, one JSON line in, one out:
//   in:  {"id": any, "mesh": [[x, y, z?], ...478], "p68": [[x, y], ...68] or null}
//   out: {"id": same, "points": [[x, y], ...95], "box": [l, t, r, b],
//         "agreement": {"mean", "max", "iod", "pairs"}}   or {"id", "error": text}
// The pipeline (tools/facedata/pipeline.py) feeds it every face it keeps, so the table and the
// agreement check live in one place: the lumetta_facedata library.
#include <cmath>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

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

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    json out;
    try {
      const json in = json::parse(line);
      out["id"] = in.value("id", json());
      fd::Points95 pts;
      if (!fd::PointsFromMesh(ReadPoints(in.at("mesh")), &pts))
        throw std::runtime_error("mesh has fewer than 468 points");
      json p = json::array();
      for (const fd::PointF& q : pts) p.push_back({R(q.x, 100), R(q.y, 100)});
      out["points"] = p;
      const auto box = fd::BoxFromPoints(pts);
      out["box"] = {R(box[0], 100), R(box[1], 100), R(box[2], 100), R(box[3], 100)};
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
