/*
 * Numbers the colours of a colour panel across its groups, sizes grids and pies, converts colours
 * for drawing and decides which colour of a record to show. Build fills the index's containers
 * together and the lookups read only those, so it has to run first; on an empty index they answer
 * -1, 0 or an empty list. A stored 0 may be black or unset, so ReadHeldColors or HeldColorsOf
 * yields a bit per block, and ShownColor combines that bit with the stored value.
 */
#include "makeup_colors.h"

#include <algorithm>

#include "ini_helper.h"
#include "style_resource.h"

bool ColorGroupIndex::Build(const CColorPanel2 *panel) {
  Clear();
  if (!panel || panel->GetGroupCount() <= 0) return false;
  int k = 0;
  for (int g = 0; g < panel->GetGroupCount(); ++g) {
    const int n = panel->GetGroupColorCount(g);
    boundaries.push_back(k);
    group_colors.push_back(panel->GetGroupRecommendColor(g));
    for (int j = 0; j < n; ++j, ++k) {
      const uint32_t c = panel->GetGroupColor(g, j);
      colors[c] = k;
      ordered.push_back(c);
    }
  }
  // The closing entry makes each group's size a difference of neighbours: groups of 3, 2 and 4
  // colours give 0, 3, 5, 9.
  boundaries.push_back(k);
  return true;
}

void ColorGroupIndex::Clear() {
  boundaries.clear();
  colors.clear();
  ordered.clear();
  group_colors.clear();
}

std::pair<int, int> ColorGroupIndex::GroupOf(int k) const {
  if (k < 0) return {-1, -1};
  // With 0, 3, 5, 9, k = 4 falls in 3..5 and gives (1, 1). An empty group has equal bounds and
  // matches nothing. Writing g + 1 < size() avoids the unsigned wrap that size() - 1 would cause
  // when empty.
  for (size_t g = 0; g + 1 < boundaries.size(); ++g)
    if (boundaries[g] <= k && k < boundaries[g + 1]) return {static_cast<int>(g), k - boundaries[g]};
  return {-1, -1};
}

int ColorGroupIndex::Find(uint32_t color) const {
  auto it = colors.find(color);
  return it == colors.end() ? -1 : it->second;
}

int ColorGroupIndex::GroupSize(int group) const {
  if (group < 0 || group >= GroupCount()) return 0;
  return boundaries[group + 1] - boundaries[group];
}

int ColorGroupIndex::LargestGroupSize() const {
  int most = 0;
  for (int g = 0; g < GroupCount(); ++g) most = std::max(most, GroupSize(g));
  return most;
}

std::vector<uint32_t> ColorGroupIndex::GroupColors(int group) const {
  if (group < 0 || group >= GroupCount()) return {};
  return {ordered.begin() + boundaries[group], ordered.begin() + boundaries[group + 1]};
}

double TemplateGridWidth(double template_width, double hspace, int count, int row_length) {
  return (template_width + hspace) * std::min(count, row_length) + 40;
}

uint32_t DrawColor(uint32_t bgr) {
  return 0xFF000000u | ((bgr & 0xFFu) << 16) | (bgr & 0xFF00u) | ((bgr >> 16) & 0xFFu);
}

uint32_t NumberTextColor(uint32_t bgr) {
  // This compares whole numbers, not brightness, so the red byte weighs most.
  return (DrawColor(bgr) & 0x00FFFFFFu) > 0x777776u ? 0xFF000000u : 0xFFFFFFFFu;
}

// Adding 6 rounds the division up: 7 colours give 13 / 7 = 1 row, 8 give 14 / 7 = 2.
int ColorRows(int n) { return n <= 0 ? 0 : (n + 6) / 7; }

int PieHeightTwoRowsWide(int n) {
  const int rows = ColorRows(n);
  return rows == 2 ? 78 : rows * 30 + 13;
}

int PieHeightPlain(int n) { return ColorRows(n) * 30 + 13; }

namespace {

constexpr std::pair<const char *, uint32_t> kHeldSections[] = {
    {"Fundation", kHeldFundation}, {"EyeBrow", kHeldEyeBrow},   {"Iris", kHeldIris},
    {"EyeLash", kHeldEyeLash},     {"EyeLiner", kHeldEyeLiner}, {"Lipstick", kHeldLipstick},
};

}  // namespace

uint32_t ReadHeldColors(const CIniDocument &doc) {
  uint32_t held = 0;
  std::string text;
  for (const auto &[section, bit] : kHeldSections)
    if (doc.ReadString(section, "Color", &text) && !text.empty() && doc.ReadInt(section, "Enable", 0) == 1) held |= bit;
  return held;
}

uint32_t ReadHeldColors(const char *path) {
  if (!path) return 0;
  return ReadHeldColors(CIniDocument(path));
}

uint32_t HeldColorsOf(const EffectParams &p) {
  const std::pair<uint32_t, uint32_t> colors[] = {
      {p.Fundation.Color, kHeldFundation}, {p.EyeBrow.Color, kHeldEyeBrow},   {p.Iris.Color, kHeldIris},
      {p.EyeLash.Color, kHeldEyeLash},     {p.EyeLiner.Color, kHeldEyeLiner}, {p.Lipstick.Color, kHeldLipstick},
  };
  uint32_t held = 0;
  for (const auto &[color, bit] : colors)
    if (color != 0) held |= bit;
  return held;
}

uint32_t ShownColor(uint32_t stored, bool held, uint32_t default_color) {
  if (stored == kNoColor) return default_color;
  if (stored == 0 && !held) return default_color;
  return stored;
}
