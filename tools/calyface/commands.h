// Sub-commands of the face-engine tool. Each takes the arguments after its name and returns the
// process exit code (0 success, 1 failure, 2 bad usage).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "calyface.h"

namespace calyface_tool {

struct Command {
  const char *name;
  const char *usage;  // arguments after the name
  const char *summary;
  int (*run)(int argc, char **argv);
};

int RunDrawPoints(int argc, char **argv);
int RunInfo(int argc, char **argv);
int RunLayouts(int argc, char **argv);
int RunLips(int argc, char **argv);
int RunPaint(int argc, char **argv);
int RunProcess(int argc, char **argv);
int RunPyramid(int argc, char **argv);
int RunRetouch(int argc, char **argv);
int RunSkinMask(int argc, char **argv);

// Faces and their points from a face-data label (.json) or the text form of the process command.
struct ToolFaces {
  QCF_FaceInfo info{};
  std::vector<std::vector<QCF_Point>> points;  // one list per face, possibly empty
};
bool ReadFacesFile(const std::string &path, ToolFaces *out, std::string *error);

// The pool size the program gives the face engine.
constexpr size_t kEnginePoolBytes = 52428800;

// A pool over a block of its own; the block is freed with the pool.
class ToolPool {
 public:
  explicit ToolPool(size_t bytes);
  ~ToolPool();
  ToolPool(const ToolPool &) = delete;
  ToolPool &operator=(const ToolPool &) = delete;
  MMemMgrHandle handle() const { return pool_; }
  // "in use N bytes in M blocks, largest free F"
  void Print(const char *when) const;

 private:
  void *block_;
  MMemMgrHandle pool_;
};

// Prints each engine log line to standard output, prefixed with "engine: ".
void LogToStdout();

inline double MillisecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace calyface_tool
