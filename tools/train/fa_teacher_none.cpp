// A build without dlib: fa_measure has no teacher baseline.
#include "fa_teacher.h"

namespace fateacher {

bool Available() { return false; }

std::unique_ptr<Teacher> Load(const std::string &, int, std::string *error) {
  *error = "this build has no 68-point teacher (dlib was not found)";
  return nullptr;
}

}  // namespace fateacher
