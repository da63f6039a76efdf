// What went wrong in one edit: a pass that failed on one face (the rest of the edit stands), or
// a step that stopped the whole chain (the photo keeps its previous result).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct EditPassFailure {
  int32_t face = 0;   // index in the photo's face set
  std::string pass;   // "blemish removal", "skin whitening", ...
  int32_t code = 0;   // the engine's answer
  friend bool operator==(const EditPassFailure &, const EditPassFailure &) = default;
};

struct EditStatus {
  std::string failed_step;  // empty, or the chain step that failed ("clean-up", "makeup", ...)
  std::vector<EditPassFailure> failures;

  bool Clean() const { return failed_step.empty() && failures.empty(); }
  // One line per problem, faces counted from 1: "face 2: blemish removal failed (-201)".
  std::string Describe() const {
    std::string text;
    if (!failed_step.empty()) text += "the edit failed at " + failed_step + "; the previous result is kept\n";
    for (const EditPassFailure &f : failures)
      text += "face " + std::to_string(f.face + 1) + ": " + f.pass + " failed (" + std::to_string(f.code) + ")\n";
    return text;
  }
};
