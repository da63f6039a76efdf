// Conventions shared by the retouch engines: their result codes, the translation of the small
// format codes of a RetouchImage into the image kit's formats (each engine knows its own row
// of codes), the kit image filled from a RetouchImage, the face list with its per-engine word
// order, and the argument checks that open every Process call.
#ifndef LUMETTA_RETOUCH_QRT_CONVENTIONS_H
#define LUMETTA_RETOUCH_QRT_CONVENTIONS_H

#include <cstdint>

#include "engine_records.h" /* RetouchImage */
#include "vs31_img.h"

enum QrtEngine : int32_t {
  kQrtDeblemish,
  kQrtEyeBrighten,
  kQrtEyeBag,
  kQrtSkinWhiten,
  kQrtTeeth,
  kQrtFoundation,
  kQrtShine,
};

enum : int32_t {
  kQrtOk = 0,
  kQrtNullSetterHandle = -1,  // setters of skin whitening and foundation
  kQrtBadArgument = -2,
  kQrtNullImage = -100,       // blemish removal
  kQrtFormatsDiffer = -101,   // blemish removal; any engine for a code outside its row
  kQrtNotInPlace = -102,      // skin whitening
  kQrtSizesDiffer = -103,     // blemish removal
  kQrtNullHandle = -200,      // skin whitening
  kQrtNoMemory = -201,
  kQrtNullPointHandle = -700, // blemish point setter
  kQrtBadPoints = -701,
  kQrtFaceList = -902,
  kQrtFaceNotUsable = -903,
  kQrtNothingToDo = -1001,
};

// The kit format an engine gives `code`, or `code` unchanged when it is outside the engine's row.
uint32_t qrt_kitFormat(QrtEngine engine, int32_t code);
// True when `code` is in the engine's row.
bool qrt_translates(QrtEngine engine, int32_t code);

// Fills `kit` from `src` word for word with the engine's translated format: the chunky view
// {pitch[0], plane[0]} always, and the planar view as well when plane[1] is set (a planar record
// whose further planes are null is in one-block form, which the kit expands).
void qrt_toKitImage(QrtEngine engine, const RetouchImage *src, VS31Img *kit);

// One face rectangle in image pixels.
struct RetouchFaceRect {
  int32_t left, top, right, bottom;
};

// The faces of one Process call: the rectangles, then two words whose meaning depends on the
// engine (a face count, the orientation codes, or nothing); see qrt_makeFaceInfo.
struct RetouchFaceInfo {
  const RetouchFaceRect *rects;
  intptr_t word1;
  intptr_t word2;
};

// Lays the count and the orientation codes (1 upright, 2 turned 90, 3 turned 270, 4 turned 180;
// 5 to 12 tilted variants) into the engine's words.
RetouchFaceInfo qrt_makeFaceInfo(QrtEngine engine, const RetouchFaceRect *rects, const int32_t *orientations,
                                 int32_t count);
int32_t qrt_faceCount(QrtEngine engine, const RetouchFaceInfo *faces);
// Null for the engines that read no orientations.
const int32_t *qrt_faceOrientations(QrtEngine engine, const RetouchFaceInfo *faces);

// What a Process call has been given.
struct QrtProcessArgs {
  const void *handle;
  const RetouchImage *src;
  const RetouchFaceInfo *faces;
  const RetouchImage *dst;
  int32_t pointSets;  // point sets the handle holds (blemish removal, eye-bag removal)
  int32_t level;      // the handle's level (eye brightening, teeth whitening)
};

// The checks every Process call opens with, in the engine's order: a negative code, kQrtOk to
// go on, or kQrtNothingToDo when the call returns 0 at once (a level below 1). A source format
// outside the engine's row is refused with -101 after the engine's own checks.
int32_t qrt_checkProcess(QrtEngine engine, const QrtProcessArgs &args);

// The code Process reports for a face's internal result: -1001 (and for eye brightening -903)
// become 0 where the engine reports them so; everything else passes unchanged.
int32_t qrt_reportCode(QrtEngine engine, int32_t code);

#endif  // LUMETTA_RETOUCH_QRT_CONVENTIONS_H
