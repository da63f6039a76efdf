// Traces the smile decision of one face of a picture through the program's path (the picture
// opened as the program opens it): the detector's square matched to a labelled box, the
// alignment region in YUYV, the classifier's three cuts (each saved as a PGM), every window of
// every scale with the stage it reached, SD_Process's answer on the region and on the whole
// picture, and how far the face is from the cascades' decision edge.
//   sd_trace PICTURE LEFT TOP RIGHT BOTTOM [PATCH_PREFIX]
// Edge: DecisionEdge (sd_photo_data.h) of each pass over every window at every scale; the face's
// edge is the least of its passes'. Below or at 0 the face is called smiling (a full scan; the
// engine's step of 2 after an early rejection can skip a group). Lowering every stage threshold
// by the edge turns a non-smiling face smiling, raising them by minus it a smiling one not.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fd_detector.h"
#include "image_file.h"
#include "mmem.h"
#include "pixel_format.h"
#include "sd_photo_data.h"

using namespace lumetta::train;
using namespace lumetta::train::smile;

namespace {

// The picture as the program opens it (LoadImageFile: sides rounded down to even, the picture
// scaled into them).
Image ReadRgb(const std::string &path) {
  CZBAutoPtr<CImageData> image;
  if (!LoadImageFromURL(path.c_str(), &image, 24, true) || !image) return {};
  const ZBImageRecord *r = image->GetImageRecord();
  Image out = MakeImage(int(r->width), int(r->height), 3);
  const size_t pitch = size_t(DibPitch(r->width, 24));
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.at(0, y), r->data + kDibHeaderSize + pitch * y, static_cast<size_t>(out.width) * 3);
  return out;
}

void SavePgm(const std::string &path, const uint8_t *pixels) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P5\n%d %d\n255\n", kSdPatchW, kSdPatchH);
  std::fwrite(pixels, 1, static_cast<size_t>(kSdPatchW) * kSdPatchH, f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: sd_trace PICTURE LEFT TOP RIGHT BOTTOM [PATCH_PREFIX]\n");
    return 2;
  }
  const Image rgb = ReadRgb(argv[1]);
  if (rgb.width < 8) return 1;
  const double l = std::stod(argv[2]), t = std::stod(argv[3]), r = std::stod(argv[4]), b = std::stod(argv[5]);
  const std::string prefix = argc > 6 ? argv[6] : "";
  ProgramFace pf;
  if (!FindProgramFace(rgb, {l, t, r - l}, &pf)) {
    std::printf("{\"found\": false}\n");
    return 0;
  }
  const double side = r - l, fs = pf.box.right - pf.box.left;
  const double fx = pf.left + (pf.box.left + pf.box.right) / 2.0, fy = pf.top + (pf.box.top + pf.box.bottom) / 2.0;
  std::printf("{\"found\": true, \"square\": [%d, %d, %d, %d], \"iou\": %.3f, \"side_ratio\": %.4f, "
              "\"shift\": [%.4f, %.4f]",
              pf.left + pf.box.left, pf.top + pf.box.top, pf.left + pf.box.right, pf.top + pf.box.bottom, pf.iou,
              fs / side, (fx - (l + r) / 2) / side, (fy - (t + b) / 2) / side);

  std::vector<uint8_t> block(8u << 20);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  SDHandle engine = nullptr;
  const SmileParam param{12, 1, 0};
  if (SD_Init(pool, &engine, &param) != SD_OK) return 1;
  EngineImage im = RegionImage(pf);
  const int32_t code = FD_OR_0;
  SmileFaceList list{&pf.box, &code, 1};
  SmileResult res{};
  SD_Process(engine, &im, &list, &res, nullptr, nullptr);
  const int32_t program = res.values[0];
  // The same face on the whole picture in YUYV, as the detection driver would hand it over.
  const int32_t w = rgb.width & ~1, h = rgb.height & ~1;
  std::vector<uint8_t> whole(static_cast<size_t>(2) * w * h);
  RGB24ToYUYV(rgb.pixels.data(), w, h, rgb.width * 3, whole.data());
  EngineImage wi{};
  wi.format = 0x501, wi.width = w, wi.height = h, wi.planes[0] = whole.data(), wi.pitches[0] = 2 * w;
  const SDRect on_whole{pf.box.left + pf.left, pf.box.top + pf.top, pf.box.right + pf.left, pf.box.bottom + pf.top};
  SmileFaceList whole_list{&on_whole, &code, 1};
  SD_Process(engine, &wi, &whole_list, &res, nullptr, nullptr);
  const int32_t on_whole_picture = res.values[0];
  std::array<PassCut, 3> cuts;
  CutPasses(im, pf.box, &cuts);
  const int32_t again = DecideFromCuts(engine, cuts);
  std::printf(", \"smile\": %d, \"from_cuts\": %d, \"whole_picture\": %d, \"passes\": [", program, again,
              on_whole_picture);
  SDEngine *e = engine;
  const int32_t passes[3] = {0, 2, 3};
  double face_edge = INFINITY;
  for (int i = 0; i < 3; ++i) {
    const PassCut &c = cuts[i];
    if (!prefix.empty()) SavePgm(prefix + "_p" + std::to_string(passes[i]) + ".pgm", c.patch.data());
    std::printf("%s{\"pass\": %d, \"usable\": %d, \"rect\": [%d, %d, %d, %d]", i ? ", " : "", passes[i], c.usable,
                c.cut.rect.x, c.cut.rect.y, c.cut.rect.width, c.cut.rect.height);
    if (!c.usable) {
      std::printf("}");
      continue;
    }
    for (int32_t y = 0; y <= kSdPatchH; ++y)
      std::memcpy(e->patch->pixels + static_cast<size_t>(y) * e->patch->pitch, c.patch.data() + y * kSdPatchW,
                  kSdPatchW);
    SdCascade *cas = i == 0 ? e->first : e->model_a;
    const int32_t stages = i == 0 ? e->config[2] : e->config[13];
    const int32_t m = i == 0 ? e->config[4] : e->config[12];
    const std::vector<EdgeWindow> w = PassWindows(engine, cas, stages);
    // Windows by the stage that rejected them (index stages: accepted), per scale.
    std::printf(", \"reached\": [");
    for (int32_t k = kSdScales - 1; k >= 0; --k) {
      std::vector<int> h(stages + 1, 0);
      for (const EdgeWindow &x : w)
        if (x.k == k && x.reached != 0) ++h[x.reached < 0 ? stages : x.reached - 1];
      std::printf("%s[", k == kSdScales - 1 ? "" : ", ");
      for (int j = 0; j <= stages; ++j) std::printf("%s%d", j ? ", " : "", h[j]);
      std::printf("]");
    }
    std::printf("], \"accepted\": [");
    bool first = true;
    for (const EdgeWindow &x : w)
      if (x.reached < 0) {
        std::printf("%s[%d, %d, %d, %d, %d]", first ? "" : ", ", x.k, x.rect.x, x.rect.y, x.rect.width, x.rect.height);
        first = false;
      }
    const double edge = DecisionEdge(w, m);
    face_edge = std::min(face_edge, edge);
    // The closest windows and the stage they fall short at.
    std::vector<EdgeWindow> near = w;
    std::sort(near.begin(), near.end(),
              [](const EdgeWindow &a, const EdgeWindow &b) { return a.shortfall < b.shortfall; });
    std::printf("], \"largest_class\": %d, \"min_group\": %d, \"edge\": %.4f, \"nearest\": [", LargestGroup(w, 0), m,
                std::isinf(edge) ? 99.0 : edge);
    for (int j = 0; j < 5 && j < static_cast<int>(near.size()); ++j)
      std::printf("%s[%d, %d, %d, %d, %.4f, %d]", j ? ", " : "", near[j].k, near[j].rect.x, near[j].rect.y,
                  near[j].rect.width, near[j].shortfall, near[j].worst);
    std::printf("]}");
  }
  std::printf("], \"edge\": %.4f}\n", std::isinf(face_edge) ? 99.0 : face_edge);
  SD_UnInit(engine);
  MMemMgrDestroy(pool);
  return 0;
}
