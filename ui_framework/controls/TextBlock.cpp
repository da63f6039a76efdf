// The text block and the image element that draws its bitmap.
#include "quindle/TextBlock.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "quindle/Application.h"
#include "quindle/Convert.h"
#include "quindle/Image.h"
#include "quindle/MultiBlock.h"
#include "quindle/QuiMarkup.h"
#include "quindle/QuiParser.h"
#include "quindle/Window.h"

namespace PubQuindle {

namespace {

// Zero or less in either one means no override; GetTextureLimit then asks the hardware. Shared by
// all text blocks.
int g_texture_limit_w = 0, g_texture_limit_h = 0;

double DoubleOr(Element *e, uint32_t id, double fallback) {
  double v = fallback;
  return e->GetValue(id, VT_Double, &v) ? v : fallback;
}

uint32_t DwordOr(Element *e, uint32_t id, uint32_t fallback) {
  uint32_t v = fallback;
  return e->GetValue(id, VT_Dword, &v) ? v : fallback;
}

}  // namespace

// Without a buffer it returns the full length in bytes, without the terminator, so a caller needs
// room for one more. With a buffer it returns the bytes copied and always terminates the text.
uint32_t CopyTextOut(const char *text, char *buffer, uint32_t size) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (!buffer || size == 0) return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
  size_t copy = std::min<size_t>(n, size - 1);
  // Cutting must not split a UTF-8 character. For "abé", 4 bytes, and a size of 4, copy starts at
  // 3; the byte there continues the é, so copy steps back to 2 and the result is "ab".
  if (copy < n)
    while (copy > 0 && (static_cast<unsigned char>(text[copy]) & 0xC0) == 0x80) --copy;
  std::memcpy(buffer, text, copy);
  buffer[copy] = 0;
  return static_cast<uint32_t>(copy);
}

uint32_t CopyTextOut(DependencyObject *object, uint32_t id, char *buffer, uint32_t size) {
  QuiValue *v = object->GetValue(id);
  const char *s = nullptr;
  uint32_t n = 0;
  if (v && v->GetStr(&s)) n = CopyTextOut(s, buffer, size);
  else if (buffer && size) buffer[0] = 0;
  // Released only after the copy, because s came from this value.
  if (v) v->Release();
  return n;
}

// ---- TextImageDsp ----

TextImageDsp::TextImageDsp() { SetHitTestVisible(0); }

TextImageDsp::~TextImageDsp() {
  DropTexture();
  delete[] block_;
}

// A block is one allocation: the header first, its pixels directly after it.
const tagBITMAPINFOHEADER *TextImageDsp::GetHeader() const {
  return block_ ? reinterpret_cast<const tagBITMAPINFOHEADER *>(block_) : nullptr;
}

void TextImageDsp::DropTexture() {
  if (texture_) texture_->Release();
  texture_ = nullptr;
}

// Takes ownership of the block, which must come from new[] and must not be the one already held,
// since that is deleted first. Dropping the texture makes the next RenderSelf upload the new
// pixels. The size is in layout units and can differ from the pixel counts in the header.
void TextImageDsp::SetBitmap(uint8_t *block, DSize size) {
  DropTexture();
  delete[] block_;
  block_ = block;
  if (block_) {
    SetWidth(size.width);
    SetHeight(size.height);
  }
  InvalidateRender(1);
}

void TextImageDsp::Clear() { SetBitmap(nullptr, DSize{0, 0}); }

void TextImageDsp::RenderSelf() {
  const tagBITMAPINFOHEADER *h = GetHeader();
  if (!h) return;
  // The texture is made at the first draw, when a GL context is current, and reused until
  // SetBitmap or DetachSelf drops it.
  if (!texture_) {
    texture_ = new QuiOpenglTexObj();
    // A name of 0 means GL gave no texture. The object is dropped so that the next draw tries
    // again.
    if (!texture_->GetName()) {
      DropTexture();
      return;
    }
    glBindTexture(GL_TEXTURE_2D, texture_->GetName());
    // Unpack settings belong to the context and may hold values left by other code. RGBA rows are
    // multiples of 4 bytes at any width, and a row length of 0 means they follow each other
    // without gaps.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // With linear filtering, a repeating texture would blend the opposite edge into the border
    // pixels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, h->biWidth, h->biHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 block_ + sizeof(tagBITMAPINFOHEADER));
    texture_->width = h->biWidth;
    texture_->height = h->biHeight;
  }
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture_->GetName());
  Application *app = GetAppSingleton();
  QuiOpenglVtxBufObj *quad = app ? app->GetRenderThread().GetQuadList() : nullptr;
  if (quad) {
    glCallList(quad->GetFirstList());
  } else {
    glBegin(GL_TRIANGLE_STRIP);
    // The first row of pixels lies at texture coordinate 0 and is paired with y = 1, so a block
    // stored top row first appears upright.
    glTexCoord2f(0, 0), glVertex2f(-1, 1), glTexCoord2f(1, 0), glVertex2f(1, 1);
    glTexCoord2f(0, 1), glVertex2f(-1, -1), glTexCoord2f(1, 1), glVertex2f(1, -1);
    glEnd();
  }
}

// Only the texture goes; the pixels stay in block_ and can be uploaded again.
void TextImageDsp::DetachSelf() { DropTexture(); }

void TextImageDsp::_Destroy() {
  DropTexture();
  delete[] block_;
  block_ = nullptr;
  Element::_Destroy();
}

// ---- TextBlock ----

TextBlock::TextBlock() {
  SetClipBound(1);
  SetHitTestVisible(0);
}

TextBlock::~TextBlock() = default;

Object *TextBlock::Copy() {
  auto *copy = new TextBlock();
  copy->_Copy(this);
  return copy;
}

void TextBlock::_Destroy() {
  text_layout_.reset();
  test_text_.reset();
  // Each image has two references, the block's own and the child list's. Only the block's own is
  // released here, with the field cleared first.
  if (text_image_) {
    TextImageDsp *image = text_image_;
    text_image_ = nullptr;
    image->Release();
  }
  if (block_image_) {
    ImageDsp *image = block_image_;
    block_image_ = nullptr;
    image->Release();
  }
  Element::_Destroy();
}

signed char TextBlock::Parse(QuiParser *parser) {
  Element::Parse(parser);
  if (!parser) return 1;
  if (const char *t = parser->GetAttribute("Text"); t && *t) {
    MarkupExtension *e = CreateMarkupExtension(t);
    // The text is first offered as a markup extension, such as a binding. If none is created or it
    // is not accepted, the attribute is stored as plain text.
    bool handled = e && OnParseMarkupExtension(parser, kPropText, e);
    if (e) e->Release();
    if (!handled) SetValue(kPropText, VT_Str, &t);
  }
  if (const char *t = parser->GetAttribute("HotkeyPrefix"); t && *t) SetHotkeyPrefix(Convert::ToBoolean(t));
  return 1;
}

uint32_t TextBlock::Property2Index(const char *name) {
  if (name && std::strcmp(name, "Text") == 0) return kPropText;
  return Element::Property2Index(name);
}

signed char TextBlock::ParseValue(const char *name, const char *text, QuiValue **out) {
  if (name && std::strcmp(name, "Text") == 0) {
    if (!text || !out) return 0;
    *out = QuiValue::CreateQuiValue(VT_Str, text);
    return *out != nullptr;
  }
  return Element::ParseValue(name, text, out);
}

// Creates the layout on first use, so this never returns null. Methods that use text_layout_
// directly must allow for a block that has no layout yet.
QuiText *TextBlock::PrepareText() {
  if (!text_layout_) text_layout_ = std::make_unique<QuiText>();
  return text_layout_.get();
}

// Builds the whole font from the current properties, which is why a change to any single font
// property can end here.
void TextBlock::UpdateFont() {
  _MAGFONT font;
  _PrepareFont(&font);
  PrepareText()->SetLogFont(font);
}

void TextBlock::UpdateShadow() {
  if (!HasShadow()) {
    PrepareText()->SetShadow(nullptr);
    return;
  }
  // Unset parts keep the record's own start values (opaque black, full opacity).
  tagQuiShadowParam s{48, DoubleOr(this, kPropShadowFeather, 0), DwordOr(this, kPropShadowColor, 0xFF000000u), 0, 0,
                      HasOwnValue(kPropShadowOpacity) ? DoubleOr(this, kPropShadowOpacity, 1.0) : 1.0};
  // Without an own value, DwordOr returns whatever GetValue finds for the property, so the colour
  // is set back to opaque black explicitly.
  if (!HasOwnValue(kPropShadowColor)) s.color = 0xFF000000u;
  DPOINT offset{0, 0};
  if (GetValue(kPropShadowOffset, VT_DPoint, &offset)) s.offset_x = offset.x, s.offset_y = offset.y;
  PrepareText()->SetShadow(&s);
}

void TextBlock::UpdateGlow() {
  if (!HasGlow()) {
    PrepareText()->SetGlow(nullptr);
    return;
  }
  tagQuiGlowParam g{24, DoubleOr(this, kPropGlowFeather, 0),
                    HasOwnValue(kPropGlowColor) ? DwordOr(this, kPropGlowColor, 0xFF000000u) : 0xFF000000u};
  PrepareText()->SetGlow(&g);
}

// Passes a changed property on to the text layout. The ids handled here do not reach the base
// class and end in a layout request; all others go to the base and return without one.
void TextBlock::OnPropertyUpdated(uint32_t id) {
  QuiText *text = nullptr;
  switch (id) {
    case kPropForeground:
      // An unset colour is the default text colour, opaque black.
      PrepareText()->SetColor(HasOwnValue(kPropForeground) ? GetFGColor() : 0xFF000000u);
      break;
    case kPropFontFrom:
    {
      int64_t from = 0;
      GetValue(kPropFontFrom, VT_Long, &from);
      PrepareText()->SetFontComeFrom(static_cast<long>(from));
    }
      // A new font source also needs the font built again, so this continues into the font case.
      [[fallthrough]];
    case kPropFontFamily:
    case kPropFontSize:
    case kPropFontStyle:
    case kPropFontWeight:
    case kPropTextUnderline:
      UpdateFont();
      break;
    case kPropShadowFeather:
    case kPropShadowOpacity:
    case kPropShadowOffset:
    case kPropShadowColor:
      UpdateShadow();
      break;
    case kPropGlowFeather:
    case kPropGlowColor:
      UpdateGlow();
      break;
    case kPropTextAlignment:
      PrepareText()->SetAlignment(DwordOr(this, id, kTextLeft));
      break;
    case kPropTextWrapping:
      PrepareText()->SetTextWrapping(DwordOr(this, id, kTextNoWrap));
      break;
    case kPropTextTrimming:
      PrepareText()->SetTextTrimming(DwordOr(this, id, kTrimNone));
      break;
    case kPropText: {
      text = PrepareText();
      QuiValue *v = GetValue(kPropText);
      const char *s = nullptr;
      // A missing value or one that is not a string clears the text. The value is released only
      // after SetText has read the string.
      text->SetText(v && v->GetStr(&s) ? s : "");
      if (v) v->Release();
      break;
    }
    default:
      Element::OnPropertyUpdated(id);
      return;
  }
  LInfoUpdated(kLInfoChildren, 1);
}

uint32_t TextBlock::GetText(char *buffer, uint32_t size) { return CopyTextOut(this, kPropText, buffer, size); }

void TextBlock::SetHotkeyPrefix(signed char) {
  PrepareText();
  LInfoUpdated(kLInfoChildren, 1);
}

// Measures a copy with trimming off to learn how much room the full text needs, leaving the real
// layout untouched. The result can be compared with GetDrewMeasuredSize, which reports the size
// actually laid out.
DSize TextBlock::GetTestMeasuredSize() {
  test_text_.reset();
  if (!text_layout_) return DSize{0, 0};
  test_text_.reset(text_layout_->Copy());
  test_text_->SetScale(text_layout_->GetScaleX(), text_layout_->GetScaleY());
  test_text_->SetColor(text_layout_->GetColor());
  test_text_->SetTextTrimming(kTrimNone);
  // Wrapped text keeps its width and may grow in height; unwrapped text keeps its height and may
  // grow in width. The large bound stands for no limit.
  if (text_layout_->GetTextWrapping() == kTextWrap)
    test_text_->QuiMeasureText(text_layout_->GetWidthBound(), 262144.0);
  else
    test_text_->QuiMeasureText(262144.0, text_layout_->GetHeightBound());
  return test_text_->GetMeasuredSize();
}

DSize TextBlock::GetDrewMeasuredSize() const {
  return text_layout_ ? text_layout_->GetMeasuredSize() : DSize{0, 0};
}

void TextBlock::SetOpacity(uint8_t opacity) {
  Element::SetOpacity(opacity);
  // Images that do not exist yet take the opacity from GetOpacity when they are created.
  if (text_image_) text_image_->SetOpacity(opacity);
  if (block_image_) block_image_->SetOpacity(opacity);
}

void TextBlock::AttachSelf() {
  QuiText *text = PrepareText();
  // DetachSelf threw the images away, so the text must be measured and drawn again even if nothing
  // in it has changed.
  text->SetNeedMeasure();
  text->SetNeedRedraw();
  SetDirtyMeasure();
  SetDirtyIntegrate();
}

void TextBlock::DetachSelf() {
  if (text_image_) text_image_->Clear();
  if (block_image_) block_image_->SetImageExt(nullptr, 0);
}

DSize TextBlock::MeasureCore(DSize available) {
  QuiText *text = PrepareText();
  // A fixed width or height wins over the space offered by the parent.
  double w = GetAutoWidth() ? available.width : GetWidth();
  double h = GetAutoHeight() ? available.height : GetHeight();
  DSize before = text->GetMeasuredSize();
  text->QuiMeasureText(w, h);
  DSize after = text->GetMeasuredSize();
  // Only a different measured size asks for a new arrangement and a new bitmap here; measuring
  // again with the same result costs no redraw.
  if (after.width != before.width || after.height != before.height) {
    SetDirtyArrange();
    text->SetNeedRedraw();
  }
  return after;
}

// Creates the image element and sets its size during arrangement. The bitmap itself is drawn later
// in IntegrateCore, which SetDirtyIntegrate requests.
void TextBlock::BuildTextImage() {
  if (!text_image_) {
    text_image_ = new TextImageDsp();
    InsertChild(-1, text_image_);  // the child list holds a second reference
    text_image_->SetOpacity(GetOpacity());
  }
  QuiText *text = PrepareText();
  if (text->NeedRedraw()) {
    // Uses the bounds of the last measurement, so the size reflects text changes made since then.
    text->QuiMeasureText(text->GetWidthBound(), text->GetHeightBound());
    DSize size = text->GetMeasuredSize();
    text_image_->SetWidth(size.width);
    text_image_->SetHeight(size.height);
    text_image_->SetOpacity(GetOpacity());
    SetDirtyIntegrate();
  }
}

// Works out two rectangles: the image at its full measured size, which may overhang the slot, and
// the actual area of the block, which in automatic sizing is no larger than the slot.
void TextBlock::ArrangeCore(const DRect &final_rect) {
  DRect m;
  GetMargin(&m);
  DRect r{final_rect.left + m.left, final_rect.top + m.top, final_rect.right - m.right, final_rect.bottom - m.bottom};
  BuildTextImage();
  double img_w = 0, img_h = 0, act_w = 0, act_h = 0, x_img = r.left, y_img = r.top, x_act = r.left, y_act = r.top;
  if (text_image_) {
    DSize size = PrepareText()->GetMeasuredSize();
    img_w = size.width, img_h = size.height;
    double rw = r.right - r.left, rh = r.bottom - r.top;
    act_w = GetAutoWidth() ? std::min(rw, img_w) : GetWidth();
    act_h = GetAutoHeight() ? std::min(rh, img_h) : GetHeight();
    // 0 aligns to the start, 2 to the end, anything else centres. In a slot from 0 to 100, a
    // centred image 140 wide starts at -20 and overhangs by 20 on each side, while the actual
    // area, cut to 100, starts at 0.
    auto place = [](uint32_t align, double lo, double hi, double size) {
      if (align == 0) return lo;
      if (align == 2) return hi - size;
      return lo + (hi - lo - size) / 2;
    };
    uint32_t ha = GetHorizontalAlignment(), va = GetVerticalAlignment();
    x_img = place(ha, r.left, r.right, img_w), x_act = place(ha, r.left, r.right, act_w);
    y_img = place(va, r.top, r.bottom, img_h), y_act = place(va, r.top, r.bottom, act_h);
    DRect image{x_img, y_img, x_img + img_w, y_img + img_h};
    // Remembered for ShowInBlocks, which can create its image after this arrangement has finished.
    image_rect_ = image;
    text_image_->SetFinalRect(&image);
    if (block_image_) block_image_->SetFinalRect(&image);
  }
  // The base stores the actual rectangle: give it exactly that slot with the margins around it.
  signed char cw = BeCalcWidth(), ch = BeCalcHeight();
  // Size calculation is switched off so that the base takes the slot as given, and restored
  // afterwards.
  SetCalcWidth(0);
  SetCalcHeight(0);
  // With an actual area from 10 to 60 and margins of 4 and 6, the slot runs from 4 less to 6 more,
  // 6 to 66; taking off the margins gives 10 to 60 again.
  DRect slot{x_act - m.left, y_act - m.top, x_act + act_w + m.right, y_act + act_h + m.bottom};
  Element::ArrangeCore(slot);
  SetCalcWidth(cw);
  SetCalcHeight(ch);
}

void TextBlock::IntegrateCore() {
  Element::IntegrateCore();
  Window *window = GetWindow();
  // Drawing needs a window. Without one the redraw flag is not touched here, so the text remains
  // due for a later pass.
  if (!text_image_ || !text_layout_ || !text_layout_->NeedRedraw() || !window) return;
  // The block returned is owned here until it is handed to SetBitmap, which keeps it, or to
  // ShowInBlocks, which frees it.
  uint8_t *block = text_layout_->QuiDrawText(window);
  ++render_count_;
  if (!block) {
    text_image_->Clear();
    if (block_image_) block_image_->SetImageExt(nullptr, 0);
    return;
  }
  const auto *h = reinterpret_cast<const tagBITMAPINFOHEADER *>(block);
  double b = window->GetBackingScale();
  DSize size{static_cast<double>(h->biWidth), static_cast<double>(h->biHeight)};
  // Converts pixels to layout units: 400 x 100 pixels at a backing scale of 2 are shown at 200 x
  // 50.
  if (b > 1) size.width /= b, size.height /= b;
  int limit_w = 0, limit_h = 0;
  GetTextureLimit(&limit_w, &limit_h);
  // With a limit of 2048 a bitmap of up to 2046 pixels a side goes into a single texture; a larger
  // one in either direction is split. Whichever way is taken, the other image is emptied so the
  // text is not shown twice.
  if (h->biWidth <= limit_w - 2 && h->biHeight <= limit_h - 2) {
    text_image_->SetBitmap(block, size);
    if (block_image_) block_image_->SetImageExt(nullptr, 0);
  } else {
    ++block_count_;
    ShowInBlocks(block, size);
  }
}

void TextBlock::ShowInBlocks(uint8_t *block, DSize size) {
  text_image_->Clear();
  if (!block_image_) {
    block_image_ = new ImageDsp();
    block_image_->SetHitTestVisible(0);  // points pass through text, as through the text image
    InsertChild(-1, block_image_);       // the child list holds a second reference
    // ArrangeCore ran before this image existed, so it gets the rectangle stored there.
    block_image_->SetFinalRect(&image_rect_);
  }
  block_image_->SetWidth(size.width);
  block_image_->SetHeight(size.height);
  block_image_->SetOpacity(GetOpacity());
  auto *blocks = new TBMultiBlockMgr();
  // The rows are premultiplied and top first; the blocks take their pixels now.
  blocks->SetData(reinterpret_cast<const tagBITMAPINFOHEADER *>(block), block_image_, kTexPremultiplied);
  block_image_->SetImageExt(blocks, 0);
  blocks->Release();
  // IntegrateCore passed ownership of the block, and nothing needs its pixels any more.
  delete[] block;
}

uint32_t TextBlock::SubLInfoUpdatedCore(Element *, uint32_t flags) {
  // Only a change in a child's width or height concerns the block; other child updates return 0.
  return (flags & (kLInfoSubWidth | kLInfoSubHeight)) ? 3 : 0;
}

void TextBlock::OnRenderTransformChanged() {
  // Acts only when the layout reports that the transform changed its scale; the text is then laid
  // out and drawn again for the new scale.
  if (text_layout_ && text_layout_->UpdateR2LScale(this)) {
    LInfoUpdated(kLInfoChildren, 1);
    SetDirtyIntegrate();
  }
}

void TextBlock::SetTextureLimit(int width, int height) { g_texture_limit_w = width, g_texture_limit_h = height; }

void TextBlock::GetTextureLimit(int *width, int *height) {
  int w = g_texture_limit_w, h = g_texture_limit_h;
  // The override counts only as a pair: 1024 by 0 is ignored, and both limits come from the
  // hardware.
  if (w <= 0 || h <= 0) {
    const CCalcCL &limits = CCalcCL::GetTextureHW();
    w = limits.max_tex_w, h = limits.max_tex_h;
    if (w <= 0 || h <= 0) w = h = 2048;  // no renderer to ask (headless): a size every GL has
  }
  *width = w, *height = h;
}

}  // namespace PubQuindle
