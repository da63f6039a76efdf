// The one texture upload routine (premultiplication, one-texel transparent border), the texture
// limits, and the nine-block and clipped-quad vertex builders.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gdk/gdk.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "quindle/ElementFactory.h"
#include "quindle/QuiImage.h"

namespace PubQuindle {

namespace {

// Turns decoded bitmaps into GL textures and builds the triangle strips that draw them. The
// bitmap-header AssignTexture wraps its input in a record for the GL one, which checks the size
// limit, has BuildTextureStaging copy the rows inside an optional one-texel border, and uploads
// the result. The vertex builders count on that border, shifting texture coordinates by one texel,
// and CompileStrip records their vertices in a display list. The premultiplication table and the
// texture limits are filled on first use and shared.
uint8_t s_PreMtTable[511 * 256];
bool s_bInitedPreMtTable = false;

CCalcCL g_limits;
bool g_limits_read = false;
int32_t g_limit_override = 0;

// Written as negated comparisons, so a rectangle with a NaN edge counts as empty too.
bool Empty(const DRect &r) { return !(r.left < r.right) || !(r.top < r.bottom); }

// Bytes per pixel of an accepted depth, else 0.
int32_t DepthBytes(uint32_t bits) { return bits == 8 ? 1 : bits == 24 ? 3 : bits == 32 ? 4 : 0; }

// One image row into the staging row: premultiplied through the table when asked.
void CopyRow(uint8_t *dst, const uint8_t *src, uint64_t width, int32_t bpp, bool premultiply) {
  if (!premultiply) {
    std::memcpy(dst, src, width * bpp);
    return;
  }
  const uint8_t *table = GetPreMtTable();
  for (uint64_t x = 0; x < width; ++x, src += 4, dst += 4) {
    // The fourth byte is alpha and picks the table row. Only 32-bit input may ask for this, as the
    // loop steps four bytes.
    const uint8_t *row = table + src[3] * 256;
    dst[0] = row[src[0]], dst[1] = row[src[1]], dst[2] = row[src[2]], dst[3] = src[3];
  }
}

}  // namespace

// Returns the row for factor 0 in the middle of the table, so t[a * 256 + c] works for a from -255
// to 255. Adding 127 rounds to nearest for positive factors: a = 128, c = 200 gives 25727 / 255 =
// 100. Negative products wrap into the byte.
const uint8_t *GetPreMtTable() {
  if (!s_bInitedPreMtTable) {
    for (int a = -255; a <= 255; ++a)
      for (int c = 0; c < 256; ++c) s_PreMtTable[(a + 255) * 256 + c] = static_cast<uint8_t>((a * c + 127) / 255);
    s_bInitedPreMtTable = true;
  }
  return s_PreMtTable + 255 * 256;
}

uint64_t BitmapRowBytes(int64_t width, uint32_t bits) {
  if (width <= 0 || !DepthBytes(bits)) return 0;
  // Rounds each row up to whole 32-bit words: 5 pixels at 24 bits are 120 bits, so 4 words or 16
  // bytes.
  return ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4;
}

// On success the caller owns *out and must release it with free; the sizes are written only then,
// and include the border.
bool BuildTextureStaging(const tagImgLoadData &r, uint32_t flags, uint8_t **out, int32_t *tex_w, int32_t *tex_h,
                         int32_t *bytes_per_pixel) {
  int32_t bpp = DepthBytes(r.bits_per_pixel);
  if (!out || !r.pixels || r.width == 0 || r.height == 0 || !bpp) return false;
  *out = nullptr;
  bool border = !(flags & kTexNoBorder);
  uint64_t b = border ? 1 : 0;
  // Leaves room for the two border texels, so the sizes still fit in int32_t.
  if (r.width > 0x7FFFFFF0u || r.height > 0x7FFFFFF0u) return false;
  uint64_t tw = r.width + 2 * b, th = r.height + 2 * b;
  uint64_t row_bytes = tw * bpp;
  // Divides instead of multiplying, so the test itself can't overflow.
  if (th != 0 && row_bytes > (uint64_t{1} << 34) / th) return false;  // beyond any texture
  // Zeroed memory makes the border; without one the rows fill the whole buffer and clearing would
  // be wasted.
  auto *staging = static_cast<uint8_t *>(border ? std::calloc(th, row_bytes) : std::malloc(th * row_bytes));
  if (!staging) return false;
  bool premultiply = r.bits_per_pixel == 32 && !(flags & kTexPremultiplied);
  const uint8_t *src = r.pixels;
  int64_t pitch = static_cast<int64_t>(r.pitch);
  if (flags & kTexBottomUp) {
    // Starts at the last stored row and walks back: 3 rows with a pitch of 16 are read at offsets
    // 32, 16 and 0.
    src += (r.height - 1) * r.pitch;
    pitch = -pitch;
  }
  // The target skips the border: at 4 bytes per pixel and width 4 a staging row has 24 bytes, so
  // the first pixel lands at 24 + 4 = 28.
  for (uint64_t y = 0; y < r.height; ++y, src += pitch)
    CopyRow(staging + (y + b) * row_bytes + b * bpp, src, r.width, bpp, premultiply);
  *out = staging;
  *tex_w = static_cast<int32_t>(tw);
  *tex_h = static_cast<int32_t>(th);
  *bytes_per_pixel = bpp;
  return true;
}

namespace OPENGLHelper {

// The result is 0 on each path, so success shows only in texture. An unusable record leaves the
// old texture in place; any later failure leaves null.
int32_t AssignTexture(const tagImgLoadData *record, uint32_t flags, void *, QuiOpenglTexObj *&texture) {
  if (!record || record->width == 0 || record->height == 0 || !record->pixels || !DepthBytes(record->bits_per_pixel))
    return 0;
  QuiUseGlobalglContext use_shared;
  if (texture) texture->Release();
  texture = nullptr;
  // Above the GL limit a single texture would come out black: refuse it here (block tiling
  // shows such bitmaps).
  uint64_t border = (flags & kTexNoBorder) ? 0 : 2;
  const CCalcCL &limits = CCalcCL::GetTextureHW();
  // The border counts against the limit: at 4096 a bordered bitmap may be at most 4094 wide.
  if (record->width + border > static_cast<uint64_t>(limits.max_tex_w) ||
      record->height + border > static_cast<uint64_t>(limits.max_tex_h)) {
    std::string line = "image: a " + std::to_string(record->width) + "x" + std::to_string(record->height) +
                       " bitmap is above the texture limit of " + std::to_string(limits.max_tex_w) + "; not uploaded";
    QuindleLog(line.c_str());
    return 0;
  }
  texture = new QuiOpenglTexObj();
  uint8_t *staging = nullptr;
  int32_t tw = 0, th = 0, bpp = 0;
  if (!BuildTextureStaging(*record, flags, &staging, &tw, &th, &bpp)) {
    texture->Release();
    texture = nullptr;
    return 0;
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, tw);
  // Staging rows are packed without padding, and a 24-bit row need not be a multiple of the
  // default 4 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, texture->GetName());
  // Only level 0 is uploaded. GL's default minifying filter expects mipmaps, and the texture would
  // be incomplete with it.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (bpp == 3) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, staging);
  else if (bpp == 4) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, staging);
  else glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, staging);
  // Put back because this state is the context's and would skew later uploads.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  texture->width = tw;
  texture->height = th;
  // width and height include the border, so the margin tells users of the texture how much of each
  // side to leave out.
  int32_t m = border ? 1 : 0;
  texture->SetMargin(RECT{m, m, m, m});
  std::free(staging);
  return 0;
}

}  // namespace OPENGLHelper

const CCalcCL &CCalcCL::GetTextureHW() {
  if (g_limit_override > 0) {
    g_limits.max_tex_w = g_limits.max_tex_h = g_limit_override;
    return g_limits;
  }
  if (!g_limits_read) {
    GLint max = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
    GdkDisplay *display = gdk_display_get_default();
    GdkMonitor *monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // A display may have no primary monitor; the first one stands in.
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{0, 0, 0, 0};
    if (monitor) gdk_monitor_get_geometry(monitor, &area);
    g_limits.screen_w = area.width, g_limits.screen_h = area.height;
    g_limits.max_tex_w = g_limits.max_tex_h = max;
    // Without a current context GL answers nothing: read again next time.
    g_limits_read = max > 0;
  }
  return g_limits;
}

void CCalcCL::SetTextureLimitForTest(int32_t max_side) {
  g_limit_override = max_side;
  // The override overwrote the cached limits, so ending it forces a new read from GL.
  if (max_side <= 0) g_limits_read = false;
}

// Smallest power of two that brings both sides within the limits: 10000x3000 against 4096 tries 1
// and 2, then settles on 4 with 2500x750. Unknown limits give 1, meaning no reduction.
int32_t CCalcCL::sCalcCL(SIZE size, int32_t max_w, int32_t max_h) {
  if (max_w <= 0 || max_h <= 0) return 1;
  int32_t n = 1;
  while (n < (1 << 30) && (size.cx / n > max_w || size.cy / n > max_h)) n *= 2;
  return n;
}

int32_t CCalcCL::sCalcCL(SIZE size) {
  const CCalcCL &l = GetTextureHW();
  return sCalcCL(size, l.max_tex_w, l.max_tex_h);
}

bool CCalcCL::FitsOneTexture(int64_t width, int64_t height) {
  const CCalcCL &l = GetTextureHW();
  // Reserves the two border texels even for a bitmap that would be uploaded without them.
  return width <= l.max_tex_w - 2 && height <= l.max_tex_h - 2;
}

namespace D3DHelper {

int32_t AssignTexture(const tagBITMAPINFOHEADER *header, const void *pixels, uint32_t flags, void *context,
                      QuiOpenglTexObj *&texture) {
  if (!header || !pixels) return 0;
  // The sign of biHeight is dropped, so it doesn't set the row order; the caller must pass
  // kTexBottomUp for that. Widening first keeps the lowest 32-bit value from overflowing.
  int64_t w = header->biWidth, h = std::llabs(static_cast<int64_t>(header->biHeight));
  uint64_t row = BitmapRowBytes(w, header->biBitCount);
  if (!row || h == 0) return 0;
  tagImgLoadData record{static_cast<uint64_t>(w), static_cast<uint64_t>(h), row, header->biBitCount,
                        static_cast<uint8_t *>(const_cast<void *>(pixels))};
  return OPENGLHelper::AssignTexture(&record, flags, context, texture);
}

void Qui_CalcVetxBounds(const CUSTOMVERTEX *v, int count, tagRectFloat *bounds) {
  if (!v || !bounds || count <= 0) return;
  *bounds = tagRectFloat{v[0].x, v[0].y, v[0].x, v[0].y};
  for (int i = 1; i < count; ++i) {
    bounds->left = std::min(bounds->left, v[i].x), bounds->right = std::max(bounds->right, v[i].x);
    bounds->top = std::min(bounds->top, v[i].y), bounds->bottom = std::max(bounds->bottom, v[i].y);
  }
}

// Fills a strip in the -1 to 1 range and returns 56, or 0 for unusable input. ts is the bitmap
// size without the border. Caps keep their size, and the extra length goes into two stretched
// bands around an unstretched centre.
int32_t Build9BlockVertices(const SIZE &ts, const VisCoreExt &ext, double W, double H, const DSize *scale,
                            CUSTOMVERTEX (&out)[56]) {
  if (ts.cx < 1 || ts.cy < 1 || !(W > 0) || !(H > 0) || ext.kind != 1) return 0;
  double w = ext.width != 0 ? ext.width : ts.cx, h = ext.height != 0 ? ext.height : ts.cy;
  double left = ext.left, right = ext.right, top = ext.top, bottom = ext.bottom;
  if (scale && !(scale->width == 1 && scale->height == 1) && scale->width != 0 && scale->height != 0) {
    left /= scale->width, right /= scale->width, w /= scale->width;
    top /= scale->height, bottom /= scale->height, h /= scale->height;
  }
  auto clamp = [](double v, double hi) { return std::min(std::max(v, 0.0), hi); };
  double L = clamp(left, w), R = clamp(w - right, w), T = clamp(top, h), B = clamp(h - bottom, h);
  // Margins that overlap leave a centre of zero width instead of a reversed one.
  R = std::max(L, R);
  B = std::max(T, B);
  // A target smaller than the image shrinks the cuts in proportion: w = 100, W = 50 turns 20 and
  // 80 into 10 and 40, and the stretched bands vanish.
  if (W < w) {
    L *= W / w, R *= W / w;
    w = W;
  }
  if (H < h) {
    T *= H / h, B *= H / h;
    h = H;
  }
  // Size of one texel in target units; the strip reaches that far past each edge to cover the
  // border.
  double bx = w / ts.cx, by = h / ts.cy;
  double DW = W + 2 * bx, DH = H + 2 * by, IW = w + 2 * bx, IH = h + 2 * by;
  double x[6], s[6], y[6], t[6];
  x[0] = -1, s[0] = 0;
  x[1] = 2 * (L + bx) / DW - 1, s[1] = (L + bx) / IW;
  // Half of the extra width, as the full range is 2. With w = 100, W = 200 and cuts at 20 and 80,
  // x runs -1, -0.792, -0.297, 0.297, 0.792, 1. s stays at 21/102 across this band, which repeats
  // one column.
  x[2] = x[1] + (W - w) / DW, s[2] = s[1];
  x[3] = x[2] + 2 * (R - L) / DW, s[3] = (R + bx) / IW;
  x[4] = 2 * (W - (w - R) + bx) / DW - 1, s[4] = s[3];
  x[5] = 1, s[5] = 1;
  y[0] = -1, t[0] = 1;
  y[1] = 2 * ((h - B) + by) / DH - 1, t[1] = 1 - ((h - B) + by) / IH;
  y[2] = y[1] + (H - h) / DH, t[2] = t[1];
  y[3] = y[2] + 2 * (B - T) / DH, t[3] = (T + by) / IH;
  y[4] = 2 * (H - T + by) / DH - 1, t[4] = t[3];
  y[5] = 1, t[5] = 0;
  // Five bands from the bottom, alternating direction; each band's last vertex starts the next.
  int n = 0;
  auto put = [&](int col, int row) {
    out[n++] = CUSTOMVERTEX{static_cast<float>(x[col]), static_cast<float>(y[row]), 0, 0xFFFFFFFFu,
                            static_cast<float>(s[col]), static_cast<float>(t[row])};
  };
  // The first band emits 12 vertices and the other four 11 each, 56 in all, which must match the
  // size of out.
  for (int band = 0; band < 5; ++band) {
    bool rightward = band % 2 == 0;
    for (int i = 0; i < 6; ++i) {
      int col = rightward ? i : 5 - i;
      if (band > 0 && i == 0) {
        put(col, band + 1);  // the lower point is the turn vertex already emitted
        continue;
      }
      put(col, band);
      put(col, band + 1);
    }
  }
  return n;
}

namespace {
QuiOpenglVtxBufObj *CompileStrip(const CUSTOMVERTEX *v, int count) {
  QuiUseGlobalglContext use_shared;
  auto *buffer = new QuiOpenglVtxBufObj(1);
  // Name 0 means GL gave no list, for example without a current context.
  if (!buffer->GetFirstList()) {
    buffer->Release();
    return nullptr;
  }
  glNewList(buffer->GetFirstList(), GL_COMPILE);
  glBegin(GL_TRIANGLE_STRIP);
  for (int i = 0; i < count; ++i) {
    glTexCoord2f(v[i].u, v[i].v);
    glVertex2f(v[i].x, v[i].y);
  }
  glEnd();
  glEndList();
  return buffer;
}
}  // namespace

int32_t Create9BlockVtxBuffer(void *, const SIZE *ts, const VisCoreExt *ext, double W, double H,
                              QuiOpenglVtxBufObj *&buffer, tagRectFloat *bounds, const DSize *scale) {
  if (!ts || !ext) return 0;
  CUSTOMVERTEX v[56];
  // Returns before the old buffer is touched, so unusable input keeps the previous list.
  if (Build9BlockVertices(*ts, *ext, W, H, scale, v) != 56) return 0;
  if (bounds) Qui_CalcVetxBounds(v, 56, bounds);
  if (buffer) buffer->Release();
  buffer = CompileStrip(v, 56);
  return buffer ? 56 : 0;
}

void BuildClipRectVertices(int32_t tw, int32_t th, const QuiMatrix *m, const DRect &C, const DRect &F,
                           CUSTOMVERTEX (&out)[4]) {
  std::memset(out, 0, sizeof out);
  if (Empty(C) || tw <= 2 || th <= 2 || !(F.right > F.left) || !(F.bottom > F.top)) return;
  // Texels per frame unit, border left out. A 102-texel texture over a frame from 0 to 50 gives 2,
  // so a clip from 10 to 40 gets u = 21/102 to 81/102.
  double kx = (tw - 2) / (F.right - F.left), ky = (th - 2) / (F.bottom - F.top);
  double ul = ((C.left - F.left) * kx + 1) / tw, ur = 1 - ((F.right - C.right) * kx + 1) / tw;
  double vt = ((C.top - F.top) * ky + 1) / th, vb = 1 - ((F.bottom - C.bottom) * ky + 1) / th;
  DPOINT p[4] = {{C.left, C.top}, {C.right, C.top}, {C.left, C.bottom}, {C.right, C.bottom}};
  double u[4] = {ul, ur, ul, ur}, v[4] = {vt, vt, vb, vb};
  DPOINT corner{F.left, F.top};
  if (m) {
    for (DPOINT &q : p) m->TransformPoint(q);
    m->TransformPoint(corner);
  }
  // Moves the frame's corner to a whole pixel: 10.3 becomes 10, so every vertex shifts by -0.3.
  // Using the frame and not the clip gives all clips of one frame the same shift.
  double dx = std::floor(corner.x + 0.5) - corner.x, dy = std::floor(corner.y + 0.5) - corner.y;
  for (int i = 0; i < 4; ++i)
    out[i] = CUSTOMVERTEX{static_cast<float>(p[i].x + dx), static_cast<float>(p[i].y + dy), 0, 0xFFFFFFFFu,
                          static_cast<float>(u[i]), static_cast<float>(v[i])};
}

void CreateVtxTexBufferByClipRect(void *, QuiOpenglTexObj *texture, const QuiMatrix *world, const DRect &clip,
                                  const DRect &frame, QuiOpenglVtxBufObj *&buffer, tagRectFloat *bounds) {
  if (buffer) buffer->Release();
  buffer = nullptr;
  if (!texture) return;
  CUSTOMVERTEX v[4];
  // An empty clip yields four zero vertices, which still compile into a list but cover no area.
  BuildClipRectVertices(texture->width, texture->height, world, clip, frame, v);
  if (bounds) Qui_CalcVetxBounds(v, 4, bounds);
  buffer = CompileStrip(v, 4);
}

}  // namespace D3DHelper

}  // namespace PubQuindle
