// Large-image tiling: pictures cut into blocks of at most 252 × 252 pixels, one texture and one
// quad each. TBMultiBlockMgr cuts one bitmap at once (text and bitmaps above the texture
// limit); PVMultiBlockMgr lays a block grid over a photo layer of the program (IVILayer) and
// keeps textures only for the blocks of the area being looked at.
//
// Public header. Main thread only.
#ifndef QUINDLE_MULTIBLOCK_H
#define QUINDLE_MULTIBLOCK_H

#include <map>
#include <vector>

#include "quindle/QuiImage.h"

namespace PubQuindle {

class ImageDsp;

constexpr int32_t kBlockSide = 252;

// One bitmap of a photo, possibly reduced, implemented by the program.
class IVILayer : public IUnknown {
 public:
  // Photo pixels one layer pixel stands for, or 0xFFFFFFFF (the framework derives it).
  virtual uint32_t GetCacheLevel() = 0;
  // The layer's size seen upright, packed: width in the low 32 bits, height in the high.
  virtual int64_t GetSize(double cache_level) = 0;
  // Fills pixels, pitch and bits per pixel for the descriptor's rectangle (stored pixels).
  virtual long LockRect(LOCKED_RECT *locked) = 0;
  virtual long UnlockRect(LOCKED_RECT *locked) = 0;
  // EXIF orientation 1..8 of the stored bitmap.
  virtual uint16_t GetOrientation() = 0;
  virtual ~IVILayer() = default;
};

inline int64_t PackSize(SIZE s) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(s.cx)) |
                              (static_cast<uint64_t>(static_cast<uint32_t>(s.cy)) << 32));
}
inline SIZE UnpackSize(int64_t v) {
  return SIZE{static_cast<int32_t>(static_cast<uint32_t>(v)), static_cast<int32_t>(static_cast<uint64_t>(v) >> 32)};
}

// Orientation helpers. Orientations 5..8 exchange width and height on display.
QUINDLE_API bool SwapExifOriWH(uint32_t orientation);
// Angle 90 for 8, 270 for 6, 180 for 3, else 0; the flags say whether the stored pixels are also
// mirrored horizontally / vertically before that turn (2, 4, 5, 7).
QUINDLE_API void ParseExifOri(uint32_t orientation, int32_t *angle, bool *mirror_x, bool *mirror_y);
QUINDLE_API void SwapValue(SIZE &size);
// A clockwise turn of the picture of size `size` by `angle` (a multiple of 90) applied to `rect`.
QUINDLE_API RECT TransformRect(const RECT &rect, int32_t angle, SIZE size);
// The grid index of the block holding pixel (x, y) of a picture of `size`.
QUINDLE_API int32_t CalcRectIndex(SIZE size, int32_t x, int32_t y);
// A rectangle of the upright picture (size `upright`) in the stored pixels of `orientation`, and
// a point of the stored picture in upright coordinates (mirroring included).
QUINDLE_API DRect UprightToStored(const DRect &r, uint32_t orientation, DSize upright);
QUINDLE_API DPOINT StoredToUpright(DPOINT p, uint32_t orientation, DSize upright);

// A block with its texture and quad: corners (left, top), (left, bottom), (right, top),
// (right, bottom) and their texture coordinates.
struct BlockShape {
  QuiOpenglTexObj *texture = nullptr;  // one reference or null
  DPOINT corner[4]{};
  DPOINT tex[4]{};
};

class QUINDLE_API MultiBlockMgr : public Object {
 public:
  ~MultiBlockMgr() override;
  void _Destroy() override;
  virtual BlockShape *GetShapeById(int32_t index, uint32_t flags) = 0;
  virtual int32_t GetShapeCount() = 0;
  virtual void DeviceLost(void *context) = 0;
  virtual void Reset(void *context) = 0;
  // Builds one display list per block from the frame and clip (window coordinates), the world
  // matrix and the snap flag; `bounds` gets the box of every vertex. True when built.
  virtual bool CreateVertex(void *context, const QuiMatrix *world, const DRect &frame, const DRect *clip,
                            tagRectFloat *bounds, bool snap);
  virtual uint32_t QueryTexelByLPt(DPOINT) { return 0xFFFFFFFFu; }
  virtual void UpdateVertex(const DRect &frame) = 0;
  QuiOpenglVtxBufObj *GetVertexBuffer() const { return vbuf_; }
  // The vertices of block i as built by CreateVertex (tests).
  const std::vector<CUSTOMVERTEX> &GetBuiltVertices() const { return built_; }

 protected:
  void ReleaseVertexBuffer();
  QuiOpenglVtxBufObj *vbuf_ = nullptr;  // one list per block
  std::vector<CUSTOMVERTEX> built_;
};

struct tagTBBlockInfo {
  RECT block;
  RECT source;
  BlockShape shape;
};

class QUINDLE_API TBMultiBlockMgr : public MultiBlockMgr {
 public:
  ~TBMultiBlockMgr() override;
  void _Destroy() override;
  void SetData(ImageThumb *source, ImageDsp *display, uint32_t flags);
  // `flags` as for the texture upload (kTexPremultiplied for rows premultiplied already).
  void SetData(const tagBITMAPINFOHEADER *header, ImageDsp *display, uint32_t flags = 0);
  void Clear(bool keep);
  BlockShape *GetShapeById(int32_t index, uint32_t flags) override;
  int32_t GetShapeCount() override { return static_cast<int32_t>(blocks_.size()); }
  void DeviceLost(void *context) override;
  void Reset(void *context) override;
  uint32_t QueryTexelByLPt(DPOINT point) override;
  void UpdateVertex(const DRect &frame) override;
  const std::vector<tagTBBlockInfo> &GetBlocks() const { return blocks_; }

 private:
  std::vector<tagTBBlockInfo> blocks_;
  ImageThumb *source_ = nullptr;  // one reference
  ImageDsp *display_ = nullptr;   // one reference
  uint32_t flags_ = 0;
};

struct tagPVBlockInfo {
  RECT block;
  RECT source;
};

class QUINDLE_API PVMultiBlockMgr : public MultiBlockMgr {
 public:
  ~PVMultiBlockMgr() override;
  void _Destroy() override;
  void SetIVILayer(IVILayer *layer);
  IVILayer *GetIVILayer() const { return layer_; }
  void SetImageSize(SIZE size) { image_size_ = size; }
  void SetSZScale(DSize scale) { sz_scale_ = scale; }
  bool UpdateR2LScale(DSize scale) const;
  double GetCacheLevelD();
  // The area (full upright photo pixels) whose blocks to keep for the visible rectangle.
  void CalcCacheRect(const RECT &visible, RECT *result, double display_scale);
  // Textures for the blocks of `area`: kept ones move over, missing ones are locked and uploaded.
  void TryCreateTexture(const RECT &area, ImageDsp *display);
  void Clear(bool keep);
  BlockShape *GetShapeById(int32_t index, uint32_t flags) override;
  int32_t GetShapeCount() override { return static_cast<int32_t>(textured_.size()); }
  void DeviceLost(void *context) override;
  void Reset(void *) override {}
  void UpdateVertex(const DRect &frame) override;
  const std::vector<tagPVBlockInfo> &GetGrid() const { return grid_; }
  int32_t GetColumns() const { return columns_; }
  int32_t GetRows() const { return rows_; }
  const std::map<int32_t, BlockShape> &GetTextured() const { return textured_; }
  // Layer locks made so far (tests and benchmarks).
  uint64_t GetLockCount() const { return locks_; }

 private:
  SIZE StoredCachedSize();
  uint32_t Orientation();
  // Lays the grid out again when the layer's cached size (its level) changed; false without blocks.
  bool EnsureGrid();

  SIZE image_size_{0, 0};
  IVILayer *layer_ = nullptr;  // one reference
  std::vector<tagPVBlockInfo> grid_;
  int32_t columns_ = 0, rows_ = 0;
  SIZE grid_size_{0, 0};  // the stored cached size the grid was laid out for
  RECT area_{0, 0, 0, 0};
  std::map<int32_t, BlockShape> textured_;
  double display_scale_ = 1;
  DSize sz_scale_{1, 1};
  uint64_t locks_ = 0;
};

}  // namespace PubQuindle

#endif
