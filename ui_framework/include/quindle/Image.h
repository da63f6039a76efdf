// The image display element (ImageDsp: one picture from a bitmap, a locked area, an ImageThumb or
// the shared image of a path) and the markup element "Image" with its three kinds: normal (a
// display child sized by a stretch mode), nine-block (a mesh that frames any size with a small
// bitmap) and tile (the bitmap repeated over the area).
//
// Public header. Main thread only.
#ifndef QUINDLE_IMAGE_H
#define QUINDLE_IMAGE_H

#include "quindle/Element.h"
#include "quindle/QuiImage.h"

namespace PubQuindle {

class MultiBlockMgr;

class QUINDLE_API ImageDsp : public Element {
 public:
  ImageDsp();
  ~ImageDsp() override;
  uint32_t _GetClassId() const override { return 20; }
  const char *GetClassName() const override { return "ImageDsp"; }
  void _Destroy() override;

  void SetImage(const tagBITMAPINFOHEADER *header, uint32_t flags);
  void SetImage(const tagBITMAPINFOHEADER *header, const void *rows, uint32_t flags);
  void SetImage(const LOCKED_RECT &locked, uint32_t flags);
  void SetImage(ImageData *shared);
  void SetImage(const char *path);
  void SetImage(ImageThumb *source, uint32_t flags);
  void CreateTextureFromImageThumb();
  // Draws through a block manager (held with a reference) until another source is set.
  void SetImageExt(MultiBlockMgr *manager, uint32_t flags);
  // True without a block manager; else only when every block has a texture.
  bool MBTextureIsOK();
  MultiBlockMgr *GetBlockMgr() const { return blocks_; }
  void ExchangeBuffers(QuiOpenglTexObj *&texture);
  // Texture, vertex buffer and shared image go; the bitmap source stays.
  void ReleaseImage();
  void ReleaseImageThumb();

  QuiOpenglTexObj *GetTexture() const { return texture_; }
  ImageData *GetSharedImage() const { return shared_; }
  ImageData_discard *GetAttachedRecord() const { return record_; }
  ImageThumb *GetImageThumb() const { return source_; }
  QuiOpenglVtxBufObj *GetVertexBuffer() const { return vbuf_; }
  // The texture that RenderSelf binds: its own, else the shared record's.
  QuiOpenglTexObj *GetDrawnTexture() const;

  void OnPropertyUpdated(uint32_t id) override;
  int MakeWorldMatrix(QuiMatrix &world) override;
  void RenderSelf() override;
  bool CoversWithBackground(const RECT &) override { return false; }  // draws its own way
  DRect CalcVtxWndBounds() const override;
  void AttachSelf() override;
  void DetachSelf() override;
  void _UpdateVisCoreExt() override;
  int32_t QueryTexelAlphaByLPt(DPOINT layout_point) override;
  void OnRenderTransformChanged() override;

 private:
  void DropShared();
  void DropBlocks();
  void ReleaseVertexBuffer();
  void Changed();

  QuiOpenglTexObj *texture_ = nullptr;    // one reference
  QuiOpenglVtxBufObj *vbuf_ = nullptr;    // one reference
  tagRectFloat vbounds_{0, 0, 0, 0};
  ImageData *shared_ = nullptr;           // one reference
  ImageData_discard *record_ = nullptr;   // attached record of shared_
  ImageThumb *source_ = nullptr;          // one reference
  uint32_t flags_ = 0;
  MultiBlockMgr *blocks_ = nullptr;       // one reference
  uint32_t block_flags_ = 0;
};

// Image property ids and enumerations.
enum : uint32_t {
  kPropImageFile = 0x100001, kPropImageStretch = 0x100002, kPropImageKind = 0x100003,
  kPropImageExtWidth = 0x100004, kPropImageExtHeight = 0x100005, kPropImageNBLeft = 0x100006,
  kPropImageNBTop = 0x100007, kPropImageNBRight = 0x100008, kPropImageNBBottom = 0x100009,
  kPropImageTileOffsetX = 0x10000a, kPropImageTileOffsetY = 0x10000b,
};
enum : uint32_t { kStretchNone = 0, kStretchUniform = 1, kStretchUniformToFill = 2, kStretchFill = 3 };
enum : uint32_t { kImageNormal = 0, kImageNineBlock = 1, kImageTile = 2 };

class QUINDLE_API Image : public Element {
 public:
  Image();
  ~Image() override;
  uint32_t _GetClassId() const override { return 16; }
  const char *GetClassName() const override { return "Image"; }
  Object *Copy() override;
  void _Copy(Object *source) override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  void OnPropertyUpdated(uint32_t id) override;
  void SetOpacity(uint8_t opacity) override;
  int MakeWorldMatrix(QuiMatrix &world) override;
  void RenderSelf() override;
  bool CoversWithBackground(const RECT &) override { return false; }  // draws its own way
  DRect CalcVtxWndBounds() const override;
  void AttachSelf() override;
  void DetachSelf() override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void IntegrateCore() override;
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;
  void _UpdateVisCoreExt() override;
  int32_t QueryTexelAlphaByLPt(DPOINT layout_point) override;
  uint32_t GetClipBoundType() override;

  void SetImage(ImageThumb *source);
  void SetImage(const char *path);
  // Rereads the source (normal kind): the shared image of the path is decoded again and every
  // texture of it rebuilt.
  void UpdateImage();
  void SetStretch(uint32_t v) { UpdateValue(kPropImageStretch, VT_Dword, &v); }
  void SetKind(uint32_t v) { UpdateValue(kPropImageKind, VT_Dword, &v); }
  void SetExtWidth(double v) { UpdateValue(kPropImageExtWidth, VT_Double, &v); }
  void SetExtHeight(double v) { UpdateValue(kPropImageExtHeight, VT_Double, &v); }
  void SetNBLeft(double v) { UpdateValue(kPropImageNBLeft, VT_Double, &v); }
  void SetNBTop(double v) { UpdateValue(kPropImageNBTop, VT_Double, &v); }
  void SetNBRight(double v) { UpdateValue(kPropImageNBRight, VT_Double, &v); }
  void SetNBBottom(double v) { UpdateValue(kPropImageNBBottom, VT_Double, &v); }
  void SetTileOffsetX(double v) { UpdateValue(kPropImageTileOffsetX, VT_Double, &v); }
  void SetTileOffsetY(double v) { UpdateValue(kPropImageTileOffsetY, VT_Double, &v); }
  uint32_t GetKind() { return GetDwordProp(kPropImageKind, 0); }
  uint32_t GetStretch() { return GetDwordProp(kPropImageStretch, 1); }
  std::string GetFile();
  // The display child (made for the normal kind when missing, while the element is alive).
  ImageDsp *GetContent();
  SIZE GetImageSize() const { return image_size_; }
  ImageThumb *GetImageThumb() const { return source_; }
  QuiOpenglVtxBufObj *GetMesh() const { return mesh_; }

  // The stretch rules for an image of size `image` in `available`.
  static DSize GetFitInSize(DSize available, DSize image);
  static DSize GetFitOutSize(DSize available, DSize image);

 private:
  void EnsureContent();
  void WorkOutSize();
  void LoadNormalPhoto();
  void LoadExtPhoto(uint32_t kind);
  void DropShared();
  void ReleaseTextures();
  void Create9BVtxBuf();
  bool HasDrawTexture() const;
  QuiOpenglTexObj *DrawTexture() const;

  QuiOpenglTexObj *thumb_texture_ = nullptr;  // one reference
  QuiOpenglVtxBufObj *mesh_ = nullptr;        // one reference
  QuiOpenglTexObj *tile_texture_ = nullptr;   // one reference
  ImageData *shared_ = nullptr;               // one reference
  ImageData_discard *record_ = nullptr;
  uint8_t mesh_ready_ = 0;
  tagRectFloat mesh_bounds_{0, 0, 0, 0};
  ImageThumb *source_ = nullptr;  // one reference
  ImageDsp *content_ = nullptr;   // also a child; the child list holds the reference
  uint8_t load_pending_ = 0;
  SIZE image_size_{0, 0};
  uint8_t needs_update_ = 0;
};

}  // namespace PubQuindle

#endif
