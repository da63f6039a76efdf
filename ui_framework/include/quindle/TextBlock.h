// The text block: one piece of text measured and rendered by its QuiText into a bitmap that a
// child image element draws. It measures again when a text property changes and renders again
// only when the text or its look changed.
//
// Public header. Main thread only.
#ifndef QUINDLE_TEXTBLOCK_H
#define QUINDLE_TEXTBLOCK_H

#include <memory>

#include "quindle/Element.h"
#include "quindle/QuiGL.h"
#include "quindle/QuiImage.h"
#include "quindle/QuiText.h"

namespace PubQuindle {

class ImageDsp;

enum : uint32_t { kPropText = 0x110001 };

// The image element that shows a text block's bitmap: one texture uploaded on first draw.
class QUINDLE_API TextImageDsp : public Element {
 public:
  TextImageDsp();
  ~TextImageDsp() override;
  const char *GetClassName() const override { return "TextImageDsp"; }
  // Takes the bitmap block (new[] of bytes) and shows it at `size` logical units; null clears.
  void SetBitmap(uint8_t *block, DSize size);
  const uint8_t *GetBitmap() const { return block_; }
  const tagBITMAPINFOHEADER *GetHeader() const;
  // Frees the bitmap and the texture.
  void Clear();
  void RenderSelf() override;
  bool CoversWithBackground(const RECT &) override { return false; }  // draws its own way
  void DetachSelf() override;
  void _Destroy() override;

 private:
  void DropTexture();
  uint8_t *block_ = nullptr;
  QuiOpenglTexObj *texture_ = nullptr;
};

class QUINDLE_API TextBlock : public Element {
 public:
  TextBlock();
  ~TextBlock() override;

  uint32_t _GetClassId() const override { return 0x11; }
  const char *GetClassName() const override { return "TextBlock"; }
  Object *Copy() override;
  void _Destroy() override;
  signed char Parse(QuiParser *parser) override;
  uint32_t Property2Index(const char *name) override;
  signed char ParseValue(const char *name, const char *text, QuiValue **out) override;
  void OnPropertyUpdated(uint32_t id) override;
  void SetOpacity(uint8_t opacity) override;
  void AttachSelf() override;
  void DetachSelf() override;
  DSize MeasureCore(DSize available) override;
  void ArrangeCore(const DRect &final_rect) override;
  void IntegrateCore() override;
  uint32_t SubLInfoUpdatedCore(Element *child, uint32_t flags) override;
  uint32_t GetClipBoundType() override { return GetClipBound() ? 2 : 0; }
  void OnRenderTransformChanged() override;

  void SetText(const char *text) { UpdateValue(kPropText, VT_Str, &text); }
  // As Button::GetText for "Text".
  uint32_t GetText(char *buffer, uint32_t size);
  void SetHotkeyPrefix(signed char on);
  // The size the text needs with trimming off.
  DSize GetTestMeasuredSize();
  DSize GetDrewMeasuredSize() const;

  QuiText *GetTextLayout() const { return text_layout_.get(); }
  TextImageDsp *GetTextImage() const { return text_image_; }
  // The image that shows a bitmap too large for one texture in blocks (made with the first such
  // bitmap; null before).
  ImageDsp *GetBlockImage() const { return block_image_; }
  // How often the text was rendered into a bitmap, and how many bitmaps were too large for one
  // texture.
  uint32_t GetRenderCount() const { return render_count_; }
  uint32_t GetBlockBitmapCount() const { return block_count_; }

  // The largest texture side, as the renderer reports it (0: ask the renderer). Tests set it.
  static void SetTextureLimit(int width, int height);
  static void GetTextureLimit(int *width, int *height);

 protected:
  // A bitmap larger than one texture (owns `block`): cut into blocks by a TBMultiBlockMgr and
  // shown by the block image in place of the text image.
  virtual void ShowInBlocks(uint8_t *block, DSize size);

 private:
  QuiText *PrepareText();
  void BuildTextImage();
  void UpdateFont();
  void UpdateShadow();
  void UpdateGlow();

  std::unique_ptr<QuiText> text_layout_;
  std::unique_ptr<QuiText> test_text_;
  TextImageDsp *text_image_ = nullptr;  // one reference; also a child
  ImageDsp *block_image_ = nullptr;     // one reference; also a child
  DRect image_rect_{0, 0, 0, 0};        // where the text image was placed
  uint32_t render_count_ = 0;
  uint32_t block_count_ = 0;
};

// Copies at most size - 1 bytes of `text` (cut at a UTF-8 boundary) and terminates; a null
// buffer or size 0 returns the full length. Shared by the text getters of the controls.
QUINDLE_API uint32_t CopyTextOut(const char *text, char *buffer, uint32_t size);
// The same for the string property `id` of `object`; an unset or other value copies out as empty.
QUINDLE_API uint32_t CopyTextOut(DependencyObject *object, uint32_t id, char *buffer, uint32_t size);

}  // namespace PubQuindle

#endif
