// Mouth patch extraction: the patch rectangle of each cut variant, the straight crop-and-scale
// for faces upright, on their side or upside down, the rotating cut for the other turns, and the
// mapping of a found rectangle back into the image.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sd_internal.h"

namespace {

// These formats hold one grey byte per pixel in the first plane, so both cuts can read row[x]
// directly. sdCutUpright also uses this test to pick its rule for samples past the rectangle's far
// edge.
bool LumaPlane(int32_t f) {
  return f == 0x601 || f == 0x603 || f == 0x605 || f == 0x701 || f == 0x801 || f == 0x802 || f == 0x803;
}

// Channels of pixel (x, y) as the straight cut reads them: one grey channel, or R, G, B.
int32_t Channels(const EngineImage *im, int32_t x, int32_t y, int32_t c[3]) {
  const uint8_t *row = im->planes[0] + static_cast<ptrdiff_t>(y) * im->pitches[0];
  switch (im->format) {
    case 0x101:
    case 0x105: {
      // The word is assembled low byte first. 0x101 keeps red in the low five bits and 0x105 in
      // the high five. The shifts leave the low bits empty, so full white becomes 248, 252, 248.
      const uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
      const uint32_t lo = v & 31, mid = (v >> 5) & 63, hi = v >> 11;
      const uint32_t r5 = im->format == 0x101 ? lo : hi, b5 = im->format == 0x101 ? hi : lo;
      c[0] = static_cast<int32_t>(r5 << 3), c[1] = static_cast<int32_t>(mid << 2), c[2] = static_cast<int32_t>(b5 << 3);
      return 3;
    }
    case 0x201:
      c[0] = row[3 * x + 2], c[1] = row[3 * x + 1], c[2] = row[3 * x];
      return 3;
    case 0x302:
      c[0] = row[4 * x + 2], c[1] = row[4 * x + 1], c[2] = row[4 * x];
      return 3;
    case 0x501:
    case 0x502:
      c[0] = row[2 * x];
      return 1;
    case 0x503:
    case 0x504:
      c[0] = row[2 * x + 1];
      return 1;
    case 0xB03:
      // Grey bytes sit in runs of eight, with a run starting every 16 bytes: x = 10 reads byte 16
      // + 2 = 18.
      c[0] = row[16 * (x / 8) + x % 8];
      return 1;
    default:
      c[0] = row[x];
      return 1;
  }
}

uint8_t Grey(int32_t format, const int32_t c[3], int32_t n) {
  if (n == 1) return static_cast<uint8_t>(c[0]);
  // These weights add up to 1,024, hence the shift by 10. White from a 16-bit pixel (248, 252,
  // 248) gives 250.
  if (format == 0x101 || format == 0x105) return static_cast<uint8_t>((c[0] * 306 + c[1] * 601 + c[2] * 117) >> 10);
  return static_cast<uint8_t>((c[0] * 13938 + c[1] * 46869 + c[2] * 4730) >> 16);
}

// f is a 16-bit fraction, 0..65,535, and the result is rounded down: a = 10, b = 20, f = 32,768
// gives 15.
int32_t Lerp16(int32_t a, int32_t b, int32_t f) { return ((a << 16) + (b - a) * f) >> 16 & 255; }

// Grey value for the rotating cut; -1 for a format it cannot read.
int32_t TurnedGrey(const EngineImage *im, int32_t x, int32_t y) {
  const uint8_t *row = im->planes[0] + static_cast<ptrdiff_t>(y) * im->pitches[0];
  switch (im->format) {
    case 0x201:
      return (row[3 * x] * 2365 + row[3 * x + 1] * 23434 + row[3 * x + 2] * 6969) >> 15;
    case 0x204:
      return (row[3 * x + 2] * 2365 + row[3 * x + 1] * 23434 + row[3 * x] * 6969) >> 15;
    case 0x501:
      return row[2 * x];
    default:
      // Only the format decides on -1, never the position, so sdCutTurned can probe pixel (0, 0)
      // once and then use the later reads unchecked.
      return LumaPlane(im->format) ? row[x] : -1;
  }
}

int32_t Degrees(int32_t code) {
  static const int32_t kDeg[13] = {0, 0, 90, 270, 180, 30, 60, 120, 150, 210, 240, 300, 330};
  return code >= 1 && code <= 12 ? kDeg[code] : 0;
}

// s of the patch rectangle and the layout lengths.
struct Layout {
  // s is half the patch's long side D, and L is its short side. F reaches from the centre to the
  // edge on the mouth side and N to the opposite edge. The factors keep F + N near L: 38 + 13 and
  // 37 + 14 are both 51. For s = 64, variant 0 gives D = 128, L = 102, F = 76, N = 26.
  int32_t cx, cy, s, D, L, F, N;
};
Layout MakeLayout(int32_t left, int32_t top, int32_t right, int32_t bottom, bool turned, int32_t variant, int32_t W,
                  int32_t H) {
  Layout l{};
  l.cx = (left + right) >> 1, l.cy = (top + bottom) >> 1;
  const int32_t hw = (right - left + 1) >> 1;
  const int32_t k = turned ? (variant == 0 ? 110 : 140) : (variant == 0 ? 117 : 148);
  // The half side is the face's half width times k / 128, cut down to the centre's distance from
  // the nearest image border. A face from 100 to 227 has hw = 64, so variant 0 upright gives 58
  // and the other variants 74. A centre on or outside the border makes s zero or negative, which
  // sdCutForPass later reports as an empty rectangle.
  l.s = std::min({(hw * k) >> 7, H - l.cy, l.cx, l.cy, W - l.cx});
  l.D = 2 * l.s, l.L = (51 * l.s) >> 5;
  l.F = variant == 2 ? (37 * l.s) >> 5 : (38 * l.s) >> 5;
  l.N = variant == 2 ? (14 * l.s) >> 5 : (13 * l.s) >> 5;
  return l;
}

}  // namespace

bool sdFormatAccepted(int32_t f) {
  switch (f) {
    case 0x101: case 0x105: case 0x201: case 0x302: case 0x501: case 0x502: case 0x503: case 0x504: case 0xB03:
      return true;
    default:
      return LumaPlane(f);
  }
}

void sdPatchRectUpright(int32_t left, int32_t top, int32_t right, int32_t bottom, SdPatchRect *out, int32_t code,
                        int32_t variant, int32_t W, int32_t H) {
  *out = SdPatchRect{0, 0, 0, 0};
  if (code < 1 || code > 4) return;
  const Layout l = MakeLayout(left, top, right, bottom, false, variant, W, H);
  switch (code) {
    // F is longer than s, so the patch can still pass the bottom border although s was limited. It
    // is then slid up at full size rather than shortened: with s = 64, cy = 200, H = 270, the end
    // 276 is too far and y becomes 270 - 102 = 168.
    case 1:
      *out = {l.cx + 1 - l.s, l.cy + l.F >= H ? H - l.L : l.cy - l.N, l.D, l.L};
      break;
    // The mouth lies to the right of the centre here, so L runs along x and D along y. Code 3 is
    // the opposite case and is held at the left border.
    case 2:
      *out = {l.cx + l.F >= W ? W - l.L : l.cx - l.N, l.cy + 1 - l.s, l.L, l.D};
      break;
    case 3:
      *out = {std::max(l.cx - l.F, 0), l.cy + 1 - l.s, l.L, l.D};
      break;
    default:
      *out = {l.cx + 1 - l.s, std::max(l.cy - l.F, 0), l.D, l.L};
      break;
  }
}

// The rectangle is laid out as for code 1, as if the face were upright. sdCutTurned then turns it
// about (cx, cy), so the centre must be passed on with it.
void sdPatchRectTurned(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t *cx, int32_t *cy,
                       SdPatchRect *out, int32_t variant, int32_t W, int32_t H) {
  const Layout l = MakeLayout(left, top, right, bottom, true, variant, W, H);
  *cx = l.cx, *cy = l.cy;
  *out = {l.cx + 1 - l.s, l.cy + l.F >= H ? H - l.L : l.cy - l.N, l.D, l.L};
}

int32_t sdCutUpright(uint8_t *patch, const SdPatchRect &r, const EngineImage *im, int32_t mirror, int32_t code) {
  const bool quarter = code == 2 || code == 3;
  // Steps are image pixels per patch pixel in 16.16. On a quarter turn, patch columns run along
  // the image's height, so the two sides swap. The 64-bit type keeps the shift by 16 from
  // overflowing for large sides.
  const int64_t cstep = ((int64_t{quarter ? r.height : r.width}) << 16) / kSdPatchW;
  const int64_t rstep = ((int64_t{quarter ? r.width : r.height}) << 16) / kSdPatchH;
  const bool luma = LumaPlane(im->format);
  for (int32_t j = 0; j < kSdPatchH; ++j)
    for (int32_t i = 0; i < kSdPatchW; ++i) {
      int64_t X, Y;
      switch (code) {
        case 2:
          // Patch rows run rightwards and columns run up from the bottom edge. Column 0 starts at
          // r.y + r.height, one past the rectangle, which the sample rules below have to absorb.
          X = (int64_t{r.x} << 16) + j * rstep, Y = (int64_t{r.y + r.height} << 16) - i * cstep;
          break;
        case 3:
          X = (int64_t{r.x + r.width} << 16) - j * rstep, Y = (int64_t{r.y} << 16) + i * cstep;
          break;
        case 4:
          // Only the rows are reversed; columns still run left to right as for code 1. sdMapBack
          // depends on this and shares its left and right formulas between the two codes.
          X = (int64_t{r.x} << 16) + i * cstep, Y = (int64_t{r.y} << 16) + (37 - j) * rstep;
          break;
        default:
          X = (int64_t{r.x} << 16) + i * cstep, Y = (int64_t{r.y} << 16) + j * rstep;
          break;
      }
      int32_t x0 = static_cast<int32_t>(X >> 16), y0 = static_cast<int32_t>(Y >> 16);
      const int32_t fx = static_cast<int32_t>(X & 0xFFFF), fy = static_cast<int32_t>(Y & 0xFFFF);
      int32_t x1 = x0 + 1, y1 = y0 + 1;
      // Colour formats take all four samples at (x0, y0) past the rectangle's far edge.
      if (!luma && (x1 > r.x + r.width || y1 > r.y + r.height)) x1 = x0, y1 = y0;
      // A rectangle touching the border asks for neighbours one pixel outside the image; these
      // repeat the border pixel. std::clamp needs the width and height to be at least 1.
      auto cx = [&](int32_t v) { return std::clamp(v, 0, im->width - 1); };
      auto cy = [&](int32_t v) { return std::clamp(v, 0, im->height - 1); };
      int32_t a[3], b[3], c[3], d[3];
      const int32_t n = Channels(im, cx(x0), cy(y0), a);
      Channels(im, cx(x1), cy(y0), b);
      Channels(im, cx(x0), cy(y1), c);
      Channels(im, cx(x1), cy(y1), d);
      int32_t v[3];
      for (int32_t k = 0; k < n; ++k) {
        const int32_t top = Lerp16(a[k], b[k], fx), bottom = Lerp16(c[k], d[k], fx);
        v[k] = Lerp16(top, bottom, fy);
      }
      // Mirroring changes only the column written to, so the sampled positions are the same either
      // way. Grey is formed after the interpolation, from the blended channels.
      patch[j * kSdPatchW + (mirror ? kSdPatchW - 1 - i : i)] = Grey(im->format, v, n);
    }
  return 0;
}

int32_t sdCutTurned(uint8_t *patch, const SdPatchRect &r, const EngineImage *im, int32_t mirror, int32_t code,
                    int32_t cx, int32_t cy, int32_t *cr_out, int32_t *sr_out, int32_t *x0_out, int32_t *y0_out) {
  if (code < 5 || code > 12) return 2;
  // The fill remains wherever a patch pixel maps outside the image, and over the whole patch when
  // the format cannot be read.
  std::memset(patch, 255, kSdPatchW * kSdPatchH);
  if (TurnedGrey(im, 0, 0) < 0) return 3;
  const float theta = static_cast<float>(Degrees(code)) * 3.14159265f / 180.0f;
  const float cs = std::cos(theta), sn = std::sin(theta);
  // Adding 0.5 and then truncating rounds negative values towards zero: 120 degrees gives -16,383,
  // not -16,384.
  const int32_t c = static_cast<int32_t>(cs * 32768.0f + 0.5f);  // truncating, as the cut does
  const int32_t s = static_cast<int32_t>(sn * 32768.0f + 0.5f);
  // One scale, width / 48, serves both directions, so the turned cut does not use the rectangle's
  // height. sdMapBack relies on the same ratio.
  const float rr = static_cast<float>(r.width) / 48.0f;
  const int32_t cr = static_cast<int32_t>(cs * rr * 32768.0f), sr = static_cast<int32_t>(sn * rr * 32768.0f);
  // This is the rectangle's top-left corner after turning about the centre. The offset is already
  // in image pixels, so it takes c and s, while the steps per patch pixel take cr and sr. At 30
  // degrees an offset of (-63, -26) becomes about (-67.6, +9.0).
  const int64_t X0 = (int64_t{cx} << 15) + int64_t{c} * (r.x - cx) + int64_t{s} * (r.y - cy);
  const int64_t Y0 = (int64_t{cy} << 15) + int64_t{c} * (r.y - cy) - int64_t{s} * (r.x - cx);
  *cr_out = cr, *sr_out = sr, *x0_out = static_cast<int32_t>(X0), *y0_out = static_cast<int32_t>(Y0);
  const int32_t W = im->width, H = im->height;
  for (int32_t v = 0; v < kSdPatchH; ++v)
    for (int32_t u = 0; u < kSdPatchW; ++u) {
      const int64_t X = X0 + int64_t{cr} * u + int64_t{sr} * v, Y = Y0 - int64_t{sr} * u + int64_t{cr} * v;
      const int64_t xi = X >> 15, yi = Y >> 15;
      // The blend reads x0 + 1 and y0 + 1, so the last column and row cannot be a start point.
      // Skipped pixels keep the 255 fill.
      if (xi < 0 || xi > W - 2 || yi < 0 || yi > H - 2) continue;
      const int32_t fx = static_cast<int32_t>(X & 0x7FFF), fy = static_cast<int32_t>(Y & 0x7FFF);
      const int32_t gx = 32768 - fx, gy = 32768 - fy;
      const int32_t x0 = static_cast<int32_t>(xi), y0 = static_cast<int32_t>(yi);
      const int64_t p00 = TurnedGrey(im, x0, y0), p10 = TurnedGrey(im, x0 + 1, y0);
      const int64_t p01 = TurnedGrey(im, x0, y0 + 1), p11 = TurnedGrey(im, x0 + 1, y0 + 1);
      const int64_t val = (p00 * ((int64_t{gx} * gy) >> 15) + p10 * ((int64_t{fx} * gy) >> 15) +
                           p01 * ((int64_t{gx} * fy) >> 15) + p11 * ((int64_t{fx} * fy) >> 15) + 16384) >> 15;
      patch[v * kSdPatchW + (mirror ? kSdPatchW - 1 - u : u)] = static_cast<uint8_t>(std::min<int64_t>(val, 255));
    }
  return 0;
}

bool sdCutForPass(uint8_t *patch, const EngineImage *im, const SDRect &f, int32_t code, int32_t pass, SdCut *cut) {
  // Variant 2 serves every pass other than 0 and 2, but only pass 3 is mirrored.
  const int32_t variant = pass == 0 ? 0 : pass == 2 ? 1 : 2;
  cut->code = code, cut->pass = pass, cut->mirror = pass == 3;
  if (code <= 4) {
    sdPatchRectUpright(f.left, f.top, f.right, f.bottom, &cut->rect, code, variant, im->width, im->height);
    sdCutUpright(patch, cut->rect, im, cut->mirror, code);
  } else {
    int32_t cx = 0, cy = 0;
    sdPatchRectTurned(f.left, f.top, f.right, f.bottom, &cx, &cy, &cut->rect, variant, im->width, im->height);
    sdCutTurned(patch, cut->rect, im, cut->mirror, code, cx, cy, &cut->cr, &cut->sr, &cut->x0, &cut->y0);
  }
  // The cut has already run by now, so the patch is overwritten even when the result is false.
  return cut->rect.width > 0 && cut->rect.height > 0;
}

SDRect sdMapBack(const MxRect &found, const SdCut &cut) {
  int32_t qx = found.x, qy = found.y, qw = found.width, qh = found.height;
  // Trims an eighth off the left and top while the right and bottom edges stay put, so the offsets
  // must move before the sizes shrink. {8, 6, 40, 28} becomes {13, 9, 35, 25}.
  if (cut.pass == 2 || cut.pass == 3) qx += qw >> 3, qy += qh >> 3, qw -= qw >> 3, qh -= qh >> 3;
  // The result is a square with the found height as its side, centred across the found width; a is
  // its left edge. For {13, 9, 35, 25} that is 13 + 17 - 12 = 18.
  const int32_t a = qx + (qw >> 1) - (qh >> 1);
  const int32_t px = cut.rect.x, py = cut.rect.y, pw = cut.rect.width, ph = cut.rect.height;
  const bool m = cut.mirror != 0;
  SDRect r{};
  switch (cut.code) {
    case 1:
    case 4:
      // Mirrored columns are measured from the right edge. With px = 100, pw = 96, a = 18, qh =
      // 25, the plain result is 136..186 and the mirrored one 110..160.
      if (m) r.left = px + pw - (a + qh) * pw / 48, r.right = px + pw - a * pw / 48;
      else r.left = px + a * pw / 48, r.right = px + (a + qh) * pw / 48;
      if (cut.code == 1) r.top = py + qy * ph / 38, r.bottom = py + (qy + qh) * ph / 38;
      else r.top = py + ph - (qy + qh) * ph / 38, r.bottom = py + ph - qy * ph / 38;
      return r;
    case 2:
      r.left = px + qy * pw / 38, r.right = px + (qy + qh) * pw / 38;
      // The cut read columns upwards, so the plain case has to flip them back; mirroring already
      // did so, and a is used directly.
      if (m) r.top = py + a * ph / 48, r.bottom = py + (a + qh) * ph / 48;
      else r.top = py + (48 - a - qh) * ph / 48, r.bottom = py + (48 - a) * ph / 48;
      return r;
    case 3:
      r.left = px + (38 - qy - qh) * pw / 38, r.right = px + (38 - qy) * pw / 38;
      if (m) r.top = py + ph - (a + qh) * ph / 48, r.bottom = py + ph - a * ph / 48;
      else r.top = py + a * ph / 48, r.bottom = py + (a + qh) * ph / 48;
      return r;
    default: {
      int32_t mx = qx + (qw >> 1);
      const int32_t my = qy + (qh >> 1);
      // Undoes the column reversal of the cut, 47 being the last patch column.
      if (m) mx = 47 - mx;
      const int32_t half = ((qh * pw) / 48) >> 1;
      // Only the centre goes through the cut's own mapping; the square is then rebuilt around it,
      // parallel to the image axes.
      const int32_t Xc = static_cast<int32_t>((int64_t{cut.x0} + int64_t{cut.cr} * mx + int64_t{cut.sr} * my) >> 15);
      const int32_t Yc = static_cast<int32_t>((int64_t{cut.y0} + int64_t{cut.cr} * my - int64_t{cut.sr} * mx) >> 15);
      // Both ends are inclusive, and the + 1 makes the side exactly 2 * half: Xc = 200 and half =
      // 25 give 176..225, 50 pixels.
      return SDRect{Xc + 1 - half, Yc + 1 - half, Xc + half, Yc + half};
    }
  }
}
