// Faces for the alignment trainer and its measurement: labelled faces of the store, each prepared
// as the engine prepares it (padded photo, packed YUYV, FA_PrepareFace in mode 1, the grey copy),
// its labels in working-image pixels, and the start of stage 1 from the locator's key points and
// the construction.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "canonical.h"
#include "facedata.h"
#include "fa_stages.h"

namespace fatrain {

namespace fd = lumetta::facedata;

struct LabelledFace {
  std::string file;  // photo path
  std::string group;
  std::string storeFile;  // the photo's file in the store, and the face's index in it
  int index = 0;
  fd::SquareBox box;  // canonical box, photo pixels
  fd::Points95 points;
  int photoWidth = 0, photoHeight = 0;
};

// Faces with 95 points of `split` whose photo exists and whose box side is at least `minSide`.
std::vector<LabelledFace> LoadFaces(const std::string &store, const std::string &sources, const std::string &split,
                                    double minSide, std::string *error);

// The program's face box of a labelled face, in the picture the program analysed
// (tools/train/fa_detector_boxes.py): picture = photo * scale + (dx, dy).
struct FoundBox {
  std::string picture;
  double scale = 1, dx = 0, dy = 0;
  bool found = false;
  fd::SquareBox box;
  double roll = 0;             // the found roll, degrees
  std::vector<double> points;  // rolled faces: the 95 labelled points in the picture
};

// The lines of a boxes.tsv or rolled.tsv, by (store file, face index).
std::multimap<std::pair<std::string, int>, FoundBox> ReadFoundBoxes(const std::string &path);

struct Rgb {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
};
bool ReadRgb(const std::string &path, Rgb *out);
// The photo mirrored left to right with its points (permuted) and box.
void MirrorFace(Rgb *photo, fd::Points95 *points, fd::SquareBox *box);

struct PreparedFace {
  std::vector<uint8_t> greyBlock;  // the grey copy of the working image (FaByteImage over it)
  FaByteImage *grey = nullptr;
  std::vector<uint8_t> work;  // the working image, YUYV (kept only on request)
  int32_t workWidth = 0, workHeight = 0;
  FaFaceBox box{};
  FaCrop crop{};
  FaOrientation orientation{};
  int pad = 0;
  std::array<FaPoint, 95> truth{};  // labels in working pixels
  std::array<FaPoint, 95> target{}; // where the trainer puts the positive windows (fa_train)
  std::array<FaPoint, 95> shape{};  // the current stage-1 shape
  double iod = 0;                   // outer eye corners 39-57, working pixels
  bool jawVisible = true;           // fa_train: the picture shows the whole contour (JawVisible)
  bool mouthOpen = false;           // fa_train: MouthOpen of the labels
};

// Whether every contour point (0-18) lies at least `margin` inside the region [x0, x1) x [y0, y1)
// of the picture that holds the photo's own pixels.
bool JawVisible(const fd::Points95 &points, double x0, double y0, double x1, double y1, double margin);

// The shape trainer's open-mouth test on labelled points: the lower lip's centre (84) below the
// corners' mean height by more than the mouth width (75 to 81) / 2.5.
bool MouthOpen(const std::array<FaPoint, 95> &points);

// Pads the photo by 0.8 box sides with its edge pixels, turns it into YUYV, prepares the face in
// the box and makes the grey copy; then the key points, the construction into `shape`. False when
// the preparation or the locator fails. `programPath`: the photo as the program's analysis hands it
// to the alignment instead, unpadded (a crop is cut short at the photo's edges) and turned into
// YUYV by RGB24ToYUYV.
bool Prepare(MMemMgrHandle pool, const Rgb &photo, const fd::SquareBox &box, const fd::Points95 &points,
             bool keepWork, PreparedFace *out, bool programPath = false);

// Working pixels back to photo pixels of the unpadded photo, as stage 4 maps points back.
fd::PointF ToPhoto(const PreparedFace &f, double x, double y);

// The groups of the 95 points: contour 0-18, brows 19-38, eyes 39-62, nose 63-74, outer lips
// 75-86, inner lips 87-94.
inline constexpr int kGroups = 6;
inline constexpr const char *kGroupNames[kGroups] = {"contour", "brows", "eyes", "nose", "outer lips", "inner lips"};
int GroupOf(int point);

// body(i, thread) for every i in [0, n), spread over `threads` threads taking the next i in turn.
void ParallelFor(int n, int threads, const std::function<void(int, int)> &body);

}  // namespace fatrain
