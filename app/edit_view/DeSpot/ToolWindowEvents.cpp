/*
 * Turns the framework's input events into the dialogs' own event record, connects tables of
 * element handlers, and shrinks an image in memory to a thumbnail. The three functions share no
 * state and do not call one another. The event conversion and the thumbnail check their input
 * first and report what they cannot use by false or an empty pointer, while connecting handlers
 * skips absent elements silently.
 */
#include "ToolWindowEvents.h"

#include <algorithm>
#include <vector>

#include "quindle/QuindleView.h"
#include "quindle/Window.h"

using namespace PubQuindle;

// The outputs are written only when the result is true. A key event leaves `*pointer` alone, and a
// press leaves both modifier flags false.
bool ToolSysEventFromArgs(EventArgs *args, ToolSysEvent *event, DPOINT *pointer) {
  if (!args) return false;
  const uint32_t code = args->GetEvtCode();
  if (code == 0x20000) {
    auto *touch = dynamic_cast<TouchEventArgs *>(args);
    if (!touch) return false;
    *pointer = touch->GetPosition();
    *event = ToolSysEvent{};
    event->type = ToolSysEvent::kLeftMouseDown;
    return true;
  }
  if (code != 0x2000d && code != 0x2000e) return false;
  auto *key = dynamic_cast<KeyEventArgs *>(args);
  if (!key) return false;
  // The modifiers come from the window at this moment, not from the event's arguments.
  const uint32_t mods = Window::GetCurrentModifiers();
  *event = ToolSysEvent{};
  event->type = code == 0x2000d ? ToolSysEvent::kKeyDown : ToolSysEvent::kKeyUp;
  event->key_code = key->GetVirtualKey();
  event->command = (mods & kModCommand) != 0;
  event->shift = (mods & kModShift) != 0;
  return true;
}

// `elements` must reach as far as the largest index in `hooks`, as no length is passed to check
// against. Removal passes the same code, target and handler as adding did.
void ToolAttachHooks(const CZBAutoPtr<Element> *elements, std::span<const ToolHook> hooks,
                     PubQuindle::IUnknown *target, bool attach) {
  for (const ToolHook &h : hooks) {
    Element *e = elements[h.index];
    if (!e) continue;
    if (attach) e->AddEventHandler(h.code, target, h.handler);
    else e->RemoveEventHandler(h.code, target, h.handler);
  }
}

CZBAutoPtr<CImageData> SubsampledThumbnail(CImageData *image, int32_t step) {
  const ZBImageRecord *r = image ? image->GetImageRecord() : nullptr;
  if (!r || !r->data || step < 1 || (r->bits_per_pixel != 24 && r->bits_per_pixel != 32)) return {};
  const int32_t bpp = static_cast<int32_t>(r->bits_per_pixel / 8);
  // The division drops a remainder: 5 pixels at step 2 give 2 samples, from columns 0 and 2. A
  // step larger than the image still gives one pixel, the first.
  const int32_t w = std::max<int32_t>(1, r->width / step), h = std::max<int32_t>(1, r->height / step);
  // Rows advance by their pitch because DIB rows are padded to four bytes: 5 pixels of 24 bits
  // take 15 bytes but occupy 16.
  const int64_t sp = DibPitch(r->width, r->bits_per_pixel), dp = DibPitch(w, 32);
  std::vector<uint8_t> dib(kDibHeaderSize + static_cast<size_t>(dp * h));
  FillDibHeader(dib.data(), w, h, 32);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t *s = r->data + kDibHeaderSize + (y * step) * sp + (x * step) * bpp;
      uint8_t *d = dib.data() + kDibHeaderSize + y * dp + x * 4;
      // The fourth byte is set to 255 even for a 32-bit source, whose own fourth byte is ignored.
      d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
    }
  CZBAutoPtr<CImageData> thumb(new CImageData);
  int32_t one = 1;
  thumb->SetImage(kPixelFormatDib, dib.data(), static_cast<uint32_t>(dib.size()), w, h, 32, &one);
  return thumb;
}
