// The image display element: one picture drawn as a textured quad (the shared unit quad scaled,
// or a clipped quad in window pixels when an ancestor clips by vertices).
#include <GL/gl.h>

#include <cmath>

#include "quindle/Application.h"
#include "quindle/Image.h"
#include "quindle/MultiBlock.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {
void *SharedKey() { return GetSharedGLContext().context; }

// Exact comparison is enough: the clip sides come from max and min against the same frame, so a
// side that isn't clipped is the identical number.
bool SameRect(const DRect &a, const DRect &b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

DRect Frame(const Element *e) {
  return DRect{e->GetActualX(), e->GetActualY(), e->GetActualX() + e->GetActualWidth(),
               e->GetActualY() + e->GetActualHeight()};
}
}  // namespace

// The size is zero until an owner sets it, as Image::MeasureCore does.
ImageDsp::ImageDsp() {
  SetWidth(0);
  SetHeight(0);
}

ImageDsp::~ImageDsp() { ReleaseImage(); }

void ImageDsp::_Destroy() {
  ReleaseImage();
  ReleaseImageThumb();
  Element::_Destroy();
}

void ImageDsp::Changed() { InvalidateRender(1); }

void ImageDsp::ReleaseVertexBuffer() {
  if (vbuf_) vbuf_->Release();
  vbuf_ = nullptr;
}

void ImageDsp::DropShared() {
  if (!shared_) return;
  if (record_) shared_->Detach(record_);
  shared_->Release();
  shared_ = nullptr;
}

// blocks_ is cleared first, so anything that Clear calls back finds no manager here.
void ImageDsp::DropBlocks() {
  if (!blocks_) return;
  MultiBlockMgr *blocks = blocks_;
  blocks_ = nullptr;
  // A bitmap's block manager holds this display: clearing it breaks the pair.
  if (auto *tb = dynamic_cast<TBMultiBlockMgr *>(blocks)) tb->Clear(false);
  blocks->Release();
}

// Drops each form the picture can take (own texture, clipped quad, shared image, blocks) but keeps
// source_, because the texture may be rebuilt from it. ReleaseImageThumb drops the source.
void ImageDsp::ReleaseImage() {
  if (texture_) texture_->Release();
  texture_ = nullptr;
  ReleaseVertexBuffer();
  DropShared();
  DropBlocks();
}

// Takes its own reference to the manager, so the caller still has to release its own. Setting the
// same manager again only reports the texture state and redraws; the new flags aren't stored.
void ImageDsp::SetImageExt(MultiBlockMgr *manager, uint32_t flags) {
  if (manager != blocks_) {
    block_flags_ = flags;
    if (manager) manager->AddRef();
    DropBlocks();
    blocks_ = manager;
    SetDirtyVisCoreExt();
  }
  TextureCreateResult(MBTextureIsOK());
  Changed();
}

// Without blocks there is nothing to fail, so the answer is true.
bool ImageDsp::MBTextureIsOK() {
  if (!blocks_) return true;
  for (int32_t i = 0; i < blocks_->GetShapeCount(); ++i) {
    BlockShape *s = blocks_->GetShapeById(i, 0);
    if (!s || !s->texture) return false;
  }
  return true;
}

void ImageDsp::ReleaseImageThumb() {
  if (source_) source_->Release();
  source_ = nullptr;
}

QuiOpenglTexObj *ImageDsp::GetDrawnTexture() const {
  if (texture_) return texture_;
  return record_ ? record_->texture : nullptr;
}

// Expects the pixel rows directly behind the header. The bitmap source has to go as well, or the
// next attach would rebuild the texture from it and replace this picture.
void ImageDsp::SetImage(const tagBITMAPINFOHEADER *header, uint32_t flags) {
  ReleaseImage();
  ReleaseImageThumb();
  SetImage(header, header ? reinterpret_cast<const uint8_t *>(header) + sizeof(*header) : nullptr, flags);
}

// Describes the rows as a locked rectangle and passes it on. With a null header or null rows its
// pixels stay null, which removes the own texture. source_ isn't touched, and
// CreateTextureFromImageThumb depends on that.
void ImageDsp::SetImage(const tagBITMAPINFOHEADER *header, const void *rows, uint32_t flags) {
  LOCKED_RECT locked{48, {0, 0, 0, 0}, nullptr, 0, 0, {0}};
  if (header && rows) {
    locked.rect = RECT{0, 0, header->biWidth, static_cast<int32_t>(std::llabs(static_cast<int64_t>(header->biHeight)))};
    locked.pixels = static_cast<uint8_t *>(const_cast<void *>(rows));
    locked.pitch = static_cast<int64_t>(BitmapRowBytes(header->biWidth, header->biBitCount));
    locked.bits_per_pixel = header->biBitCount;
  }
  SetImage(locked, flags);
}

// Uploads into texture_. An empty rectangle or a pitch that isn't positive uploads nothing and
// leaves the texture as it was, while null pixels release it.
void ImageDsp::SetImage(const LOCKED_RECT &locked, uint32_t flags) {
  DropBlocks();
  if (locked.pixels) {
    int64_t w = int64_t{locked.rect.right} - locked.rect.left, h = int64_t{locked.rect.bottom} - locked.rect.top;
    if (w > 0 && h > 0 && locked.pitch > 0) {
      tagImgLoadData record{static_cast<uint64_t>(w), static_cast<uint64_t>(h), static_cast<uint64_t>(locked.pitch),
                            locked.bits_per_pixel, locked.pixels};
      OPENGLHelper::AssignTexture(&record, flags, nullptr, texture_);
      TextureCreateResult(texture_ != nullptr);
    }
    SetDirtyVisCoreExt();
  } else {
    if (texture_) texture_->Release();
    texture_ = nullptr;
  }
  Changed();
}

// The old image is dropped before the new one is retained, so the caller must hold a reference of
// its own, as the path overload does. Null just removes the shared image.
void ImageDsp::SetImage(ImageData *shared) {
  DropShared();
  shared_ = QuiRetain(shared);
  if (shared_) {
    record_ = shared_->Attach(SharedKey());
    // With record_ null again, AttachSelf and _UpdateVisCoreExt can retry.
    if (!record_->texture) shared_->Detach(record_);
  }
  SetDirtyVisCoreExt();
  Changed();
}

void ImageDsp::SetImage(const char *path) {
  ReleaseImage();
  ReleaseImageThumb();
  if (path && *path) {
    ImageData *shared = GetShareImageManager()->RetainDataByKey(path);
    SetImage(shared);
    shared->Release();
  }
  Changed();
}

// The texture is rebuilt even for the source already in use, but new flags are taken over only
// with a new source.
void ImageDsp::SetImage(ImageThumb *source, uint32_t flags) {
  ReleaseImage();
  if (source != source_) {
    flags_ = flags;
    if (texture_) texture_->Release();
    texture_ = nullptr;
    ReleaseImageThumb();
    if (source) source->AddRef();
    source_ = source;
  }
  CreateTextureFromImageThumb();
  SetDirtyVisCoreExt();
  Changed();
}

// A usable bitmap becomes one texture, or a set of blocks when it is too large. An unusable one
// removes the texture and asks for a redraw.
void ImageDsp::CreateTextureFromImageThumb() {
  if (!source_) return;
  if (const tagBITMAPINFOHEADER *h = ThumbBitmap(source_)) {
    int64_t hh = std::llabs(static_cast<int64_t>(h->biHeight));
    if (!CCalcCL::FitsOneTexture(h->biWidth, hh)) {  // above the texture limit: blocks
      if (texture_) texture_->Release();
      texture_ = nullptr;
      auto *blocks = new TBMultiBlockMgr();
      blocks->SetData(source_, this, flags_);
      SetImageExt(blocks, flags_);
      // SetImageExt has taken its own reference, so the creation reference can go.
      blocks->Release();
      return;
    }
    // The overload with separate rows is needed here: the one that takes just a header releases
    // source_, which owns the memory h points to.
    SetImage(h, reinterpret_cast<const uint8_t *>(h) + sizeof(*h), flags_);
  } else {
    if (texture_) texture_->Release();
    texture_ = nullptr;
    Changed();
  }
}

// The swap changes no reference count: the caller takes over the old texture and gives up its own.
// It requests no redraw.
void ImageDsp::ExchangeBuffers(QuiOpenglTexObj *&texture) { std::swap(texture, texture_); }

void ImageDsp::OnPropertyUpdated(uint32_t id) {
  Element::OnPropertyUpdated(id);
  // Clipped quads and blocks hold their position in the vertices, so a move makes them stale. The
  // same goes for the render transform below.
  if (id == kPropActualX || id == kPropActualY) SetDirtyVisCoreExt();
}

void ImageDsp::OnRenderTransformChanged() {
  Element::OnRenderTransformChanged();
  SetDirtyVisCoreExt();
}

// Restores the GL side after DetachSelf: blocks are reset, a shared image is attached again, and a
// bitmap source is turned into a texture or blocks anew.
void ImageDsp::AttachSelf() {
  if (!GetWindow()) return;
  if (blocks_) {
    blocks_->Reset(SharedKey());
    SetDirtyVisCoreExt();
  }
  if (shared_ && !record_) {
    record_ = shared_->Attach(SharedKey());
    if (!record_->texture) shared_->Detach(record_);
    SetDirtyVisCoreExt();
  }
  if (source_) CreateTextureFromImageThumb(), SetDirtyVisCoreExt();
}

void ImageDsp::DetachSelf() {
  if (texture_) texture_->Release();  // a bitmap source remakes it on the next attach
  texture_ = nullptr;
  ReleaseVertexBuffer();
  if (blocks_) blocks_->DeviceLost(SharedKey());
  if (shared_ && record_) shared_->Detach(record_);
}

// Rebuilds the vertices that depend on position, clip and transform. Blocks get vertices in any
// case. A single texture needs them only when the clip really cuts the frame; otherwise vbuf_
// stays null and the shared quad is used.
void ImageDsp::_UpdateVisCoreExt() {
  if (!GetWindow()) return;
  DRect frame = Frame(this), clip{0, 0, 0, 0};
  bool clipped = QuerySuperVtxTexClip(&clip);
  if (clipped) {
    // Limits the clip to the element. A frame from 0 to 100 with a clip from 20 to 300 leaves 20
    // to 100.
    clip.left = std::max(clip.left, frame.left), clip.top = std::max(clip.top, frame.top);
    clip.right = std::min(clip.right, frame.right), clip.bottom = std::min(clip.bottom, frame.bottom);
  }
  QuiMatrix final_matrix;
  bool has_final = GetFinalRenderMatrix(final_matrix);
  if (blocks_) {
    vbounds_ = tagRectFloat{0, 0, 0, 0};
    blocks_->CreateVertex(SharedKey(), has_final ? &final_matrix : nullptr, frame, clipped ? &clip : nullptr,
                          &vbounds_, (GetElementFlags() & kEleIsPosInteger) != 0);
  }
  ReleaseVertexBuffer();
  if (texture_) {
    if (clipped && !SameRect(clip, frame))
      D3DHelper::CreateVtxTexBufferByClipRect(nullptr, texture_, has_final ? &final_matrix : nullptr, clip, frame,
                                              vbuf_, &vbounds_);
  } else if (shared_ && clipped) {
    // An earlier attach may have failed, so it is tried once more before there is anything to cut.
    if (!record_) {
      record_ = shared_->Attach(SharedKey());
      if (!record_->texture) {
        shared_->Detach(record_);
        return;
      }
    }
    if (record_->texture && !SameRect(clip, frame))
      D3DHelper::CreateVtxTexBufferByClipRect(nullptr, record_->texture, has_final ? &final_matrix : nullptr, clip,
                                              frame, vbuf_, &vbounds_);
  }
  InvalidateRender(1);
}

// Returns -1 when w is the complete projection and 1 when only its scale factors were set.
int ImageDsp::MakeWorldMatrix(QuiMatrix &w) {
  Window *window = GetWindow();
  QuiOpenglTexObj *tex = record_ && record_->texture ? record_->texture : texture_;
  if ((!tex && !blocks_) || !window) return Element::MakeWorldMatrix(w);
  DRect rr = window->GetRenderRect();
  if (vbuf_ || blocks_) {  // vertices are window pixels: the whole projection
    w = matIdentity;
    // rr.right and rr.bottom act as width and height here. With an 800x600 area at the origin, x =
    // 400 becomes 0, y = 0 becomes 1 and y = 600 becomes -1, as GL's vertical axis points up.
    w.m11 = 2 / rr.right;
    w.m22 = -2 / rr.bottom;
    w.m31 = -1 - 2 * rr.left / rr.right;
    w.m32 = 1 + 2 * rr.top / rr.bottom;
    return -1;
  }
  // The quad shows the whole texture with its border, so it is enlarged until the inner part fills
  // the element. A texture 102 wide with margins of 1, in an element 200 wide, is drawn 102 * 200
  // / 100 = 204 wide.
  const RECT &m = tex->GetMarginRect();
  double iw = tex->width - m.left - m.right, ih = tex->height - m.top - m.bottom;
  if (iw <= 0 || ih <= 0) return Element::MakeWorldMatrix(w);
  w.m11 = tex->width * GetActualWidth() / (iw * rr.right);
  w.m22 = tex->height * GetActualHeight() / (ih * rr.bottom);
  return 1;
}

void ImageDsp::RenderSelf() {
  if (blocks_) {
    QuiOpenglVtxBufObj *lists = blocks_->GetVertexBuffer();
    if (!lists) return;
    // List i belongs to shape i. The second test stops the loop if fewer lists than shapes were
    // made. A shape without a texture is drawn with none bound, so it can't show the previous
    // block's picture.
    for (int32_t i = 0; i < blocks_->GetShapeCount() && i < lists->GetListCount(); ++i) {
      BlockShape *s = blocks_->GetShapeById(i, 0);
      glBindTexture(GL_TEXTURE_2D, s && s->texture ? s->texture->GetName() : 0);
      glCallList(lists->GetFirstList() + i);
    }
    return;
  }
  QuiOpenglTexObj *tex = GetDrawnTexture();
  if (!tex) {
    Element::RenderSelf();
    return;
  }
  glBindTexture(GL_TEXTURE_2D, tex->GetName());
  // The clipped quad already holds window positions, matching the projection that MakeWorldMatrix
  // returns while vbuf_ is set.
  if (vbuf_) {
    glCallList(vbuf_->GetFirstList());
    return;
  }
  Application *app = GetAppSingleton();
  if (QuiOpenglVtxBufObj *quad = app ? app->GetRenderThread().GetQuadList() : nullptr) glCallList(quad->GetFirstList());
}

DRect ImageDsp::CalcVtxWndBounds() const {
  // vbounds_ means something only after vertices were made for blocks or a clipped quad. In other
  // cases the base class works out the bounds.
  if ((blocks_ && (GetWindow() || blocks_->GetVertexBuffer())) || (vbuf_ && GetDrawnTexture())) return CalcWndBoundsWhen(vbounds_.left, vbounds_.top, vbounds_.right, vbounds_.bottom);
  return Element::CalcVtxWndBounds();
}

// Gives the alpha under a layout point from whichever store still has pixels: the blocks, the
// shared image or the bitmap source. A picture set from raw rows keeps no readable copy here, so
// the background's alpha answers for it.
int32_t ImageDsp::QueryTexelAlphaByLPt(DPOINT p) {
  double X = GetActualX(), Y = GetActualY(), W = GetActualWidth(), H = GetActualHeight();
  uint32_t background = GetBkColor() >> 24;
  Element *parent = GetParentElement();
  if (parent && parent->GetClassId() == 0x11)  // a text block's picture is solid
    return (p.x >= X && p.x < X + W && p.y >= Y && p.y < Y + H) ? 255 : background;
  if (blocks_) return blocks_->QueryTexelByLPt(p) >> 24;
  // Guards the divisions by W and H below.
  if (W <= 0 || H <= 0) return background;
  SIZE size;
  if (shared_ && shared_->GetSize(&size)) {
    // The shared image's size carries no border: map onto it directly.
    POINT q{static_cast<int32_t>(std::floor(size.cx * (p.x - X) / W + 0.5)),
            static_cast<int32_t>(std::floor(size.cy * (p.y - Y) / H + 0.5))};
    if (q.x >= 0 && q.y >= 0 && q.x < size.cx && q.y < size.cy) return shared_->QueryTexelAlphaByLPt(q);
    return background;
  }
  if (const tagBITMAPINFOHEADER *h = ThumbBitmap(source_)) {
    int64_t bw = h->biWidth, bh = std::llabs(static_cast<int64_t>(h->biHeight));
    // Scales the offset inside the element to bitmap columns and rounds to the nearest. An offset
    // of 100 in an element 200 wide over 50 columns gives floor(25 + 0.5) = 25. floor also keeps
    // points left of the element negative, so the range test rejects them.
    int64_t x = static_cast<int64_t>(std::floor(bw * (p.x - X) / W + 0.5));
    int64_t y = static_cast<int64_t>(std::floor(bh * (p.y - Y) / H + 0.5));
    if (x < 0 || y < 0 || x >= bw || y >= bh) return background;
    if (h->biBitCount != 32) return 255;
    const uint8_t *rows = reinterpret_cast<const uint8_t *>(h) + sizeof(*h);
    return rows[y * BitmapRowBytes(bw, 32) + x * 4 + 3];
  }
  return background;
}

}  // namespace PubQuindle
