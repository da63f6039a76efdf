// The 68-point teacher of fa_measure's baseline: a HOG face detector and a 68-point shape
// predictor from dlib, built in only when the build finds dlib (fa_teacher_dlib.cpp; otherwise
// fa_teacher_none.cpp, which has none). A measuring baseline only: its points are never labels
// and it is never part of the program.
#ifndef LUMETTA_TOOLS_TRAIN_FA_TEACHER_H
#define LUMETTA_TOOLS_TRAIN_FA_TEACHER_H

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fateacher {

// Photo pixels; point centres at whole numbers, as in the labels.
struct Box {
  double left = 0, top = 0, side = 0;
};
struct Point {
  double x = 0, y = 0;
};
using Points68 = std::array<Point, 68>;

class Teacher {
 public:
  virtual ~Teacher() = default;
  // On an RGB photo (3 bytes a pixel, rows packed): the detector's boxes, then the predictor's
  // points in each box that `choose` returns for them (one result per returned box). `thread`
  // selects the detector copy of that thread (0 .. threads - 1).
  virtual std::vector<Points68> Run(int thread, const uint8_t *rgb, int width, int height,
                                    const std::function<std::vector<Box>(const std::vector<Box> &)> &choose) = 0;
};

// Whether this build has the teacher.
bool Available();
// The predictor from its file, with a detector for each of `threads` threads; nullptr and
// *error when it cannot be read or the build has no teacher.
std::unique_ptr<Teacher> Load(const std::string &predictorPath, int threads, std::string *error);

}  // namespace fateacher

#endif  // LUMETTA_TOOLS_TRAIN_FA_TEACHER_H
