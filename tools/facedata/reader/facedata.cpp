/*
 * Turns a 468-point face mesh into the 95-point layout, compares such points with a 68-point
 * teacher, and reads, checks and writes photo labels as JSON. For each stroke of the table,
 * PointsFromMesh averages mesh point pairs into a polyline, resamples it and stores the results in
 * numbered slots. CompareWith68 then measures errors on the points both layouts share, and Agrees
 * judges the result. The JSON helpers report bad input by throwing, and ParsePhotoLabel alone
 * turns that into false and an error text. FormatPhotoLabel writes the keys that ParsePhotoLabel
 * reads.
 */
#include "facedata.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace lumetta::facedata {

namespace {

using nlohmann::json;

// Mesh point numbers below are those of the 468-point face mesh. The mesh names sides from the
// person's view, so its "right eye" (33..133) lies on the photo's left.
std::vector<MeshStroke> BuildMeshTable() {
  // A single mesh point is stored as the pair {id, id}, so that MeshPoint's averaging gives the
  // point itself and handles true midpoints the same way.
  auto p = [](std::initializer_list<int> ids) {
    std::vector<std::array<int, 2>> path;
    for (int id : ids) path.push_back({id, id});
    return path;
  };
  auto mid = [](int a, int b) { return std::array<int, 2>{a, b}; };
  auto range = [](int first, int n) {
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(first + i);
    return out;
  };
  std::vector<MeshStroke> t;
  // Contour, left temple to chin and chin to right temple; the chin (152) is point 9.
  t.push_back({p({127, 234, 93, 132, 58, 172, 136, 150, 149, 176, 148, 152}), 10, range(0, 10)});
  // This half starts on mesh point 152, where the first half ended, so slot 9 is written twice
  // with the same value.
  t.push_back({p({152, 377, 400, 378, 379, 365, 397, 288, 361, 323, 454, 356}), 10, range(9, 10)});
  // Brows: the ends are midpoints of the upper and lower edge ends.
  {
    auto outer = mid(46, 70), inner = mid(107, 55);
    auto up = p({70, 63, 105, 66, 107});
    up.insert(up.begin(), outer);
    up.push_back(inner);
    t.push_back({up, 6, range(19, 6)});
    auto low = p({55, 65, 52, 53, 46});
    low.insert(low.begin(), inner);
    low.push_back(outer);
    // The lower edge runs back from the inner to the outer end. Both ends are already in slots 24
    // and 19, so -1 drops them here, but they still count among the 6 samples and set the spacing
    // of the four between.
    t.push_back({low, 6, {-1, 25, 26, 27, 28, -1}});
  }
  {
    // This brow starts at its inner end, so that its slots also run from the photo's left to its
    // right.
    auto inner = mid(336, 285), outer = mid(300, 276);
    auto up = p({336, 296, 334, 293, 300});
    up.insert(up.begin(), inner);
    up.push_back(outer);
    t.push_back({up, 6, range(29, 6)});
    auto low = p({276, 283, 282, 295, 285});
    low.insert(low.begin(), outer);
    low.push_back(inner);
    t.push_back({low, 6, {-1, 35, 36, 37, 38, -1}});
  }
  // Eyes: corners kept, five points along each lid.
  t.push_back({p({33, 246, 161, 160, 159, 158, 157, 173, 133}), 7, range(39, 7)});
  // The lower lid goes back to the first corner. Corners 45 and 39 come from the upper lid, which
  // leaves slots 39 to 50 as one closed eye; CompareWith68 relies on these 12 being consecutive.
  t.push_back({p({133, 155, 154, 153, 145, 144, 163, 7, 33}), 7, {-1, 46, 47, 48, 49, 50, -1}});
  t.push_back({p({362, 398, 384, 385, 386, 387, 388, 466, 263}), 7, range(51, 7)});
  t.push_back({p({263, 249, 390, 373, 374, 380, 381, 382, 362}), 7, {-1, 58, 59, 60, 61, 62, -1}});
  // Nose outline: left bridge side downwards, left wing, base, right wing, right side upwards.
  t.push_back({p({122, 196, 3, 129, 98, 97, 326, 327, 358, 248, 419, 351}), 0, range(63, 12)});
  // Outer lip line by halves, so that 78 and 84 are the lip centres.
  t.push_back({p({61, 185, 40, 39, 37, 0}), 4, range(75, 4)});
  t.push_back({p({0, 267, 269, 270, 409, 291}), 4, range(78, 4)});
  t.push_back({p({291, 375, 321, 405, 314, 17}), 4, range(81, 4)});
  // The last sample is the corner already held in slot 75, hence the -1.
  t.push_back({p({17, 84, 181, 91, 146, 61}), 4, {84, 85, 86, -1}});
  // Inner lip line: corners and one point each side of the centres.
  t.push_back({p({78, 191, 80, 81, 82, 13}), 3, range(87, 3)});
  // Neighbouring strokes share their end slot: 89 is the upper centre, 91 the right corner and 93
  // the lower centre.
  t.push_back({p({13, 312, 311, 310, 415, 308}), 3, range(89, 3)});
  t.push_back({p({308, 324, 318, 402, 317, 14}), 3, range(91, 3)});
  t.push_back({p({14, 87, 178, 88, 95, 78}), 3, {93, 94, -1}});
  return t;
}

// The indices are not checked here; PointsFromMesh checks the mesh size before calling.
PointF MeshPoint(const std::vector<PointF>& mesh, const std::array<int, 2>& e) {
  const PointF& a = mesh[e[0]];
  const PointF& b = mesh[e[1]];
  return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

// Points evenly spaced along a polyline, both ends included.
std::vector<PointF> Resample(const std::vector<PointF>& line, int count) {
  // at[i] is the length along the line from its start to vertex i. The line must have at least one
  // vertex.
  std::vector<double> at(line.size(), 0.0);
  for (size_t i = 1; i < line.size(); ++i)
    at[i] = at[i - 1] + std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
  const double total = at.back();
  std::vector<PointF> out;
  // The wanted distance only grows with k, so the segment search carries on from where it stopped
  // instead of restarting.
  size_t seg = 1;
  for (int k = 0; k < count; ++k) {
    // The last sample is copied, so that rounding cannot move it off the end. This branch also
    // keeps a count of 1 from dividing by zero and serves lines whose vertices all coincide.
    if (k == count - 1 || total <= 0) {
      out.push_back(k == 0 ? line.front() : line.back());
      continue;
    }
    // With vertices at lengths 0, 3 and 10 and a count of 6, sample k = 2 wants length 4. The
    // search moves to the segment from 3 to 10, and f becomes 1/7.
    const double want = total * k / (count - 1);
    while (seg + 1 < line.size() && at[seg] < want) ++seg;
    const double len = at[seg] - at[seg - 1];
    // When the first two vertices coincide, sample 0 meets a segment of zero length; the test
    // avoids 0/0.
    const double f = len > 0 ? (want - at[seg - 1]) / len : 0.0;
    out.push_back({line[seg - 1].x + f * (line[seg].x - line[seg - 1].x),
                   line[seg - 1].y + f * (line[seg].y - line[seg - 1].y)});
  }
  return out;
}

PointF Centre(const Points95& p, int first, int n) {
  PointF c;
  for (int i = first; i < first + n; ++i) {
    c.x += p[i].x;
    c.y += p[i].y;
  }
  return {c.x / n, c.y / n};
}

// A false result may leave *out partly or wholly overwritten.
bool ReadPoint(const json& j, PointF* out) {
  if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_number()) return false;
  out->x = j[0].get<double>();
  out->y = j[1].get<double>();
  return std::isfinite(out->x) && std::isfinite(out->y);
}

// A missing key and an explicit null both mean "not known"; a value of another type is an error.
std::optional<double> OptionalNumber(const json& face, const char* key) {
  auto it = face.find(key);
  if (it == face.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw std::runtime_error(std::string("\"") + key + "\" is not a number");
  return it->get<double>();
}

std::string GetString(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

// The required keys are fetched with at(), which throws when they are missing. The photo size must
// already be known to be positive.
FaceLabel ParseFace(const json& f, int width, int height) {
  if (!f.is_object()) throw std::runtime_error("face is not an object");
  FaceLabel face;
  const json& box = f.at("box");
  if (!box.is_array() || box.size() != 4) throw std::runtime_error("\"box\" needs 4 numbers");
  for (int i = 0; i < 4; ++i) {
    if (!box[i].is_number()) throw std::runtime_error("\"box\" needs 4 numbers");
    face.box[i] = box[i].get<double>();
  }
  if (!(face.box[0] < face.box[2] && face.box[1] < face.box[3]))
    throw std::runtime_error("\"box\" is empty or reversed");
  const json& pts = f.at("points");
  if (!pts.is_array() || pts.size() != kPointCount)
    throw std::runtime_error("\"points\" needs 95 points");
  for (int i = 0; i < kPointCount; ++i) {
    if (!ReadPoint(pts[i], &face.points[i]))
      throw std::runtime_error("point " + std::to_string(i) + " is not [x, y]");
    // Points may lie a little outside the photo (a chin at the border), never far.
    const PointF& q = face.points[i];
    // A photo 400 wide accepts x from -400 to 800. The factor 2.0 makes the product a double, so a
    // large width cannot overflow int.
    if (q.x < -width || q.x > 2.0 * width || q.y < -height || q.y > 2.0 * height)
      throw std::runtime_error("point " + std::to_string(i) + " lies far outside the photo");
  }
  face.yaw = OptionalNumber(f, "yaw");
  face.pitch = OptionalNumber(f, "pitch");
  face.roll = OptionalNumber(f, "roll");
  if (auto it = f.find("smile"); it != f.end() && !it->is_null()) {
    // The type is tested first, so 1.0 and true are refused as well as 2.
    if (!it->is_number_integer() || (it->get<int>() != 0 && it->get<int>() != 1))
      throw std::runtime_error("\"smile\" must be 0, 1 or null");
    face.smile = it->get<int>();
  }
  if (auto it = f.find("teachers"); it != f.end()) {
    for (const json& t : *it) face.teachers.push_back(t.get<std::string>());
  }
  // An agreement that is not an object is ignored, and absent numbers become 0. With 0 pairs,
  // Agrees answers false.
  if (auto it = f.find("agreement"); it != f.end() && it->is_object()) {
    face.agreement.mean_error = it->value("mean", 0.0);
    face.agreement.max_error = it->value("max", 0.0);
    face.agreement.inter_ocular = it->value("iod", 0.0);
    face.agreement.pair_count = it->value("pairs", 0);
  }
  if (auto it = f.find("corrected"); it != f.end()) {
    for (const json& c : *it) {
      int i = c.get<int>();
      if (i < 0 || i >= kPointCount) throw std::runtime_error("\"corrected\" index out of range");
      face.corrected.push_back(i);
    }
  }
  return face;
}

// Halves round away from zero: -0.125 gives -0.13.
double Round2(double v) { return std::round(v * 100.0) / 100.0; }

}  // namespace

const std::vector<MeshStroke>& MeshTable() {
  static const std::vector<MeshStroke> table = BuildMeshTable();
  return table;
}

// A mesh that is too short returns false and leaves *out untouched; points beyond those the table
// names are ignored.
bool PointsFromMesh(const std::vector<PointF>& mesh, Points95* out) {
  if (mesh.size() < static_cast<size_t>(kMeshPointCount)) return false;
  for (const MeshStroke& s : MeshTable()) {
    std::vector<PointF> line;
    for (const auto& e : s.path) line.push_back(MeshPoint(mesh, e));
    // A count of 0, used by the nose outline, keeps the path's vertices as they are, one per slot.
    const std::vector<PointF> pts = s.count == 0 ? line : Resample(line, s.count);
    for (size_t i = 0; i < pts.size() && i < s.out.size(); ++i)
      if (s.out[i] >= 0) (*out)[s.out[i]] = pts[i];
  }
  return true;
}

// Each pair is {slot in the 95 points, index in the 68 points}.
const std::vector<std::array<int, 2>>& SharedPointPairs() {
  // 68-point layout: 0-16 jaw, 17-21 and 22-26 brows, 27-35 nose, 36-41 and 42-47 eyes,
  // 48-59 outer lips, 60-67 inner lips, photo-left side first. Its brow ends lie on the brows'
  // upper edge and ours between the edges, and its jaw and nose points are placed otherwise, so
  // only the chin, eye corners and mouth points are compared.
  static const std::vector<std::array<int, 2>> pairs = {
      {9, 8},                                       // chin
      {39, 36}, {45, 39}, {51, 42}, {57, 45},       // eye corners
      {75, 48}, {78, 51}, {81, 54}, {84, 57},       // mouth corners, lip centres
      {87, 60}, {91, 64},                           // inner mouth corners
  };
  return pairs;
}

Agreement CompareWith68(const Points95& points, const std::vector<PointF>& points68) {
  Agreement a;
  // The early returns leave pair_count at 0, which Agrees takes as no agreement.
  if (points68.size() != static_cast<size_t>(kTeacher68Count)) return a;
  const PointF l = Centre(points, 39, 12), r = Centre(points, 51, 12);
  a.inter_ocular = std::hypot(r.x - l.x, r.y - l.y);
  // Errors are divided by this distance, so coinciding eye centres must stop here; the negated
  // test also catches NaN.
  if (!(a.inter_ocular > 0)) return a;
  double sum = 0;
  for (const auto& [i95, i68] : SharedPointPairs()) {
    // Dividing by the eye distance makes the error independent of face size: 3 pixels off with
    // eyes 60 pixels apart is 0.05.
    const double d = std::hypot(points[i95].x - points68[i68].x, points[i95].y - points68[i68].y) /
                     a.inter_ocular;
    sum += d;
    if (d > a.max_error) a.max_error = d;
    ++a.pair_count;
  }
  a.mean_error = sum / a.pair_count;
  return a;
}

bool Agrees(const Agreement& agreement, double limit) {
  // The pair test matters because an empty comparison has a mean error of 0 and would pass the
  // limit.
  return agreement.pair_count > 0 && agreement.mean_error <= limit;
}

std::array<double, 4> BoxFromPoints(const Points95& points) {
  double l = points[0].x, t = points[0].y, r = l, b = t;
  for (const PointF& p : points) {
    l = std::min(l, p.x);
    r = std::max(r, p.x);
    t = std::min(t, p.y);
    b = std::max(b, p.y);
  }
  // The top is raised by a fifth of the points' height: points from y = 100 to 200 give a box from
  // 80 to 200.
  return {l, t - (b - t) / 5, r, b};
}

EnginePoints95 ToEnginePoints(const Points95& points) {
  EnginePoints95 out{};
  for (int i = 0; i < kPointCount; ++i) {
    // From -0.5 upwards this rounds to nearest with halves going up, so 10.5 gives 11. Below that,
    // truncation pulls towards zero: -3.7 gives -3, where std::round would give -4.
    out[2 * i] = static_cast<int32_t>(std::trunc(points[i].x + 0.5));
    out[2 * i + 1] = static_cast<int32_t>(std::trunc(points[i].y + 0.5));
  }
  return out;
}

bool ParsePhotoLabel(std::string_view text, PhotoLabel* out, std::string* error) {
  try {
    const json j = json::parse(text);
    if (!j.is_object()) throw std::runtime_error("top level is not an object");
    // The label is built locally and moved to *out only once everything has passed, so a failure
    // leaves the caller's label unchanged.
    PhotoLabel label;
    label.image = GetString(j, "image");
    label.source = GetString(j, "source");
    label.licence = GetString(j, "licence");
    label.width = j.at("width").get<int>();
    label.height = j.at("height").get<int>();
    // This must come before the faces, because ParseFace derives its point limits from the size.
    if (label.width <= 0 || label.height <= 0) throw std::runtime_error("bad image size");
    const json& faces = j.at("faces");
    if (!faces.is_array()) throw std::runtime_error("\"faces\" is not a list");
    for (const json& f : faces) label.faces.push_back(ParseFace(f, label.width, label.height));
    *out = std::move(label);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

bool ReadPhotoLabel(const std::string& path, PhotoLabel* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  // An empty file leaves the text empty, which json::parse refuses, so it fails like any other
  // malformed label.
  text << in.rdbuf();
  if (!ParsePhotoLabel(text.str(), out, error)) {
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

std::string FormatPhotoLabel(const PhotoLabel& label) {
  json j;
  j["image"] = label.image;
  j["source"] = label.source;
  j["licence"] = label.licence;
  j["width"] = label.width;
  j["height"] = label.height;
  j["faces"] = json::array();
  for (const FaceLabel& f : label.faces) {
    json o;
    o["box"] = {Round2(f.box[0]), Round2(f.box[1]), Round2(f.box[2]), Round2(f.box[3])};
    json pts = json::array();
    for (const PointF& p : f.points) pts.push_back({Round2(p.x), Round2(p.y)});
    o["points"] = pts;
    // Unknown angles and smile are written as null, which ParseFace reads back as unset.
    o["yaw"] = f.yaw ? json(Round2(*f.yaw)) : json(nullptr);
    o["pitch"] = f.pitch ? json(Round2(*f.pitch)) : json(nullptr);
    o["roll"] = f.roll ? json(Round2(*f.roll)) : json(nullptr);
    o["smile"] = f.smile ? json(*f.smile) : json(nullptr);
    o["teachers"] = f.teachers;
    // The errors are fractions of the eye distance, so they keep four decimals; with two, 0.0234
    // would shrink to 0.02.
    o["agreement"] = {{"mean", std::round(f.agreement.mean_error * 1e4) / 1e4},
                      {"max", std::round(f.agreement.max_error * 1e4) / 1e4},
                      {"iod", Round2(f.agreement.inter_ocular)},
                      {"pairs", f.agreement.pair_count}};
    o["corrected"] = f.corrected;
    j["faces"].push_back(o);
  }
  return j.dump(1) + "\n";
}

}  // namespace lumetta::facedata
