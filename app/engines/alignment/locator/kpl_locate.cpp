// KPL_Locate: the argument checks, stage 1 on the upright grey crop (eye pair, mouth and nose,
// eye refinement, mapping back), stage 2 on the resampled lower face (chin and cheeks), and the
// output of the mode's points.
#include <algorithm>
#include <cstring>

#include "kpl_crop.h"
#include "kpl_eyepair.h"
#include "kpl_locate.h"
#include "kpl_models.h"
#include "kpl_stage2.h"

namespace {

int32_t BytesPerPixel(int32_t format) {
  switch (format) {
    case 0x101:
    case 0x105:
    case 0x501:
    case 0x502:
      return 2;
    case 0x201:
    case 0x204:
      return 3;
    case 0x601:
    case 0x602:
    case 0x603:
    case 0x701:
    case 0x801:
    case 0x802:
    case 0x803:
    case 0xC01:
      return 1;
    default:
      return 0;
  }
}

// The slots each output mode writes, in order.
struct ModeSlots {
  int32_t count;
  int32_t slots[16];
  bool stage2;
};
constexpr ModeSlots kModes[9] = {
    {0, {}, false},
    {4, {0, 7, 8, 10}, false},
    {5, {0, 7, 8, 10, 15}, false},
    {7, {0, 7, 8, 10, 12, 13, 14}, true},
    {8, {0, 7, 8, 10, 12, 13, 14, 15}, true},
    {12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, false},
    {13, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15}, false},
    {15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, true},
    {16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, true},
};

// Whether stage 2 can read this format at this orientation.
bool Stage2Reads(int32_t format, int32_t orientation) {
  if (format == 0x501 || format == 0x502) return orientation >= 1 && orientation <= 4;
  if (format == 0x101 || format == 0x201 || format == 0x701) return orientation == 1;
  return false;
}

int32_t CheckArguments(const KplInputImage *image, const KplLocateParams *p) {
  if (!image || !p) return 2;
  if (p->left < 0 || p->left >= image->width || p->right < 0 || p->right >= image->width || p->top < 0 ||
      p->top >= image->height || p->bottom < 0 || p->bottom >= image->height)
    return 2;
  if (p->right - p->left < 20 || p->bottom - p->top < 20) return 2;
  const int32_t bpp = BytesPerPixel(image->format);
  if (bpp == 0) return 2;
  // The tiled layout addresses width / 16 tiles a row: the width must be a multiple of 16.
  if (image->format == 0xC01 && image->width % 16 != 0) return 2;
  if (image->width < 1 || image->height < 1 || !image->data || p->outputMode < 1 || p->outputMode > 8 || !p->points)
    return 2;
  // Stage 2 reads only some formats and orientations: the modes that run it refuse the others.
  if (kModes[p->outputMode].stage2 && !Stage2Reads(image->format, p->orientation)) return 2;
  if (image->pitch < bpp * image->width && image->format != 0xC01) return 2;
  return 0;
}

int32_t Stage1(MMemMgrHandle pool, const KplInputImage *image, const KplLocateParams *p, KplProgressFn progress,
               void *user, int32_t P, KplKeyPoints *slots) {
  // The header over the caller's pixels, in a small scratch block.
  KplScratch *headerBlock = kpl_scratchCreate(int32_t(sizeof(KplImage)), pool);
  if (!headerBlock) return 4;
  auto *header = static_cast<KplImage *>(kpl_scratchAlloc(int32_t(sizeof(KplImage)), headerBlock));
  *header = KplImage{kKplImageMarker, image->width, image->height, kKplDepth8U, BytesPerPixel(image->format),
                     image->pitch, const_cast<uint8_t *>(image->data)};
  const KplFaceRect rect{p->left, p->top, p->right, p->bottom};
  const int32_t orientation = p->orientation >= 2 && p->orientation <= 4 ? p->orientation : 1;
  int32_t extension = 0;
  float scale = 1.0f;
  KplImage *G = kpl_cropToGreyOriented(pool, header, rect, image->format, orientation, &extension, &scale);
  int32_t rc = 0;
  if (!G) rc = 4;
  if (rc == 0 && progress && progress(P / 2, 0, user)) rc = 6;
  if (rc == 0) {
    KplEyeSearch *search = nullptr;
    rc = kpl_eyeSearchCreate(pool, &search);
    if (rc == 0) {
      EngineImage grey{};
      grey.format = 0x701;
      grey.width = G->width;
      grey.height = G->height;
      grey.planes[0] = G->data;
      grey.pitches[0] = G->pitch;
      const int32_t region[1][4] = {{0, 0, G->width - 1, std::min(G->height - 1, G->width - 1)}};
      const int32_t kinds[1] = {1};
      const KplRegionList list{region, kinds, 1};
      KplPairResult result{};
      rc = kpl_eyeSearchRun(search, &grey, &list, &result);
      if (rc == 0) {
        const KplPairRecord &r = result.records[0];
        const KplPoint a{r.a[0] + (r.a[2] >> 1), r.a[1] + (r.a[3] >> 1)};
        const KplPoint b{r.b[0] + (r.b[2] >> 1), r.b[1] + (r.b[3] >> 1)};
        slots->slot[0] = b.x < a.x ? b : a;
        slots->slot[7] = b.x < a.x ? a : b;
      }
      const int32_t released = kpl_eyeSearchRelease(search);
      if (rc == 0) rc = released;
    }
  }
  if (rc == 0) {
    const KplPassModels models{nullptr, 0, kKplNoseCascade, kKplNoseCascadeBytes, kKplMouthCascade, kKplMouthCascadeBytes};
    rc = kpl_mouthNosePass(pool, models, G, header, slots, extension, progress, user, P);
    kpl_eyeRefine(pool, slots, G);
    // Back to caller pixels through the crop's scale and orientation, clamped to the image.
    const int32_t k = int32_t(scale * 1024.0f);
    auto m = [k](int32_t v) { return (v * k + 512) >> 10; };
    for (KplPoint &pt : slots->slot) {
      KplPoint out;
      switch (orientation) {
        case 2:
          out = {p->left + m(pt.y), p->bottom - m(pt.x)};
          break;
        case 3:
          out = {p->right - m(pt.y), p->top + m(pt.x)};
          break;
        case 4:
          out = {p->right - m(pt.x), p->bottom - m(pt.y)};
          break;
        default:
          out = {p->left + m(pt.x), p->top + m(pt.y)};
          break;
      }
      pt = {std::clamp(out.x, 0, image->width - 1), std::clamp(out.y, 0, image->height - 1)};
    }
  }
  // The end of stage 1 is reported on every path that reached the crop.
  if (progress && progress(P, 0, user)) rc = 6;
  kpl_imageRelease(&G, pool);
  kpl_scratchRelease(&headerBlock);
  return rc;
}

}  // namespace

int32_t KPL_Locate(MMemMgrHandle pool, const KplInputImage *image, const KplLocateParams *params, KplProgressFn progress,
                   void *user) {
  if (const int32_t bad = CheckArguments(image, params)) return bad;
  const ModeSlots &mode = kModes[params->outputMode];
  const int32_t P = mode.stage2 ? 85 : 100;
  KplKeyPoints slots{};
  int32_t rc = Stage1(pool, image, params, progress, user, P, &slots);
  if (rc != 0) return rc;
  if (mode.stage2) {
    bool noBuffer = false;
    rc = kpl_stage2(pool, image, params, BytesPerPixel(image->format), &slots, progress, user, P, &noBuffer);
    if (noBuffer) return rc;  // no stage-2 buffer: nothing written
  }
  for (int32_t i = 0; i < mode.count; ++i) params->points[i] = slots.slot[mode.slots[i]];
  return rc;
}
