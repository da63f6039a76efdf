// The markup element "Image": normal (a display child sized by its stretch mode), nine-block
// (its own mesh) and tile (the bitmap repeated through the texture matrix).
#include <GL/gl.h>

#include <cmath>

#include "quindle/Application.h"
#include "quindle/Convert.h"
#include "quindle/Image.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiMarkup.h"
#include "quindle/QuiParser.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

// The table below stores addresses, so these defaults need static storage and must outlive each
// lookup.
const char *const kEmpty = "";
const uint32_t kUniform = kStretchUniform, kNormal = kImageNormal;
const double kZero = 0.0;

// Each row gives a name, a property id, a value type, the address of its default and parse_flag,
// which is 1 where ParseValue expects a word from a name list. Row order matters: Parse handles
// the first three rows by hand and reads the rest, from index 3 on, as doubles. A new row that
// isn't a double must not simply be appended.
const PropTableRow kImageRows[] = {
    {"File", kPropImageFile, VT_Str, &kEmpty, 0},
    {"Stretch", kPropImageStretch, VT_Dword, &kUniform, 1},
    {"Kind", kPropImageKind, VT_Dword, &kNormal, 1},
    {"ExtWidth", kPropImageExtWidth, VT_Double, &kZero, 0},
    {"ExtHeight", kPropImageExtHeight, VT_Double, &kZero, 0},
    {"NBLeft", kPropImageNBLeft, VT_Double, &kZero, 0},
    {"NBTop", kPropImageNBTop, VT_Double, &kZero, 0},
    {"NBRight", kPropImageNBRight, VT_Double, &kZero, 0},
    {"NBBottom", kPropImageNBBottom, VT_Double, &kZero, 0},
    {"TileOffsetX", kPropImageTileOffsetX, VT_Double, &kZero, 0},
    {"TileOffsetY", kPropImageTileOffsetY, VT_Double, &kZero, 0},
};
constexpr int kImageRowCount = sizeof(kImageRows) / sizeof(kImageRows[0]);

// Parse and ParseValue pass the lengths 4 and 3 of these lists as literals, so a new name also
// needs those numbers raised.
const QuiNamedValue kStretchNames[] = {{"None", 0}, {"Uniform", 1}, {"UniformToFill", 2}, {"Fill", 3}};
const QuiNamedValue kKindNames[] = {{"Normal", 0}, {"NineBlock", 1}, {"Tile", 2}};

// Key of the texture records in ImageData. Elements that pass the same context share one record
// and so one texture.
void *SharedKey() { return GetSharedGLContext().context; }

bool Positive(SIZE s) { return s.cx >= 1 && s.cy >= 1; }

}  // namespace

void InsertImageDefProp() { InsertDefPropTable(kImageRows, kImageRowCount); }

// Largest size with the proportions of i that fits inside a. Cross products compare the two ratios
// without a division. For a = 100x100 and i = 200x50, 20000 > 5000, so the width limits and the
// result is 100 x trunc(50 * 100 / 200) = 100x25. One infinite side in a is fine, because the
// finite one then decides. The negated test also turns NaN into 0x0.
DSize Image::GetFitInSize(DSize a, DSize i) {
  if (!(a.width > 0 && a.height > 0 && i.width > 0 && i.height > 0)) return DSize{0, 0};
  if (i.width * a.height > i.height * a.width) return DSize{a.width, std::trunc(i.height * a.width / i.width)};
  return DSize{std::trunc(i.width * a.height / i.height), a.height};
}

// Smallest size with the proportions of i that covers a, so one side may exceed a. With the same
// 100x100 and 200x50, the height is kept and the width becomes 100 * 200 / 50 = 400. Unlike
// GetFitInSize, nothing is truncated here.
DSize Image::GetFitOutSize(DSize a, DSize i) {
  if (!(a.width > 0 && a.height > 0 && i.width > 0 && i.height > 0)) return DSize{0, 0};
  if (i.width * a.height <= i.height * a.width) return DSize{a.width, a.width * i.height / i.width};
  return DSize{a.height * i.width / i.height, a.height};
}

Image::Image() {
  SetElementFlag(kEleTemplateBoundary, true);
  SetClipBound(1);
  SetHitTestVisible(0);
}

// Repeats the releases of _Destroy for an object deleted without it. After _Destroy the pointers
// are null, so nothing is released twice.
Image::~Image() {
  ReleaseTextures();
  DropShared();
  if (source_) source_->Release();
}

Object *Image::Copy() {
  auto *copy = new Image();
  copy->_Copy(this);
  return copy;
}

// The bitmap source is a plain field and not a property, so it is handed over by SetImage, which
// takes a reference for the copy and clears the copy's File.
void Image::_Copy(Object *source) {
  Element::_Copy(source);
  if (auto *from = dynamic_cast<Image *>(source); from && from->source_) SetImage(from->source_);
}

// Drops the GL objects this element owns itself. The shared texture behind record_ is left to
// Detach. mesh_ready_ must fall together with mesh_, since the drawing and bounds code tests both.
void Image::ReleaseTextures() {
  if (thumb_texture_) thumb_texture_->Release();
  if (tile_texture_) tile_texture_->Release();
  if (mesh_) mesh_->Release();
  thumb_texture_ = tile_texture_ = nullptr;
  mesh_ = nullptr;
  mesh_ready_ = 0;
}

// Detach has to come before Release: the release may destroy the ImageData, and its destructor
// deletes the records. Detach also sets record_ to null.
void Image::DropShared() {
  if (!shared_) return;
  if (record_) shared_->Detach(record_);
  shared_->Release();
  shared_ = nullptr;
}

void Image::_Destroy() {
  ReleaseTextures();
  DropShared();
  if (source_) source_->Release();
  source_ = nullptr;
  content_ = nullptr;  // the child list goes with the element
  Element::_Destroy();
}

// Returns an empty string when no path is set. The text is copied before the value is released
// because it may live inside that value.
std::string Image::GetFile() {
  QuiValue *v = GetValue(kPropImageFile);
  const char *text = nullptr;
  std::string out = v && v->GetStr(&text) && text ? text : "";
  if (v) v->Release();
  return out;
}

// Reads the attributes after the base class has read its own. An attribute that is missing or
// empty leaves its property untouched, as does an unknown Stretch or Kind word. A File is first
// offered to a markup extension and, if that doesn't handle it, joined to the parser's folder.
signed char Image::Parse(QuiParser *parser) {
  Element::Parse(parser);
  if (!parser) return 1;
  auto attr = [parser](const char *name) -> const char * {
    const char *v = parser->GetAttribute(name);
    return v && *v ? v : nullptr;
  };
  if (const char *t = attr("File")) {
    bool handled = false;
    if (MarkupExtension *e = CreateMarkupExtension(t)) {
      handled = OnParseMarkupExtension(parser, kPropImageFile, e) != 0;
      e->Release();
    }
    std::string path = parser->GetFolder();
    if (!handled && !path.empty() && QuindlePathAppend(path, t)) {
      // A bitmap source wins over File wherever the picture is loaded or measured, so it has to go
      // before the new path can take effect.
      if (source_) {
        LInfoUpdated(kLInfoChildren, 1);
        source_->Release();
        source_ = nullptr;
      }
      const char *p = path.c_str();
      SetValue(kPropImageFile, VT_Str, &p);
    }
  }
  auto named = [&](const char *name, uint32_t id, const QuiNamedValue *names, int n) {
    uint32_t v;
    if (const char *t = attr(name); t && ParseNamedValue(t, names, n, &v)) SetValue(id, VT_Dword, &v);
  };
  named("Stretch", kPropImageStretch, kStretchNames, 4);
  named("Kind", kPropImageKind, kKindNames, 3);
  // Starts past File, Stretch and Kind, which were handled above.
  for (int i = 3; i < kImageRowCount; ++i)
    if (const char *t = attr(kImageRows[i].name)) {
      double v = Convert::ToDouble(t);
      SetValue(kImageRows[i].id, VT_Double, &v);
    }
  return 1;
}

uint32_t Image::Property2Index(const char *name) {
  const PropTableRow *row = FindPropTableRow(kImageRows, kImageRowCount, name);
  return row && row->id ? row->id : Element::Property2Index(name);
}

// On success *out receives a new value. On an unknown word or null text the result is 0 and *out
// isn't written. Names outside this element's table go to the base class.
signed char Image::ParseValue(const char *name, const char *text, QuiValue **out) {
  const PropTableRow *row = FindPropTableRow(kImageRows, kImageRowCount, name);
  if (!row || !row->id) return Element::ParseValue(name, text, out);
  if (!text || !out) return 0;
  if (row->parse_flag) {
    uint32_t v;
    bool stretch = row->id == kPropImageStretch;
    if (!ParseNamedValue(text, stretch ? kStretchNames : kKindNames, stretch ? 4 : 3, &v)) return 0;
    *out = new QuiValue(VT_Dword, &v);
    return 1;
  }
  *out = QuiValue::CreateQuiValue(row->type, text);
  return *out != nullptr;
}

// Decides how much work a change costs. needs_update_ asks for a new load, SetDirtyVisCoreExt for
// new drawing data, and LInfoUpdated for another layout pass. A new File or Kind needs a load,
// while Stretch only changes the layout.
void Image::OnPropertyUpdated(uint32_t id) {
  switch (id) {
    case kPropImageFile:
      image_size_ = SIZE{0, 0};
      needs_update_ = 1;
      if (GetKind() != kImageNormal) SetDirtyVisCoreExt();
      LInfoUpdated(kLInfoChildren, 1);
      return;
    case kPropImageStretch: LInfoUpdated(kLInfoChildren, 1); return;
    case kPropImageKind:
      needs_update_ = 1;
      // The other kinds draw the picture themselves, so the display child has to leave. content_
      // is cleared first so that nothing reached from RemoveChild can use it, and the added
      // reference keeps the child alive until Destroy.
      if (GetKind() != kImageNormal && content_) {
        ImageDsp *child = content_;
        content_ = nullptr;
        child->AddRef();
        RemoveChild(child);
        child->Destroy();
      }
      SetDirtyVisCoreExt();
      LInfoUpdated(kLInfoChildren, 1);
      return;
    default:
      // This range test relies on the ids from ExtWidth to TileOffsetY being consecutive. The
      // normal kind reads none of these properties and ignores the change.
      if (id >= kPropImageExtWidth && id <= kPropImageTileOffsetY) {
        if (GetKind() == kImageNormal) return;
        SetDirtyVisCoreExt();
        LInfoUpdated(kLInfoChildren, 1);
        return;
      }
      Element::OnPropertyUpdated(id);
  }
}

// Makes a bitmap the source and takes a reference to it. File is cleared even when the bitmap is
// the one already in use. Releasing the old source before adding the new reference works because
// equal pointers have returned by then. Null removes the source.
void Image::SetImage(ImageThumb *source) {
  ClearValue(kPropImageFile);
  if (source == source_) return;
  image_size_ = SIZE{0, 0};
  if (source_) source_->Release();
  source_ = source;
  if (source_) source_->AddRef();
  if (!source_ && content_) content_->ReleaseImageThumb();
  needs_update_ = 1;
  if (GetKind() != kImageNormal) SetDirtyVisCoreExt();
  LInfoUpdated(kLInfoChildren, 1);
}

// Drops the bitmap source first, since it would hide the path. A null path is stored as empty
// text.
void Image::SetImage(const char *path) {
  if (source_) {
    LInfoUpdated(kLInfoChildren, 1);
    source_->Release();
    source_ = nullptr;
  }
  const char *p = path ? path : "";
  UpdateValue(kPropImageFile, VT_Str, &p);
}

// Creates the display child once. The child list holds the reference that counts: the creation
// reference is released right after the insert, so content_ is a borrowed pointer. load_pending_
// makes the next IntegrateCore hand the picture to the new child.
void Image::EnsureContent() {
  if (content_) return;
  content_ = new ImageDsp();
  InsertChild(static_cast<int>(GetChildCount()), content_);
  content_->Release();
  load_pending_ = 1;
}

// May return null: the child is made on demand only for the normal kind and while the element is
// alive.
ImageDsp *Image::GetContent() {
  if (!content_ && GetKind() == kImageNormal && IsAlive()) EnsureContent();
  return content_;
}

// Finds the picture's size before it is loaded for drawing. If the file can't be measured,
// image_size_ keeps its value, which OnPropertyUpdated has set to 0x0 after a change of File.
void Image::WorkOutSize() {
  if (source_) {
    image_size_ = source_->GetThumbSize();
    return;
  }
  std::string file = GetFile();
  SIZE size{0, 0};
  Application *app = GetAppSingleton();
  if (!file.empty() && app && app->GetImgLoadThread().GetImageSize(file.c_str(), &size)) image_size_ = size;
}

// Forces a fresh load for the normal kind; the other kinds return at once. Since load_pending_ is
// set again, LoadNormalPhoto passes the picture to the child once more.
void Image::UpdateImage() {
  if (GetKind() != kImageNormal) return;
  needs_update_ = 0;
  EnsureContent();
  load_pending_ = 1;
  if (source_) {
    image_size_ = source_->GetThumbSize();
  } else {
    std::string file = GetFile();
    SIZE size{0, 0};
    Application *app = GetAppSingleton();
    if (!file.empty() && app && app->GetImgLoadThread().GetImageSize(file.c_str(), &size)) {
      image_size_ = size;
      // The cache entry is held just long enough to decode the file again. Reload also refreshes
      // the textures of other elements that show the same path.
      ImageData *shared = GetShareImageManager()->RetainDataByKey(file);
      shared->Reload();
      shared->Release();
    }
  }
  SetDirtyIntegrate();
  LInfoUpdated(kLInfoChildren, 1);
}

// Measures the normal kind from the picture's size and the stretch mode, then gives the child
// exactly that size. needs_update_ is used up here for the normal kind and in LoadExtPhoto for the
// others. With 300x200 available and a 400x400 picture, Uniform gives 200x200, UniformToFill
// 300x300, Fill 300x200 and None 400x400.
DSize Image::MeasureCore(DSize a) {
  if (GetKind() != kImageNormal) return Element::MeasureCore(a);
  if (needs_update_) {
    needs_update_ = 0;
    EnsureContent();
    load_pending_ = 1;
    WorkOutSize();
  }
  if (!content_) return DSize{0, 0};
  content_->SetAvailableSize(&a);
  DSize image{static_cast<double>(image_size_.cx), static_cast<double>(image_size_.cy)};
  DSize d;
  switch (GetStretch()) {
    case kStretchNone: d = image; break;
    case kStretchUniformToFill: d = GetFitOutSize(a, image); break;
    case kStretchFill: d = a; break;
    default: d = GetFitInSize(a, image); break;
  }
  content_->SetWidth(d.width);
  content_->SetHeight(d.height);
  return d;
}

// With a stretch mode the child simply gets the element's own rectangle. With None the two differ:
// the element takes at most its slot, while the child keeps the picture's natural size and may
// stick out.
void Image::ArrangeCore(const DRect &f) {
  uint32_t kind = GetKind();
  if (kind != kImageNormal) {
    Element::ArrangeCore(f);
  } else if (GetStretch() != kStretchNone) {
    Element::ArrangeCore(f);
    DRect own;
    CalcFRect(&own);
    for (size_t i = 0; i < GetChildCount(); ++i) GetChild(i)->SetFinalRect(&own);
  } else {
    DRect m;
    GetMargin(&m);
    double l = f.left + m.left, r = f.right - m.right, t = f.top + m.top, b = f.bottom - m.bottom;
    double iw = image_size_.cx, ih = image_size_.cy;
    double aw = std::min(r - l, iw), ah = std::min(b - t, ih);
    // Returns the element's start on one axis and writes the child's start to *edge. Alignment 0
    // is the near side, 2 the far side, and other values centre. For a slot from 0 to 100 and a
    // picture 300 wide, centring puts the element at 0 and the child at (0 + 100 - 300) / 2 =
    // -100, so the middle third shows.
    auto place = [](uint32_t align, double lo, double hi, double natural, double actual, double *edge) {
      if (align == 0) {
        *edge = lo;
        return lo;
      }
      if (align == 2) {
        *edge = hi - natural;
        return hi - actual;
      }
      *edge = (lo + hi - natural) / 2;
      return (lo + hi - actual) / 2;
    };
    double ex = 0, ey = 0;
    double x = place(GetHorizontalAlignment(), l, r, iw, aw, &ex);
    double y = place(GetVerticalAlignment(), t, b, ih, ah, &ey);
    // Element::ArrangeCore isn't called on this path, so the actual size and position have to be
    // stored by hand.
    StoreActual(2, kPropActualWidth, aw);
    StoreActual(3, kPropActualHeight, ah);
    StoreActual(0, kPropActualX, x);
    StoreActual(1, kPropActualY, y);
    DRect natural{ex, ey, ex + iw, ey + ih};
    for (size_t i = 0; i < GetChildCount(); ++i) GetChild(i)->SetFinalRect(&natural);
  }
  // Loading happens in IntegrateCore, so each arrange has to request it.
  SetDirtyIntegrate();
}

// Success is reported first, so that a failure found during the load that follows is the last
// word.
void Image::IntegrateCore() {
  Element::IntegrateCore();
  TextureCreateResult(1);
  uint32_t kind = GetKind();
  if (kind == kImageNormal) LoadNormalPhoto();
  else LoadExtPhoto(kind);
}

// Hands the picture to the child once per request. Without a child the request stays pending. The
// bitmap source goes before File, and with neither the child is left as it is.
void Image::LoadNormalPhoto() {
  if (!load_pending_ || !content_) return;
  load_pending_ = 0;
  if (source_) {
    content_->SetImage(source_, 0);
    return;
  }
  std::string file = GetFile();
  if (!file.empty()) content_->SetImage(file.c_str());
}

// Loads the picture for the kinds that draw themselves. A bitmap gets a private texture in
// thumb_texture_, and a file uses the cache's shared one. needs_update_ is cleared even after a
// failure, so a bad file isn't tried again until the source, File or Kind changes.
void Image::LoadExtPhoto(uint32_t kind) {
  if (!needs_update_) return;
  image_size_ = SIZE{0, 0};
  if (source_) {
    if (const tagBITMAPINFOHEADER *h = ThumbBitmap(source_)) {
      D3DHelper::AssignTexture(h, reinterpret_cast<const uint8_t *>(h) + sizeof(*h),
                               kind == kImageTile ? uint32_t{kTexNoBorder} : 0u, nullptr, thumb_texture_);
      InvalidateRender(1);
      TextureCreateResult(thumb_texture_ != nullptr);
      image_size_ = source_->GetThumbSize();
    } else if (thumb_texture_) {
      thumb_texture_->Release();
      thumb_texture_ = nullptr;
    }
  } else {
    DropShared();
    if (tile_texture_) tile_texture_->Release();
    tile_texture_ = nullptr;
    std::string file = GetFile();
    SIZE size{0, 0};
    Application *app = GetAppSingleton();
    if (!file.empty() && app && app->GetImgLoadThread().GetImageSize(file.c_str(), &size) && Positive(size)) {
      image_size_ = size;
      shared_ = GetShareImageManager()->RetainDataByKey(file);
      record_ = shared_->Attach(SharedKey());
      // A record without a texture is given back, which leaves record_ null. AttachSelf takes that
      // as the sign to try again.
      if (!record_->texture) shared_->Detach(record_);
      // Tiling repeats the entire texture, so it needs a copy made without a border; otherwise the
      // border would show between the tiles.
      if (kind == kImageTile && shared_->GetDib())
        OPENGLHelper::AssignTexture(shared_->GetDib(), kTexNoBorder | kTexPremultiplied, nullptr, tile_texture_);
    }
  }
  needs_update_ = 0;
  SetDirtyVisCoreExt();
}

// Rebuilds what DetachSelf gave up, from the shared_ and source_ it kept. The nine-block mesh
// follows later through _UpdateVisCoreExt.
void Image::AttachSelf() {
  if (!GetWindow()) return;
  uint32_t kind = GetKind();
  if (shared_ && !record_) {
    record_ = shared_->Attach(SharedKey());
    if (!record_->texture) shared_->Detach(record_);
    if (kind == kImageTile && shared_->GetDib())
      OPENGLHelper::AssignTexture(shared_->GetDib(), kTexNoBorder | kTexPremultiplied, nullptr, tile_texture_);
  }
  if (kind != kImageNormal && source_)
    if (const tagBITMAPINFOHEADER *h = ThumbBitmap(source_))
      D3DHelper::AssignTexture(h, reinterpret_cast<const uint8_t *>(h) + sizeof(*h),
                               kind == kImageTile ? uint32_t{kTexNoBorder} : 0u, nullptr, thumb_texture_);
  SetDirtyVisCoreExt();
}

// Gives up the GL objects but keeps shared_ and source_, so that attaching again needs no new
// layout.
void Image::DetachSelf() {
  ReleaseTextures();
  if (shared_ && record_) shared_->Detach(record_);
}

void Image::_UpdateVisCoreExt() {
  if (GetKind() == kImageNineBlock) Create9BVtxBuf();
  InvalidateRender(1);
}

// tile_texture_ isn't counted here; RenderSelf tests it separately.
bool Image::HasDrawTexture() const { return thumb_texture_ || (record_ && record_->texture); }

QuiOpenglTexObj *Image::DrawTexture() const {
  if (thumb_texture_) return thumb_texture_;
  return record_ ? record_->texture : nullptr;
}

// The old mesh goes first, so each early return leaves mesh_ready_ at 0 and RenderSelf falls back
// to the plain quad. The mesh depends on the actual size and has to be rebuilt when that changes.
void Image::Create9BVtxBuf() {
  if (mesh_) mesh_->Release();
  mesh_ = nullptr;
  mesh_ready_ = 0;
  if (!GetWindow()) return;
  SIZE size{0, 0};
  if (thumb_texture_ && source_) {
    // A bitmap's height may be negative, which marks its row order, so the sign is dropped.
    if (const tagBITMAPINFOHEADER *h = ThumbBitmap(source_))
      size = SIZE{h->biWidth, static_cast<int32_t>(std::llabs(static_cast<int64_t>(h->biHeight)))};
  } else if (shared_ && record_ && record_->texture) {
    shared_->GetSize(&size);
  }
  if (!Positive(size)) return;
  // The field order here is left, right, top, bottom, while the property table has left, top,
  // right, bottom.
  VisCoreExt ext{1,
                 GetDoubleProp(kPropImageExtWidth),
                 GetDoubleProp(kPropImageExtHeight),
                 GetDoubleProp(kPropImageNBLeft),
                 GetDoubleProp(kPropImageNBRight),
                 GetDoubleProp(kPropImageNBTop),
                 GetDoubleProp(kPropImageNBBottom)};
  Application *app = GetAppSingleton();
  DSize scale{app ? app->GetRenderThread().GetScaleX() : 1, app ? app->GetRenderThread().GetScaleY() : 1};
  mesh_ready_ = static_cast<uint8_t>(D3DHelper::Create9BlockVtxBuffer(nullptr, &size, &ext, GetActualWidth(),
                                                                      GetActualHeight(), mesh_, &mesh_bounds_, &scale));
  TextureCreateResult(mesh_ready_ != 0);
}

// Sets only the two scale factors for the self-drawn kinds and returns 1. Tiles use the plain
// size, as their texture has no border.
int Image::MakeWorldMatrix(QuiMatrix &w) {
  Window *window = GetWindow();
  uint32_t kind = GetKind();
  if (!window || !HasDrawTexture() || kind == kImageNormal) return Element::MakeWorldMatrix(w);
  DRect rr = window->GetRenderRect();
  if (kind == kImageNineBlock) {
    if (image_size_.cx < 1 || image_size_.cy < 1) return 1;
    double ew = GetDoubleProp(kPropImageExtWidth), eh = GetDoubleProp(kPropImageExtHeight);
    double iw = image_size_.cx, ih = image_size_.cy;
    // ExtWidth and ExtHeight replace the picture's size when not zero, and a border texel grows
    // with them. A 50 texel picture with ExtWidth 100 in an element 200 wide gives (200 + 2 * 100
    // / 50) / rr.right, or 204 over the render width.
    double bw = ew != 0 ? ew : iw, bh = eh != 0 ? eh : ih;
    // One border texel beyond the display on each side, for the mesh and the unit quad alike.
    w.m11 = (GetActualWidth() + 2 * bw / iw) / rr.right;
    w.m22 = (GetActualHeight() + 2 * bh / ih) / rr.bottom;
    return 1;
  }
  w.m11 = GetActualWidth() / rr.right;
  w.m22 = GetActualHeight() / rr.bottom;
  return 1;
}

void Image::RenderSelf() {
  uint32_t kind = GetKind();
  if (kind == kImageNormal || !HasDrawTexture()) {
    Element::RenderSelf();  // the background; the display child draws the picture
    return;
  }
  Application *app = GetAppSingleton();
  QuiOpenglVtxBufObj *quad = app ? app->GetRenderThread().GetQuadList() : nullptr;
  if (kind == kImageNineBlock) {
    glBindTexture(GL_TEXTURE_2D, DrawTexture()->GetName());
    if (mesh_ready_ && mesh_) glCallList(mesh_->GetFirstList());
    else if (quad) glCallList(quad->GetFirstList());
    return;
  }
  // The size test also guards the divisions below.
  if (image_size_.cx < 1 || image_size_.cy < 1 || !quad) return;
  QuiOpenglTexObj *tex = thumb_texture_ ? thumb_texture_ : tile_texture_;
  if (!tex) return;
  // The texture matrix turns one quad into many tiles. For an element 200 wide, a picture 50 wide
  // and an offset of 25, a coordinate u becomes 4u + 0.5: four repeats, starting half a tile in.
  glMatrixMode(GL_TEXTURE);
  glBindTexture(GL_TEXTURE_2D, tex->GetName());
  glLoadIdentity();
  glTranslated(GetDoubleProp(kPropImageTileOffsetX) / image_size_.cx,
               GetDoubleProp(kPropImageTileOffsetY) / image_size_.cy, 0);
  glScaled(GetActualWidth() / image_size_.cx, GetActualHeight() / image_size_.cy, 1);
  // Wrapping is a setting of the bound texture, so it must come after glBindTexture.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  glCallList(quad->GetFirstList());
  glBindTexture(GL_TEXTURE_2D, 0);
  // The texture matrix must be reset before the mode changes back. In the other order this would
  // wipe the modelview matrix, and later draws would inherit the tiling.
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
}

DRect Image::CalcVtxWndBounds() const {
  if (mesh_ready_ && mesh_)
    return CalcWndBoundsWhen(mesh_bounds_.left, mesh_bounds_.top, mesh_bounds_.right, mesh_bounds_.bottom);
  return Element::CalcVtxWndBounds();
}

// Gives the alpha under a layout point by running the nine-block layout backwards to a texel. The
// alpha of the background colour answers for other kinds, for empty sizes and for points outside
// the picture.
int32_t Image::QueryTexelAlphaByLPt(DPOINT p) {
  uint32_t background = GetBkColor() >> 24;
  if (GetKind() != kImageNineBlock || !HasDrawTexture()) return background;
  double W = GetActualWidth(), H = GetActualHeight();
  double iw = image_size_.cx, ih = image_size_.cy;
  if (!(W > 0 && H > 0 && iw > 0 && ih > 0)) return background;
  double ew = GetDoubleProp(kPropImageExtWidth), eh = GetDoubleProp(kPropImageExtHeight);
  double w = ew != 0 ? ew : iw, h = eh != 0 ? eh : ih;
  auto clamp = [](double v, double hi) { return std::min(std::max(v, 0.0), hi); };
  double L = clamp(GetDoubleProp(kPropImageNBLeft), w), R = clamp(w - GetDoubleProp(kPropImageNBRight), w);
  double T = clamp(GetDoubleProp(kPropImageNBTop), h), B = clamp(h - GetDoubleProp(kPropImageNBBottom), h);
  // Overlapping borders leave an empty centre instead of a negative one. With w = 10, left 8 and
  // right 6, L is 8 and R rises from 4 to 8.
  R = std::max(L, R), B = std::max(T, B);
  // Maps a position v in a display of length D to a layout of length n. A display that is too
  // small scales everything. Otherwise the centre keeps its size in the middle and the gaps repeat
  // the border positions lo and hi. With n = 100, D = 200, lo = 20 and hi = 80, 50 maps to 20, 100
  // to 50, 150 to 80 and 190 to 90.
  auto map = [](double v, double n, double D, double lo, double hi) {
    if (n > D) return v * n / D;
    double g = (D - n) / 2 + lo;
    if (v < lo) return v;
    if (v < g) return lo;
    if (v < g + (hi - lo)) return lo + (v - g);
    double e = D - (n - hi);
    if (v < e) return hi;
    return hi + (v - e);
  };
  double x = map(p.x - GetActualX(), w, W, L, R), y = map(p.y - GetActualY(), h, H, T, B);
  // The layout works in ExtWidth and ExtHeight units, so the result is scaled back to real texels.
  if (ew != 0) x = x * iw / ew;
  if (eh != 0) y = y * ih / eh;
  POINT q{static_cast<int32_t>(std::floor(x + 0.5)), static_cast<int32_t>(std::floor(y + 0.5))};
  if (const tagBITMAPINFOHEADER *hd = thumb_texture_ ? ThumbBitmap(source_) : nullptr) {
    int64_t bw = hd->biWidth, bh = std::llabs(static_cast<int64_t>(hd->biHeight));
    if (q.x < 0 || q.y < 0 || q.x >= bw || q.y >= bh) return background;
    // Without 32 bits per pixel no alpha is read, and the texel counts as opaque.
    if (hd->biBitCount != 32) return 255;
    const uint8_t *rows = reinterpret_cast<const uint8_t *>(hd) + sizeof(*hd);
    return rows[q.y * BitmapRowBytes(bw, 32) + q.x * 4 + 3];
  }
  SIZE size;
  if (shared_ && shared_->GetSize(&size) && q.x >= 0 && q.y >= 0 && q.x < size.cx && q.y < size.cy)
    return shared_->QueryTexelAlphaByLPt(q);
  return background;
}

// UniformToFill and None both place the child beyond the element: its vertices are clipped.
uint32_t Image::GetClipBoundType() {
  uint32_t stretch = GetStretch();
  return (GetClipBound() && (stretch == kStretchUniformToFill || stretch == kStretchNone)) ? 2 : 0;
}

// True exactly when one of the two highest bits of flags is set. The child that reports the change
// plays no part.
uint32_t Image::SubLInfoUpdatedCore(Element *, uint32_t flags) { return flags > 0x3FFFFFFF ? 1 : 0; }

void Image::SetOpacity(uint8_t opacity) {
  Element::SetOpacity(opacity);
  if (content_) content_->SetOpacity(opacity);
}

}  // namespace PubQuindle
