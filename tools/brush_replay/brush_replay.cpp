// Replays a recorded stroke file onto a mask layer and writes the mask as PGM files: before the
// strokes, after them, after undoing them all and after redoing them all.
//
//   brush_replay STROKES OUTDIR
//
// The stroke file has one command a line ('#' starts a comment):
//   layer W H                 the mask layer's size (first; default 1024 1024)
//   fill L T R B V            sets the rectangle of the starting mask to V (before any stroke)
//   brush mask|erase          the brush of the following strokes
//   set ID VALUE              a property of the current brush (1 size, 2 hardness, 13 opacity...)
//   begin X Y [PRESSURE]      starts a stroke; move X Y [PRESSURE] adds a point; end X Y ends it
// Writes OUTDIR/input.pgm, stroke.pgm, undo.pgm and redo.pgm; exits 2 on bad input, 1 when a
// step fails, 0 otherwise.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "brush_paint.h"

namespace {

constexpr int kUndoDepth = 1000;

bool WritePgm(const std::string &path, const BPOffscreen *mask) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fprintf(f, "P5\n%d %d\n255\n", mask->lWidth, mask->lHeight) > 0;
  for (int y = 0; ok && y < mask->lHeight; ++y) {
    ok = std::fwrite(mask->ppu8Plane[0] + static_cast<ptrdiff_t>(y) * mask->lPitch[0], 1,
                     static_cast<size_t>(mask->lWidth), f) == static_cast<size_t>(mask->lWidth);
  }
  return std::fclose(f) == 0 && ok;
}

struct Replay {
  BPHandle stack = nullptr;
  int32_t width = 1024, height = 1024;
  int32_t mask_slot = 0, erase_slot = 0, slot = 0;
  int32_t time = 0;
  int strokes = 0;
  ~Replay() { BP_DestroyStack(stack); }

  bool Open() {
    stack = BP_CreateStack(width, height, 1, kUndoDepth);
    if (!stack || !BP_SetLayer(stack, 0, BP_LAYER_DIRTY, width, height)) return false;
    mask_slot = BP_AddBrush(stack, BP_TOOL_MASK);
    erase_slot = BP_AddBrush(stack, BP_TOOL_ERASE);
    slot = mask_slot;
    return mask_slot && erase_slot;
  }
  void Render() { BP_RenderStroke(stack, slot, 0, nullptr); }
};

int Fail(int line, const std::string &why) {
  std::cerr << "brush_replay: line " << line << ": " << why << "\n";
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::cerr << "usage: brush_replay STROKES OUTDIR\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "brush_replay: cannot read " << argv[1] << "\n";
    return 2;
  }
  const std::string out = argv[2];
  Replay r;
  std::string text;
  int line = 0;
  bool wrote_input = false;
  const auto write_input = [&] {
    if (!r.stack && !r.Open()) return false;
    if (!wrote_input && !WritePgm(out + "/input.pgm", BP_GetLayerMask(r.stack, 0))) return false;
    wrote_input = true;
    return true;
  };
  while (std::getline(in, text)) {
    ++line;
    if (const size_t hash = text.find('#'); hash != std::string::npos) text.resize(hash);
    std::istringstream words(text);
    std::string cmd;
    if (!(words >> cmd)) continue;
    if (cmd == "layer") {
      if (r.stack) return Fail(line, "layer must come first");
      if (!(words >> r.width >> r.height) || r.width <= 0 || r.height <= 0 ||
          r.width > 16384 || r.height > 16384) {
        return Fail(line, "layer W H, 1..16384");
      }
      continue;
    }
    if (!r.stack && !r.Open()) {
      std::cerr << "brush_replay: out of memory\n";
      return 1;
    }
    if (cmd == "fill") {
      int32_t l, t, rt, b, v;
      if (!(words >> l >> t >> rt >> b >> v) || v < 0 || v > 255) return Fail(line, "fill L T R B V");
      if (wrote_input) return Fail(line, "fill must come before the strokes");
      BPOffscreen *m = BP_GetLayerMask(r.stack, 0);
      for (int32_t y = std::max(t, 0); y < std::min(b, m->lHeight); ++y) {
        for (int32_t x = std::max(l, 0); x < std::min(rt, m->lWidth); ++x) {
          m->ppu8Plane[0][static_cast<ptrdiff_t>(y) * m->lPitch[0] + x] = static_cast<uint8_t>(v);
        }
      }
    } else if (cmd == "brush") {
      std::string kind;
      words >> kind;
      if (kind == "mask") {
        r.slot = r.mask_slot;
      } else if (kind == "erase") {
        r.slot = r.erase_slot;
      } else {
        return Fail(line, "brush mask|erase");
      }
    } else if (cmd == "set") {
      int32_t id, value;
      if (!(words >> id >> value)) return Fail(line, "set ID VALUE");
      BP_SetBrushProperty(r.stack, r.slot, 0, id, value);
    } else if (cmd == "begin" || cmd == "move" || cmd == "end") {
      int32_t x, y, pressure = 1024;
      if (!(words >> x >> y)) return Fail(line, cmd + " X Y [PRESSURE]");
      words >> pressure;
      if (!write_input()) {
        std::cerr << "brush_replay: cannot write " << out << "/input.pgm\n";
        return 1;
      }
      ++r.time;
      if (cmd == "begin") {
        if (!BP_BeginStroke(r.stack, x, y, pressure, r.slot, r.time, 0)) {
          return Fail(line, "the stroke was refused");
        }
        ++r.strokes;
      } else if (cmd == "move") {
        BP_MoveStroke(r.stack, x, y, pressure, r.time, 0);
      } else {
        BP_EndStroke(r.stack, x, y, pressure, r.time, 0);
      }
      r.Render();
    } else {
      return Fail(line, "unknown command " + cmd);
    }
  }
  if (!write_input()) return 1;
  const BPOffscreen *mask = BP_GetLayerMask(r.stack, 0);
  if (!WritePgm(out + "/stroke.pgm", mask)) return 1;
  for (int i = 0; i < r.strokes; ++i) BP_Undo(r.stack, nullptr, 0);
  if (BP_CanUndo(r.stack, 0) || !WritePgm(out + "/undo.pgm", mask)) return 1;
  for (int i = 0; i < r.strokes; ++i) BP_Redo(r.stack, nullptr, 0);
  if (BP_CanRedo(r.stack, 0) || !WritePgm(out + "/redo.pgm", mask)) return 1;
  std::cout << "brush_replay: " << r.strokes << " strokes on " << r.width << " x " << r.height
            << "\n";
  return 0;
}
