// Colours of the makeup panels: the colour group index over a colour panel, the sizes of the
// template grids and colour pies, the colour of a position's number, and which colours of a
// record are really held (a colour of 0 is black, not "none").
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "effect_params.h"

class CColorPanel2;
class CIniDocument;

// "No colour": the panels never apply it.
inline constexpr uint32_t kNoColor = 0xFFFFFFFFu;

// Colours numbered across the groups of a colour panel, in group order.
struct ColorGroupIndex {
  // Entry g: the running index of group g's first colour; a last entry holds the total.
  std::vector<int> boundaries;
  // Colour to running index; a colour in several groups maps to its last occurrence.
  std::map<uint32_t, int> colors;
  // The colours in running order (what the colour grid lists).
  std::vector<uint32_t> ordered;
  // The recommended colour of each group.
  std::vector<uint32_t> group_colors;

  // Builds from the panel; false, everything empty, without a panel or groups.
  bool Build(const CColorPanel2 *panel);
  void Clear();
  bool Empty() const { return boundaries.empty(); }
  int GroupCount() const { return boundaries.empty() ? 0 : static_cast<int>(boundaries.size()) - 1; }
  // (group, offset) of running index k; (-1, -1) when it lies in no group.
  std::pair<int, int> GroupOf(int k) const;
  // The running index of `color`, or -1.
  int Find(uint32_t color) const;
  int GroupSize(int group) const;
  int LargestGroupSize() const;
  // The colours of one group, in order.
  std::vector<uint32_t> GroupColors(int group) const;
  // The first colour of group 0, or kNoColor.
  uint32_t DefaultColor() const { return ordered.empty() ? kNoColor : ordered.front(); }
};

// Width of a template grid element: (w + s) x min(n, r) + 40.
double TemplateGridWidth(double template_width, double hspace, int count, int row_length);

// 0x00BBGGRR as drawn: 0xFFRRGGBB.
uint32_t DrawColor(uint32_t bgr);
// Foreground of a position's number over its colour: black above 0x777776 (as 0x00RRGGBB), else white.
uint32_t NumberTextColor(uint32_t bgr);

// Rows of a colour grid of n colours, seven to a row.
int ColorRows(int n);
// Colour pie heights. Iris, lashes and brows: 78 for two rows; liner, blush, eye shadow, lipstick
// and foundation: rows x 30 + 13 throughout.
int PieHeightTwoRowsWide(int n);
int PieHeightPlain(int n);

// The single-colour blocks whose colour a record may or may not hold.
enum HeldColor : uint32_t {
  kHeldFundation = 1u << 0,
  kHeldEyeBrow = 1u << 1,
  kHeldIris = 1u << 2,
  kHeldEyeLash = 1u << 3,
  kHeldEyeLiner = 1u << 4,
  kHeldLipstick = 1u << 5,
  kHeldAll = (1u << 6) - 1,
};
// The colours a preset file holds: a bit for every single-colour block that is switched on and
// has its colour key (every block's colour is written, so the key alone proves nothing).
uint32_t ReadHeldColors(const CIniDocument &doc);
uint32_t ReadHeldColors(const char *path);
// For records that come without a file: a colour other than 0 counts as held.
uint32_t HeldColorsOf(const EffectParams &params);
// The colour a panel shows: the stored one when held (black included), else the default for 0.
// kNoColor always gives the default.
uint32_t ShownColor(uint32_t stored, bool held, uint32_t default_color);
