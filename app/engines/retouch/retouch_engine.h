// What the retouch engines share: the face list of one process call, the result codes, and the
// translation of a RetouchImage into the kit's image record.
#pragma once

#include <cstdint>

#include "engine_records.h"
#include "vs31_img.h"

// Result codes of the retouch engines.
enum : int32_t {
  kRetouchOk = 0,
  kRetouchNullSetter = -1,
  kRetouchBadArgument = -2,
  kRetouchBadImages = -100,
  kRetouchUnknownFormat = -101,
  kRetouchNotInPlace = -102,
  kRetouchSizesDiffer = -103,
  kRetouchNullHandle = -200,
  kRetouchNoMemory = -201,
  kRetouchNothingToDo = -1001,
};

// One face rectangle in image pixels; right and bottom exclusive.
struct RetouchRect {
  int32_t left, top, right, bottom;
};

// The faces of one process call; the arrays belong to the caller. Named members stand for the
// per-engine word order: each engine reads the members it uses.
struct RetouchFaceInfo {
  const RetouchRect *rects;
  const int32_t *orientations;  // one code per face (1-12), where the engine reads them
  int32_t count;
};

// Which small format codes an engine translates (bit n for code n).
enum : uint32_t {
  kRetouchCodesSkinWhitening = 0x37FF,  // 0-10, 12, 13
  kRetouchCodesEyeBag = 0x37FF,
};

// The kit record of `image`: word for word, with the small code translated when `codes` has its
// bit. Packed layouts take pitch[0] and plane[0]; planar layouts take every plane when plane[1]
// is set, else the one block at plane[0] with pitch[0]. False for a code outside `codes`.
bool RetouchToKit(const RetouchImage &image, uint32_t codes, VS31Img *out);
