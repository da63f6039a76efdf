// The spot-removal window's arithmetic.
#include "DeSpotLogic.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Stateless helpers behind the photo area and the tool panel. On a click's release the photo area
// builds an entry with MakeSpotEntry and stores it through AppendSpot, which guards the fixed
// array. The panel steps through the size table and formats its zoom text here. Bad input is
// answered by a return value such as false, nullopt, index 0 or the unchanged format.
SpotParams::Spot MakeSpotEntry(double px, double above_bottom, int32_t height, double scale, int32_t radius,
                               bool hi_res) {
  SpotParams::Spot s{0, 0, 0};
  s.x = static_cast<int32_t>(px + static_cast<double>(kSpotColumnOffset));
  s.y = static_cast<int32_t>(static_cast<double>(height) - above_bottom);
  // Converts view points to photo pixels, and a scale of 0 or less gives radius 0 instead of a
  // division by zero. The half is added before the doubling: 20 at scale 0.5 is 40.5, stored as
  // 40, or as 81 with hi_res.
  double r = scale > 0 ? radius / scale + 0.5 : 0;
  if (hi_res) r *= kSpotHiResRadiusFactor;
  s.radius = static_cast<int32_t>(r);
  return s;
}

bool AppendSpot(SpotParams *list, const SpotParams::Spot &spot) {
  if (!list || list->count < 0 || list->count >= kMaxSpotCount) return false;
  list->spots[list->count++] = spot;
  return true;
}

void ClampSpotCount(SpotParams *list) {
  if (list) list->count = std::clamp<int32_t>(list->count, 0, kMaxSpotCount);
}

bool SpotListsAgree(const SpotParams *photo, const SpotParams &view) {
  if (!photo || photo->count != view.count) return false;
  // Compares the whole array, so entries past count must match too.
  return std::memcmp(photo->spots, view.spots, sizeof photo->spots) == 0;
}

bool IsSpotDrag(double dx, double dy, double ux, double uy) {
  return std::fabs(ux - dx) > kSpotClickSlop || std::fabs(uy - dy) > kSpotClickSlop;
}

std::optional<std::string> FilterZoomText(const std::string &text) {
  std::string field = text.substr(0, 259);
  size_t b = 0, e = field.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (b < e && blank(field[b])) ++b;
  while (e > b && blank(field[e - 1])) --e;
  // Measured without outer blanks, and the cut text skips the character filter below.
  if (e - b >= 14) return field.substr(b, 13);
  static const char kDropped[] = "&*/:<>?\\{|}";
  std::string kept;
  for (char c : field) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Digits, signs, '%' and blanks stay, so "1a5%" becomes "15%".
    if (!letter && !std::strchr(kDropped, c)) kept.push_back(c);
  }
  if (kept.size() == field.size()) return std::nullopt;
  return kept;
}

std::optional<int32_t> ParseZoomPercent(const std::string &text, int32_t lowest, int32_t highest) {
  if (text.empty()) return std::nullopt;
  const char *p = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char *digits = p;
  if (*digits == '+' || *digits == '-') ++digits;
  // A digit must follow the optional sign, but text after the number is ignored, so "150%" gives
  // 150.
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return std::nullopt;
  errno = 0;
  const long long value = std::strtoll(p, nullptr, 10);
  if (errno == ERANGE || value < lowest || value > highest) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::string ZoomPercentText(double scale) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%d%%", static_cast<int>(scale * 100));
  return buffer;
}

int32_t SpotSizeIndex(int32_t radius) {
  for (int32_t i = 0; i < kSpotSizeCount; ++i) {
    if (kSpotSizes[i] == radius) return i;
  }
  return 0;
}

int32_t SteppedSpotSizeIndex(int32_t radius, bool larger) {
  return std::clamp(SpotSizeIndex(radius) + (larger ? 1 : -1), 0, kSpotSizeCount - 1);
}

std::string FormatTwoInts(const std::string &format, int32_t a, int32_t b) {
  std::string out;
  int used = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // A third placeholder, a lone trailing '%' or another letter returns the untouched format,
    // never a half-filled one.
    if (i + 1 >= format.size() || (format[i + 1] != 'd' && format[i + 1] != 'i') || used == 2) return format;
    out += std::to_string(used == 0 ? a : b);
    ++used;
    ++i;
  }
  return used == 2 ? out : format;
}
