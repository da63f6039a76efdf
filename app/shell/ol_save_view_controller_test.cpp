#include "ol_save_view_controller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rounded_rect_path.h"

namespace {

class SaveRecordingPanel : public shellui::SavePanel {
 public:
  void SetAccessoryView(void *widget) override {
    ++accessories;
    accessory = widget;
  }
  void SetAllowedFileTypes(const std::vector<std::string> &extensions) override { allowed = extensions; }
  int accessories = 0;
  void *accessory = nullptr;
  std::vector<std::string> allowed;
};

TEST(OLSaveViewControllerTest, JpegFirstAndTheExtensionsFollowTheChoice) {
  OLSaveViewController accessory(nullptr);
  SaveRecordingPanel first;
  ASSERT_TRUE(accessory.prepareSavePanel(&first));
  EXPECT_EQ(first.accessories, 1);
  EXPECT_EQ(first.accessory, accessory.mSavePanelView());
  EXPECT_EQ(accessory.saveType(), "public.jpeg");
  EXPECT_EQ(first.allowed, (std::vector<std::string>{"jpeg", "jpg", "jpe"}));
  accessory.setSaveType("public.tiff");  // picked while the panel is open
  EXPECT_EQ(first.allowed, (std::vector<std::string>{"tiff", "tif"}));
  accessory.panelClosed();
  SaveRecordingPanel second;  // the next save offers the last choice
  accessory.prepareSavePanel(&second);
  EXPECT_EQ(accessory.saveType(), "public.tiff");
  EXPECT_EQ(second.allowed, (std::vector<std::string>{"tiff", "tif"}));
  EXPECT_TRUE(first.allowed == (std::vector<std::string>{"tiff", "tif"}));  // the old panel is left alone
}

TEST(OLSaveViewControllerTest, TypesInOrderNamedByTheirIdentifierWithoutTexts) {
  OLSaveViewController accessory(nullptr);
  std::vector<SaveTypeEntry> types = accessory.saveTypes();
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].uti, "public.tiff");
  EXPECT_EQ(types[0].localized, "public.tiff");
  EXPECT_EQ(types[1].uti, "public.jpeg");
  EXPECT_EQ(types[1].localized, "public.jpeg");
  EXPECT_TRUE(SaveTypeExtensions("public.png").empty());
}

// The path's vertices worked out by hand: corner points, and for a rounded corner the two
// ends of its quarter circle around the inset corner.
using SaveVertices = std::vector<std::pair<double, double>>;

void ExpectSaveVertices(const SaveVertices &got, const SaveVertices &want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 1e-9) << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-9) << i;
  }
}

TEST(RoundedRectPathTest, VerticesForCornerSets) {
  const PathRect rect{10, 20, 100, 40};  // x 10..110, y 20..60
  // 0: the four corners, lower left first, closed.
  std::vector<PathElement> none = RoundedRectPath(rect, 5, 0);
  EXPECT_EQ(none.front().kind, PathElement::kMove);
  EXPECT_EQ(none.back().kind, PathElement::kClose);
  ExpectSaveVertices(PathVertices(none), {{10, 20}, {110, 20}, {110, 60}, {10, 60}});
  // 5: the upper corners (1 upper left, 4 upper right) rounded.
  ExpectSaveVertices(PathVertices(RoundedRectPath(rect, 5, 5)),
                     {{10, 20}, {110, 20}, {110, 55}, {105, 60}, {15, 60}, {10, 55}});
  // 15: all four.
  ExpectSaveVertices(PathVertices(RoundedRectPath(rect, 5, 15)),
                     {{10, 25}, {15, 20}, {105, 20}, {110, 25}, {110, 55}, {105, 60}, {15, 60}, {10, 55}});
  std::vector<PathElement> all = RoundedRectPath(rect, 5, 15);
  int arcs = 0;
  for (const PathElement &e : all)
    if (e.kind == PathElement::kArc) {
      ++arcs;
      EXPECT_EQ(e.end_deg - e.start_deg, 90);  // counter-clockwise quarters
      EXPECT_EQ(e.radius, 5);
    }
  EXPECT_EQ(arcs, 4);
}

TEST(RoundedRectPathTest, RadiusClampedToHalfTheShorterSide) {
  // A square with a large radius is a circle: four quarters of radius 20 around its centre.
  std::vector<PathElement> circle = RoundedRectPath({0, 0, 40, 40}, 100, 15);
  for (const PathElement &e : circle)
    if (e.kind == PathElement::kArc) {
      EXPECT_EQ(e.radius, 20);
      EXPECT_EQ(e.x, 20);
      EXPECT_EQ(e.y, 20);
    }
  ExpectSaveVertices(PathVertices(circle), {{0, 20}, {20, 0}, {40, 20}, {20, 40}, {0, 20}});  // back at the start
  // A longer rectangle is a capsule: half circles of radius 10 at both ends.
  std::vector<PathElement> capsule = RoundedRectPath({0, 0, 100, 20}, 50, 15);
  ExpectSaveVertices(PathVertices(capsule), {{0, 10}, {10, 0}, {90, 0}, {100, 10}, {90, 20}, {10, 20}, {0, 10}});
  for (const PathElement &e : capsule)
    if (e.kind == PathElement::kArc) EXPECT_EQ(e.radius, 10);
}

}  // namespace
