// The 68-point teacher on dlib 19.24: its HOG frontal face detector and the 68-point shape
// predictor (libdlib-data's shape_predictor_68_face_landmarks.dat). Photos whose longer side is
// under 1,000 pixels are doubled first (dlib's pyramid_up), as the face-data teacher does for
// small faces; detector and predictor then run on the same image, and boxes and points are mapped
// back to photo pixels. The predictor's data excludes commercial use: a measuring baseline only.
#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>

#include <cmath>

#include "fa_teacher.h"

namespace fateacher {
namespace {

constexpr int kDoubleBelow = 1000;

class DlibTeacher : public Teacher {
 public:
  DlibTeacher(dlib::shape_predictor predictor, int threads) : predictor_(std::move(predictor)) {
    for (int i = 0; i < threads; ++i) detectors_.push_back(dlib::get_frontal_face_detector());
  }

  std::vector<Points68> Run(int thread, const uint8_t *rgb, int width, int height,
                            const std::function<std::vector<Box>(const std::vector<Box> &)> &choose) override {
    dlib::array2d<dlib::rgb_pixel> img(height, width);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const uint8_t *p = rgb + (size_t(y) * size_t(width) + size_t(x)) * 3;
        img[y][x] = dlib::rgb_pixel(p[0], p[1], p[2]);
      }
    double scale = 1.0;
    if (std::max(width, height) < kDoubleBelow) {
      dlib::pyramid_up(img);
      scale = 2.0;
    }
    // A point at p in the doubled image lies at (p + 0.5) / scale - 0.5 in the photo.
    const auto toPhoto = [scale](double v) { return (v + 0.5) / scale - 0.5; };
    std::vector<dlib::rectangle> found = detectors_[size_t(thread)](img);
    std::vector<Box> boxes;
    for (const dlib::rectangle &r : found)
      boxes.push_back({double(r.left()) / scale, double(r.top()) / scale, double(r.width()) / scale});
    std::vector<Points68> out;
    for (const Box &b : choose(boxes)) {
      const double l = b.left * scale, t = b.top * scale, s = b.side * scale;
      const dlib::rectangle r(long(std::lround(l)), long(std::lround(t)), long(std::lround(l + s)) - 1,
                              long(std::lround(t + s)) - 1);
      const dlib::full_object_detection shape = predictor_(img, r);
      Points68 pts{};
      for (unsigned long k = 0; k < shape.num_parts() && k < 68; ++k)
        pts[k] = {toPhoto(double(shape.part(k).x())), toPhoto(double(shape.part(k).y()))};
      out.push_back(pts);
    }
    return out;
  }

 private:
  dlib::shape_predictor predictor_;
  std::vector<dlib::frontal_face_detector> detectors_;
};

}  // namespace

bool Available() { return true; }

std::unique_ptr<Teacher> Load(const std::string &predictorPath, int threads, std::string *error) {
  try {
    dlib::shape_predictor predictor;
    dlib::deserialize(predictorPath) >> predictor;
    return std::make_unique<DlibTeacher>(std::move(predictor), threads);
  } catch (const std::exception &e) {
    *error = std::string("cannot read the shape predictor ") + predictorPath + ": " + e.what();
    return nullptr;
  }
}

}  // namespace fateacher
