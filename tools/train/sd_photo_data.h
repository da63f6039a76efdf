// The smile trainer's faces as the program hands them to the classifier: a labelled face crop
// padded and scaled to a face size, the program's detector boxes on that picture (squared), the
// alignment region of the matched box turned into YUYV by RGB24ToYUYV, and the classifier's own
// three cuts of it; the whole-face decision of SD_Process made again from stored cuts.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "augment.h"
#include "sd_engine.h"
#include "sd_internal.h"

namespace lumetta::train::smile {

// One of the three passes' cuts (passes 0, 2 and 3) of a face: the patch with its spare row.
struct PassCut {
  uint8_t usable = 0;
  SdCut cut{};
  std::array<uint8_t, kSdPatchW *(kSdPatchH + 1)> patch{};
};

// A face of a picture as the classifier sees it: the square box and the mouth (centre, width)
// in the pixels of the YUYV image the cuts were made from, and the cuts.
struct CutFace {
  SDRect box{};
  double mx = 0, my = 0, mw = 0;
  std::array<PassCut, 3> cuts{};
};

// The three cuts of `box` on a YUYV image, as SD_Process makes them for an upright face.
void CutPasses(const EngineImage &yuyv, const SDRect &box, std::array<PassCut, 3> *cuts);

// SD_Process's decision for one upright face made from its stored cuts: pass 0 with the
// engine's first-pass cascade, then the model-A passes while nothing is found.
int32_t DecideFromCuts(SDHandle engine, const std::array<PassCut, 3> &cuts);

// A face crop as a picture of the program: padded by a quarter of its size on every side with its
// edge pixels (as face_measure pads small photos), then scaled (augment's Resize) so that the
// labelled box's side becomes `side`; mirrored first when asked. The box and mouth move with it.
struct FacePicture {
  Image rgb;
  SquareBox box;
  double mx = 0, my = 0, mw = 0;
};
FacePicture MakeFacePicture(const Image &crop, const SquareBox &box, double mx, double my, double mw, double side,
                            bool mirror);

// The program's analysis of the picture up to the smile: its detector (DetectFacesInImage in the
// program's mode, faces under 60 pixels dropped, MakeSquare), the found square that overlaps the
// labelled box most (IoU 0.3 or more) and is upright (no rotated path), its alignment region in
// YUYV (RGB24ToYUYV) and the box in it. False when no such face was found.
struct ProgramFace {
  std::vector<uint8_t> yuyv;
  int32_t width = 0, height = 0;
  SDRect box{};         // in region pixels
  int32_t left = 0, top = 0;  // the region's place in the picture
  double iou = 0;
};
bool FindProgramFace(const Image &rgb, const SquareBox &labelled, ProgramFace *out);

// A YUYV image header over a program face's region.
EngineImage RegionImage(ProgramFace &f);

// Cut faces in a file: a record is a face number and a tag (the caller's), then the CutFace.
void WriteCutFace(std::FILE *f, int32_t face, int32_t tag, const CutFace &c);
bool ReadCutFace(std::FILE *f, int32_t *face, int32_t *tag, CutFace *c);

// How far a face is from the cascades' decision edge, in score units (2^23 table units, half
// log-odds for the trainer's tables). A window's shortfall is the largest (threshold + 1 - score)
// over the stages in use, so it passes them all when the shortfall is 0 or less; lowering every
// stage threshold by delta lets through the windows whose shortfall is delta or less.
constexpr double kSdScoreUnit = 8388608.0;
struct EdgeWindow {
  MxRect rect{};              // in patch pixels, as the pass groups it
  int32_t k = 0, x = 0, y = 0;  // scale and position in the scaled patch
  int32_t reached = 0;        // sdCascadeEval's result
  double shortfall = 0;       // infinite for a flat window
  int32_t worst = 0;          // the stage of the shortfall
};

// The score of each stage 0..stages-1 of `c` at (x, y) of its bound integrals, whatever the earlier
// stages said (the engine's evaluator with the thresholds set aside).
void StageScores(SdCascade *c, int32_t stages, int32_t x, int32_t y, std::vector<int64_t> *scores);

// Every window of every scale of the engine's patch (its first five scales, no stepping) with `c`
// and `stages` stages in use, as a pass scans them.
std::vector<EdgeWindow> PassWindows(SDHandle engine, SdCascade *c, int32_t stages);

// The size of the largest group (the passes' similarity, closed transitively) of the windows
// whose shortfall is `delta` or less.
int32_t LargestGroup(const std::vector<EdgeWindow> &windows, double delta);

// The least delta for which the windows whose shortfall is delta or less hold a group of
// `min_group`: 0 or below means the pass finds a smile when it scans every window; infinite when
// even all non-flat windows hold no such group.
double DecisionEdge(const std::vector<EdgeWindow> &windows, int32_t min_group);

}  // namespace lumetta::train::smile
