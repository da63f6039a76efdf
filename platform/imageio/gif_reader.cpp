// GIF through giflib: the logical screen with the first frame drawn on it.
//
// Only the records up to the first image are read, so animations cost one frame. Pixels the
// first frame leaves uncovered, and its transparent pixels, are transparent black.
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "imageio_internal.h"

namespace imageio::internal {
namespace {

// Draws the first frame of a GIF onto its logical screen, or reports the screen's size and palette
// depth without decoding pixels. Both entry points run OpenFirstFrame, which walks giflib's
// records up to the first image descriptor, noting the transparent index and the colour table on
// the way. After it returns, the stream stands at that frame's pixel data, which DecodeGif then
// reads row by row. The colour table belongs to giflib, so the handle must outlive the FirstFrame
// that points into it; its destructor closes the file on each return path.
struct GifHandle {
  GifFileType *gif = nullptr;
  ~GifHandle() {
    if (gif) {
      int ignored = 0;
      DGifCloseFile(gif, &ignored);
    }
  }
};

// A nonzero `error` wins; with 0 the code is taken from the handle, where giflib leaves it after a
// failed read. Codes without a case of their own count as Corrupt, and a code giflib has no text
// for gets a generic message.
Status GifFailure(const GifHandle &h, const std::string &path, int error) {
  const int code = error ? error : (h.gif ? h.gif->Error : 0);
  const char *text = GifErrorString(code);
  const Code kind = code == D_GIF_ERR_NOT_ENOUGH_MEM ? Code::OutOfMemory
                    : code == D_GIF_ERR_OPEN_FAILED  ? Code::CannotOpen
                    : code == D_GIF_ERR_NOT_GIF_FILE ? Code::NotAnImage
                                                     : Code::Corrupt;
  return Fail(kind, path, text ? text : "giflib error");
}

struct FirstFrame {
  uint32_t canvas_w = 0, canvas_h = 0;
  int transparent = -1;   // colour index, or -1
  const ColorMapObject *colors = nullptr;
};

// Opens the file and reads up to the first image descriptor.
Status OpenFirstFrame(const std::string &path, GifHandle *h, FirstFrame *frame) {
  int error = 0;
  h->gif = DGifOpenFileName(path.c_str(), &error);
  if (!h->gif) return GifFailure(*h, path, error);
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(h->gif, &record) == GIF_ERROR) return GifFailure(*h, path, 0);
    if (record == TERMINATE_RECORD_TYPE) return Fail(Code::Corrupt, path, "GIF without an image");
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType *ext = nullptr;
      if (DGifGetExtension(h->gif, &code, &ext) == GIF_ERROR) return GifFailure(*h, path, 0);
      // ext[0] is the block's length and the data follows it; a graphics control block has 4 data
      // bytes, so a shorter one is ignored. If several precede the image, the last one read
      // decides the transparent index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) frame->transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read until giflib returns null, otherwise the next record
      // type would be read from the middle of this extension.
      while (ext) {
        if (DGifGetExtensionNext(h->gif, &ext) == GIF_ERROR) return GifFailure(*h, path, 0);
      }
      continue;
    }
    if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(h->gif) == GIF_ERROR) return GifFailure(*h, path, 0);
      const GifImageDesc &d = h->gif->Image;
      if (d.Width <= 0 || d.Height <= 0) return Fail(Code::Corrupt, path, "GIF frame without a size");
      // A frame's own colour table takes precedence over the screen's. Later code uses `colors`
      // without a null check because the next line refuses a file with neither.
      frame->colors = d.ColorMap ? d.ColorMap : h->gif->SColorMap;
      if (!frame->colors || frame->colors->ColorCount <= 0) return Fail(Code::Corrupt, path, "GIF without colours");
      // A screen of 0 × 0 is taken as the frame's extent.
      frame->canvas_w = h->gif->SWidth > 0 ? uint32_t(h->gif->SWidth) : uint32_t(d.Left + d.Width);
      // Each axis falls back separately: with a screen height of 0, a frame at Top 10 with Height
      // 50 gives a canvas 60 high.
      frame->canvas_h = h->gif->SHeight > 0 ? uint32_t(h->gif->SHeight) : uint32_t(d.Top + d.Height);
      return {};
    }
  }
}

}  // namespace

// The size is the logical screen's, not the frame's, so it agrees with what DecodeGif produces.
// The bit depth comes from the colour table in use.
Status ReadGifProperties(const std::string &path, ImageProperties *props) {
  GifHandle h;
  FirstFrame frame;
  Status st = OpenFirstFrame(path, &h, &frame);
  if (!st.ok()) return st;
  props->width = frame.canvas_w;
  props->height = frame.canvas_h;
  props->channels = 1;
  props->bits_per_sample = frame.colors->BitsPerPixel;
  props->bits_per_pixel = frame.colors->BitsPerPixel;
  props->has_alpha = frame.transparent >= 0;
  return {};
}

// `out` is assigned after the last row has been read, so a failure midway leaves the caller's
// buffer as it was.
Status DecodeGif(const std::string &path, PixelLayout layout, uint64_t max_pixels, PixelBuffer *out) {
  GifHandle h;
  FirstFrame frame;
  Status st = OpenFirstFrame(path, &h, &frame);
  if (!st.ok()) return st;
  // The size comes from the file, so it is checked before the canvas is allocated.
  st = CheckSize(frame.canvas_w, frame.canvas_h, BytesPerPixel(layout), max_pixels, path);
  if (!st.ok()) return st;
  Result<PixelBuffer> canvas = PixelBuffer::Create(frame.canvas_w, frame.canvas_h, layout);
  if (!canvas.ok()) return Fail(canvas.status.code, path, canvas.status.message);
  const GifImageDesc d = h.gif->Image;
  const int bpp = BytesPerPixel(layout);
  std::vector<GifPixelType> line(size_t(d.Width));
  // Interlaced rows arrive in four passes: every 8th row from 0, every 8th from 4, every 4th
  // from 2, every 2nd from 1.
  static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  // With Height 10, the passes deliver rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
  const int passes = d.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
    for (int fy = start; fy < d.Height; fy += step) {
      // Rows come from the decoder in sequence, so a row must be read even when it falls outside
      // the canvas; the clipping comes afterwards.
      if (DGifGetLine(h.gif, line.data(), d.Width) == GIF_ERROR) return GifFailure(h, path, 0);
      const int64_t y = int64_t(d.Top) + fy;
      if (y < 0 || y >= int64_t(frame.canvas_h)) continue;
      uint8_t *row = canvas.value.row(uint32_t(y));
      for (int fx = 0; fx < d.Width; ++fx) {
        const int64_t x = int64_t(d.Left) + fx;
        const int index = line[size_t(fx)];
        // Clipped and transparent pixels are skipped, which keeps what the canvas already holds
        // there.
        if (x < 0 || x >= int64_t(frame.canvas_w) || index == frame.transparent) continue;
        if (index >= frame.colors->ColorCount) continue;  // outside the colour table: left transparent
        const GifColorType &c = frame.colors->Colors[index];
        uint8_t *p = row + size_t(x) * bpp;
        p[0] = c.Red;
        p[1] = c.Green;
        p[2] = c.Blue;
        if (bpp == 4) p[3] = 255;
      }
    }
  }
  *out = std::move(canvas.value);
  return {};
}

}  // namespace imageio::internal
