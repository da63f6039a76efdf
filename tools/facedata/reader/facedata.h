// Face data records: reader and writer of the per-photo JSON labels made by tools/facedata, the
// fixed table that turns a 478-point face mesh into the 95 feature points, and the check of those
// points against a 68-point teacher. See tools/facedata/README.md for the file format.
//
// Coordinates are photo pixels as floats (origin at the top-left pixel, x right, y down).
// "Left" and "right" are the photo's sides: smaller x is left.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetta::facedata {

inline constexpr int kPointCount = 95;
inline constexpr int kMeshPointCount = 468;  // the mesh's own points; the iris points that may
                                             // follow them (468..477) are not used
inline constexpr int kTeacher68Count = 68;

struct PointF {
  double x = 0;
  double y = 0;
};

using Points95 = std::array<PointF, kPointCount>;

// The engine's record of 95 points: x then y per point, signed 32-bit whole pixels (760 bytes).
using EnginePoints95 = std::array<int32_t, 2 * kPointCount>;

// How far the 95 points stand from a 68-point teacher's points, in fractions of the inter-ocular
// distance (between the centres of the two 12-point eyes).
struct Agreement {
  double mean_error = 0;
  double max_error = 0;
  double inter_ocular = 0;  // pixels
  int pair_count = 0;       // points both layouts have
};

struct FaceLabel {
  std::array<double, 4> box{};  // left, top, right, bottom
  Points95 points{};
  std::optional<double> yaw, pitch, roll;  // degrees
  std::optional<int> smile;                // 1 smiling, 0 not; absent when the source has no label
  std::vector<std::string> teachers;       // teachers that found this face
  Agreement agreement;
  std::vector<int> corrected;  // indices of points placed by hand
};

struct PhotoLabel {
  std::string image;    // file name of the photo (relative to the JSON file's folder)
  std::string source;   // where the photo came from
  std::string licence;
  int width = 0;
  int height = 0;
  std::vector<FaceLabel> faces;
};

// Parses one label file's text. On failure returns false and says why in *error.
bool ParsePhotoLabel(std::string_view text, PhotoLabel* out, std::string* error);
bool ReadPhotoLabel(const std::string& path, PhotoLabel* out, std::string* error);
// The JSON text of a label, in the same format (points rounded to 0.01 pixel).
std::string FormatPhotoLabel(const PhotoLabel& label);

// The engine's integer form: each coordinate plus 0.5, truncated towards zero.
EnginePoints95 ToEnginePoints(const Points95& points);

// One stroke of the mesh table: a path through mesh points, resampled to `count` points evenly
// spaced along its length (both ends included), written to the listed output indices (-1: not
// written). count 0 copies the path's points as they are. A path entry {a, b} with a != b stands
// for the midpoint of mesh points a and b.
struct MeshStroke {
  std::vector<std::array<int, 2>> path;
  int count = 0;
  std::vector<int> out;
};

// The fixed table from mesh to 95 points; every index 0..94 is written by at least one stroke.
const std::vector<MeshStroke>& MeshTable();

// Derives the 95 points from a mesh of at least kMeshPointCount points. False when it is shorter.
bool PointsFromMesh(const std::vector<PointF>& mesh, Points95* out);

// Pairs (index in the 95 points, index in the 68 points) of points both layouts place alike.
const std::vector<std::array<int, 2>>& SharedPointPairs();

// Compares the 95 points with a 68-point teacher on the shared pairs. A 68-point vector of any
// other size, or eyes that coincide, give pair_count 0.
Agreement CompareWith68(const Points95& points, const std::vector<PointF>& points68);

// The default limit of the agreement check: mean error at most 8% of the inter-ocular distance.
inline constexpr double kAgreementLimit = 0.08;
bool Agrees(const Agreement& agreement, double limit = kAgreementLimit);

// The face box derived from the 95 points: their bounding box, its top raised by a fifth of its
// height to take in the forehead.
std::array<double, 4> BoxFromPoints(const Points95& points);

}  // namespace lumetta::facedata
