// Brushes of the brush-paint library: the factory, properties, the round dab, how each kind
// applies a dab, the dab queue and the per-stroke undo tiles.
#include "bp_brush.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace bp {

// --- dab queue ---

bool DabQueue::Push(const Dab &d) {
  // One slot always stays free, so read == write can only mean empty and the ring holds at most
  // 65,535 dabs. With write at 65,535 and read at 0, the next index wraps to 0 and the dab is
  // refused. The 0xFFFF mask works only while kQueueCapacity stays 0x10000. A missing buffer
  // counts as full.
  if (!buffer || ((write + 1) & 0xFFFF) == read) return false;
  buffer[write] = d;
  write = (write + 1) & 0xFFFF;
  return true;
}

// Dabs leave in the order they were pushed. On an empty queue or a missing buffer *d is left
// untouched, and the false result ends the loop in RenderDabs.
bool DabQueue::Pop(Dab *d) {
  if (!buffer || read == write) return false;
  *d = buffer[read];
  read = (read + 1) & 0xFFFF;
  return true;
}

// --- undo tiles ---

namespace {

// The tile's rectangle in layer coordinates, clipped to the target.
BPRect TileRect(const StrokeUndo *u, int32_t i) {
  const int32_t col = i % u->columns;
  const int32_t row = i / u->columns;
  BPRect r{u->target.rect.left + col * kTile, u->target.rect.top + row * kTile, 0, 0};
  // Tiles in the last column and row can be narrower than kTile: a target 100 pixels wide has four
  // columns, and the last one covers only offsets 96 to 100.
  r.right = std::min(r.left + kTile, u->target.rect.right);
  r.bottom = std::min(r.top + kTile, u->target.rect.bottom);
  return r;
}

BPOffscreen **TileArray(int32_t count) {
  auto **a = static_cast<BPOffscreen **>(Alloc(sizeof(BPOffscreen *) * count));
  // A null entry means the tile has not been saved yet; StrokeUndoBackup and StrokeUndoRoutine
  // both rely on that.
  if (a) std::memset(a, 0, sizeof(BPOffscreen *) * count);
  return a;
}

void FreeTiles(BPOffscreen **tiles, int32_t count) {
  if (!tiles) return;
  for (int32_t i = 0; i < count; ++i) ImageFree(tiles[i]);
  Free(tiles);
}

// Exchanges the tile's pixels with the layer's, row by row, so undo needs no memory.
void SwapTile(BPOffscreen *tile, BPOffscreen *layer, const BPRect &r, int32_t bytes_pp) {
  // One row of a full tile at three bytes per pixel, the widest case. The copy length comes from
  // the clipped rectangle, so for an edge tile the unused part of the row is never exchanged.
  uint8_t row[kTile * 3];
  const size_t n = static_cast<size_t>(r.right - r.left) * bytes_pp;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    uint8_t *l = Row(layer, y) + static_cast<ptrdiff_t>(r.left) * bytes_pp;
    uint8_t *t = Row(tile, y - r.top);
    std::memcpy(row, t, n);
    std::memcpy(t, l, n);
    std::memcpy(l, row, n);
  }
}

}  // namespace

// Also returns null for an empty target rectangle. The target is remembered with its image
// pointers, but the layer's images are not owned here: StrokeUndoFree releases only the tiles, so
// the layer must outlive any undo or redo.
StrokeUndo *StrokeUndoCreate(int32_t kind, const LayerTarget &target, bool color, bool mask) {
  if (RectEmpty(target.rect)) return nullptr;
  auto *u = New<StrokeUndo>();
  if (!u) return nullptr;
  u->kind = kind;
  u->target = target;
  // Rounded up so that a partial tile at the edge gets its own column: a width of 100 gives (100 +
  // 31) / 32 = 4.
  u->columns = (target.rect.right - target.rect.left + kTile - 1) / kTile;
  u->count = u->columns * ((target.rect.bottom - target.rect.top + kTile - 1) / kTile);
  if (!StrokeUndoEnsure(u, color, mask)) {
    StrokeUndoFree(u);
    return nullptr;
  }
  return u;
}

// An array is allocated only if it is asked for, the target has that image and no array exists
// yet. Tiles already saved therefore survive when a second track joins the stroke.
bool StrokeUndoEnsure(StrokeUndo *u, bool color, bool mask) {
  if (color && u->target.color && !u->color_tiles && !(u->color_tiles = TileArray(u->count))) {
    return false;
  }
  if (mask && u->target.mask && !u->mask_tiles && !(u->mask_tiles = TileArray(u->count))) {
    return false;
  }
  return true;
}

void StrokeUndoFree(StrokeUndo *u) {
  if (!u) return;
  FreeTiles(u->color_tiles, u->count);
  FreeTiles(u->mask_tiles, u->count);
  Delete(u);
}

// With no undo data, or with a rectangle outside the target, there is nothing to save and the
// result is true, so the caller may go on painting. It must run before the pixels change.
bool StrokeUndoBackup(StrokeUndo *u, const BPRect &rect) {
  BPRect r;
  if (!u || !RectIntersect(&r, rect, u->target.rect)) return true;
  // Widened to whole tiles of the target's grid.
  const int32_t c0 = (r.left - u->target.rect.left) / kTile;
  // The end column is exclusive and rounded up: offsets 30 to 70 give c0 = 0 and c1 = (70 + 31) /
  // 32 = 3, so columns 0, 1 and 2 are saved.
  const int32_t c1 = (r.right - u->target.rect.left + kTile - 1) / kTile;
  const int32_t r0 = (r.top - u->target.rect.top) / kTile;
  const int32_t r1 = (r.bottom - u->target.rect.top + kTile - 1) / kTile;
  struct Kind {
    BPOffscreen **tiles;
    BPOffscreen *layer;
    int32_t bits;
  } kinds[2] = {{u->color_tiles, u->target.color, 24}, {u->mask_tiles, u->target.mask, 8}};
  for (const Kind &k : kinds) {
    if (!k.tiles || !k.layer) continue;
    for (int32_t row = r0; row < r1; ++row) {
      for (int32_t col = c0; col < c1; ++col) {
        const int32_t i = row * u->columns + col;
        // A saved tile is never overwritten, because later dabs of the stroke would replace the
        // pre-stroke pixels with half-painted ones.
        if (k.tiles[i]) continue;
        BPOffscreen *tile = ImageCreate(kTile, kTile, k.bits);
        // Tiles saved before the failure stay in the arrays. They still match the layer, since the
        // caller has not painted this dab yet, and a later call skips them.
        if (!tile) return false;
        const BPRect tr = TileRect(u, i);
        ImageCopyRect(tile, 0, 0, k.layer, tr, k.bits / 8);
        k.tiles[i] = tile;
      }
    }
  }
  return true;
}

// The pixel is given in the coordinates of target.rect and must lie inside it, as the index is not
// checked. Null means either that no array was asked for or that this tile was not touched.
const BPOffscreen *StrokeUndoTile(const StrokeUndo *u, bool color, int32_t x, int32_t y) {
  BPOffscreen **tiles = color ? u->color_tiles : u->mask_tiles;
  if (!tiles) return nullptr;
  const int32_t col = (x - u->target.rect.left) / kTile;
  const int32_t row = (y - u->target.rect.top) / kTile;
  return tiles[row * u->columns + col];
}

void StrokeUndoRoutine(void *data, int32_t action, BPRect *dirty) {
  auto *u = static_cast<StrokeUndo *>(data);
  if (!u) return;
  // This is how the undo record gives up its data. A brush that still points to it has to be told
  // through ForgetUndo.
  if (action == kFreeData) {
    StrokeUndoFree(u);
    return;
  }
  // Undo and redo are the same exchange of the saved tiles with the layer.
  BPRect changed{0, 0, 0, 0};
  bool any = false;
  for (int32_t i = 0; i < u->count; ++i) {
    bool swapped = false;
    const BPRect tr = TileRect(u, i);
    if (u->color_tiles && u->color_tiles[i]) {
      SwapTile(u->color_tiles[i], u->target.color, tr, 3);
      swapped = true;
    }
    if (u->mask_tiles && u->mask_tiles[i]) {
      SwapTile(u->mask_tiles[i], u->target.mask, tr, 1);
      swapped = true;
    }
    if (swapped) {
      // The first tile is assigned rather than united, so the empty starting rectangle never
      // enters the union. If no tile was saved, *dirty receives that empty rectangle.
      if (any) {
        RectUnion(&changed, changed, tr);
      } else {
        changed = tr;
        any = true;
      }
    }
  }
  if (dirty) *dirty = changed;
}

// --- round dab ---

BPOffscreen *MakeRoundDab(float s, int32_t hardness) {
  const float k = static_cast<float>(hardness) / 100.0f;
  // Softer dabs are made wider to make up for their fading rim: hardness 100 keeps the size, and
  // hardness 0 multiplies it by 1.64. The result is held between 1 and 1000 pixels.
  float d = std::min(std::max((-0.64f * k + 1.64f) * s, 1.0f), 1000.0f);
  // The core is the diameter of the fully opaque middle, and the rest is rim. At size 8 and
  // hardness 100, d is 8, the core 7 and the rim 1, which the next step widens to about 3.53,
  // making d about 10.53.
  const float core = std::max(k * d - 1.0f, 0.0f);
  float edge = d - core;
  // The rim is at least wide enough for the Gaussian to fall to 0.5 / 255: 3.5311217^2 = 2 ln 510.
  if (edge < 3.5311217f) {
    d += 3.5311217f - edge;
    edge = 3.5311217f;
  }
  // Rounds up to whole pixels, so a diameter of 10.53 gives an 11 x 11 image.
  const int32_t n = static_cast<int32_t>(d + 0.99999988f);
  BPOffscreen *dab = ImageCreatePitch(n, n, 8, n);
  if (!dab) return nullptr;
  // The rim is split over both sides, so half of it is 3.5311217 sigma, the distance at which the
  // Gaussian rounds away to nothing. A rim of 3.5311217 gives a sigma of 0.5.
  const float sigma = edge / 7.0622435f;
  const float g = -1.0f / (2.0f * sigma * sigma);
  const float c = static_cast<float>(n - 1) * 0.5f;
  const float r = core * 0.5f;
  for (int32_t y = 0; y < n; ++y) {
    uint8_t *row = Row(dab, y);
    const float dy = static_cast<float>(y) - c;
    for (int32_t x = 0; x < n; ++x) {
      const float dx = static_cast<float>(x) - c;
      const float d2 = dx * dx + dy * dy;
      if (r * r >= d2) {
        row[x] = 255;
        continue;
      }
      // The falloff is measured from the edge of the core, not from the centre. With a core radius
      // of 3.5 and sigma 0.5, a pixel 4 away gets exp(-0.5) * 255, rounded to 155, and one 5 away
      // gets 3.
      const double off = std::sqrt(static_cast<double>(d2)) - static_cast<double>(r);
      const float arg = static_cast<float>(off * off) * g;
      const int32_t v = static_cast<int32_t>(std::exp(static_cast<double>(arg)) * 255.0 + 0.5);
      row[x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return dab;
}

// --- the brush base ---

CBrush2::~CBrush2() {
  // Walks every slot rather than tip_count_, since the unused ones are null. undo_ is not freed
  // here because the undo record owns it.
  for (int32_t i = 0; i < kMaxTips; ++i) {
    ImageFree(tips_[i]);
    ImageFree(tip_masks_[i]);
  }
  ImageFree(dab_);
}

// Clearing the pointer is enough to force a rebuild: both paths in PrepareDab test dab_, so built_
// can keep its old values.
void CBrush2::DropDab() {
  ImageFree(dab_);
  dab_ = nullptr;
}

// A non-zero size discards the tips and returns the brush to the round dab. Zero keeps them and
// takes the shorter side of the first tip as the size, so a 40 x 24 tip gives 24.
void CBrush2::SetSize(int32_t v) {
  if (v != 0 && tip_count_ > 0) {
    for (int32_t i = 0; i < tip_count_; ++i) {
      ImageFree(tips_[i]);
      tips_[i] = nullptr;
    }
    tip_count_ = 0;
    DropDab();
  }
  if (v == 0 && tip_count_ > 0) v = std::min(tips_[0]->lWidth, tips_[0]->lHeight);
  // The dab is rebuilt only when the size really changes.
  if (v != size_) DropDab();
  size_ = v;
}

void CBrush2::SetHardness(int32_t v) {
  if (v != hardness_) DropDab();
  hardness_ = v;
}

// Replaces all tips with copies that the brush owns; a count of zero just clears them. Null
// entries and images that are not 8-bit grey are skipped and the rest packed together, so tips_[0]
// is valid whenever tip_count_ is above zero. If a copy fails, the earlier ones stay in place.
bool CBrush2::SetTips(const BPOffscreen *const *tips, int32_t count) {
  for (int32_t i = 0; i < tip_count_; ++i) {
    ImageFree(tips_[i]);
    tips_[i] = nullptr;
  }
  tip_count_ = 0;
  DropDab();
  count = std::min(count, kMaxTips);
  for (int32_t i = 0; i < count; ++i) {
    if (!tips[i] || tips[i]->dwPixelArrayFormat != MPAF_GRAY8) continue;
    BPOffscreen *copy = ImageClone(tips[i]);
    if (!copy) return false;
    tips_[tip_count_++] = copy;
  }
  return true;
}

bool CBrush2::PrepareDab(const Dab &dab) {
  // With none of these options on, the dab image depends only on settings whose setters drop it,
  // so an existing one is reused without looking at dab.size. In this mode a chosen tip also stays
  // until the dab is dropped.
  const bool fast = random_max_ == 0 && size_mode_ == 0 && option22_ == 0 && option23_ == 0 &&
                    angle_tracking_ == 0;
  if (fast && dab_) return true;
  bool rebuild = true;
  if (!fast || tip_count_ > 0) {
    // Tips are picked anew for each dab, so they always rebuild. A round dab is rebuilt only when
    // a value it was built with differs or option23_ is, or was, in use.
    rebuild = tip_count_ > 0 || !dab_ || dab_from_tip_ || option23_ != 0 ||
              built_.option23 != 0 || dab.size != built_.size || hardness_ != built_.hardness ||
              option22_ != built_.option22;
  }
  if (!rebuild) return true;
  BPOffscreen *made = nullptr;
  if (tip_count_ > 0) {
    int32_t idx = std::rand() % tip_count_;
    // Limits runs of one tip: with max_repeats_ at 3, a fourth pick in a row moves on to the next
    // tip. With a single tip the modulo leads back to the same one.
    if (idx == last_tip_ && ++repeat_count_ >= max_repeats_) idx = (idx + 1) % tip_count_;
    if (idx != last_tip_) {
      last_tip_ = idx;
      repeat_count_ = 0;
    }
    made = ImageClone(tips_[idx]);
  } else {
    made = MakeRoundDab(dab.size, hardness_);
  }
  // The old dab is released only after the new one exists, so a failure leaves dab_ and its half
  // sizes in agreement.
  if (!made) return false;
  ImageFree(dab_);
  dab_ = made;
  ++dab_builds_;
  dab_from_tip_ = tip_count_ > 0;
  built_.size = dab.size;
  built_.hardness = hardness_;
  built_.option22 = option22_;
  built_.option23 = option23_;
  built_.tip_count = tip_count_;
  // These centre the dab on its point: an 11-pixel dab has a half width of 5 and covers x - 5 up
  // to, but not including, x + 6.
  half_w_ = dab_->lWidth / 2;
  half_h_ = dab_->lHeight / 2;
  return true;
}

// Without undo data the stroke is painted unrecorded, so this reports success.
bool CBrush2::BackupTiles(const BPRect &rect) { return !undo_ || StrokeUndoBackup(undo_, rect); }

bool CBrush2::PlaceDab(const LayerTarget &target, const Dab &dab, BPRect *place, BPRect *hit) {
  // Has to come first, because the dab's size and half sizes, used for the placement, are set
  // here.
  if (!PrepareDab(dab)) return false;
  *place = {dab.x - half_w_, dab.y - half_h_, dab.x - half_w_ + dab_->lWidth,
            dab.y - half_h_ + dab_->lHeight};
  return RectIntersect(hit, *place, target.rect) && BackupTiles(*hit);
}

// Drops the previous stroke's pointer before anything can fail. Without a record the stroke is
// still accepted, with undo_ left null.
bool CBrush2::AttachUndo(UndoRecord *record, bool color) {
  undo_ = nullptr;
  if (!record) return true;
  if (record->data) {
    // A second track of the same stroke: its tiles join the stroke's undo data.
    auto *u = static_cast<StrokeUndo *>(record->data);
    if (!StrokeUndoEnsure(u, color, true)) return false;
    undo_ = u;
    return true;
  }
  // From here the record owns the data and frees it through the routine; the brush only borrows
  // the pointer. An empty target rectangle also ends in a refusal.
  StrokeUndo *u = StrokeUndoCreate(kind_, target_, color, true);
  if (!u) return false;
  record->data = u;
  record->routine = StrokeUndoRoutine;
  undo_ = u;
  return true;
}

// Only compares addresses and never reads through them, so it does not matter whether the data has
// been freed already.
void CBrush2::ForgetUndo(const void *data) {
  if (undo_ == data) undo_ = nullptr;
}

void CBrush2::Detach() {
  target_ = LayerTarget{};
  undo_ = nullptr;
  queue_.Clear();
}

int32_t CBrush2::RenderDabs(BPRect *dirty) {
  BPRect all{0, 0, 0, 0};
  bool any = false;
  Dab dab;
  while (queue_.Pop(&dab)) {
    BPRect changed;
    // A dab that changes nothing is consumed all the same, and its rectangle is not read because
    // ApplyDab leaves it unset.
    if (!ApplyDab(target_, dab, &changed)) continue;
    if (any) {
      RectUnion(&all, all, changed);
    } else {
      all = changed;
      any = true;
    }
  }
  if (any && dirty) *dirty = all;
  return any ? 1 : 0;
}

// --- mask and erase brushes ---

void MergeMask(const BPRect &rc_des, const BPRect &rc_src, BPOffscreen *des,
               const BPOffscreen *src) {
  assert(des->dwPixelArrayFormat == MPAF_GRAY8 && "pDes->dwPixelArrayFormat ==MPAF_GRAY8");
  assert(src->dwPixelArrayFormat == MPAF_GRAY8 && "pSrc->dwPixelArrayFormat ==MPAF_GRAY8");
  // Repeats the asserts' test, since they vanish when NDEBUG is defined. Only the left and top of
  // the two rectangles are used; the extents come from the images.
  if (des->dwPixelArrayFormat != MPAF_GRAY8 || src->dwPixelArrayFormat != MPAF_GRAY8) return;
  const BPRect des_full{rc_des.left, rc_des.top, rc_des.left + des->lWidth,
                        rc_des.top + des->lHeight};
  const BPRect src_full{rc_src.left, rc_src.top, rc_src.left + src->lWidth,
                        rc_src.top + src->lHeight};
  BPRect o;
  if (!RectIntersect(&o, des_full, src_full)) return;
  for (int32_t y = o.top; y < o.bottom; ++y) {
    uint8_t *d = Row(des, y - rc_des.top) + (o.left - rc_des.left);
    const uint8_t *s = Row(src, y - rc_src.top) + (o.left - rc_src.left);
    // Taking the maximum keeps overlapping dabs from building up: 100 under a dab value of 60
    // stays 100.
    for (int32_t x = 0; x < o.right - o.left; ++x) d[x] = std::max(d[x], s[x]);
  }
}

bool CMaskBrush::AttachLayer(const LayerTarget &target, UndoRecord *record) {
  target_ = target;
  // No colour tiles are asked for, as this brush writes only to the mask.
  return AttachUndo(record, false);
}

int32_t CMaskBrush::ApplyDab(const LayerTarget &target, const Dab &dab, BPRect *changed) {
  BPRect place, hit;
  if (!target.mask || !PlaceDab(target, dab, &place, &hit)) return 0;
  // The dab's opacity plays no part here; the mask takes the dab's values as they are.
  MergeMask(target.rect, place, target.mask, dab_);
  *changed = hit;
  return 1;
}

bool CEraseBrushs::AttachLayer(const LayerTarget &target, UndoRecord *record) {
  target_ = target;
  return AttachUndo(record, false);
}

int32_t CEraseBrushs::ApplyDab(const LayerTarget &target, const Dab &dab, BPRect *changed) {
  BPRect place, hit;
  if ((!target.mask && !target.color) || !PlaceDab(target, dab, &place, &hit)) return 0;
  const int32_t opacity = std::clamp(dab.opacity, 0, 1024);
  for (int32_t y = hit.top; y < hit.bottom; ++y) {
    const uint8_t *s = Row(dab_, y - place.top) + (hit.left - place.left);
    if (target.mask) {
      uint8_t *m = Row(target.mask, y - target.rect.top) + (hit.left - target.rect.left);
      for (int32_t x = 0; x < hit.right - hit.left; ++x) {
        // Opacity scales the dab before it is subtracted: at 512 a value of 200 takes away 100, so
        // a mask value of 80 stops at 0. Overlapping dabs keep subtracting.
        const int32_t sub = opacity == 1024 ? s[x] : s[x] * opacity / 1024;
        m[x] = static_cast<uint8_t>(std::max(m[x] - sub, 0));
      }
    } else {
      // No mask: the colour is brightened instead (only mask tiles are saved, so this is final).
      uint8_t *p = Row(target.color, y - target.rect.top) + (hit.left - target.rect.left) * 3;
      for (int32_t x = 0; x < (hit.right - hit.left) * 3; ++x) {
        // x counts bytes, so x / 3 picks the same dab value for all three channels of a pixel.
        const int32_t d = s[x / 3] * opacity / 1024;
        // A screen blend, which cannot pass 255: a channel of 100 with d = 51 becomes 100 + 51 -
        // 20 = 131.
        p[x] = static_cast<uint8_t>(p[x] + d - p[x] * d / 255);
      }
    }
  }
  *changed = hit;
  return 1;
}

// --- paint brush ---

CPaintBrushs::~CPaintBrushs() {
  FreeStrokeBuffers();
  // Tiles in own_undo_ belong to the brush and are freed here, unlike those borrowed from an undo
  // record.
  if (undo_ == own_undo_) undo_ = nullptr;
  StrokeUndoFree(own_undo_);
}

void CPaintBrushs::FreeStrokeBuffers() {
  ImageFree(stroke_color_);
  ImageFree(stroke_alpha_);
  stroke_color_ = stroke_alpha_ = nullptr;
}

void CPaintBrushs::Detach() {
  FreeStrokeBuffers();
  StrokeUndoFree(own_undo_);
  own_undo_ = nullptr;
  // Runs last and clears undo_, which may still point at the tiles just freed.
  CBrush2::Detach();
}

void CPaintBrushs::SetStrokeOptions(int32_t o1, int32_t o2, int32_t o3, int32_t o4) {
  stroke_options_[0] = o1;
  stroke_options_[1] = o2;
  stroke_options_[2] = o3;
  stroke_options_[3] = o4;
}

bool CPaintBrushs::AttachLayer(const LayerTarget &target, UndoRecord *record) {
  target_ = target;
  FreeStrokeBuffers();
  // Buffers and private tiles of the previous stroke go first, so the new stroke cannot restore
  // pixels from the old one.
  if (undo_ == own_undo_) undo_ = nullptr;
  StrokeUndoFree(own_undo_);
  own_undo_ = nullptr;
  if (!AttachUndo(record, true)) return false;
  // The choice is made when the stroke is attached. If the flow is lowered later, ApplyDab finds
  // no buffers and goes on painting directly.
  if (flow_ < 255 && target.color) {
    const int32_t w = target.rect.right - target.rect.left;
    const int32_t h = target.rect.bottom - target.rect.top;
    stroke_color_ = ImageCreate(w, h, 24);
    stroke_alpha_ = ImageCreate(w, h, 8);
    // The stroke's accumulation restores the layer from its pre-stroke tiles, so it keeps
    // tiles of its own when no undo record takes them.
    if (!undo_) undo_ = own_undo_ = StrokeUndoCreate(kind_, target, true, true);
    if (!stroke_color_ || !stroke_alpha_ || !undo_) {
      FreeStrokeBuffers();
      return false;
    }
  }
  return true;
}

int32_t CPaintBrushs::ApplyDab(const LayerTarget &target, const Dab &dab, BPRect *changed) {
  BPRect place, hit;
  if (!target.color || !PlaceDab(target, dab, &place, &hit)) return 0;
  const uint8_t c[3] = {static_cast<uint8_t>(color_ & 0xFF), static_cast<uint8_t>(color_ >> 8),
                        static_cast<uint8_t>(color_ >> 16)};
  const int32_t opacity = std::clamp(dab.opacity, 0, 1024);
  const auto strength = [&](int dab_value) {
    // Dividing by 4 brings an opacity below 1024 into 0 to 255; full opacity skips the
    // multiplication and keeps the dab value exact.
    return opacity == 1024 ? dab_value : BlendMul(opacity / 4, dab_value);
  };
  const int32_t w = hit.right - hit.left;
  if (flow_ >= 255 || !stroke_color_) {
    for (int32_t y = hit.top; y < hit.bottom; ++y) {
      const uint8_t *s = Row(dab_, y - place.top) + (hit.left - place.left);
      uint8_t *p = Row(target.color, y - target.rect.top) + (hit.left - target.rect.left) * 3;
      uint8_t *a = target.mask
                       ? Row(target.mask, y - target.rect.top) + (hit.left - target.rect.left)
                       : nullptr;
      for (int32_t x = 0; x < w; ++x, p += 3) {
        int32_t wgt;
        if (a) {
          const int t = strength(s[x]);
          const int na = BlendScreen(a[x], t);
          // The weight is the paint's share of the combined coverage, in 1/256: t = 64 with na =
          // 128 gives 128, one half. Where the mask was thin, the new colour therefore dominates
          // what lay beneath. The zero test avoids a division by zero.
          wgt = na == 0 ? 0 : t * 256 / na;
          a[x] = static_cast<uint8_t>(na);
        } else {
          wgt = opacity == 1024 ? s[x] : s[x] * opacity / 1024;
        }
        for (int ch = 0; ch < 3; ++ch) p[ch] = Mix(p[ch], c[ch], wgt);
      }
    }
    *changed = hit;
    return 1;
  }
  // Below full flow the stroke accumulates in its buffers and is laid over the pre-stroke
  // pixels at the flow, so overlapping dabs never exceed it.
  const int32_t ox = target.rect.left, oy = target.rect.top;
  for (int32_t y = hit.top; y < hit.bottom; ++y) {
    const uint8_t *s = Row(dab_, y - place.top) + (hit.left - place.left);
    uint8_t *sc = Row(stroke_color_, y - oy) + (hit.left - ox) * 3;
    uint8_t *sa = Row(stroke_alpha_, y - oy) + (hit.left - ox);
    for (int32_t x = 0; x < w; ++x) {
      if (!stroke_options_[0]) {
        sc[x * 3] = c[0];
        sc[x * 3 + 1] = c[1];
        sc[x * 3 + 2] = c[2];
      }
      // Coverage builds up without the flow, which is applied once, in the final Composite call.
      sa[x] = BlendScreen(sa[x], strength(s[x]));
    }
  }
  // The touched tiles, whole, back to their pre-stroke pixels, then the stroke over them.
  BPRect tiles{ox + (hit.left - ox) / kTile * kTile, oy + (hit.top - oy) / kTile * kTile,
               ox + (hit.right - ox + kTile - 1) / kTile * kTile,
               oy + (hit.bottom - oy + kTile - 1) / kTile * kTile};
  // Tile bounds count from the target's corner, as in StrokeUndoBackup. With ox = 10, a hit from
  // 50 to 80 widens to 42 to 106, which may overrun the target and is clipped here.
  RectIntersect(&tiles, tiles, target.rect);
  for (int32_t ty = tiles.top; ty < tiles.bottom; ty += kTile) {
    for (int32_t tx = tiles.left; tx < tiles.right; tx += kTile) {
      const BPRect tr{tx, ty, std::min(tx + kTile, tiles.right), std::min(ty + kTile, tiles.bottom)};
      const BPRect in_tile{0, 0, tr.right - tr.left, tr.bottom - tr.top};
      // Without this restore each dab would be laid over the result of the previous one and the
      // flow would add up. Restoring clears the whole tile, so the stroke is then redrawn over the
      // whole tile, not just under the dab.
      if (const BPOffscreen *t = StrokeUndoTile(undo_, true, tx, ty)) {
        ImageCopyRect(target.color, tx - ox, ty - oy, t, in_tile, 3);
      }
      if (target.mask) {
        if (const BPOffscreen *t = StrokeUndoTile(undo_, false, tx, ty)) {
          ImageCopyRect(target.mask, tx - ox, ty - oy, t, in_tile, 1);
        }
      }
    }
  }
  BPRect src = tiles;
  // Composite takes positions within the images, whose origin is the target's corner, so the layer
  // offset is removed.
  RectOffset(&src, -ox, -oy);
  Composite(target.color, target.mask, tiles.left - ox, tiles.top - oy, stroke_color_,
            stroke_alpha_, src, flow_);
  *changed = hit;
  return 1;
}

// --- factory and properties ---

CBrush2 *CreateBrush(int32_t kind) {
  CBrush2 *b = nullptr;
  int32_t size = 0, hardness = 0;
  switch (kind) {
    case kMaskBrush:
      b = New<CMaskBrush>();
      size = 5;
      hardness = 80;
      break;
    case kPaintBrush:
      b = New<CPaintBrushs>();
      size = 8;
      hardness = 100;
      break;
    case kEraseBrush:
      b = New<CEraseBrushs>();
      size = 15;
      hardness = 40;
      break;
    default:
      return nullptr;
  }
  if (!b) return nullptr;
  // Without a queue buffer each Push would be refused and the brush could never paint, so creation
  // fails as a whole.
  if (!b->CreateQueue()) {
    DestroyBrush(b);
    return nullptr;
  }
  SetBrushProperty(b, 1, size);
  SetBrushProperty(b, 2, hardness);
  if (kind == kPaintBrush) SetBrushProperty(b, 3, 0x00FF00);
  b->Init();
  return b;
}

// The destructor is virtual from CMultiTrack down, so the buffers of the actual kind are released
// through the base pointer.
void DestroyBrush(CBrush2 *brush) { Delete(brush); }

}  // namespace bp
