/*
 * Turns the label store into StoredPhoto records: the file is unpacked whole into memory, split
 * into lines, and each line is parsed as a photo with its faces. The helpers report bad data by
 * throwing; ParseStoredPhoto catches that and returns false with the text, and ReadStore puts the
 * path and line number in front. Both build their result in a local and move it to the output
 * last, so a failure leaves the caller's data as it was.
 */
#include "store.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <zlib.h>

namespace lumetta::facedata {

namespace {

using nlohmann::json;

// A missing key and a null both give an empty string, so the caller decides which fields are
// required. A value of another type, such as a number, throws.
std::string Text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

// A flat list [x0, y0, x1, y1, ...] of exactly n points, each within reach of the photo.
template <size_t N>
void ReadFlat(const json& j, const char* key, int width, int height, std::array<PointF, N>* out) {
  // Comes first because the loop indexes without further checks: 95 points need 190 numbers, four
  // points need 8.
  if (!j.is_array() || j.size() != 2 * N)
    throw std::runtime_error(std::string("\"") + key + "\" needs " + std::to_string(2 * N) + " numbers");
  for (size_t i = 0; i < N; ++i) {
    if (!j[2 * i].is_number() || !j[2 * i + 1].is_number())
      throw std::runtime_error(std::string("\"") + key + "\" holds a non-number");
    PointF& p = (*out)[i];
    p = {j[2 * i].get<double>(), j[2 * i + 1].get<double>()};
    // Points may lie outside the photo, as on a face cut by its edge, by up to one photo size on
    // each side: at width 512, x may run from -512 to 1024.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.x < -width || p.x > 2.0 * width ||
        p.y < -height || p.y > 2.0 * height)
      throw std::runtime_error(std::string("\"") + key + "\" point " + std::to_string(i) +
                               " lies far outside the photo");
  }
}

// Each angle may be null by itself, so a face can have a yaw without a roll. The caller has
// already checked that there are three entries.
std::optional<double> Angle(const json& ypr, int i) {
  if (ypr.is_null() || ypr[i].is_null()) return std::nullopt;
  return ypr[i].get<double>();
}

StoredFace ParseFace(const json& f, int width, int height) {
  if (!f.is_object()) throw std::runtime_error("face is not an object");
  StoredFace face;
  // The optional is filled before reading, since ReadFlat writes into an existing array. A "pts"
  // of null is refused as no list, unlike "ypr" and "smile", where null means absent.
  if (auto it = f.find("pts"); it != f.end()) {
    face.points.emplace();
    ReadFlat(*it, "pts", width, height, &*face.points);
  }
  if (auto it = f.find("four"); it != f.end()) {
    face.four.emplace();
    ReadFlat(*it, "four", width, height, &*face.four);
  }
  // The default covers only a missing key; a null or a text here throws.
  face.hand = f.value("hand", false);
  face.ignore = f.value("ignore", false);
  if (!face.points && !face.four && !face.hand)
    throw std::runtime_error("face has neither \"pts\" nor \"four\" and is no hand box");
  if (auto it = f.find("tags"); it != f.end()) {
    if (!it->is_array()) throw std::runtime_error("\"tags\" is not a list");
    for (const json& t : *it) {
      if (!t.is_string()) throw std::runtime_error("\"tags\" holds a non-text");
      face.tags.push_back(t.get<std::string>());
    }
  }
  // The box is required even when points are given, and at() throws without it. It is a square of
  // three numbers, not the four edges of a FaceLabel box.
  const json& box = f.at("box");
  if (!box.is_array() || box.size() != 3 || !box[0].is_number() || !box[1].is_number() ||
      !box[2].is_number())
    throw std::runtime_error("\"box\" needs left, top and side");
  face.box = {box[0].get<double>(), box[1].get<double>(), box[2].get<double>()};
  if (!(face.box.side > 0)) throw std::runtime_error("\"box\" side is not positive");
  if (auto it = f.find("ypr"); it != f.end() && !it->is_null()) {
    if (!it->is_array() || it->size() != 3) throw std::runtime_error("\"ypr\" needs 3 values");
    face.yaw = Angle(*it, 0), face.pitch = Angle(*it, 1), face.roll = Angle(*it, 2);
  }
  if (auto it = f.find("smile"); it != f.end() && !it->is_null()) {
    // Only the integers 0 and 1 pass: 1.0 and true are not integers in JSON terms here and are
    // refused.
    if (!it->is_number_integer() || (it->get<int>() != 0 && it->get<int>() != 1))
      throw std::runtime_error("\"smile\" must be 0, 1 or null");
    face.smile = it->get<int>();
  }
  return face;
}

bool ReadAll(const std::string& path, std::string* text) {
  gzFile in = gzopen(path.c_str(), "rb");  // reads plain files as they are
  if (!in) return false;
  char buf[1 << 16];
  int n;
  while ((n = gzread(in, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
  // gzread returns 0 at the end of the data and a negative number on an error, so text already
  // appended is no sign of success.
  const bool ok = n == 0;
  gzclose(in);
  return ok;
}

}  // namespace

bool ParseStoredPhoto(const std::string& line, StoredPhoto* out, std::string* error) {
  try {
    const json j = json::parse(line);
    if (!j.is_object()) throw std::runtime_error("line is not an object");
    StoredPhoto p;
    p.id = Text(j, "id");
    p.file = Text(j, "file");
    if (p.id.empty() || p.file.empty()) throw std::runtime_error("\"id\" or \"file\" missing");
    p.sha = Text(j, "sha");
    p.width = j.at("w").get<int>();
    p.height = j.at("h").get<int>();
    // Must come before the faces are parsed, because the limits on their points are computed from
    // this size.
    if (p.width <= 0 || p.height <= 0) throw std::runtime_error("bad photo size");
    const std::string kind = Text(j, "kind");
    // Text() gives an empty string for a missing "kind", so this also makes the field required;
    // the split check below works the same way.
    if (kind != "face" && kind != "negative") throw std::runtime_error("\"kind\" is neither face nor negative");
    p.negative = kind == "negative";
    p.whole = j.value("whole", false);
    p.group = Text(j, "group");
    p.person = Text(j, "person");
    p.split = Text(j, "split");
    if (p.split != "train" && p.split != "val" && p.split != "test" && p.split != "fixture" && p.split != "eval")
      throw std::runtime_error("unknown split \"" + p.split + "\"");
    p.source = Text(j, "source");
    p.licence = Text(j, "licence");
    if (auto it = j.find("faces"); it != j.end()) {
      if (!it->is_array()) throw std::runtime_error("\"faces\" is not a list");
      for (const json& f : *it) p.faces.push_back(ParseFace(f, p.width, p.height));
    }
    // Only this direction is checked: a photo of kind "face" with no faces is accepted.
    if (p.negative && !p.faces.empty()) throw std::runtime_error("a negative photo holds faces");
    *out = std::move(p);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

bool ReadStore(const std::string& path, std::vector<StoredPhoto>* out, std::string* error) {
  std::string text;
  if (!ReadAll(path, &text)) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::istringstream lines(text);
  std::string line;
  std::vector<StoredPhoto> photos;
  // n advances on blank lines too, so the number in a message is the true line of the unpacked
  // text.
  for (int n = 1; std::getline(lines, line); ++n) {
    if (line.empty()) continue;
    StoredPhoto p;
    std::string why;
    // One bad line fails the whole store; the photos read so far are dropped.
    if (!ParseStoredPhoto(line, &p, &why)) {
      if (error) *error = path + ":" + std::to_string(n) + ": " + why;
      return false;
    }
    photos.push_back(std::move(p));
  }
  *out = std::move(photos);
  return true;
}

}  // namespace lumetta::facedata
