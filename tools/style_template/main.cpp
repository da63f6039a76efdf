// style_template: writes a style template for QCF_LoadParamFromConfig.
//
//   style_template OUT [--name TEXT] [--feature TAG,STATUS,LEVEL[,COLOUR...]]...
//                  [--model TAG,STATUS,LEVEL,IMAGE_FILE[,scramble]]...
//
// Colours are 0x00BBGGRR in hexadecimal. A model is stored as an encoded image (kind 2), its
// bytes scrambled when asked; its name is the file's base name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "template_writer.h"

namespace {

// Empty fields in the middle are kept, so "8,,1" gives three parts. An empty string gives none,
// and a trailing comma adds no empty last part.
std::vector<std::string> Split(const std::string &s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, ',');) out.push_back(part);
  return out;
}

// Succeeds only if the whole string was used: "12x" fails because end stops at the x. With base 16
// an optional 0x prefix is accepted.
bool ToInt(const std::string &s, int base, long *out) {
  char *end = nullptr;
  *out = std::strtol(s.c_str(), &end, base);
  return !s.empty() && end && *end == '\0';
}

int Usage() {
  std::fprintf(stderr,
               "usage: style_template OUT [--name TEXT] [--feature TAG,STATUS,LEVEL[,COLOUR...]]...\n"
               "                      [--model TAG,STATUS,LEVEL,IMAGE_FILE[,scramble]]...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  using lumetta::style_template::Model;
  if (argc < 2) return Usage();
  lumetta::style_template::Writer w;
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    // Every option takes exactly one value, so an option standing last is a usage error.
    if (i + 1 >= argc) return Usage();
    const std::string arg = argv[++i];
    if (opt == "--name") {
      w.StyleName(arg);
      continue;
    }
    const std::vector<std::string> f = Split(arg);
    long tag, status, level;
    // The field count is tested first, which keeps f[0] to f[2] in range. Tags stop at 28 because
    // Writer::StyleName uses 29 for its own record.
    if (f.size() < 3 || !ToInt(f[0], 10, &tag) || !ToInt(f[1], 10, &status) || !ToInt(f[2], 10, &level) || tag < 1 ||
        tag > 28) {
      std::fprintf(stderr, "style_template: bad record '%s'\n", arg.c_str());
      return 2;
    }
    if (opt == "--feature") {
      std::vector<uint32_t> colours;
      // Fields from the fourth on are colours: "7,1,50,0x000000ff" carries one, pure red.
      for (size_t k = 3; k < f.size(); ++k) {
        long c;
        if (!ToInt(f[k], 16, &c)) return Usage();
        colours.push_back(static_cast<uint32_t>(c));
      }
      // Feature stores colours only for tags that HasColours accepts; for other tags it writes a
      // count of zero and they are dropped.
      w.Feature(int32_t(tag), int32_t(status), int32_t(level), colours);
    } else if (opt == "--model" && f.size() >= 4 && lumetta::style_template::HasModel(int32_t(tag))) {
      std::ifstream in(f[3], std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "style_template: cannot read '%s'\n", f[3].c_str());
        return 1;
      }
      Model m;
      m.kind = Model::kEncoded;
      m.images.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // Flag 0 belongs to image 0, so both lists grow together. Any fifth field other than
      // "scramble" leaves the image as it is.
      m.scrambled.push_back(f.size() > 4 && f[4] == "scramble");
      // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is
      // used. The name ends at the first dot: "art/lash.v2.png" becomes "lash".
      const std::string base = f[3].substr(f[3].find_last_of('/') + 1);
      w.Feature(int32_t(tag), int32_t(status), int32_t(level), {}, &m, base.substr(0, base.find('.')));
    } else {
      return Usage();
    }
  }
  // The output is opened only after all options have been accepted, so a bad option leaves an
  // existing file untouched.
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char *>(w.bytes().data()), static_cast<std::streamsize>(w.bytes().size()));
  if (!out) {
    std::fprintf(stderr, "style_template: cannot write '%s'\n", argv[1]);
    return 1;
  }
  return 0;
}
