// The command line of lumetta_chain, read and checked before any work.
#pragma once

#include <string>

namespace chain {

struct ChainOptions {
  std::string photo, out;
  std::string preset = "06_portrait";
  std::string param;    // a preset file instead of a shipped preset
  std::string app;      // the application folder
  std::string compare;  // the before-after picture, PNG
  std::string points;   // the edited faces' boxes and 95 points, as text
  int quality = 92;
  int soften = -1;      // -1: as the preset sets it
  bool list = false;
};

// The written form of an output file by its extension (any letter case).
enum class OutputFormat { kNone, kJpeg, kPng };
OutputFormat FormatOf(const std::string &path);

// Fills `options` from the arguments; "" when they are sound, else the message of the first
// fault (an unknown option, a missing or bad value, a missing or surplus file name, an output
// whose extension names no format we write).
std::string ParseChainOptions(int argc, const char *const *argv, ChainOptions *options);

// The folders the outputs go into must exist, and no output may be the photo itself: "" or the
// message.
std::string CheckOutputPaths(const ChainOptions &options);

}  // namespace chain
