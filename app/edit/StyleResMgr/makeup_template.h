// Makeup template files: a template T in its kind's folder is a preview picture T.jpg, a
// description file T.ini and the scrambled mask pictures the description names. This unit reads
// the description into the template model that the makeup engine draws with, and keeps the
// recommended colours.
//
// Masks are unscrambled and decoded in memory (PNG or JPEG); nothing is written to disk.
// Names in the description are plain file names: a name holding "/", "\" or ".." is refused, so
// every mask lies in the description's own folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mmem.h"

// Kinds of the template bins, and the folders below the resources' "featuremodel" folder.
inline constexpr int kTemplateKindCount = 10;
// The folder of `kind` (0 to 9) as "featuremodel/<name>"; null for any other kind.
const char *TemplateKindFolder(int kind);
// The catch-light templates' folder, which has no kind and no bin.
inline constexpr char kCatchLightFolder[] = "featuremodel/catchlight";

// The model record of the makeup engine: words 0 to 10 have the layout of the engine's image
// record, then the key points. All planes lie in one block, plane 1 first.
struct MakeupTemplateModel {
  int32_t format;  // 0x10 + mask count (0x11 to 0x14), 0x33 for one colour mask, 0 while empty
  int32_t width;
  int32_t height;
  uint8_t *planes[4];
  int32_t pitches[4];  // the row bytes rounded up to a multiple of 4
  int32_t *key_points;  // x, y pairs
  int32_t key_count;
};

struct TemplateColorList {
  uint32_t colors[4];  // 0x00BBGGRR
  int32_t count;
};

// Result codes of LoadMakeupTemplateIni.
inline constexpr int kTemplateOk = 0;
// A "KeyPoint" line without a "(x,y)" group, a broken group, or a coordinate beyond kTemplateMaxKeyCoord.
inline constexpr int kTemplateBadKeyPoints = 3001;
inline constexpr int kTemplateBadFirstMask = 3002;  // the first mask cannot be used
inline constexpr int kTemplateMaskMismatch = 3003;  // a later mask of another size or depth
inline constexpr int kTemplateBadMask = -1;         // a later mask cannot be read or unscrambled
inline constexpr int kTemplateNoMemory = -201;

// Longest description line, masks and key points taken from one file, and the largest mask side.
inline constexpr size_t kTemplateMaxLine = 1023;
inline constexpr int kTemplateMaxMasks = 4;
inline constexpr int kTemplateMaxSide = 4096;
// Key point coordinates lie within ±kTemplateMaxKeyCoord.
inline constexpr long kTemplateMaxKeyCoord = 65536;

// Clears the given records, then reads `base_path` + ".ini": with a model its "KeyPoint" and
// "GrayList" lines, with a colour list its "ColorList" lines. A missing description gives 0 and
// empty records. Stops at the first failing line; what was filled until then stays. Lines longer
// than kTemplateMaxLine are skipped; names beyond the fourth mask and colours beyond the fourth
// are ignored.
int LoadMakeupTemplateIni(MMemMgrHandle pool, const char *base_path, MakeupTemplateModel *model,
                          TemplateColorList *colors);

// Reads a scrambled mask file and decodes it: *pixels (from malloc, released with free) with
// rows at a 4-byte pitch, 8 bits per pixel for grey pictures and 24 (blue, green, red) for colour
// ones. 0, or -1 (outputs untouched) when the file cannot be read, lacks the signature, cannot be
// decoded or is larger than kTemplateMaxSide on a side.
int LoadTemplateImage(const char *path, uint8_t **pixels, int *width, int *height, int *bits);

// Decodes an unscrambled PNG or JPEG picture held in memory, as LoadTemplateImage does.
int DecodeTemplatePicture(const uint8_t *bytes, size_t size, uint8_t **pixels, int *width, int *height, int *bits);

// Frees the plane block and the key points and empties the model.
void FreeMakeupTemplate(MMemMgrHandle pool, MakeupTemplateModel *model);

// A name that may stand for a file in a template folder: not empty, no "/" or "\", no "..".
bool IsPlainTemplateName(std::string_view name);
