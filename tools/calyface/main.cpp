// calyface: the face-engine command-line tool. Runs one sub-command over photo files.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"

namespace calyface_tool {
namespace {

// Picks a sub-command by name from a single table and provides the memory pool and log output that
// the commands share. main compares its first argument with the table's names and passes on the
// rest; a missing or unknown name prints a usage text built from the same table and returns 2. A
// ToolPool owns one malloc block with an engine pool made over it, and LogToStdout routes the
// engine's log lines through LogLine.
const Command kCommands[] = {
    {"info", "PHOTO", "read a photo, make an engine over a pool, print what was done", RunInfo},
    {"layouts", "PHOTO OUTDIR", "convert a photo into every skin-kit layout and back; PNGs and errors in OUTDIR",
     RunLayouts},
    {"pyramid", "PHOTO OUTDIR [--levels N] [--layout NAME] [--block WxH]",
     "decompose a photo into the skin kit's Laplacian pyramid and rebuild it; levels and the result as PNGs", RunPyramid},
    {"paint", "PHOTO OUT.png (--ellipse CX,CY,RX,RY | --mask MASK.png X Y | --lips LABELS.json) [options]",
     "paint a colour through a mask with the makeup blending, in a chosen mode and layout", RunPaint},
    {"lips", "PHOTO LABELS.json OUTDIR [--mode 2|3] [--layout yuyv|yuv420planar] [options]",
     "lip and mouth masks and lipstick on every labelled face; masks and the result as PNGs in OUTDIR", RunLips},
    {"process", "PHOTO FACES OUT.png [--param FILE] [--log FILE] [--models FILE] [--all-faces]",
     "run the face pipeline with a parameter file; writes the result, the engine log and the call status",
     RunProcess},
    {"draw-points", "PHOTO FACES OUT.png", "the engine's painting of every face's points and rectangle", RunDrawPoints},
    {"skinmask", "PHOTO LABEL.json OUT [--all-faces]", "skin mask of the label's faces: OUT.pgm, OUT_mask.png, OUT_overlay.png",
     RunSkinMask},
    {"retouch", "STEP PHOTO LABEL.json OUT [--level N] [--scale K] [--colour 0xBBGGRR]",
     "one skin step alone (complexion, foundation, shine, eyes, pouch, teeth, blemish): OUT.png and OUT_faces.png", RunRetouch},
};

int Usage() {
  std::fprintf(stderr, "usage: calyface COMMAND ARGS...\n");
  for (const auto &c : kCommands) std::fprintf(stderr, "  calyface %s %s\n      %s\n", c.name, c.usage, c.summary);
  return 2;
}

// fputs adds no newline, so a line ends only if the engine's text brings its own.
int LogLine(const char *line) { return std::fputs(line, stdout); }

}  // namespace

// The pool's initialiser reads block_, so block_ must stay declared before pool_ in the class. If
// malloc fails the handle is null, which callers test through handle().
ToolPool::ToolPool(size_t bytes) : block_(std::malloc(bytes)), pool_(block_ ? MMemMgrCreate(block_, bytes) : nullptr) {}
ToolPool::~ToolPool() {
  // The pool goes first because it lies over the block that is freed next.
  MMemMgrDestroy(pool_);
  std::free(block_);
}

void ToolPool::Print(const char *when) const {
  MMemStats s;
  // Without statistics nothing is printed, so the uninitialised s is not read.
  if (MMemGetStats(pool_, &s) != 0) return;
  std::printf("pool %s: %zu bytes in use in %d blocks, largest free %zu of %zu\n", when, s.bytes_in_use,
              s.used_chunks, s.largest_free, s.capacity);
}

void LogToStdout() { QCF_SetPrintf(LogLine); }

}  // namespace calyface_tool

int main(int argc, char **argv) {
  using namespace calyface_tool;
  if (argc < 2) return Usage();
  // The program and command names are dropped: "calyface info a.jpg" calls RunInfo with argc 1 and
  // argv[0] "a.jpg".
  for (const auto &c : kCommands)
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  std::fprintf(stderr, "calyface: unknown command \"%s\"\n", argv[1]);
  return Usage();
}
