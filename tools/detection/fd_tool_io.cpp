#include "fd_tool_io.h"

#include "calyface.h"
#include "pixel_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace fdtool {

void RgbToI420(const uint8_t *rgb, size_t stride, int32_t w, int32_t h, I420 *out) {
  std::vector<uint8_t> *y = &out->y, *u = &out->u, *v = &out->v;
  y->assign(static_cast<size_t>(w) * h, 0);
  u->assign(static_cast<size_t>(w / 2) * (h / 2), 128);
  v->assign(static_cast<size_t>(w / 2) * (h / 2), 128);
  auto row = [&](int32_t r) { return rgb + static_cast<size_t>(r) * stride; };
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t *p = row(r);
    for (int32_t c = 0; c < w; ++c)
      (*y)[static_cast<size_t>(r) * w + c] = static_cast<uint8_t>((306 * p[3 * c] + 601 * p[3 * c + 1] + 117 * p[3 * c + 2]) >> 10);
  }
  for (int32_t r = 0; r + 1 < h; r += 2)
    for (int32_t c = 0; c + 1 < w; c += 2) {
      int32_t su = 0, sv = 0;
      for (int32_t k = 0; k < 4; ++k) {
        const uint8_t *p = row(r + k / 2) + 3 * (c + k % 2);
        const int32_t yy = (306 * p[0] + 601 * p[1] + 117 * p[2]) >> 10;
        su += ((p[2] - yy) * 578) >> 10;
        sv += ((p[0] - yy) * 730) >> 10;
      }
      const size_t i = static_cast<size_t>(r / 2) * (w / 2) + c / 2;
      (*u)[i] = static_cast<uint8_t>(std::clamp(128 + (su >> 2), 0, 255));
      (*v)[i] = static_cast<uint8_t>(std::clamp(128 + (sv >> 2), 0, 255));
    }
  EngineImage &image = out->image;
  image = EngineImage{};
  image.format = 0x601;
  image.width = w;
  image.height = h;
  image.planes[0] = y->data();
  image.planes[1] = u->data();
  image.planes[2] = v->data();
  image.pitches[0] = w;
  image.pitches[1] = image.pitches[2] = w / 2;
}

void RgbToPicture(const uint8_t *rgb, size_t stride, int32_t w, int32_t h, bool yuyv, Picture *out) {
  if (!yuyv) {
    RgbToI420(rgb, stride, w, h, &out->i420);
    out->image = out->i420.image;
    return;
  }
  out->packed.resize(static_cast<size_t>(2) * w * h);
  RGB24ToYUYV(rgb, w, h, static_cast<int32_t>(stride), out->packed.data());
  out->image = EngineImage{};
  out->image.format = QCF_FORMAT_YUYV;
  out->image.width = w;
  out->image.height = h;
  out->image.planes[0] = out->packed.data();
  out->image.pitches[0] = 2 * w;
}

bool LoadTableSet(const std::string &folder, TableSet *set, std::string *error) {
  std::memcpy(set->view, kFdBuiltinViewTables, sizeof set->view);
  std::memcpy(set->verifier, kFdBuiltinVerifierTables, sizeof set->verifier);
  set->words.clear();
  if (folder.empty()) return true;
  set->words.resize(kFdViewCount + kFdVerifierCount);
  for (int32_t i = 0; i < kFdViewCount + kFdVerifierCount; ++i) {
    const bool view = i < kFdViewCount;
    char name[32];
    std::snprintf(name, sizeof name, view ? "view_%02d.bin" : "verifier_%02d.bin", view ? i : i - kFdViewCount);
    const std::string path = folder + "/" + name;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff n = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    std::vector<uint32_t> &words = set->words[static_cast<size_t>(i)];
    if (n > 0 && n <= (64 << 20)) {
      words.assign((static_cast<size_t>(n) + 3) / 4, 0);
      in.seekg(0);
      in.read(reinterpret_cast<char *>(words.data()), n);
    }
    if (n <= 0 || n > (64 << 20) || !in) {
      if (error) *error = "cannot read " + path;
      return false;
    }
    const FDTable t{reinterpret_cast<const uint8_t *>(words.data()), static_cast<size_t>(n)};
    (view ? set->view[i] : set->verifier[i - kFdViewCount]) = t;
  }
  return true;
}

}  // namespace fdtool
