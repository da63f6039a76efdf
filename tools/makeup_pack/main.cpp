// makeup_pack: builds a makeup model data block from PNG pictures and a key-point manifest, or
// lists the models of a block.
//
//   makeup_pack pack <manifest> <block>
//   makeup_pack dump <block>
#include <cstdio>
#include <string>

#include "model_pack.h"

int main(int argc, char **argv) {
  using namespace makeup_pack;
  const std::string verb = argc > 1 ? argv[1] : "";
  std::string error;
  if (verb == "pack" && argc == 4) {
    std::vector<ModelEntry> entries;
    if (!ReadManifest(argv[2], &entries, &error) || !WriteFileAtomically(argv[3], WriteBlock(entries), &error)) {
      std::fprintf(stderr, "makeup_pack: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (verb == "dump" && argc == 3) {
    std::vector<uint8_t> block;
    std::string text;
    if (!ReadFile(argv[2], &block, &error) || !DumpBlock(block.data(), block.size(), &text, &error)) {
      std::fprintf(stderr, "makeup_pack: %s\n", error.c_str());
      return 1;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  std::fprintf(stderr, "usage: makeup_pack pack <manifest> <block>\n       makeup_pack dump <block>\n");
  return 2;
}
