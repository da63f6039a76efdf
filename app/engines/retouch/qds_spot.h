// The spot-removal engine: heals one circular spot of a 24-bit picture in place from the best
// matching neighbouring square, through a Poisson solve and a feather ramp.
#pragma once

#include <cstdint>

// Pixel codes of a QdsImage: 1 or 2 three interleaved 8-bit channels, 3 one 8-bit channel.
struct QdsImage {
  int32_t width = 0, height = 0, code = 0, stride = 0;
  uint8_t *pixels = nullptr;
};

// Heals the spot at column x, row height − 1 − y (y counts rows back from the last memory row),
// radius `radius`. 0 when healed or nothing to heal; −1 when the arguments are out of range
// (0 ≤ x < width, 0 ≤ y < height, 1 ≤ radius ≤ kQdsMaxRadius, stride ≥ 3 × width), when no donor
// square exists or healing failed. Only pixels of the working square around the spot change.
constexpr int32_t kQdsMaxRadius = 2000;
int32_t QDS_RemoveSpot(uint8_t *pixels, int32_t width, int32_t height, int32_t stride, int32_t x, int32_t y,
                       int32_t radius);

// The healing core: the mask's zones (below 64 outside, 64..192 healed from the donor's
// gradients, 192 and above cloned, 64 and above feathered) over `dst` at (x0, y0). Mode 1
// single-level solve (limit 100), 2 two-level (limit 50), 3 donor copy, others two-level
// (limit 10); `band` the feather width (0: none). 0 or a negative code.
int32_t qds_healRegion(const QdsImage *src, const QdsImage *dst, const QdsImage *donor, const QdsImage *mask,
                       int32_t x0, int32_t y0, int32_t mode, int32_t band);
