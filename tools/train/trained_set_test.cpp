// The built-in trained detector tables on the test photos: every labelled face is found with a
// box close to its canonical box and the right orientation code, upright and turned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "canonical.h"
#include "facedata.h"
#include "fd_detector_internal.h"
#include "fd_tool_io.h"
#include "imageio.h"

namespace {

using lumetta::facedata::PhotoLabel;

struct Box {
  double l, t, r, b;  // r and b exclusive
};

double Iou(const Box& a, const Box& b) {
  const double ix = std::max(0.0, std::min(a.r, b.r) - std::max(a.l, b.l));
  const double iy = std::max(0.0, std::min(a.b, b.b) - std::max(a.t, b.t));
  const double inter = ix * iy;
  return inter / ((a.r - a.l) * (a.b - a.t) + (b.r - b.l) * (b.b - b.t) - inter);
}

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
};

Rgb Read(const std::string& name) {
  auto d = imageio::ReadImage(std::string(LUMETTA_TEST_DATA) + "/" + name);
  EXPECT_TRUE(d.ok()) << name;
  Rgb out;
  out.width = static_cast<int>(d.value.width());
  out.height = static_cast<int>(d.value.height());
  for (int y = 0; y < out.height; ++y)
    out.px.insert(out.px.end(), d.value.row(static_cast<uint32_t>(y)), d.value.row(static_cast<uint32_t>(y)) + 3 * out.width);
  return out;
}

// The picture turned a quarter: code 2 turns its top to the left (counter-clockwise as seen),
// code 3 to the right. Point (x, y) goes to (y, w - 1 - x) and (h - 1 - y, x).
// The picture mirrored left to right.
Rgb Mirrored(const Rgb& in) {
  Rgb out = in;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x)
      std::copy_n(&in.px[(static_cast<size_t>(y) * in.width + x) * 3], 3, &out.px[(static_cast<size_t>(y) * in.width + in.width - 1 - x) * 3]);
  return out;
}

Rgb Quarter(const Rgb& in, int code) {
  Rgb out;
  out.width = in.height, out.height = in.width;
  out.px.resize(in.px.size());
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const int nx = code == 2 ? y : in.height - 1 - y, ny = code == 2 ? in.width - 1 - x : x;
      std::copy_n(&in.px[(static_cast<size_t>(y) * in.width + x) * 3], 3, &out.px[(static_cast<size_t>(ny) * out.width + nx) * 3]);
    }
  return out;
}

// The picture turned by `degrees` counter-clockwise as seen, about its centre, onto a canvas that
// holds all of it, the edge pixels repeated (nearest pixel). (dx, dy) from the centre goes to
// (dx cos a + dy sin a, -dx sin a + dy cos a).
Rgb Turned(const Rgb& in, double degrees, double* cx_out, double* cy_out) {
  const double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  Rgb out;
  out.width = static_cast<int>(std::ceil(std::abs(in.width * c) + std::abs(in.height * s))) & ~1;
  out.height = static_cast<int>(std::ceil(std::abs(in.width * s) + std::abs(in.height * c))) & ~1;
  out.px.resize(static_cast<size_t>(out.width) * out.height * 3);
  const double icx = in.width / 2.0, icy = in.height / 2.0, ocx = out.width / 2.0, ocy = out.height / 2.0;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const double dx = x + 0.5 - ocx, dy = y + 0.5 - ocy;
      const int sx = std::clamp(static_cast<int>(std::floor(icx + dx * c - dy * s)), 0, in.width - 1);
      const int sy = std::clamp(static_cast<int>(std::floor(icy + dx * s + dy * c)), 0, in.height - 1);
      std::copy_n(&in.px[(static_cast<size_t>(sy) * in.width + sx) * 3], 3, &out.px[(static_cast<size_t>(y) * out.width + x) * 3]);
    }
  *cx_out = ocx, *cy_out = ocy;
  return out;
}

struct Found {
  std::vector<Box> boxes;
  std::vector<int> codes;
};

// The trainer's picture (I420 of truncated 306/601/117 luma and 2 x 2 chroma means), or with
// `yuyv` the program's own: packed YUYV from the foundation's RGB24ToYUYV, at most 60 faces, as
// the edit chain hands the photo to the detector.
// With `only`, the other view slots scan nothing: their first stage's threshold is raised past
// every score sum, so that they reject every window.
Found Detect(const Rgb& rgb, int32_t mode = 2, bool yuyv = false, const std::vector<int>* only = nullptr) {
  const int32_t w = rgb.width & ~1, h = rgb.height & ~1, max_faces = yuyv ? 60 : 20;
  fdtool::Picture pic;
  fdtool::RgbToPicture(rgb.px.data(), static_cast<size_t>(rgb.width) * 3, w, h, yuyv, &pic);
  EngineImage& image = pic.image;
  std::vector<uint8_t> block(52428800);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  FDHandle engine = nullptr;
  Found f;
  EXPECT_EQ(FD_Init(pool, &engine, mode, 36, max_faces), FD_OK);
  if (only) {
    for (int slot = 0; slot < kFdViewCount; ++slot)
      if (std::find(only->begin(), only->end(), slot) == only->end()) engine->context->models.views[slot]->stages[0].threshold = INT32_MAX;
  }
  std::vector<FDRect> rects(static_cast<size_t>(max_faces));
  std::vector<int32_t> codes(static_cast<size_t>(max_faces));
  FaceDetectResult result{rects.data(), 0, codes.data()};
  EXPECT_EQ(FD_Detect(pool, engine, &image, 0, &result, nullptr, nullptr, 0, 0), FD_OK);
  for (int i = 0; i < result.count; ++i) {
    f.boxes.push_back({static_cast<double>(rects[i].left), static_cast<double>(rects[i].top), rects[i].right + 1.0,
                       rects[i].bottom + 1.0});
    f.codes.push_back(codes[i]);
  }
  FD_UnInit(pool, engine);
  MMemMgrDestroy(pool);
  return f;
}

// Canonical boxes of a label file, turned like the picture.
std::vector<Box> Truth(const std::string& json, int code, int width, int height) {
  PhotoLabel label;
  std::string error;
  EXPECT_TRUE(lumetta::facedata::ReadPhotoLabel(std::string(LUMETTA_TEST_DATA) + "/" + json, &label, &error)) << error;
  std::vector<Box> out;
  for (const auto& face : label.faces) {
    const auto b = lumetta::facedata::CanonicalBox(face.points);
    // Pixel-centre coordinates to edges.
    Box e{b.left + 0.5, b.top + 0.5, b.left + b.side + 0.5, b.top + b.side + 0.5};
    if (code == 2) e = {e.t, width - e.r, e.b, width - e.l};
    if (code == 3) e = {height - e.b, e.l, height - e.t, e.r};
    out.push_back(e);
  }
  return out;
}

TEST(TrainedSet, IsMarkedTrained) { EXPECT_TRUE(kFdBuiltinTablesTrained); }

TEST(TrainedSet, FindsTheLabelledFacesUprightAndQuarterTurned) {
  struct Case {
    const char* photo;
    const char* label;
  };
  int others = 0;  // boxes that match no labelled face, over all nine detections
  for (const Case& c : {Case{"grace_hopper.jpg", "grace_hopper.json"}, Case{"astronaut.png", "astronaut.json"},
                        Case{"two_faces.jpg", "two_faces.json"}}) {
    const Rgb upright = Read(c.photo);
    for (int code : {1, 2, 3}) {
      const Rgb rgb = code == 1 ? upright : Quarter(upright, code);
      const Found f = Detect(rgb);
      const std::vector<Box> truth = Truth(c.label, code, upright.width, upright.height);
      std::vector<bool> matched(f.boxes.size(), false);
      for (const Box& t : truth) {
        double best = 0;
        size_t at = 0;
        for (size_t i = 0; i < f.boxes.size(); ++i)
          if (Iou(t, f.boxes[i]) > best) best = Iou(t, f.boxes[i]), at = i;
        ASSERT_GE(best, 0.5) << c.photo << " code " << code;
        EXPECT_EQ(f.codes[at], code) << c.photo;
        matched[at] = true;
      }
      for (bool m : matched) others += !m;
    }
  }
  // The frontal view's false-face rate on the test split is about 0.03 a photo.
  EXPECT_LE(others, 1);
}

// Mode 1 reads every rotation at every level (as the edit chain does): the astronaut's suit,
// the shuttle behind her and the photo's corner are no faces.
TEST(TrainedSet, FindsOnlyTheAstronautsFaceInEveryRotationMode) {
  const Rgb upright = Read("astronaut.png");
  const std::vector<Box> truth = Truth("astronaut.json", 1, upright.width, upright.height);
  ASSERT_EQ(truth.size(), 1u);
  for (int32_t mode : {1, 2}) {
    const Found f = Detect(upright, mode);
    ASSERT_EQ(f.boxes.size(), 1u) << "mode " << mode;
    EXPECT_GE(Iou(truth[0], f.boxes[0]), 0.5) << "mode " << mode;
    EXPECT_EQ(f.codes[0], 1) << "mode " << mode;
  }
}

// The program's own input path (packed YUYV as the edit chain makes it, mode 1 as the chain
// reads every rotation, and mode 2): each portrait's labelled faces and no other box.
TEST(TrainedSet, FindsOnlyThePortraitsFacesInTheProgramsPicture) {
  struct Case {
    const char* photo;
    const char* label;
    size_t faces;
  };
  for (const Case& c : {Case{"astronaut.png", "astronaut.json", 1}, Case{"grace_hopper.jpg", "grace_hopper.json", 1},
                        Case{"turned_smile.png", "turned_smile.json", 1}, Case{"two_faces.jpg", "two_faces.json", 2}}) {
    const Rgb upright = Read(c.photo);
    const std::vector<Box> truth = Truth(c.label, 1, upright.width, upright.height);
    ASSERT_EQ(truth.size(), c.faces) << c.photo;
    for (int32_t mode : {1, 2}) {
      const Found f = Detect(upright, mode, true);
      std::string boxes;
      for (size_t i = 0; i < f.boxes.size(); ++i)
        boxes += " " + std::to_string(static_cast<int>(f.boxes[i].l)) + "," + std::to_string(static_cast<int>(f.boxes[i].t)) + "-" +
                 std::to_string(static_cast<int>(f.boxes[i].r)) + "," + std::to_string(static_cast<int>(f.boxes[i].b)) + " code " +
                 std::to_string(f.codes[i]);
      ASSERT_EQ(f.boxes.size(), c.faces) << c.photo << " mode " << mode << ":" << boxes;
      std::vector<bool> used(f.boxes.size(), false);
      for (const Box& t : truth) {
        double best = 0;
        size_t at = 0;
        for (size_t i = 0; i < f.boxes.size(); ++i)
          if (!used[i] && Iou(t, f.boxes[i]) > best) best = Iou(t, f.boxes[i]), at = i;
        EXPECT_GE(best, 0.4) << c.photo << " mode " << mode << ":" << boxes;
        EXPECT_EQ(f.codes[at], 1) << c.photo << " mode " << mode;
        used[at] = true;
      }
    }
  }
}

TEST(TrainedSet, FindsFacesRolledThirtyDegreesWithTheirLean) {
  // Code 5: the top leans to the photo's left (turned counter-clockwise), 12: to its right. `found`
  // counts the labelled faces that must come back with the lean's code; the rest may be missed
  // (the turned smile and the astronaut at +30 are), and other boxes may come (the astronaut at -30
  // gets one). Two_faces' left face at -30 degrees is a group of three hits or fewer, which only the
  // leaning verifier (slot 9, its mirror 10) confirms.
  struct Case {
    const char* photo;
    const char* label;
    double degrees;
    int code;
    int found;
  };
  const Case cases[] = {
      {"grace_hopper.jpg", "grace_hopper.json", 30, 5, 1},  {"grace_hopper.jpg", "grace_hopper.json", -30, 12, 1},
      {"two_faces.jpg", "two_faces.json", 30, 5, 2},        {"two_faces.jpg", "two_faces.json", -30, 12, 2},
      {"astronaut.png", "astronaut.json", -30, 12, 1},
  };
  for (const Case& c : cases) {
    const Rgb upright = Read(c.photo);
    double ocx = 0, ocy = 0;
    const Rgb rgb = Turned(upright, c.degrees, &ocx, &ocy);
    const Found f = Detect(rgb);
    const double a = c.degrees * std::numbers::pi / 180;
    const std::vector<Box> truth = Truth(c.label, 1, upright.width, upright.height);
    int found = 0;
    for (Box t : truth) {
      // The canonical box keeps its side; its centre turns with the picture.
      const double side = t.r - t.l, dx = (t.l + t.r) / 2 - upright.width / 2.0, dy = (t.t + t.b) / 2 - upright.height / 2.0;
      const double cx = ocx + dx * std::cos(a) + dy * std::sin(a), cy = ocy - dx * std::sin(a) + dy * std::cos(a);
      t = {cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2};
      for (size_t i = 0; i < f.boxes.size(); ++i)
        if (Iou(t, f.boxes[i]) >= 0.4 && f.codes[i] == c.code) {
          ++found;
          break;
        }
    }
    EXPECT_GE(found, c.found) << c.photo << " turned " << c.degrees;
  }
}

// The profile view (slot 9, nose to the photo's left) and its mirror (10) alone, with their
// verifier 4/5: every other view rejects every window. The portraits' faces, turned a little,
// come back with code 1, and the mirrored pictures' faces too (through the mirror tables). With
// the placeholder tables nothing is found.
TEST(TrainedSet, FindsTurnedPortraitsWithTheProfileViewsAlone) {
  struct Case {
    const char* photo;
    const char* label;
    bool mirrored;
  };
  const std::vector<int> profile = {9, 10};
  for (const Case& c : {Case{"astronaut.png", "astronaut.json", false}, Case{"astronaut.png", "astronaut.json", true},
                        Case{"grace_hopper.jpg", "grace_hopper.json", false}, Case{"grace_hopper.jpg", "grace_hopper.json", true}}) {
    const Rgb upright = Read(c.photo);
    std::vector<Box> truth = Truth(c.label, 1, upright.width, upright.height);
    ASSERT_EQ(truth.size(), 1u) << c.photo;
    if (c.mirrored) truth[0] = {upright.width - truth[0].r, truth[0].t, upright.width - truth[0].l, truth[0].b};
    const Found f = Detect(c.mirrored ? Mirrored(upright) : upright, 2, false, &profile);
    ASSERT_EQ(f.boxes.size(), 1u) << c.photo << (c.mirrored ? " mirrored" : "");
    EXPECT_GE(Iou(truth[0], f.boxes[0]), 0.4) << c.photo << (c.mirrored ? " mirrored" : "");
    EXPECT_EQ(f.codes[0], 1) << c.photo << (c.mirrored ? " mirrored" : "");
  }
}

}  // namespace
