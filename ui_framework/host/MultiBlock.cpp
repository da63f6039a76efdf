// Large-image tiling: block grids, the area of blocks kept for a view, block quads and their
// display lists, and the orientation helpers.
#include "quindle/MultiBlock.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quindle/Image.h"

namespace PubQuindle {

namespace {

// Cuts large pictures into a grid of kBlockSide squares, gives each a texture, and compiles one
// OpenGL display list per square. CreateVertex drives the drawing side: it has UpdateVertex place
// the corners, reads the shapes back, clips and transforms them, and records the lists. One
// manager uploads a whole bitmap at once in SetData; the other loads the blocks an area needs from
// a photo layer in TryCreateTexture and carries over those it already has. Grids run column by
// column, so a block's index is column times rows plus row. EXIF helpers convert between the
// upright picture and the stored pixels.
int32_t CeilDiv(int64_t a, int64_t b) { return static_cast<int32_t>((a + b - 1) / b); }

// Texture coordinates of a block whose source grew by the given pixels on each side.
void BlockTexCoords(const RECT &block, const RECT &source, BlockShape &shape) {
  // The divisor counts one extra texel on both sides of the source, and the block begins after
  // that texel and the grown pixels. For a block 100 wide grown by one on each side, tw is 104, s0
  // is 2/104 and s1 is 102/104, so filtering at the edge can read the neighbour's pixel.
  int32_t bw = block.right - block.left, bh = block.bottom - block.top;
  int32_t gl = block.left - source.left, gr = source.right - block.right;
  int32_t gt = block.top - source.top, gb = source.bottom - block.bottom;
  double tw = bw + 2 + gl + gr, th = bh + 2 + gt + gb;
  double s0 = (1 + gl) / tw, s1 = (bw + 1 + gl) / tw, t0 = (1 + gt) / th, t1 = (bh + 1 + gt) / th;
  shape.tex[0] = {s0, t0}, shape.tex[1] = {s0, t1}, shape.tex[2] = {s1, t0}, shape.tex[3] = {s1, t1};
}

// The block and its source (grown by one pixel towards each neighbour when `grow`) of column c,
// row r in a grid over `size`.
tagPVBlockInfo GridBlock(SIZE size, int32_t c, int32_t r, int32_t columns, int32_t rows, bool grow) {
  // The last column and row end at the picture's edge, so they may be narrower: a width of
  // kBlockSide + 10 gives a second column 10 pixels wide.
  RECT b{kBlockSide * c, kBlockSide * r, c == columns - 1 ? size.cx : kBlockSide * c + kBlockSide,
         r == rows - 1 ? size.cy : kBlockSide * r + kBlockSide};
  RECT s = b;
  if (grow) {
    if (c > 0) --s.left;
    if (c < columns - 1) ++s.right;
    if (r > 0) --s.top;
    if (r < rows - 1) ++s.bottom;
  }
  return tagPVBlockInfo{b, s};
}

// A locked area the upload can use: pixels, a positive pitch that holds a row, a known depth.
bool LockUsable(const LOCKED_RECT &l) {
  int64_t w = int64_t{l.rect.right} - l.rect.left;
  if (!l.pixels || w <= 0 || l.pitch <= 0) return false;
  if (l.bits_per_pixel != 8 && l.bits_per_pixel != 24 && l.bits_per_pixel != 32) return false;
  // Multiplying before dividing keeps this exact: 10 pixels at 24 bits need a pitch of at least 30
  // bytes.
  return l.pitch >= w * l.bits_per_pixel / 8;
}

}  // namespace

bool SwapExifOriWH(uint32_t o) { return o >= 5 && o <= 8; }

void ParseExifOri(uint32_t o, int32_t *angle, bool *mirror_x, bool *mirror_y) {
  int32_t a = o == 8 ? 90 : o == 6 ? 270 : o == 3 ? 180 : 0;
  if (angle) *angle = a;
  // 2 and 4 mirror the stored pixels; 5 and 7 are transposes: a mirror and a quarter turn.
  if (mirror_x) *mirror_x = o == 2 || o == 5 || o == 7;
  if (mirror_y) *mirror_y = o == 4;
}

void SwapValue(SIZE &s) { std::swap(s.cx, s.cy); }

// Negative angles wrap, -90 becoming 270, and an angle off the quarter turns returns the rectangle
// as it is. The size is the extent before turning: in 40 x 30, {0, 0, 10, 5} turned by 90 becomes
// {25, 0, 30, 10}.
RECT TransformRect(const RECT &r, int32_t angle, SIZE size) {
  int32_t a = ((angle % 360) + 360) % 360;
  int32_t W = size.cx, H = size.cy;
  switch (a) {
    case 90: return RECT{H - r.bottom, r.left, H - r.top, r.right};
    case 180: return RECT{W - r.right, H - r.bottom, W - r.left, H - r.top};
    case 270: return RECT{r.top, W - r.right, r.bottom, W - r.left};
    default: return r;
  }
}

int32_t CalcRectIndex(SIZE size, int32_t x, int32_t y) {
  return (x / kBlockSide) * CeilDiv(size.cy, kBlockSide) + y / kBlockSide;
}

// Where upright point (x, y) lies in the stored picture, per EXIF orientation.
namespace {
// Here u is the upright size, and Ws and Hs are the stored one. With orientation 6 and an upright
// size of 30 x 40 the stored picture is 40 x 30, and upright (0, 0) lands at stored (0, 30).
DPOINT UprightPointToStored(DPOINT p, uint32_t o, DSize u) {
  double Ws = SwapExifOriWH(o) ? u.height : u.width, Hs = SwapExifOriWH(o) ? u.width : u.height;
  switch (o) {
    case 2: return {Ws - p.x, p.y};
    case 3: return {Ws - p.x, Hs - p.y};
    case 4: return {p.x, Hs - p.y};
    case 5: return {p.y, p.x};
    case 6: return {p.y, Hs - p.x};
    case 7: return {Ws - p.y, Hs - p.x};
    case 8: return {Ws - p.y, p.x};
    default: return p;
  }
}
}  // namespace

DRect UprightToStored(const DRect &r, uint32_t o, DSize u) {
  DPOINT a = UprightPointToStored({r.left, r.top}, o, u), b = UprightPointToStored({r.right, r.bottom}, o, u);
  return DRect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

DPOINT StoredToUpright(DPOINT p, uint32_t o, DSize u) {
  switch (o) {
    case 2: return {u.width - p.x, p.y};
    case 3: return {u.width - p.x, u.height - p.y};
    case 4: return {p.x, u.height - p.y};
    case 5: return {p.y, p.x};
    case 6: return {u.width - p.y, p.x};
    case 7: return {u.width - p.y, u.height - p.x};
    case 8: return {p.y, u.height - p.x};
    default: return p;
  }
}

MultiBlockMgr::~MultiBlockMgr() { ReleaseVertexBuffer(); }

void MultiBlockMgr::_Destroy() {
  ReleaseVertexBuffer();
  Object::_Destroy();
}

void MultiBlockMgr::ReleaseVertexBuffer() {
  if (vbuf_) vbuf_->Release();
  vbuf_ = nullptr;
}

bool MultiBlockMgr::CreateVertex(void *, const QuiMatrix *world, const DRect &frame, const DRect *clip,
                                 tagRectFloat *bounds, bool snap) {
  ReleaseVertexBuffer();
  UpdateVertex(frame);
  int32_t count = GetShapeCount();
  // Blocks skipped below keep four zero vertices, so vertex group and list i stay tied to block i.
  built_.assign(static_cast<size_t>(count) * 4, CUSTOMVERTEX{0, 0, 0, 0, 0, 0});
  bool have_snap = false;
  double dx = 0, dy = 0;
  for (int32_t i = 0; i < count; ++i) {
    BlockShape *shape = GetShapeById(i, 0);
    if (!shape) continue;
    DPOINT *c = shape->corner, *t = shape->tex;
    double l = std::min({c[0].x, c[1].x, c[2].x, c[3].x}), r = std::max({c[0].x, c[1].x, c[2].x, c[3].x});
    double tp = std::min({c[0].y, c[1].y, c[2].y, c[3].y}), b = std::max({c[0].y, c[1].y, c[2].y, c[3].y});
    if (clip) {
      // The negated tests also reject a clip with NaN edges; a block that merely touches the clip
      // is left out.
      bool empty = !(clip->left < clip->right) || !(clip->top < clip->bottom);
      if (empty || r <= clip->left || l >= clip->right || b <= clip->top || tp >= clip->bottom) continue;
      // The quad's texture coordinates are affine in x and y: solve them from three corners.
      DPOINT e1{c[2].x - c[0].x, c[2].y - c[0].y}, e2{c[1].x - c[0].x, c[1].y - c[0].y};
      double det = e1.x * e2.y - e1.y * e2.x;
      if (det == 0) continue;
      DPOINT nc[4], nt[4];
      for (int k = 0; k < 4; ++k) {
        DPOINT p{std::clamp(c[k].x, clip->left, clip->right), std::clamp(c[k].y, clip->top, clip->bottom)};
        double qx = p.x - c[0].x, qy = p.y - c[0].y;
        // u runs along the edge from corner 0 to 2 and v from corner 0 to 1. On a 100 x 100 quad
        // clipped at left 25, corner 0 moves to (25, 0): u = 25 * 100 / 10000 = 0.25, v = 0, so
        // its texture point moves a quarter of the way.
        double u = (qx * e2.y - qy * e2.x) / det, v = (e1.x * qy - e1.y * qx) / det;
        nc[k] = p;
        nt[k] = {t[0].x + u * (t[2].x - t[0].x) + v * (t[1].x - t[0].x),
                 t[0].y + u * (t[2].y - t[0].y) + v * (t[1].y - t[0].y)};
      }
      // This overwrites the shape itself, so UpdateVertex has to refill texture coordinates as
      // well as corners before the next clip.
      std::copy(nc, nc + 4, c);
      std::copy(nt, nt + 4, t);
    }
    for (int k = 0; k < 4; ++k) {
      DPOINT p = c[k];
      if (world) world->TransformPoint(p);
      if (snap && !have_snap) {
        // The first vertex emitted sets one shift for the whole set: at x = 10.3 the blocks move
        // by -0.3 together. Rounding vertices one by one could change the size of blocks.
        dx = std::floor(p.x + 0.5) - p.x, dy = std::floor(p.y + 0.5) - p.y;
        have_snap = true;
      }
      built_[i * 4 + k] = CUSTOMVERTEX{static_cast<float>(p.x + dx), static_cast<float>(p.y + dy), 0, 0,
                                       static_cast<float>(t[k].x), static_cast<float>(t[k].y)};
    }
  }
  if (count <= 0) return false;
  if (bounds) D3DHelper::Qui_CalcVetxBounds(built_.data(), count * 4, bounds);
  QuiUseGlobalglContext use_shared;
  vbuf_ = new QuiOpenglVtxBufObj(count);
  if (!vbuf_->GetFirstList()) {
    ReleaseVertexBuffer();
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    glNewList(vbuf_->GetFirstList() + i, GL_COMPILE);
    glBegin(GL_TRIANGLE_STRIP);
    for (int k = 0; k < 4; ++k) {
      const CUSTOMVERTEX &v = built_[i * 4 + k];
      glTexCoord2f(v.u, v.v);
      glVertex2f(v.x, v.y);
    }
    glEnd();
    glEndList();
  }
  return true;
}

// ---- one bitmap cut at once

TBMultiBlockMgr::~TBMultiBlockMgr() { Clear(false); }

void TBMultiBlockMgr::_Destroy() {
  Clear(false);
  MultiBlockMgr::_Destroy();
}

// With keep, only the textures go: the blocks and the references to source and display stay for
// Reset to rebuild from.
void TBMultiBlockMgr::Clear(bool keep) {
  for (tagTBBlockInfo &b : blocks_) {
    if (b.shape.texture) b.shape.texture->Release();
    b.shape.texture = nullptr;
  }
  if (keep) return;
  blocks_.clear();
  if (source_) source_->Release();
  source_ = nullptr;
  if (display_) display_->Release();
  display_ = nullptr;
}

void TBMultiBlockMgr::SetData(ImageThumb *source, ImageDsp *display, uint32_t flags) {
  // Taken before Clear, which could otherwise drop the last reference when the same objects are
  // passed in again.
  if (source) source->AddRef();
  if (display) display->AddRef();
  Clear(false);
  source_ = source;
  display_ = display;
  flags_ = flags;
  if (const tagBITMAPINFOHEADER *h = ThumbBitmap(source_)) SetData(h, display_);
}

void TBMultiBlockMgr::SetData(const tagBITMAPINFOHEADER *h, ImageDsp *display, uint32_t flags) {
  if (!h || !display) return;
  flags_ = flags;
  int32_t W = h->biWidth, H = static_cast<int32_t>(std::llabs(static_cast<int64_t>(h->biHeight)));
  uint64_t row = BitmapRowBytes(W, h->biBitCount);
  if (W < 1 || H < 1 || !row) return;
  int32_t columns = CeilDiv(W, kBlockSide), rows = CeilDiv(H, kBlockSide);
  const uint8_t *pixels = reinterpret_cast<const uint8_t *>(h) + sizeof(*h);
  bool grow = !display->GetWindow();
  for (int32_t c = 0; c < columns; ++c)
    for (int32_t r = 0; r < rows; ++r) {
      tagPVBlockInfo g = GridBlock(SIZE{W, H}, c, r, columns, rows, grow);
      LOCKED_RECT l{48, g.source, nullptr, static_cast<int64_t>(row), h->biBitCount, {0}};
      // Points at the source's first pixel: at 24 bits, a left of 10 skips 30 bytes. Because the
      // pointer has moved, the rectangle below restarts at zero.
      l.pixels = const_cast<uint8_t *>(pixels) + (h->biBitCount / 8) * static_cast<uint64_t>(g.source.left) +
                 row * static_cast<uint64_t>(g.source.top);
      l.rect = RECT{0, 0, g.source.right - g.source.left, g.source.bottom - g.source.top};
      tagTBBlockInfo block{g.block, g.source, {}};
      display->SetImage(l, flags_);
      display->ExchangeBuffers(block.shape.texture);
      BlockTexCoords(g.block, g.source, block.shape);
      blocks_.push_back(block);
    }
}

BlockShape *TBMultiBlockMgr::GetShapeById(int32_t i, uint32_t) {
  return i >= 0 && i < GetShapeCount() ? &blocks_[i].shape : nullptr;
}

void TBMultiBlockMgr::DeviceLost(void *) {
  Clear(true);
  ReleaseVertexBuffer();
}

void TBMultiBlockMgr::Reset(void *) {
  if (!source_ || !display_) return;
  // SetData releases the held source and display, so the local references carry them across; the
  // reference on this object lasts until nothing here is used any more.
  AddRef();
  ImageThumb *source = source_;
  ImageDsp *display = display_;
  source->AddRef();
  display->AddRef();
  SetData(source, display, flags_);
  source->Release();
  display->Release();
  Release();
}

void TBMultiBlockMgr::UpdateVertex(const DRect &f) {
  if (blocks_.empty()) return;
  // The bitmap spans the frame: a frame of the bitmap's own size places blocks at their pixels.
  double W = blocks_.back().block.right, H = blocks_.back().block.bottom;
  // The last block is the bottom-right one, so its far edges are the bitmap size. A 200-pixel
  // bitmap in a frame from 50 to 150 gives kx = 0.5, and an edge at 100 lands at 100. An empty
  // frame falls back to scale 1.
  double kx = (f.right > f.left && W > 0) ? (f.right - f.left) / W : 1, ky = (f.bottom > f.top && H > 0) ? (f.bottom - f.top) / H : 1;
  for (tagTBBlockInfo &b : blocks_) {
    double l = f.left + b.block.left * kx, r = f.left + b.block.right * kx;
    double t = f.top + b.block.top * ky, bt = f.top + b.block.bottom * ky;
    b.shape.corner[0] = {l, t}, b.shape.corner[1] = {l, bt}, b.shape.corner[2] = {r, t}, b.shape.corner[3] = {r, bt};
    BlockTexCoords(b.block, b.source, b.shape);
  }
}

// The frame is read back from the block corners, so UpdateVertex must have run. 0xFFFFFFFF stands
// for every failure, and a pixel of that same value looks no different.
uint32_t TBMultiBlockMgr::QueryTexelByLPt(DPOINT p) {
  const tagBITMAPINFOHEADER *h = ThumbBitmap(source_);
  if (blocks_.empty() || !h || h->biBitCount != 32) return 0xFFFFFFFFu;
  double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
  for (const tagTBBlockInfo &blk : blocks_)
    for (const DPOINT &c : blk.shape.corner) l = std::min(l, c.x), t = std::min(t, c.y), r = std::max(r, c.x), b = std::max(b, c.y);
  int64_t W = h->biWidth, H = std::llabs(static_cast<int64_t>(h->biHeight));
  if (!(r > l) || !(b > t)) return 0xFFFFFFFFu;
  int64_t x = static_cast<int64_t>(std::floor(W * (p.x - l) / (r - l) + 0.5));
  int64_t y = static_cast<int64_t>(std::floor(H * (p.y - t) / (b - t) + 0.5));
  if (x < 0 || y < 0 || x >= W || y >= H) return 0xFFFFFFFFu;
  const uint8_t *px = reinterpret_cast<const uint8_t *>(h) + sizeof(*h) + y * BitmapRowBytes(W, 32) + x * 4;
  uint32_t v;
  std::memcpy(&v, px, 4);
  return v;
}

// ---- a photo layer's blocks

PVMultiBlockMgr::~PVMultiBlockMgr() {
  Clear(false);
  if (layer_) layer_->Release();
  layer_ = nullptr;
}

void PVMultiBlockMgr::_Destroy() {
  Clear(false);
  if (layer_) layer_->Release();
  layer_ = nullptr;
  MultiBlockMgr::_Destroy();
}

uint32_t PVMultiBlockMgr::Orientation() {
  uint32_t o = layer_ ? layer_->GetOrientation() : 1;
  return o >= 1 && o <= 8 ? o : 1;
}

// The layer's sizes are upright, so orientations 5 to 8 need the sides swapped to match the stored
// pixels.
SIZE PVMultiBlockMgr::StoredCachedSize() {
  if (!layer_) return SIZE{0, 0};
  SIZE s = UnpackSize(layer_->GetSize(GetCacheLevelD()));
  if (SwapExifOriWH(Orientation())) SwapValue(s);
  return s;
}

void PVMultiBlockMgr::SetIVILayer(IVILayer *layer) {
  if (layer == layer_) return;
  if (!layer) {
    if (layer_) layer_->Release();
    layer_ = nullptr;
    return;
  }
  layer->AddRef();
  if (layer_) layer_->Release();
  layer_ = layer;
  // Needed even when both layers have the same size: EnsureGrid compares sizes alone and would
  // leave the old layer's textures in place.
  Clear(false);
  EnsureGrid();
}

bool PVMultiBlockMgr::EnsureGrid() {
  SIZE s = StoredCachedSize();
  if (s.cx != grid_size_.cx || s.cy != grid_size_.cy || grid_.empty()) {
    // Block indices depend on the row count, so textures keyed under the old size would name other
    // blocks.
    Clear(false);
    grid_size_ = s;
    if (s.cx < 1 || s.cy < 1) return false;
    columns_ = CeilDiv(s.cx, kBlockSide), rows_ = CeilDiv(s.cy, kBlockSide);
    for (int32_t c = 0; c < columns_; ++c)
      for (int32_t r = 0; r < rows_; ++r) grid_.push_back(GridBlock(s, c, r, columns_, rows_, true));
  }
  return !grid_.empty();
}

bool PVMultiBlockMgr::UpdateR2LScale(DSize s) const {
  return std::fabs(s.width - sz_scale_.width) > 1e-6 || std::fabs(s.height - sz_scale_.height) > 1e-6;
}

// Gives full pixels per cached pixel. Level 0 counts as 1; 0xFFFFFFFF means deriving the ratio
// from the size at level 0, the larger axis deciding: 4000 x 3000 against 1000 x 750 gives 4.
double PVMultiBlockMgr::GetCacheLevelD() {
  if (!layer_) return 1;
  uint32_t level = layer_->GetCacheLevel();
  if (level != 0xFFFFFFFFu) return level ? level : 1;
  SIZE s = UnpackSize(layer_->GetSize(0));
  if (s.cx < 1 || s.cy < 1) return 1;
  return std::max(double(image_size_.cx) / s.cx, double(image_size_.cy) / s.cy);
}

void PVMultiBlockMgr::CalcCacheRect(const RECT &v, RECT *result, double scale) {
  // Stored even when the method returns early, as UpdateVertex scales with it later.
  display_scale_ = scale;
  if (!layer_ || !result) return;
  double L = GetCacheLevelD();
  uint32_t o = Orientation();
  SIZE S = StoredCachedSize();
  DSize full{double(image_size_.cx), double(image_size_.cy)};
  DRect sv = UprightToStored(DRect{double(v.left), double(v.top), double(v.right), double(v.bottom)}, o, full);
  int64_t left = static_cast<int64_t>(std::floor(sv.left / L)), top = static_cast<int64_t>(std::floor(sv.top / L));
  int64_t right = std::min<int64_t>(static_cast<int64_t>(std::ceil(sv.right / L)), S.cx);
  int64_t bottom = std::min<int64_t>(static_cast<int64_t>(std::ceil(sv.bottom / L)), S.cy);
  // Grows the area outward to whole blocks. If kBlockSide were 100 and L 2, a view from 250 to 450
  // would be 125 to 225 cached, widen to 100 to 300, and come back as 200 to 600.
  left = left / kBlockSide * kBlockSide, top = top / kBlockSide * kBlockSide;
  right = std::min<int64_t>(CeilDiv(right, kBlockSide) * int64_t{kBlockSide}, S.cx);
  bottom = std::min<int64_t>(CeilDiv(bottom, kBlockSide) * int64_t{kBlockSide}, S.cy);
  DSize stored_full = SwapExifOriWH(o) ? DSize{full.height, full.width} : full;
  // Cached sizes can round up: 201 cached pixels at level 2 make 402, which a 401-pixel picture
  // caps at 401.
  DRect back{std::max(0.0, left * L), std::max(0.0, top * L), std::min(right * L, stored_full.width),
             std::min(bottom * L, stored_full.height)};
  back = DRect{std::trunc(back.left), std::trunc(back.top), std::trunc(back.right), std::trunc(back.bottom)};
  // Back to upright: the stored rectangle's corners through the inverse mapping.
  DPOINT a = StoredToUpright({back.left, back.top}, o, full), b = StoredToUpright({back.right, back.bottom}, o, full);
  *result = RECT{static_cast<int32_t>(std::min(a.x, b.x)), static_cast<int32_t>(std::min(a.y, b.y)),
                 static_cast<int32_t>(std::max(a.x, b.x)), static_cast<int32_t>(std::max(a.y, b.y))};
}

// Builds the new set in a second map, moving over textures already loaded and locking the layer
// for the rest. Working in the stored, cached grid, it repeats the conversion of CalcCacheRect.
void PVMultiBlockMgr::TryCreateTexture(const RECT &A, ImageDsp *display) {
  if (!layer_ || !display || A.left >= A.right || A.top >= A.bottom || !EnsureGrid()) return;
  display->AddRef();
  double L = GetCacheLevelD();
  uint32_t o = Orientation();
  SIZE S = StoredCachedSize();
  DSize full{double(image_size_.cx), double(image_size_.cy)};
  DRect sa = UprightToStored(DRect{double(A.left), double(A.top), double(A.right), double(A.bottom)}, o, full);
  int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(sa.left / L)));
  int64_t x1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(sa.right / L)), S.cx);
  int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(sa.top / L)));
  int64_t y1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(sa.bottom / L)), S.cy);
  std::map<int32_t, BlockShape> wanted;
  // Every block the area touches, also when it does not start on a block edge.
  int32_t c0 = static_cast<int32_t>(x0 / kBlockSide), c1 = x1 > x0 ? static_cast<int32_t>((x1 - 1) / kBlockSide) : -1;
  int32_t r0 = static_cast<int32_t>(y0 / kBlockSide), r1 = y1 > y0 ? static_cast<int32_t>((y1 - 1) / kBlockSide) : -1;
  for (int32_t column = c0; column <= c1; ++column)
    for (int32_t row = r0; row <= r1; ++row) {
      if (column >= columns_ || row >= rows_) continue;
      int32_t index = column * rows_ + row;
      BlockShape shape;
      auto kept = textured_.find(index);
      if (kept != textured_.end() && kept->second.texture) {
        shape.texture = kept->second.texture;
        // Ownership moves to the new set; left here, the pointer would be released with the old
        // set below.
        kept->second.texture = nullptr;
      } else {
        const tagPVBlockInfo &g = grid_[index];
        LOCKED_RECT l{48, g.source, nullptr, 0, 0, {0}};
        ++locks_;
        layer_->LockRect(&l);
        l.rect = g.source;  // the layer may not change what was asked for
        if (LockUsable(l)) {
          LOCKED_RECT local = l;
          local.rect = RECT{0, 0, g.source.right - g.source.left, g.source.bottom - g.source.top};
          display->SetImage(local, 0);
          display->ExchangeBuffers(shape.texture);
        }
        layer_->UnlockRect(&l);
      }
      BlockTexCoords(grid_[index].block, grid_[index].source, shape);
      // Recorded even without a texture, so the block keeps its shape and a later call tries the
      // lock again.
      wanted[index] = shape;
    }
  for (auto &[index, shape] : textured_)
    if (shape.texture) shape.texture->Release();
  textured_ = std::move(wanted);
  area_ = A;
  display->Release();
}

// With keep, entries stay with null textures and the grid and area remain, so TryCreateTexture can
// reload them. Otherwise the emptied grid makes EnsureGrid rebuild.
void PVMultiBlockMgr::Clear(bool keep) {
  for (auto &[index, shape] : textured_) {
    if (shape.texture) shape.texture->Release();
    shape.texture = nullptr;
  }
  if (keep) return;
  textured_.clear();
  grid_.clear();
  columns_ = rows_ = 0;
  area_ = RECT{0, 0, 0, 0};
}

// Counts through the map in index order, so i is a position among the recorded blocks, not a grid
// index.
BlockShape *PVMultiBlockMgr::GetShapeById(int32_t i, uint32_t) {
  if (i < 0 || i >= GetShapeCount()) return nullptr;
  auto it = textured_.begin();
  std::advance(it, i);
  return &it->second;
}

void PVMultiBlockMgr::DeviceLost(void *) {
  ReleaseVertexBuffer();
  Clear(true);
}

void PVMultiBlockMgr::UpdateVertex(const DRect &f) {
  if (!layer_) return;
  double L = GetCacheLevelD();
  uint32_t o = Orientation();
  SIZE s = UnpackSize(layer_->GetSize(L));  // upright cached size
  if (s.cx < 1 || s.cy < 1) return;
  DSize su{double(s.cx), double(s.cy)};
  double ax = std::max(0.0, std::floor(area_.left / L)), ay = std::max(0.0, std::floor(area_.top / L));
  // Screen units per cached pixel: a 4000-pixel image cached at 1000 and shown at 0.5 gives 4 *
  // 0.5 = 2, before sz_scale_.
  double kx = double(image_size_.cx) / s.cx * display_scale_ * sz_scale_.width;
  double ky = double(image_size_.cy) / s.cy * display_scale_ * sz_scale_.height;
  for (auto &[index, shape] : textured_) {
    if (index < 0 || static_cast<size_t>(index) >= grid_.size()) continue;
    const RECT &b = grid_[index].block;
    DPOINT stored[4] = {{double(b.left), double(b.top)},
                        {double(b.left), double(b.bottom)},
                        {double(b.right), double(b.top)},
                        {double(b.right), double(b.bottom)}};
    BlockTexCoords(b, grid_[index].source, shape);
    for (int k = 0; k < 4; ++k) {
      // Corners are in cached pixels, so the upright cached size is used, not the full one. Each
      // texture coordinate stays with its stored corner, which turns the picture upright.
      DPOINT u = StoredToUpright(stored[k], o, su);
      shape.corner[k] = {f.left + (u.x - ax) * kx, f.top + (u.y - ay) * ky};
    }
  }
}

}  // namespace PubQuindle
