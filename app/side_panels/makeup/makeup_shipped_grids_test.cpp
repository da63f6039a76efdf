// Every grid of the makeup panel over the shipped feature-model folders and colour files: the
// template grid widths follow (w + s) x min(n, r) + 40 and every colour index is built. The
// table is printed and compared with the committed one.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "makeup_test_support.h"

namespace {

using makeup_test::MakeupFixture;

// One row per template grid: panel and which lead to the grid through the effect panel, element
// finds the same grid in the layout, kind selects the template bin in the loader, and row_length
// is the r of the width formula.
struct ShippedGrid {
  int panel;
  int which;
  const char *element;
  int kind;
  int row_length;
};

// A panel with two grids has two rows, told apart by which. The row order is also the order of the
// printed table, so moving a row breaks the comparison with the committed file.
constexpr ShippedGrid kShippedGrids[] = {
    {kPanelBlush, 0, "tgd_BlushFacebin", 8, 3},    {kPanelEyeLiner, 0, "tgd_ELiFacebin", 1, 4},
    {kPanelEyeLiner, 1, "tgd_ELiFacebin_B", 0, 4}, {kPanelContacts, 0, "tgd_CCFacebin", 5, 4},
    {kPanelIris, 0, "tgd_ECFacebin", 4, 4},        {kPanelEyeLashes, 0, "tgd_ELFacebin", 3, 4},
    {kPanelEyeLashes, 1, "tgd_ELFacebin_B", 2, 4}, {kPanelEyeShadow, 0, "tgd_ESFacebin", 6, 3},
    {kPanelEyeBrows, 0, "tgd_SEFacebin", 7, 4},
};

struct ShippedColors {
  int panel;
  int kind;
};

constexpr ShippedColors kShippedColors[] = {{kPanelFoundation, 5}, {kPanelBlush, 6},     {kPanelEyeLiner, 1},
                                            {kPanelIris, 2},       {kPanelEyeLashes, 0}, {kPanelEyeShadow, 4},
                                            {kPanelEyeBrows, 3},   {kPanelLipstick, 7}};

TEST(MakeupShippedGrids, WidthsFollowTheFormulaAndEveryColourIndexIsBuilt) {
  MakeupFixture f;
  ASSERT_TRUE(f.ok);
  std::ostringstream table;
  table << "grid kind templates row width\n";
  for (const ShippedGrid &g : kShippedGrids) {
    const FeatureGrid *grid = f.Panel(g.panel)->TemplateGrid(g.which);
    ASSERT_TRUE(grid && grid->adapter) << g.element;
    CZBAutoPtr<CTemplateBin> bin;
    f.loader->GetTemplateBin(g.kind, &bin);
    ASSERT_TRUE(bin) << g.kind;
    const int n = bin->GetCount();
    EXPECT_EQ(grid->adapter->GetCount(), n) << g.element;
    auto *tg = dynamic_cast<PubQuindle::TemplateGrid *>(f.stage.Find(g.element));
    ASSERT_TRUE(tg) << g.element;
    const double w = tg->GetTemplateWidth(), s = tg->GetTemplateHSpace();
    EXPECT_GT(w, 0) << g.element;
    // For example, with w + s = 60 and r = 4, two templates give 60 x 2 + 40 = 160, while nine
    // stop at a full row, 60 x 4 + 40 = 280.
    const double want = (w + s) * (n < g.row_length ? n : g.row_length) + 40;
    EXPECT_DOUBLE_EQ(tg->GetWidth(), want) << g.element;
    char line[160];
    std::snprintf(line, sizeof(line), "%s %d %d %d %.0f\n", g.element, g.kind, n, g.row_length, tg->GetWidth());
    table << line;
  }
  table << "colours kind groups colours boundaries\n";
  for (const ShippedColors &c : kShippedColors) {
    auto *p = dynamic_cast<CColorPosTempGridBase *>(f.Panel(c.panel));
    ASSERT_TRUE(p) << c.panel;
    CZBAutoPtr<CColorPanel2> panel;
    f.loader->GetColorPanel(c.kind, &panel);
    ASSERT_TRUE(panel) << c.kind;
    const ColorGroupIndex &index = p->color_index_;
    EXPECT_EQ(index.GroupCount(), panel->GetGroupCount()) << c.kind;
    // The last boundary has to equal the sum over all groups: groups of 3 and 5 colours must end
    // at 8.
    int total = 0;
    for (int g = 0; g < panel->GetGroupCount(); ++g) total += panel->GetGroupColorCount(g);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(index.boundaries.empty()) << c.kind;
    EXPECT_EQ(index.boundaries.back(), total) << c.kind;
    std::string bounds;
    for (int b : index.boundaries) bounds += (bounds.empty() ? "" : ",") + std::to_string(b);
    char line[200];
    std::snprintf(line, sizeof(line), "%s %d %d %d %s\n", CColorPanel2::FileName(c.kind), c.kind,
                  panel->GetGroupCount(), total, bounds.c_str());
    table << line;
  }
  std::printf("%s", table.str().c_str());
  const std::string reference = std::string(MAKEUP_TESTDATA) + "/shipped_grids.txt";
  // Writing mode stores this run's table first. The temporary stream is closed at the end of the
  // statement, so the read below already sees the new content.
  if (std::getenv("MAKEUP_WRITE_REFERENCE")) std::ofstream(reference) << table.str();
  std::ifstream in(reference);
  std::stringstream want;
  // A reference that cannot be opened leaves want empty, and the comparison then fails, since the
  // table has at least its headings.
  want << in.rdbuf();
  EXPECT_EQ(table.str(), want.str()) << reference;
}

}  // namespace
