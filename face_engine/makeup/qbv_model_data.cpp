// The model data block reader: fills the handle's model slots from one caller-owned block.
//
// The block is a run of entries of 32-bit little-endian words (layout in README.md). Every field
// is checked against the block's length with 64-bit arithmetic before anything is stored, so a
// truncated or inconsistent block changes nothing and is refused with QBV_ERR_MODEL_DATA.
#include <bit>
#include <cstring>

#include "qbv_internal.h"

static_assert(std::endian::native == std::endian::little, "model data blocks are little-endian");

namespace {

struct Reader {
  const uint8_t *base;
  uint64_t size;
  uint64_t at;

  bool Word(uint32_t *out) {
    if (size - at < 4) return false;
    std::memcpy(out, base + at, 4);
    at += 4;
    return true;
  }
  bool Skip(uint64_t bytes) {
    if (size - at < bytes) return false;
    at += bytes;
    return true;
  }
};

// Planes carried by an entry of this API format: one for BGR, format AND 0xF for the plain-plane
// codes, none otherwise.
int32_t CarriedPlanes(uint32_t format) {
  if (format == QBV_FMT_BGR) return 1;
  if (format >= QBV_FMT_GRAY && format <= QBV_FMT_PLANES4) return static_cast<int32_t>(format & 0xF);
  return 0;
}

struct Entry {
  uint32_t kind;
  QBVModel model;
  const uint8_t *colors;
  uint32_t colorCount;
};

// Reads and checks the entry at r->at; false for a block the entry does not fit or that
// contradicts itself.
bool ReadEntry(Reader *r, Entry *e) {
  uint32_t n = 0, m = 0, width = 0, height = 0, format = 0;
  MMemSet(e, 0, sizeof *e);
  if (!r->Word(&e->kind) || !r->Word(&n)) return false;
  if (n > INT32_MAX) return false;
  const uint64_t points_at = r->at;
  if (!r->Skip(uint64_t{8} * n)) return false;
  for (uint64_t i = 0; i < uint64_t{2} * n; ++i) {
    int32_t v;
    std::memcpy(&v, r->base + points_at + 4 * i, 4);
    if (v < -QBV_MAX_POINT_COORD || v > QBV_MAX_POINT_COORD) return false;
  }
  if (!r->Word(&m)) return false;
  const uint64_t colors_at = r->at;
  if (!r->Skip(uint64_t{4} * m)) return false;
  if (!r->Word(&width) || !r->Word(&height) || !r->Word(&format)) return false;

  const bool has_slot = e->kind < QBV_MODEL_KIND_COUNT;
  // Each colour list of the handle holds four entries.
  if ((e->kind == QBV_MODEL_BLUSH || e->kind == QBV_MODEL_SHADOW) && m > 4) return false;
  const int32_t planes = CarriedPlanes(format);
  // A model the effects would use must bring its pixels: a format without plane data or an
  // empty picture is refused for every kind that fills a slot.
  if (has_slot && format != 0 && planes == 0) return false;
  if (planes > 0 && (static_cast<int32_t>(width) <= 0 || static_cast<int32_t>(height) <= 0)) return false;
  const uint64_t row_bytes = uint64_t{width} * (format == QBV_FMT_BGR ? 3 : 1);

  e->model.image.format = format;
  e->model.image.width = static_cast<int32_t>(width);
  e->model.image.height = static_cast<int32_t>(height);
  for (int32_t p = 0; p < planes; ++p) {
    uint32_t pitch = 0;
    if (!r->Word(&pitch)) return false;
    if (pitch > INT32_MAX || pitch < row_bytes) return false;
    e->model.image.pitch[p] = static_cast<int32_t>(pitch);
    e->model.image.plane[p] = const_cast<uint8_t *>(r->base + r->at);
    if (!r->Skip(uint64_t{pitch} * height)) return false;
  }
  e->model.points = n ? reinterpret_cast<QBVPoint *>(const_cast<uint8_t *>(r->base + points_at)) : nullptr;
  e->model.pointCount = static_cast<int32_t>(n);
  e->colors = r->base + colors_at;
  e->colorCount = m;
  return true;
}

bool SameModel(const QBVModel &a, const QBVModel &b) {
  if (a.image.format != b.image.format || a.image.width != b.image.width || a.image.height != b.image.height ||
      a.points != b.points || a.pointCount != b.pointCount)
    return false;
  for (int32_t p = 0; p < 4; ++p)
    if (a.image.plane[p] != b.image.plane[p] || a.image.pitch[p] != b.image.pitch[p]) return false;
  return true;
}

void Apply(QBVHandle *h, const Entry &e) {
  QBVModel *slot = qbvModelSlot(h, e.kind);
  if (!slot) return;
  QBVModel model = e.model;
  model.image = QBV_TransToInteriorImgFmt(&e.model.image);
#if QBV_HAS_EYE_MODEL
  // Eye masks warped from another eye model no longer fit.
  if (e.kind == QBV_MODEL_EYE && !SameModel(*slot, model))
    for (QBVAreaMask &m : h->eyeMask) qbvAreaMaskRelease(h->pool, &m);
#endif
  *slot = model;
  if (e.kind == QBV_MODEL_BLUSH) {
    std::memcpy(h->blushColor, e.colors, 4 * e.colorCount);
    h->blushCount = static_cast<int32_t>(e.colorCount);
  } else if (e.kind == QBV_MODEL_SHADOW) {
    std::memcpy(h->shadowColor, e.colors, 4 * e.colorCount);
    h->shadowCount = static_cast<int32_t>(e.colorCount);
  }
}

}  // namespace

extern "C" QBV_Result QBV_SetModelData(QBVHandle *h, const void *data, int32_t size) {
  if (!h) return QBV_ERR_PARAM;
  if (size <= 0) return QBV_OK;
  // Points are read in place as 32-bit words.
  if (!data || (reinterpret_cast<uintptr_t>(data) & 3u) != 0) return QBV_ERR_PARAM;
  Reader check{static_cast<const uint8_t *>(data), static_cast<uint64_t>(size), 0};
  Entry e;
  while (check.at < check.size)
    if (!ReadEntry(&check, &e)) return QBV_ERR_MODEL_DATA;
  Reader apply{static_cast<const uint8_t *>(data), static_cast<uint64_t>(size), 0};
  while (apply.at < apply.size) {
    ReadEntry(&apply, &e);
    Apply(h, e);
  }
  return QBV_OK;
}
