// The spot-removal processor: removes the blemish brush's spots from a finished 24-bit image. It
// works on a copy, cuts out the smallest rectangle that holds every spot with a margin, runs the
// spot-removal engine once per spot on that piece and pastes it back.
#pragma once

#include <cstdint>

#include "edit_processor_base.h"
#include "spot_params.h"

class CImageData;

// The spot-removal engine: removes one spot (x, y from the first pixel's top-left corner, rows
// counted downwards) from 24-bit pixels. Its result is not used.
using SpotRemovalEngine = int32_t (*)(uint8_t *pixels, int32_t width, int32_t height, int32_t pitch, int32_t x,
                                      int32_t y, int32_t radius);

struct SpotArea {
  int32_t left, top, right, bottom;
};

class CDeSpotProcessor : public CEditProcessorBase {
 public:
  // Without an engine every call fails.
  explicit CDeSpotProcessor(SpotRemovalEngine engine = nullptr) : m_engine(engine) {}

  // The spots of `op` (from the photo's committed count on when `incremental`) removed from a copy
  // of the 24-bit `source`; the copy goes to *out with a reference. 0 or 0x80000008.
  int32_t ProcessImage(CMediaInfo *photo, CImageData *source, CEditOperation *op, CImageData **out, bool incremental);
  using CEditProcessorBase::ProcessImage;

  // The rectangle over every spot of the list, widened by twice the largest radius plus 50 and
  // clipped to the image; left and right even.
  static SpotArea GetSpotArea(const SpotParams &spots, int32_t width, int32_t height);
  // Removes spots first..count-1 from a 24-bit image (40-byte header, then rows top first).
  int32_t RemoveSpots(uint8_t *working, int32_t width, int32_t height, const SpotParams &spots, int32_t first);

  void SetEngine(SpotRemovalEngine engine) { m_engine = engine; }

 private:
  SpotRemovalEngine m_engine;
};
