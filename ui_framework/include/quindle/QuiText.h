// The text engine front: one text with its font, alignment, wrapping, trimming, colour, drop
// shadow and glow. It measures the text and renders it into a 32-bit premultiplied bitmap block
// (a 40-byte header and rows top first, bytes R, G, B, A) with Pango and Cairo. A text is
// measured again only when its content, look or bounds changed, and rendered again only when
// its look changed.
//
// Public header. Main thread only. Sizes are logical units outside, render pixels inside.
#ifndef QUINDLE_QUITEXT_H
#define QUINDLE_QUITEXT_H

#include <cstddef>
#include <string>

#include "quindle/Element.h"
#include "quindle/QuiImage.h"  // tagBITMAPINFOHEADER

namespace PubQuindle {

class Window;

enum TextAlignment : uint32_t { kTextLeft = 0, kTextRight = 1, kTextCenter = 2, kTextJustify = 3 };
enum TextWrapping : uint32_t { kTextNoWrap = 1, kTextWrap = 2 };
enum TextTrimming : uint32_t {
  kTrimNone = 0, kTrimCharacterEllipsis = 3, kTrimWordEllipsis = 4, kTrimPathEllipsis = 5,
};

struct tagQuiShadowParam {
  uint16_t size;     // 48
  double feather;    // blur radius, render pixels
  uint32_t color;    // 0xAARRGGBB
  double offset_x, offset_y;  // positive y is downwards
  double opacity;
};

struct tagQuiGlowParam {
  uint16_t size;  // 24
  double feather;
  uint32_t color;
};


// ceil(feather) above 1.0, else 0.
QUINDLE_API int ExpandInflate(double feather);

class QUINDLE_API QuiText {
 public:
  // The largest bitmap side QuiDrawText makes, in pixels; larger texts are refused.
  static constexpr int kMaxBitmapSide = 16384;
  // The family asked for when the named one is missing.
  static constexpr const char *kSystemFamily = "sans-serif";

  QuiText();
  ~QuiText();
  QuiText(const QuiText &) = delete;
  QuiText &operator=(const QuiText &) = delete;

  void SetText(const char *text);
  const std::string &GetText() const { return text_; }
  void SetColor(uint32_t color);
  uint32_t GetColor() const { return color_; }
  void SetLogFont(const _MAGFONT &font);
  const _MAGFONT &GetLogFont() const { return font_; }
  void SetAlignment(uint32_t alignment);
  void SetTextWrapping(uint32_t wrapping);
  void SetTextTrimming(uint32_t trimming);
  uint32_t GetAlignment() const { return alignment_; }
  uint32_t GetTextWrapping() const { return wrapping_; }
  uint32_t GetTextTrimming() const { return trimming_; }
  void SetFontComeFrom(long from);
  long GetFontComeFrom() const { return font_from_; }
  signed char IsFontFromPrivate() const { return font_from_ == 1; }
  void SetShadow(const tagQuiShadowParam *shadow);
  void SetGlow(const tagQuiGlowParam *glow);
  const tagQuiShadowParam *GetShadow() const { return shadow_; }
  const tagQuiGlowParam *GetGlow() const { return glow_; }

  // Measures within the bounds (logical units); false only when the text engine failed.
  signed char QuiMeasureText(double width, double height);
  // A new bitmap block (new[] of bytes, owned by the caller), or null for an empty text or a
  // bitmap that cannot be made. Clears the redraw flag.
  uint8_t *QuiDrawText(Window *window);
  // Mode 0 measures (out: two doubles, render pixels), mode 1 renders (out: uint8_t* block).
  signed char CreateOrCalcTextMask(int mode, void *out, int width, int height, Window *window);
  void ExpandClipByShadow(RECT &rect) const;
  void ExpandClipByGlow(RECT &rect) const;
  // Re-reads the render scale; true when the measured size changed.
  signed char UpdateR2LScale(Element *element);
  QuiText *Copy() const;
  // The glow is drawn by the renderer itself; nothing is made here.
  uint8_t *CreateDibForShadowGlow(tagBITMAPINFOHEADER *) { return nullptr; }

  DSize GetMeasuredSize() const { return measured_; }
  double GetWidthBound() const { return width_bound_; }
  double GetHeightBound() const { return height_bound_; }
  signed char NeedMeasure() const { return need_measure_; }
  signed char NeedRedraw() const { return need_redraw_; }
  void SetNeedMeasure() { need_measure_ = 1; }
  void SetNeedRedraw() { need_redraw_ = 1; }
  double GetScaleX() const { return scale_x_; }
  double GetScaleY() const { return scale_y_; }
  void SetScale(double x, double y) { scale_x_ = x, scale_y_ = y; }
  double GetDrawOffsetY() const { return draw_offset_y_; }
  // How often the text engine laid the text out (both modes), for the caches' tests.
  uint32_t GetLayoutCount() const { return layout_count_; }

  // The size of a bitmap block of w x h pixels, or 0 when a side is not in 1..kMaxBitmapSide.
  static size_t BlockSize(int width, int height);

 private:
  struct Margin {
    int left, top, right, bottom;  // the union rectangle; pads are right - 1 - left, bottom - 1 - top
  };
  Margin EffectMargin() const;
  void *BuildLayout(void *pango_context, int layout_width, int layout_height, bool for_render) const;
  signed char Measure(int layout_width, int layout_height, double *out);
  uint8_t *Render(int width, int height, Window *window);

  std::string text_;
  _MAGFONT font_{};
  uint32_t alignment_ = kTextLeft;
  uint32_t wrapping_ = kTextNoWrap;
  uint32_t trimming_ = kTrimNone;
  uint32_t color_ = 0;
  double width_bound_ = 0, height_bound_ = 0;
  DSize measured_{0, 0};
  signed char need_measure_ = 0;
  signed char need_redraw_ = 0;
  long font_from_ = 0;
  tagQuiShadowParam *shadow_ = nullptr;
  tagQuiGlowParam *glow_ = nullptr;
  double scale_x_ = 1, scale_y_ = 1;
  double draw_offset_y_ = 0;
  uint32_t layout_count_ = 0;
};

}  // namespace PubQuindle

#endif
