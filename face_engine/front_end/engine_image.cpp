// Engine image checks, the processing copy and the sub-engine translations.
#include "engine_image.h"

#include <stddef.h>
#include <string.h>

namespace {

// Maps engine images onto the records other engines take, and copies pixels from one engine image
// to another. The format translators look codes up in two constant tables, and a code missing from
// a table gets that translator's own fallback. The record translators pass on plane pointers and
// pitches, so the source's pixels must outlive the records. Only qcfImageCopy writes pixels, and
// it checks every plane it will use before it moves the first byte.
struct FormatRow {
  int32_t external;
  uint32_t skin;
  uint32_t makeup;
  int32_t reshape;
};

// A row here also makes the format acceptable to qcfIsPipelineFormat and qcfImageCopy. A new row
// therefore needs a case in ShapeOf, whose default has no planes and would let the copy succeed
// without moving anything.
const FormatRow kPipeline[] = {
    {QCF_FORMAT_YUYV, QVS_FMT_YUYV, 0x23, RVY_FMT_YUYV},
    {QCF_FORMAT_Y1VY0U, QVS_FMT_Y1VY0U, 0x123, RVY_FMT_YVYU},
    {QCF_FORMAT_I420, QVS_FMT_YUV420PLANAR, 0x423, 0},
    {QCF_FORMAT_I422, QVS_FMT_YUV422PLANAR, 0x523, 0},
    {QCF_FORMAT_I444, QVS_FMT_YUV444PLANAR, 0xB23, 0},
    {QCF_FORMAT_NV12, QVS_FMT_YUV420LP, 0x223, 0},
    {QCF_FORMAT_NV21, QVS_FMT_YUV420VU, 0x323, 0},
    {QCF_FORMAT_NV16, QVS_FMT_YUV422LP, 0xA23, 0},
};

const FormatRow *Find(int32_t format) {
  for (const FormatRow &row : kPipeline)
    if (row.external == format) return &row;
  return nullptr;
}

// These formats travel as one pointer and one pitch; the skin and reshaping translators branch on
// this.
bool IsPacked(int32_t format) { return format == QCF_FORMAT_YUYV || format == QCF_FORMAT_Y1VY0U; }

struct DrawingRow {
  int32_t external;
  int32_t drawing;
};

// Independent of kPipeline: it lists codes the pipeline refuses, such as 0x201, and lacks the
// pipeline's 0x506, which passes through unchanged.
const DrawingRow kDrawing[] = {
    {0x105, 0x01600013}, {0x201, 0x00700013}, {0x204, 0x00600013}, {0x401, 0x00200013},
    {0x501, 0x21200013}, {0x502, 0x25200013}, {0x503, 0x22200013}, {0x601, 0x50200013},
    {0x603, 0x30200013}, {0x604, 0x10200013}, {0x701, 0x10100011}, {0x801, 0x51200013},
    {0x802, 0x52200013}, {0x803, 0x36200013}, {0xB03, 0x23200013},
};

// Planes of a pipeline format: bytes a row must hold and rows, per plane.
struct PlaneShape {
  int count;
  // The smallest pitch qcfImageCopy accepts, not the amount it moves.
  size_t row_bytes[3];
  size_t rows[3];
  bool half_rows[3];  // chroma of 4:2:0: the block copy takes half of height x pitch
};

// Odd sizes round down: a 9 x 7 I420 image has chroma rows of 4 bytes and 3 of them.
PlaneShape ShapeOf(int32_t format, int32_t width, int32_t height) {
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  switch (format) {
    case QCF_FORMAT_YUYV:
    case QCF_FORMAT_Y1VY0U: return {1, {2 * w}, {h}, {false}};
    case QCF_FORMAT_I420: return {3, {w, w / 2, w / 2}, {h, h / 2, h / 2}, {false, true, true}};
    case QCF_FORMAT_I422: return {3, {w, w / 2, w / 2}, {h, h, h}, {false, false, false}};
    case QCF_FORMAT_I444: return {3, {w, w, w}, {h, h, h}, {false, false, false}};
    // Interleaved chroma holds whole pairs, so width 9 gives 9 / 2 * 2 = 8 bytes.
    case QCF_FORMAT_NV12:
    case QCF_FORMAT_NV21: return {2, {w, w / 2 * 2}, {h, h / 2}, {false, true}};
    case QCF_FORMAT_NV16: return {2, {w, w / 2 * 2}, {h, h}, {false, false}};
    default: return {0, {}, {}, {}};
  }
}

}  // namespace

QCF_Result qcfImageCheck(const EngineImage *image) {
  if (!image || image->width <= 0 || image->height <= 0) return QCF_ERR_PARAM;
  return QCF_OK;
}

bool qcfIsPipelineFormat(int32_t format) { return Find(format) != nullptr; }

uint32_t qcfSkinFormat(int32_t format) {
  const FormatRow *row = Find(format);
  return row ? row->skin : QVS_FMT_GRAY;
}

uint32_t qcfMakeupFormat(int32_t format) {
  const FormatRow *row = Find(format);
  return row ? row->makeup : static_cast<uint32_t>(format);
}

// Zero does not mark an unlisted code, since the six planar and semi-planar rows hold zero too.
int32_t qcfReshapeFormat(int32_t format) {
  const FormatRow *row = Find(format);
  return row ? row->reshape : 0;
}

int32_t qcfDrawingFormat(int32_t format) {
  for (const DrawingRow &row : kDrawing)
    if (row.external == format) return row.drawing;
  return format;
}

void qcfImageToSkin(const EngineImage *src, QVS_Image *out) {
  // Clearing first lets the early returns below leave the words they skip at zero.
  memset(out, 0, sizeof *out);
  out->width = src->width;
  out->height = src->height;
  const FormatRow *row = Find(src->format);
  if (!row) return;  // code 0, no planes
  out->format = row->skin;
  if (IsPacked(src->format)) {
    out->pitch = src->pitches[0];
    out->data = src->planes[0];
    return;
  }
  for (int i = 0; i < 4; ++i) {
    out->pitches[i] = src->pitches[i];
    out->planes[i] = src->planes[i];
  }
  // The chunky pitch is the first plane's pitch; data stays null, so nothing ever frees the
  // caller's planes through it.
  out->pitch = src->pitches[0];
}

// A model slot as the makeup engine takes it: the image record with the makeup format code, and
// the colour entries as its points.
QBVModel qcfMakeupModel(const QCF_Model *model) {
  QBVModel out{};
  out.image.format = qcfMakeupFormat(model->format);
  out.image.width = model->width;
  out.image.height = model->height;
  for (int i = 0; i < 4; ++i) {
    out.image.plane[i] = model->planes[i];
    out.image.pitch[i] = model->pitches[i];
  }
  // Shares the model's memory rather than copying it, so the entries must be laid out as QBVPoint
  // and outlive the returned record.
  out.points = reinterpret_cast<QBVPoint *>(model->colour_entries);
  out.pointCount = model->colour_entry_count;
  return out;
}

// The contact lens's mode: 1 when the model's name holds "actual" anywhere, else 0.
int32_t qcfLensMode(const QCF_Model *model) {
  // The bounded length keeps the search inside the array even when the name fills it with no
  // terminator.
  const size_t n = strnlen(model->name, sizeof model->name);
  static const char kActual[] = "actual";
  // Adding on the left avoids unsigned underflow for short names: with n = 3 the test 0 + 6 <= 3
  // fails at once.
  for (size_t i = 0; i + sizeof kActual - 1 <= n; ++i)
    if (memcmp(model->name + i, kActual, sizeof kActual - 1) == 0) return 1;
  return 0;
}

void qcfImageToMakeup(const EngineImage *src, QBVImage *out) {
  out->format = qcfMakeupFormat(src->format);
  out->width = src->width;
  out->height = src->height;
  for (int i = 0; i < 4; ++i) {
    out->plane[i] = src->planes[i];
    out->pitch[i] = src->pitches[i];
  }
}

void qcfImageToReshape(const EngineImage *src, RVY_Image *out) {
  memset(out, 0, sizeof *out);
  out->width = src->width;
  out->height = src->height;
  out->format = qcfReshapeFormat(src->format);
  if (IsPacked(src->format)) {
    out->pitch = src->pitches[0];
    out->data = src->planes[0];
  }
}

void qcfImageToDrawing(const EngineImage *src, EngineImage *out) {
  *out = *src;
  out->format = qcfDrawingFormat(src->format);
}

// The order of checks decides the code returned: a format outside the pipeline is reported before
// any mismatch or missing plane.
QCF_Result qcfImageCopy(const EngineImage *src, EngineImage *dst) {
  if (qcfImageCheck(src) != QCF_OK || !dst) return QCF_ERR_PARAM;
  if (!qcfIsPipelineFormat(src->format)) return QCF_ERR_FORMAT;
  if (dst->format != src->format || dst->width != src->width || dst->height != src->height) return QCF_ERR_MISMATCH;
  const PlaneShape shape = ShapeOf(src->format, src->width, src->height);
  for (int i = 0; i < shape.count; ++i) {
    if (!src->planes[i] || !dst->planes[i]) return QCF_ERR_PARAM;
    // The sign is tested before the cast, because a negative pitch would turn into a huge size_t
    // and pass.
    if (src->pitches[i] <= 0 || static_cast<size_t>(src->pitches[i]) < shape.row_bytes[i]) return QCF_ERR_PARAM;
    // A destination row shorter than the image's row would be overrun.
    if (dst->pitches[i] <= 0 || static_cast<size_t>(dst->pitches[i]) < shape.row_bytes[i]) return QCF_ERR_MISMATCH;
  }
  for (int i = 0; i < shape.count; ++i) {
    if (src->planes[i] == dst->planes[i]) continue;  // in place
    const size_t sp = static_cast<size_t>(src->pitches[i]), dp = static_cast<size_t>(dst->pitches[i]);
    if (sp == dp) {
      const size_t h = static_cast<size_t>(src->height);
      // Multiplies before halving, so height 7 and pitch 16 give 56 bytes, three and a half rows.
      // Both planes must hold that much.
      const size_t bytes = shape.half_rows[i] ? h * sp / 2 : h * sp;
      memmove(dst->planes[i], src->planes[i], bytes);
      continue;
    }
    // Different pitches: each side by its own pitch, a row's shared length at a time.
    const size_t row = sp < dp ? sp : dp;
    const uint8_t *s = src->planes[i];
    uint8_t *d = dst->planes[i];
    // Both pitches were checked against the row's bytes, so the smaller one covers the image. For
    // width 9 and pitches 12 and 20, each step moves 12 bytes, three of them padding.
    for (size_t y = 0; y < shape.rows[i]; ++y, s += sp, d += dp) memmove(d, s, row);
  }
  return QCF_OK;
}
