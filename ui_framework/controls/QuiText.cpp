// Text measuring and rendering with Pango and Cairo.
#include "quindle/QuiText.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <set>
#include <vector>

#include "quindle/Application.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

// Passed as the layout width when text neither wraps nor trims. BuildLayout sets Pango's width to
// -1 in that case, so the number itself does not limit the line.
constexpr double kNoWrapWidth = 40000.0;
constexpr int kDefaultFontSize = 13;  // the system font's size, for an unset FontSize

bool IsEllipsis(uint32_t trimming) {
  return trimming == kTrimCharacterEllipsis || trimming == kTrimWordEllipsis || trimming == kTrimPathEllipsis;
}

// The platform's 0-15 weight scale: 5 for 0, 400 and 700, otherwise weight / 100.
int PlatformWeight(int32_t weight) {
  if (weight == 0 || weight == 400 || weight == 700) return 5;
  return std::clamp(weight / 100, 0, 15);
}

// Goes through the platform scale first, so 0 and 400 become index 5 and give 400, while 600
// becomes index 6 and gives 500. A weight of 700 also lands on index 5 and would look regular,
// hence the raise to bold below.
PangoWeight PangoWeightFor(int32_t weight) {
  static const int kTable[16] = {100, 100, 200, 300, 350, 400, 500, 600, 600, 700, 800, 900, 900, 1000, 1000, 1000};
  int w = kTable[PlatformWeight(weight)];
  if (weight == 700) w = std::max(w, static_cast<int>(PANGO_WEIGHT_BOLD));
  return static_cast<PangoWeight>(w);
}

PangoFontMap *FontMap() { return pango_cairo_font_map_get_default(); }

// Measure and Render must both use these options. With hinting off, glyph advances do not snap to
// the pixel grid, so a text measured at scale 1 keeps its proportions when it is drawn at a larger
// backing scale.
void SetFontOptions(PangoContext *context) {
  cairo_font_options_t *options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
}

// Created on the first call, then shared by all QuiText objects and kept until the process ends.
// It has no scaling, so sizes measured with it are in unscaled pixels. Render makes its own
// context.
PangoContext *MeasureContext() {
  static PangoContext *context = [] {
    PangoContext *c = pango_font_map_create_context(FontMap());
    SetFontOptions(c);
    return c;
  }();
  return context;
}

// Whether the font map has the family (case-insensitive); generic names always count.
bool HasFamily(const char *name) {
  // The folded names are collected once, so a font installed after the first call is not found
  // until a restart.
  static const std::set<std::string> families = [] {
    std::set<std::string> names = {"sans", "sans-serif", "serif", "monospace", "system-ui"};
    PangoFontFamily **list = nullptr;
    int count = 0;
    pango_font_map_list_families(FontMap(), &list, &count);
    for (int i = 0; i < count; ++i) {
      gchar *folded = g_utf8_casefold(pango_font_family_get_name(list[i]), -1);
      names.insert(folded);
      g_free(folded);
    }
    // The array belongs to the caller, but the families in it belong to the font map and must not
    // be released here.
    g_free(list);
    return names;
  }();
  if (!name || !*name) return false;
  gchar *folded = g_utf8_casefold(name, -1);
  bool found = families.count(folded) != 0;
  g_free(folded);
  return found;
}

// Turns the font record into a description that the caller must free. An unknown or empty family
// falls back to kSystemFamily, and a height of zero or less to the default size.
PangoFontDescription *Describe(const _MAGFONT &font) {
  PangoFontDescription *d = pango_font_description_new();
  pango_font_description_set_family(d, HasFamily(font.face_name) ? font.face_name : QuiText::kSystemFamily);
  pango_font_description_set_style(d, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_weight(d, PangoWeightFor(font.weight));
  int size = font.height > 0 ? std::min(font.height, 4096) : kDefaultFontSize;
  // An absolute size is in device units, not points, so a height of 13 means 13 pixels whatever
  // the resolution of the font map.
  pango_font_description_set_absolute_size(d, static_cast<double>(size) * PANGO_SCALE);
  return d;
}

// Cuts a text to at most `max` bytes without splitting a UTF-8 sequence.
size_t Utf8Cut(const char *text, size_t max) {
  size_t n = std::strlen(text);
  if (n <= max) return n;
  // Here text[n] is the first byte to be dropped. If it is a continuation byte, the cut would fall
  // inside a character, so n moves back to the lead byte. With max 31 and a three-byte character
  // at bytes 30 to 32, the result is 30.
  n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// Separable Gaussian blur of an 8-bit mask in place (sigma = radius / 2).
void BlurMask(std::vector<float> &mask, int w, int h, double radius) {
  double sigma = radius / 2.0;
  // A tiny radius leaves the mask sharp. Written as a negated comparison, the test also catches
  // NaN.
  if (!(sigma > 0.1)) return;
  // Three sigmas hold nearly all of the bell curve. A radius of 4 gives sigma 2, reach 6 and a
  // kernel of 13 entries.
  int reach = std::max(1, static_cast<int>(std::ceil(sigma * 3)));
  std::vector<float> kernel(2 * reach + 1);
  double sum = 0;
  for (int i = -reach; i <= reach; ++i) sum += kernel[i + reach] = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
  // Scaling the weights to a sum of 1 keeps the inside of a large covered area at its full value.
  for (float &k : kernel) k = static_cast<float>(k / sum);
  // The horizontal pass writes here because its neighbours still need the unblurred row. The
  // vertical pass then reads this copy and writes the mask. Samples outside the bitmap count as
  // zero in both passes.
  std::vector<float> tmp(mask.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -reach; i <= reach; ++i) {
        int xx = x + i;
        if (xx >= 0 && xx < w) acc += kernel[i + reach] * mask[static_cast<size_t>(y) * w + xx];
      }
      tmp[static_cast<size_t>(y) * w + x] = acc;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int i = -reach; i <= reach; ++i) {
        int yy = y + i;
        if (yy >= 0 && yy < h) acc += kernel[i + reach] * tmp[static_cast<size_t>(yy) * w + x];
      }
      mask[static_cast<size_t>(y) * w + x] = acc;
    }
}

// Draws `color` through `mask` (0..1 coverage) under what the ARGB32 pixels hold.
void CompositeUnder(uint32_t *pixels, const std::vector<float> &mask, int w, int h, uint32_t color, double opacity) {
  double a = ((color >> 24) & 0xFF) / 255.0 * std::clamp(opacity, 0.0, 1.0);
  if (!(a > 0)) return;
  const double rgb[3] = {((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0};
  for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
    double cover = std::clamp(static_cast<double>(mask[i]), 0.0, 1.0) * a;
    if (cover <= 0) continue;
    uint32_t p = pixels[i];
    double da = (p >> 24) / 255.0;
    double keep = 1.0 - da;  // the effect shows where the text does not
    // The pixels are premultiplied, so existing colour is added as it is and only the effect is
    // weighted by the uncovered part. Text alpha 0.5 over an effect cover of 0.4 gives 0.5 + 0.4 *
    // 0.5 = 0.7.
    double out[4] = {da + cover * keep, 0, 0, 0};
    for (int c = 0; c < 3; ++c) {
      double dc = ((p >> (16 - 8 * c)) & 0xFF) / 255.0;
      out[c + 1] = dc + rgb[c] * cover * keep;
    }
    auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    pixels[i] = byte(out[0]) << 24 | byte(out[1]) << 16 | byte(out[2]) << 8 | byte(out[3]);
  }
}

void SetSourceColor(cairo_t *cr, uint32_t color) {
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        ((color >> 24) & 0xFF) / 255.0);
}

}  // namespace

// Whole pixels an effect reaches beyond the glyphs on each side: 2.3 gives 3, while 1 or less, or
// NaN, gives 0. The cap keeps the conversion to int in range.
int ExpandInflate(double feather) { return feather > 1.0 ? static_cast<int>(std::ceil(std::min(feather, 1e6))) : 0; }

QuiText::QuiText() {
  if (Application *app = GetAppSingleton()) {
    scale_x_ = app->GetRenderThread().GetScaleX();
    scale_y_ = app->GetRenderThread().GetScaleY();
  }
}

// Both effect blocks belong to this object alone: the setters copy the caller's values and Copy
// clones the blocks.
QuiText::~QuiText() {
  delete shadow_;
  delete glow_;
}

// Null counts as empty text. The two flags drive the later work: need_measure_ makes
// QuiMeasureText ignore its cached size, and need_redraw_ stays set until QuiDrawText runs.
void QuiText::SetText(const char *text) {
  if (!text) text = "";
  if (text_ == text) return;
  text_ = text;
  need_measure_ = need_redraw_ = 1;
}

// Colour does not influence the layout, so the measured size stays valid and only a redraw is
// requested.
void QuiText::SetColor(uint32_t color) {
  if (color_ == color) return;
  color_ = color;
  need_redraw_ = 1;
}

void QuiText::SetLogFont(const _MAGFONT &font) {
  font_ = font;
  // The terminator must be written first, because Utf8Cut calls strlen and would otherwise run
  // past an unterminated name.
  font_.face_name[sizeof font_.face_name - 1] = 0;
  font_.face_name[Utf8Cut(font_.face_name, 31)] = 0;
  need_measure_ = need_redraw_ = 1;
}

#define QUINDLE_TEXT_SETTER(Name, field)        \
  void QuiText::Name(uint32_t value) {          \
    if (field == value) return;                 \
    field = value;                              \
    need_measure_ = need_redraw_ = 1;           \
  }
QUINDLE_TEXT_SETTER(SetAlignment, alignment_)
QUINDLE_TEXT_SETTER(SetTextWrapping, wrapping_)
QUINDLE_TEXT_SETTER(SetTextTrimming, trimming_)
#undef QUINDLE_TEXT_SETTER

void QuiText::SetFontComeFrom(long from) {
  if (font_from_ == from) return;
  font_from_ = from;
  need_measure_ = need_redraw_ = 1;
}

void QuiText::SetShadow(const tagQuiShadowParam *shadow) {
  if (!shadow) {
    if (!shadow_) return;
    delete shadow_;
    shadow_ = nullptr;
  } else {
    // A newly created block skips the comparison, so its first values are copied and the text
    // marked dirty even if they equal these initial ones.
    if (!shadow_) shadow_ = new tagQuiShadowParam{48, 0, 0xFF000000u, 0, 0, 1.0};
    else if (shadow_->feather == shadow->feather && shadow_->color == shadow->color &&
             shadow_->offset_x == shadow->offset_x && shadow_->offset_y == shadow->offset_y &&
             shadow_->opacity == shadow->opacity)
      return;
    shadow_->feather = shadow->feather;
    shadow_->color = shadow->color;
    shadow_->offset_x = shadow->offset_x;
    shadow_->offset_y = shadow->offset_y;
    shadow_->opacity = shadow->opacity;
  }
  need_measure_ = need_redraw_ = 1;
}

void QuiText::SetGlow(const tagQuiGlowParam *glow) {
  if (!glow) {
    if (!glow_) return;
    delete glow_;
    glow_ = nullptr;
  } else {
    if (!glow_) glow_ = new tagQuiGlowParam{24, 0, 0xFF000000u};
    else if (glow_->feather == glow->feather && glow_->color == glow->color) return;
    glow_->feather = glow->feather;
    glow_->color = glow->color;
  }
  need_measure_ = need_redraw_ = 1;
}

// Returns the box that a 1 x 1 point at the origin covers together with its effects. Callers take
// right - 1 - left as the extra width and -left as the text's origin. Feather 4 with offset (3, 2)
// gives {-1, -2, 8, 7}: 8 extra pixels each way and the text at (1, 2). The glow box contains the
// point even without a glow, so a shadow cast far away still leaves room for the text.
QuiText::Margin QuiText::EffectMargin() const {
  Margin shadow{0, 0, 1, 1};
  if (shadow_) {
    int e = ExpandInflate(shadow_->feather);
    auto ox = static_cast<int>(std::clamp(shadow_->offset_x, -1e6, 1e6));
    auto oy = static_cast<int>(std::clamp(shadow_->offset_y, -1e6, 1e6));
    shadow = Margin{-e + ox, -e + oy, 1 + e + ox, 1 + e + oy};
  }
  int g = glow_ ? ExpandInflate(glow_->feather) : 0;
  Margin glow{-g, -g, g + 1, g + 1};
  auto empty = [](const Margin &m) { return m.right <= m.left || m.bottom <= m.top; };
  if (empty(shadow)) return glow;
  if (empty(glow)) return shadow;
  return Margin{std::min(shadow.left, glow.left), std::min(shadow.top, glow.top), std::max(shadow.right, glow.right),
                std::max(shadow.bottom, glow.bottom)};
}

void QuiText::ExpandClipByShadow(RECT &rect) const {
  if (!shadow_) return;
  int e = ExpandInflate(shadow_->feather);
  auto ox = static_cast<int32_t>(shadow_->offset_x), oy = static_cast<int32_t>(shadow_->offset_y);
  rect = RECT{rect.left - e + ox, rect.top - e + oy, rect.right + e + ox, rect.bottom + e + oy};
}

void QuiText::ExpandClipByGlow(RECT &rect) const {
  if (!glow_) return;
  int g = ExpandInflate(glow_->feather);
  rect = RECT{rect.left - g, rect.top - g, rect.right + g, rect.bottom + g};
}

// Used for both measuring and drawing, so that both break and trim lines by the same rules. The
// caller owns the returned layout and must unref it. layout_height matters only for end ellipsis
// combined with wrapping.
void *QuiText::BuildLayout(void *pango_context, int layout_width, int layout_height, bool) const {
  auto *context = static_cast<PangoContext *>(pango_context);
  PangoLayout *layout = pango_layout_new(context);
  // Pango requires valid UTF-8. Invalid bytes are replaced in a new string, which can be freed at
  // once because the layout keeps its own copy.
  gchar *valid = g_utf8_make_valid(text_.data(), static_cast<gssize>(text_.size()));
  pango_layout_set_text(layout, valid, -1);
  g_free(valid);
  PangoFontDescription *d = Describe(font_);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  switch (alignment_) {
    case kTextRight: pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT); break;
    case kTextCenter: pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER); break;
    // Justified text falls through to left alignment, which places the lines that are not
    // stretched, such as the last one of a paragraph.
    case kTextJustify: pango_layout_set_justify(layout, TRUE); [[fallthrough]];
    default: pango_layout_set_auto_dir(layout, TRUE); pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
  }
  bool wrap = wrapping_ == kTextWrap;
  // In Pango -1 lifts the width limit, so a width that padding has pushed below zero is held at 0
  // instead.
  int width = std::max(0, layout_width) * PANGO_SCALE;
  // A path keeps its beginning and end. No height is set, and Pango's default then ellipsizes each
  // paragraph to one line, even when wrapping is on.
  if (trimming_ == kTrimPathEllipsis) {
    pango_layout_set_width(layout, width);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
  } else if (IsEllipsis(trimming_)) {
    pango_layout_set_width(layout, width);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (wrap) {
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
      // A positive height lets Pango fill the box with wrapped lines and ellipsize where it runs
      // out. With -1 each paragraph gets a single line.
      pango_layout_set_height(layout, layout_height > 0 ? layout_height * PANGO_SCALE : -1);
    }
  } else if (wrap) {
    pango_layout_set_width(layout, width);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  } else {
    pango_layout_set_width(layout, -1);  // clipped by the bitmap, never broken
  }
  if (font_.underline) {
    PangoAttrList *attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  return layout;
}

signed char QuiText::Measure(int layout_width, int layout_height, double *out) {
  ++layout_count_;
  auto *layout = static_cast<PangoLayout *>(BuildLayout(MeasureContext(), layout_width, layout_height, false));
  if (!layout) return 0;
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  double x = static_cast<double>(logical.x) / PANGO_SCALE, y = static_cast<double>(logical.y) / PANGO_SCALE;
  double w = static_cast<double>(logical.width) / PANGO_SCALE, h = static_cast<double>(logical.height) / PANGO_SCALE;
  if (wrapping_ != kTextWrap) {
    // A single line drawn from its baseline: the bounds are relative to it.
    y -= static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    // Rounding the top up to a whole pixel puts the baseline on one. With height 17.3 and baseline
    // 13.6, y is -13.6, the top becomes -14, the height 17.7 and the draw offset 14.
    double top = std::floor(y);
    h = y + h - top;
    y = top;
    if ((alignment_ == kTextLeft || alignment_ == kTextJustify) && trimming_ == kTrimNone) w = std::fabs(x) + w;
  }
  g_object_unref(layout);
  out[0] = w;
  out[1] = h;
  // Written only for a nonzero offset, so QuiMeasureText must reset the field beforehand or the
  // value of an earlier text would remain.
  if (y != 0) draw_offset_y_ = -y;
  return 1;
}

// Bytes for the header plus four per pixel, or 0 if the size is refused. The pixel part must fit
// 32 bits because Render stores it in biSizeImage.
size_t QuiText::BlockSize(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxBitmapSide || height > kMaxBitmapSide) return 0;
  size_t row = static_cast<size_t>(width) * 4;
  size_t pixels = row * static_cast<size_t>(height);
  if (pixels / row != static_cast<size_t>(height) || pixels > std::numeric_limits<uint32_t>::max()) return 0;
  return sizeof(tagBITMAPINFOHEADER) + pixels;
}

// Returns one array holding a bitmap header followed by the pixel rows, which the caller must
// release with delete[]. Width and height are unscaled and include the effect margins. The result
// is null when the size is refused or an allocation fails.
uint8_t *QuiText::Render(int width, int height, Window *window) {
  double b = window ? std::max(1.0, static_cast<double>(window->GetBackingScale())) : 1.0;
  if (!std::isfinite(b)) b = 1.0;
  double dw = std::trunc(width * b), dh = std::trunc(height * b);
  // An oversized side becomes one more than the limit, so BlockSize refuses it and the cast never
  // sees a value beyond int.
  int w = dw > kMaxBitmapSide ? kMaxBitmapSide + 1 : static_cast<int>(dw);
  int h = dh > kMaxBitmapSide ? kMaxBitmapSide + 1 : static_cast<int>(dh);
  size_t size = BlockSize(w, h);
  if (!size) {
    std::fprintf(stderr, "QuiText: a bitmap of %d x %d pixels is refused\n", w, h);
    return nullptr;
  }
  auto *block = new (std::nothrow) uint8_t[size];
  if (!block) return nullptr;
  // Cairo draws straight into this block, so it must start fully transparent. Header fields not
  // set below stay zero.
  std::memset(block, 0, size);
  auto *header = reinterpret_cast<tagBITMAPINFOHEADER *>(block);
  header->biSize = 40;
  header->biWidth = w;
  header->biHeight = h;
  header->biPlanes = 1;
  header->biBitCount = 32;
  header->biSizeImage = static_cast<uint32_t>(size - sizeof(tagBITMAPINFOHEADER));
  uint8_t *bits = block + sizeof(tagBITMAPINFOHEADER);
  cairo_surface_t *surface = cairo_image_surface_create_for_data(bits, CAIRO_FORMAT_ARGB32, w, h, w * 4);
  cairo_t *cr = cairo_create(surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    delete[] block;
    return nullptr;
  }
  PangoContext *context = pango_cairo_create_context(cr);
  SetFontOptions(context);
  if (b > 1) cairo_scale(cr, b, b);
  // Must follow cairo_scale, so that Pango picks up the scaled matrix. All coordinates below
  // remain unscaled.
  pango_cairo_update_context(cr, context);

  Margin m = EffectMargin();
  int pad_w = m.right - 1 - m.left, pad_h = m.bottom - 1 - m.top;
  int text_w = width - pad_w;
  // The bitmap has already shrunk to the measured text, so the height comes from the original
  // bound. This gives Pango the limit used in measuring, and with it the same lines.
  int text_h = IsEllipsis(trimming_) ? static_cast<int>(height_bound_ * scale_y_ - pad_h) : 0;
  if (wrapping_ != kTextWrap && trimming_ == kTrimNone) text_w = static_cast<int>(kNoWrapWidth);
  auto *layout = static_cast<PangoLayout *>(BuildLayout(context, text_w, text_h, true));
  double x = -m.left, y = draw_offset_y_ - m.top;
  // Pango places the layout's top at the current point, while the draw offset of unwrapped text
  // was measured from the baseline. Subtracting the baseline converts one to the other.
  if (wrapping_ != kTextWrap) y -= static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
  // Fully transparent text still gets its shadow and glow, because the effects draw the glyphs
  // again with an opaque source.
  bool visible = (color_ >> 24) != 0;
  if (visible) {
    cairo_move_to(cr, x, y);
    SetSourceColor(cr, color_);
    pango_cairo_show_layout(cr, layout);
  }
  // Cairo must finish pending drawing before the pixels are touched directly.
  cairo_surface_flush(surface);
  auto *pixels = reinterpret_cast<uint32_t *>(bits);

  // Effects go under the text: a mask of the glyphs at an offset, blurred and tinted.
  auto effect = [&](double dx, double dy, double radius, uint32_t color, double opacity) {
    cairo_surface_t *a8 = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t *mc = cairo_create(a8);
    if (b > 1) cairo_scale(mc, b, b);
    cairo_move_to(mc, x + dx, y + dy);
    cairo_set_source_rgba(mc, 0, 0, 0, 1);
    pango_cairo_show_layout(mc, layout);
    cairo_surface_flush(a8);
    const uint8_t *data = cairo_image_surface_get_data(a8);
    // Cairo may pad A8 rows, so the source advances by stride while the mask is packed to w
    // entries a row.
    int stride = cairo_image_surface_get_stride(a8);
    std::vector<float> mask(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) mask[static_cast<size_t>(r) * w + c] = data[static_cast<size_t>(r) * stride + c] / 255.0f;
    cairo_destroy(mc);
    cairo_surface_destroy(a8);
    BlurMask(mask, w, h, radius * b);
    CompositeUnder(pixels, mask, w, h, color, opacity);
  };
  // The shadow goes first. Each effect fills only what is still uncovered, so the glow ends up
  // beneath both text and shadow.
  if (shadow_ && (shadow_->offset_x != 0 || shadow_->offset_y != 0))
    effect(shadow_->offset_x, shadow_->offset_y, shadow_->feather, shadow_->color, shadow_->opacity);
  if (glow_ && glow_->feather > 0) effect(0, 0, glow_->feather, glow_->color, 1.0);
  g_object_unref(layout);
  g_object_unref(context);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);

  // Cairo's native words to bytes R, G, B, A.
  for (size_t i = 0, n = static_cast<size_t>(w) * h; i < n; ++i) {
    // The word is read before its bytes are overwritten in place. 0x80402010 becomes 40 20 10 80,
    // with the colours still premultiplied.
    uint32_t p = pixels[i];
    uint8_t *o = bits + i * 4;
    o[0] = static_cast<uint8_t>(p >> 16), o[1] = static_cast<uint8_t>(p >> 8), o[2] = static_cast<uint8_t>(p),
    o[3] = static_cast<uint8_t>(p >> 24);
  }
  return block;
}

// The mode decides what out must point to: two doubles for 0, which measures, or a uint8_t pointer
// for 1, which renders. Other modes fail and leave out untouched.
signed char QuiText::CreateOrCalcTextMask(int mode, void *out, int width, int height, Window *window) {
  if (!out) return 0;
  if (mode == 0) return Measure(width, height, static_cast<double *>(out));
  if (mode != 1) return 0;
  ++layout_count_;
  uint8_t *block = Render(width, height, window);
  *static_cast<uint8_t **>(out) = block;
  return block != nullptr;
}

signed char QuiText::QuiMeasureText(double width, double height) {
  // A new height alone invalidates the cached size only with an ellipsis, since the height plays
  // no part in other layouts.
  if (!need_measure_ && width == width_bound_ && (height == height_bound_ || !IsEllipsis(trimming_))) return 1;
  need_measure_ = 0;
  width_bound_ = width;
  double h = 0;
  if (IsEllipsis(trimming_)) height_bound_ = h = height;
  if (text_.empty()) {
    measured_ = DSize{0, 0};
    return 1;
  }
  Margin m = EffectMargin();
  int pad_w = m.right - 1 - m.left, pad_h = m.bottom - 1 - m.top;
  double lw = (wrapping_ != kTextWrap && trimming_ == kTrimNone) ? kNoWrapWidth : width * scale_x_ - pad_w;
  double lh = h * scale_y_ - pad_h;
  // An infinite bound becomes a very large finite width, and a negative one stops at -1.
  auto to_int = [](double v) { return std::isfinite(v) ? static_cast<int>(std::clamp(v, -1.0, 1e7)) : 10000000; };
  draw_offset_y_ = 0;
  double bounds[2] = {0, 0};
  if (!CreateOrCalcTextMask(0, bounds, to_int(lw), to_int(lh), nullptr)) {
    measured_ = DSize{0, 0};
    return 0;
  }
  // Rounds up in device pixels, then converts back to layout units. At scale 1.5 a width of 20.2
  // becomes 21 pixels, stored as 14.
  DSize size{std::ceil(bounds[0] + pad_w) / scale_x_, std::ceil(bounds[1] + pad_h) / scale_y_};
  if (size.width != measured_.width || size.height != measured_.height) need_redraw_ = 1;
  measured_ = size;
  return 1;
}

uint8_t *QuiText::QuiDrawText(Window *window) {
  need_redraw_ = 0;
  if (text_.empty()) return nullptr;
  QuiMeasureText(width_bound_, height_bound_);
  // The measure above may have set the flag again after a size change, and the drawing that
  // follows already covers that.
  need_redraw_ = 0;
  // The small subtraction stops rounding noise from adding a pixel: 14 * 1.5 must give 21 even if
  // the product comes out slightly higher.
  double w = std::ceil(measured_.width * scale_x_ - 1e-11), h = std::ceil(measured_.height * scale_y_ - 1e-11);
  if (!(w >= 1 && h >= 1)) return nullptr;
  int iw = w > kMaxBitmapSide ? kMaxBitmapSide + 1 : static_cast<int>(w);
  int ih = h > kMaxBitmapSide ? kMaxBitmapSide + 1 : static_cast<int>(h);
  uint8_t *block = nullptr;
  CreateOrCalcTextMask(1, &block, iw, ih, window);
  return block;
}

// Takes the scale from the element when option 3 is on, otherwise from the render thread. Returns
// 1 only if the new scale changed the measured size. A scale that is not positive is ignored.
signed char QuiText::UpdateR2LScale(Element *element) {
  Application *app = GetAppSingleton();
  double x = 1, y = 1;
  bool changed;
  if (app && app->GetOption(3)) {
    if (element) {
      DSize s = element->LToRSize(DSize{1, 1});
      x = s.width, y = s.height;
    }
    changed = std::fabs(x - scale_x_) > 1e-9 || std::fabs(y - scale_y_) > 1e-9;
  } else {
    if (app) x = app->GetRenderThread().GetScaleX(), y = app->GetRenderThread().GetScaleY();
    changed = x != scale_x_ || y != scale_y_;
  }
  if (!changed || !(x > 0) || !(y > 0)) return 0;
  scale_x_ = x, scale_y_ = y;
  // The bounds passed below are the cached ones, so without this flag the measure would return at
  // once.
  need_measure_ = 1;
  DSize before = measured_;
  QuiMeasureText(width_bound_, height_bound_);
  if (measured_.width != before.width || measured_.height != before.height) {
    need_redraw_ = 1;
    return 1;
  }
  return 0;
}

QuiText *QuiText::Copy() const {
  auto *copy = new QuiText();
  copy->text_ = text_;
  copy->font_ = font_;
  copy->alignment_ = alignment_;
  copy->wrapping_ = wrapping_;
  copy->trimming_ = trimming_;
  // Each object deletes its own effect blocks, so sharing the pointer would free it twice.
  if (shadow_) copy->shadow_ = new tagQuiShadowParam(*shadow_);
  if (glow_) copy->glow_ = new tagQuiGlowParam(*glow_);
  copy->need_measure_ = !text_.empty();  // never measured: a first measure must not hit the cache
  return copy;
}

}  // namespace PubQuindle
