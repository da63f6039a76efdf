// The makeup panel over a labelled portrait, for the tests and the trial program: the photo with
// its labelled face, the makeup processor that renders an edit on it, and the regions of the
// face the effects may touch.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "edit_operation.h"
#include "edit_res_loader.h"
#include "face_info.h"
#include "image_file.h"
#include "image_test_util.h"
#include "labelled_faces.h"
#include "makeup_block_dump.h"
#include "makeup_effect_panels.h"
#include "makeup_processor.h"
#include "media_info.h"

namespace makeup_render {

struct RenderPortrait {
  CZBAutoPtr<CMediaInfo> photo;
  CZBAutoPtr<CYUVImageData> yuv;
  double x[95] = {}, y[95] = {};
  int w = 0, h = 0;
};

// A photo of `dir` with its labelled faces (the first one is used); empty when it cannot be read.
inline RenderPortrait LoadRenderPortrait(const std::string &dir, const std::string &name = "grace_hopper.jpg",
                                         const std::string &labels = "grace_hopper.json") {
  RenderPortrait out;
  files_test::ScopedFileExtService service("jpg;png", "");
  CZBAutoPtr<CImageData> image;
  if (LoadImageFile((dir + "/" + name).c_str(), &image, 24) != S_OK) return out;
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  if (!yuv->CreateFromImage(image)) return out;
  std::vector<CFaceFeaturePointsParam> blocks;
  if (!labelled_faces::ReadFaceBlocks(dir + "/" + labels, &blocks, 60) || blocks.empty()) return out;
  out.photo = new CMediaInfo((dir + "/" + name).c_str(), kOwnerSample);
  CZBAutoPtr<CFaceInfoSet> faces = new CFaceInfoSet((dir + "/" + name).c_str(), 0);
  CFaceFeaturePointsParam &block = blocks[0];
  for (int i = 0; i < 95; ++i) out.x[i] = block.featurePoints.pt[i].x, out.y[i] = block.featurePoints.pt[i].y;
  CZBAutoPtr<CFaceInfo> face = new CFaceInfo;
  face->SetAllFeaturePoints(&block);
  faces->AddFace(face);
  out.photo->SetFaceInfoSet(faces);
  out.yuv = yuv;
  out.w = yuv->GetYUVImage().width;
  out.h = yuv->GetYUVImage().height;
  return out;
}

inline std::vector<uint8_t> Bytes(const RetouchImage &img) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < img.height; ++y)
    out.insert(out.end(), img.plane[0] + size_t(y) * img.pitch[0], img.plane[0] + size_t(y) * img.pitch[0] + 2 * img.width);
  return out;
}

// The makeup processor over the portrait: each edit rendered from the unedited photo.
class PortraitRenderer {
 public:
  PortraitRenderer(const RenderPortrait *portrait, const std::string &resources, CLumettaEditResLoader *loader)
      : portrait_(portrait) {
    ok = proc_.Init();
    proc_.SetTemplateSource(resources, [loader](const std::string &path) { return loader->GetMakeupTemplate(path.c_str()); });
  }
  ~PortraitRenderer() { proc_.Uninit(); }
  // The after image, or empty when rendering failed.
  std::vector<uint8_t> Render(const CleanupParams &cleanup, const EffectParams &effect) {
    CZBAutoPtr<CEditOperation> op = new CEditOperation;
    op->SetType(kEditNormal);
    op->SetCleanupParams(&cleanup);
    op->SetEffectParams(&effect);
    CZBAutoPtr<CYUVImageData> out;
    if (proc_.ProcessImage(portrait_->photo, portrait_->yuv, op, &out) != S_OK || !out) return {};
    return Bytes(out->GetYUVImage());
  }
  const std::vector<EditPassFailure> &LastFailures() const { return proc_.LastFailures(); }
  bool ok = false;

 private:
  const RenderPortrait *portrait_;
  CMakeupProcessor proc_;
};

struct FaceRegion {
  double left, top, right, bottom;
  bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// The outer eye-corner distance.
inline double EyeCornerDistance(const RenderPortrait &p) {
  double eye_left = 1e9, eye_right = -1e9;
  for (int i = 39; i <= 62; ++i) eye_left = std::min(eye_left, p.x[i]), eye_right = std::max(eye_right, p.x[i]);
  return eye_right - eye_left;
}

// The box of the listed point ranges, widened by the margin.
inline FaceRegion PointBox(const RenderPortrait &p, const std::vector<std::pair<int, int>> &ranges) {
  double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
  for (auto [a, b] : ranges)
    for (int i = a; i <= b; ++i)
      left = std::min(left, p.x[i]), right = std::max(right, p.x[i]), top = std::min(top, p.y[i]),
      bottom = std::max(bottom, p.y[i]);
  const double m = 0.25 * EyeCornerDistance(p);
  return {left - m, top - m, right + m, bottom + m};
}

// RGB of a YUYV image (BT.601, full range as the engines write it).
inline std::vector<uint8_t> ToRgb(const std::vector<uint8_t> &yuyv, int w, int h) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t pair = (size_t(y) * w + (x & ~1)) * 2;
      const double Y = yuyv[(size_t(y) * w + x) * 2], U = yuyv[pair + 1] - 128.0, V = yuyv[pair + 3] - 128.0;
      const double c[3] = {Y + 1.402 * V, Y - 0.344 * U - 0.714 * V, Y + 1.772 * U};
      for (int k = 0; k < 3; ++k) rgb[(size_t(y) * w + x) * 3 + k] = static_cast<uint8_t>(std::clamp(std::lround(c[k]), 0L, 255L));
    }
  return rgb;
}

struct Change {
  long inside = 0, outside = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

inline Change Compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w, int h, const FaceRegion &region) {
  Change c;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t at = (size_t(y) * w + x) * 2;
      // The chroma bytes belong to pixel pairs: a pair counts for its two pixels.
      const size_t pair = (size_t(y) * w + (x & ~1)) * 2;
      if (a[at] == b[at] && a[pair + 1] == b[pair + 1] && a[pair + 3] == b[pair + 3]) continue;
      (region.Contains(x, y) ? c.inside : c.outside)++;
      c.left = std::min(c.left, x), c.right = std::max(c.right, x), c.top = std::min(c.top, y), c.bottom = std::max(c.bottom, y);
    }
  return c;
}

// Each panel switched on from its defaults, and the region its effect may touch.
struct PanelRegion {
  int panel;
  const char *name;
  std::vector<std::pair<int, int>> points;
  double below = 0;  // the skin effects also reach the neck: this many eye-corner distances below the chin
  int level = -1;    // a slider value the user then sets (-1: the default stays)
};

inline const std::vector<PanelRegion> &PanelRegions() {
  static const std::vector<PanelRegion> regions = {
      // Whitening at its default 30 leaves these portraits as they are: the user raises it to 60.
      {kPanelFoundation, "skin", {{0, 38}}, 1},  {kPanelSkinWhiten, "skin", {{0, 38}}, 1, 60},
      {kPanelBlush, "cheeks", {{0, 18}, {39, 94}}}, {kPanelCheekLift, "face", {{0, 94}}},
      {kPanelEyeLiner, "eyes", {{39, 62}}},     {kPanelContacts, "irises", {{39, 62}}},
      {kPanelIris, "irises", {{39, 62}}},       {kPanelEyeLashes, "lashes", {{39, 62}}},
      {kPanelEyeShadow, "lids", {{19, 62}}},    {kPanelEyeBrows, "brows", {{19, 38}}},
      {kPanelLipstick, "lips", {{75, 94}}},
  };
  return regions;
}

}  // namespace makeup_render
