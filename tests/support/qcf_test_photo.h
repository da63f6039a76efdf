// Test helpers of the front end: the test portraits as packed 4:2:2 engine images with their
// labelled faces, a pool over a block of its own, and a log capture.
#pragma once

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calyface.h"
#include "qcf_internal.h"
#include "facedata.h"
#include "mmem_test_pool.h"
#include "test_photo.h"

namespace qcf_test {

inline std::vector<std::string> &Lines() {
  static std::vector<std::string> lines;
  return lines;
}
inline int Collect(const char *line) {
  Lines().emplace_back(line);
  return 0;
}
struct LogCapture {
  LogCapture() {
    Lines().clear();
    QCF_SetPrintf(Collect);
  }
  ~LogCapture() { QCF_SetPrintf(nullptr); }
  static bool Has(const std::string &line) {
    for (const auto &l : Lines())
      if (l == line) return true;
    return false;
  }
  static int Count(const std::string &part) {
    int n = 0;
    for (const auto &l : Lines()) n += l.find(part) != std::string::npos;
    return n;
  }
};

using Pool = lumetta_test::MMemPool;

// A photo in packed Y0 U Y1 V (0x501) with its faces and their 95 points.
struct Photo {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> yuyv;
  std::vector<lumetta::facedata::EnginePoints95> points;
  QCF_FaceInfo faces{};

  EngineImage Image() {
    EngineImage e{};
    e.format = QCF_FORMAT_YUYV;
    e.width = width;
    e.height = height;
    e.planes[0] = yuyv.data();
    e.pitches[0] = 2 * width;
    return e;
  }
  QCF_FeaturePoints Points() const {
    QCF_FeaturePoints p{};
    for (size_t f = 0; f < points.size(); ++f)
      p.faces[f] = {reinterpret_cast<const QCF_Point *>(points[f].data()), lumetta::facedata::kPointCount};
    return p;
  }
};

// The photo as rows of red, green, blue with no padding.
inline bool ReadRgb(const std::string &path, int32_t *w, int32_t *h, std::vector<uint8_t> *rgb) {
  return lumetta_test::ReadRgb(path, w, h, rgb);
}

// Loads tests/data/<name> and its label <stem>.json. False (with nothing loaded) on failure.
inline bool LoadPhoto(const std::string &name, Photo *out) {
  const std::string dir = LUMETTA_TEST_DATA;
  std::vector<uint8_t> rgb;
  if (!ReadRgb(dir + "/" + name, &out->width, &out->height, &rgb)) return false;
  out->width &= ~1;
  out->yuyv.assign(static_cast<size_t>(out->width) * out->height * 2, 0);
  const int32_t src_w = static_cast<int32_t>(rgb.size() / 3 / out->height);
  for (int32_t y = 0; y < out->height; ++y)
    for (int32_t x = 0; x < out->width; x += 2) {
      int yy[2], uu = 0, vv = 0;
      for (int k = 0; k < 2; ++k) {
        const uint8_t *p = &rgb[(static_cast<size_t>(y) * src_w + x + k) * 3];
        yy[k] = (66 * p[0] + 129 * p[1] + 25 * p[2] + 128) / 256 + 16;
        uu += (-38 * p[0] - 74 * p[1] + 112 * p[2] + 128) / 256 + 128;
        vv += (112 * p[0] - 94 * p[1] - 18 * p[2] + 128) / 256 + 128;
      }
      uint8_t *d = &out->yuyv[(static_cast<size_t>(y) * out->width + x) * 2];
      d[0] = static_cast<uint8_t>(yy[0]);
      d[1] = static_cast<uint8_t>(uu / 2);
      d[2] = static_cast<uint8_t>(yy[1]);
      d[3] = static_cast<uint8_t>(vv / 2);
    }
  lumetta::facedata::PhotoLabel label;
  std::string error;
  const std::string stem = name.substr(0, name.rfind('.'));
  if (!lumetta::facedata::ReadPhotoLabel(dir + "/" + stem + ".json", &label, &error)) return false;
  out->faces = QCF_FaceInfo{};
  out->faces.count = static_cast<int32_t>(label.faces.size());
  out->points.clear();
  for (size_t f = 0; f < label.faces.size() && f < QCF_MAX_FACES; ++f) {
    for (int k = 0; k < 4; ++k) out->faces.rects[f][k] = static_cast<int32_t>(label.faces[f].box[k]);
    out->points.push_back(lumetta::facedata::ToEnginePoints(label.faces[f].points));
  }
  return true;
}

// A handle made as if no model block were shipped: the library's own default set aside.
inline void DropModels(QCF_Handle h) {
  h->config.model_data = nullptr;
  h->config.model_data_size = 0;
}

// The default model data: the artwork blocks of tools/makeup_art laid end to end.
inline std::vector<uint32_t> DefaultModels() {
  std::vector<char> bytes;
  for (const char *f :
       {"lips/lips.bin", "eyes/eyes.bin", "brow_shadow/brow_shadow.bin", "tattoo/tattoo.bin", "iris/iris.bin"}) {
    std::ifstream in(std::string(LUMETTA_TEST_DATA) + "/../../tools/makeup_art/" + f, std::ios::binary);
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<uint32_t> words((bytes.size() + 3) / 4);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

}  // namespace qcf_test
