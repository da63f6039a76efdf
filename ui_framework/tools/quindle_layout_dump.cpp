// Builds the deterministic tree of 5,000 panels and elements, runs one layout pass and
// writes every element's final rectangle. With a golden file as the second argument it
// compares and exits 1 on a difference.
//
//   quindle_layout_dump OUT [GOLDEN]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "layout_tree.h"
#include "quindle/QuiDefaultProp.h"
#include "quindle/QuiLayout.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT [GOLDEN]\n", argv[0]);
    return 2;
  }
  PubQuindle::InsertAllDefProp();
  PubQuindle::QuiLayout layout;
  PubQuindle::QuiLayout::SetCurrent(&layout);
  auto *window = new PubQuindle::Window();
  PubQuindle::Element *root = quindle_tools::BuildLayoutTree(window, 5000);
  auto start = std::chrono::steady_clock::now();
  layout.UpdateLayoutPri();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::string dump;
  quindle_tools::DumpRects(root, dump);
  root->Destroy();
  layout.Clear();
  window->Destroy();
  PubQuindle::QuiLayout::SetCurrent(nullptr);
  std::fprintf(stderr, "layout pass: %.2f ms\n", ms);
  std::ofstream(argv[1]) << dump;
  if (argc < 3) return 0;
  std::ifstream in(argv[2]);
  std::stringstream golden;
  golden << in.rdbuf();
  if (!in.good() && golden.str().empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 2;
  }
  if (golden.str() != dump) {
    std::fprintf(stderr, "%s differs from %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
