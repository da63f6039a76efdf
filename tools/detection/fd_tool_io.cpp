/*
 * Converts RGB rows into the picture layouts the detector reads, and fills a set of view and
 * verifier tables. The planar path of RgbToPicture goes through RgbToI420; the packed path fills
 * its own buffer. Pictures and folder tables hold bare pointers into vectors of the same output
 * struct, so that struct must outlive their use, and a copy of it still points into the original.
 */
#include "fd_tool_io.h"

#include "calyface.h"
#include "pixel_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace fdtool {

void RgbToI420(const uint8_t *rgb, size_t stride, int32_t w, int32_t h, I420 *out) {
  // The program's own conversion (what its analysis hands the detector), planes laid out apart.
  const size_t luma = static_cast<size_t>(w) * h, chroma = static_cast<size_t>(w / 2) * (h / 2);
  // For 6 x 4 pixels luma is 24 and chroma 3 * 2 = 6: 36 bytes, with U at 24 and V at 30.
  std::vector<uint8_t> planes(luma + 2 * chroma);
  RGB24ToI420(rgb, planes.data(), w, h, static_cast<int32_t>(stride));
  out->y.assign(planes.begin(), planes.begin() + static_cast<std::ptrdiff_t>(luma));
  out->u.assign(planes.begin() + static_cast<std::ptrdiff_t>(luma), planes.begin() + static_cast<std::ptrdiff_t>(luma + chroma));
  out->v.assign(planes.begin() + static_cast<std::ptrdiff_t>(luma + chroma), planes.end());
  EngineImage &image = out->image;
  image = EngineImage{};
  image.format = 0x601;
  image.width = w;
  image.height = h;
  // Taken only after the assigns above, which may reallocate the planes.
  image.planes[0] = out->y.data();
  image.planes[1] = out->u.data();
  image.planes[2] = out->v.data();
  image.pitches[0] = w;
  image.pitches[1] = image.pitches[2] = w / 2;
}

void RgbToPicture(const uint8_t *rgb, size_t stride, int32_t w, int32_t h, bool yuyv, Picture *out) {
  if (!yuyv) {
    RgbToI420(rgb, stride, w, h, &out->i420);
    // Copies the descriptor only; its plane pointers still lead into out->i420.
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
    // One index runs over both kinds: with 16 views, i = 18 reads verifier_02.bin.
    const bool view = i < kFdViewCount;
    char name[32];
    std::snprintf(name, sizeof name, view ? "view_%02d.bin" : "verifier_%02d.bin", view ? i : i - kFdViewCount);
    const std::string path = folder + "/" + name;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff n = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    std::vector<uint32_t> &words = set->words[static_cast<size_t>(i)];
    if (n > 0 && n <= (64 << 20)) {
      // Rounds up to whole words, zero-padded: 10 bytes take 3 words.
      words.assign((static_cast<size_t>(n) + 3) / 4, 0);
      in.seekg(0);
      in.read(reinterpret_cast<char *>(words.data()), n);
    }
    // A failed open leaves n at 0; a short read sets the stream's fail state.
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
