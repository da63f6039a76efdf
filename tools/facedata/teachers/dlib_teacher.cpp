// dlib teacher: HOG frontal face detector (its five views give a coarse pose) and the 68-point
// shape predictor. Reads photo paths, one a line, on standard input and prints one JSON line each:
//   {"path": p, "faces": [{"box": [l, t, r, b], "score": s, "view": k, "points": [[x, y] x 68]}]}
// Usage: dlib_teacher PREDICTOR.dat [UPSAMPLE]   (UPSAMPLE 0 or 1: photos are doubled first,
// which finds faces down to about 40 pixels at four times the cost).
// Built by tools/facedata/setup.sh with g++ and pkg-config dlib-1; not part of the CMake build.
#include <dlib/image_io.h>
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dlib_teacher PREDICTOR.dat [UPSAMPLE]\n");
    return 2;
  }
  const int upsample = argc > 2 ? std::atoi(argv[2]) : 0;
  dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  dlib::shape_predictor predictor;
  dlib::deserialize(argv[1]) >> predictor;
  std::string path;
  while (std::getline(std::cin, path)) {
    if (path.empty()) continue;
    std::string faces;
    std::string error;
    try {
      dlib::array2d<unsigned char> img;
      dlib::load_image(img, path);
      double scale = 1.0;
      for (int i = 0; i < upsample; ++i) {
        dlib::pyramid_up(img);
        scale *= 2.0;
      }
      std::vector<dlib::rect_detection> found;
      detector(img, found, 0.0);
      for (const auto& d : found) {
        const dlib::full_object_detection shape = predictor(img, d.rect);
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s{\"box\": [%.1f, %.1f, %.1f, %.1f], \"score\": %.3f, \"view\": %lu, \"points\": [",
                      faces.empty() ? "" : ", ", d.rect.left() / scale, d.rect.top() / scale,
                      (d.rect.right() + 1) / scale, (d.rect.bottom() + 1) / scale, d.detection_confidence,
                      static_cast<unsigned long>(d.weight_index));
        faces += buf;
        for (unsigned long k = 0; k < shape.num_parts(); ++k) {
          std::snprintf(buf, sizeof buf, "%s[%.1f, %.1f]", k ? ", " : "",
                        (shape.part(k).x() + 0.5) / scale - 0.5, (shape.part(k).y() + 0.5) / scale - 0.5);
          faces += buf;
        }
        faces += "]}";
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::cout << "{\"path\": \"" << Escape(path) << "\"";
    if (!error.empty()) std::cout << ", \"error\": \"" << Escape(error) << "\"";
    std::cout << ", \"faces\": [" << faces << "]}" << std::endl;
  }
  return 0;
}
