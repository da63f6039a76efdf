// lip_art DESCRIPTION OUTDIR: draws the lip model and the lip gloss model from a description
// (see lips.desc) and writes lip.png, lip_gloss.png and lips.manifest for makeup_pack.
// lip_art --include DESCRIPTION FILE.inc: writes the lip picture as C++ source, for the
// program's built-in lip picture (lips_builtin.desc).
//
// The lip picture is 255 on the lips with a soft edge, 0 outside and in the mouth opening. The
// upper lip rises from the corner line as an arch with a dip (the bow) at the middle; the lower
// lip is an arch down to the outer bottom point. The opening is a lens from near one corner to
// the other through the inner points, standing a little past them, and the lips keep a set
// thickness where it nears the corners. The gloss picture holds soft elliptical highlights. With a
// margin line, both pictures are cut to the drawn lips plus the margin.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lip_draw.h"

using namespace lipart;

namespace {

bool WriteGray(const std::string &path, const std::vector<uint8_t> &px, int w, int h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_GRAY;
  return png_image_write_to_file(&image, path.c_str(), 0, px.data(), w, nullptr) != 0;
}

}  // namespace

// The lip picture as C++ source: its size, its six key points and its rows.
bool WriteInclude(const std::string &path, const Desc &d, const std::string &desc_name) {
  const std::vector<uint8_t> px = DrawLips(d);
  std::ofstream f(path);
  f << "// Made by tools/makeup_art/lip_art --include from " << desc_name << "; do not edit.\n";
  f << "constexpr int32_t kBuiltinLipWidth = " << d.w << ", kBuiltinLipHeight = " << d.h << ";\n";
  f << "constexpr QBVPoint kBuiltinLipPoints[6] = {";
  for (size_t i = 0; i < d.points.size(); ++i)
    f << (i ? ", " : "") << "{" << d.points[i].first << ", " << d.points[i].second << "}";
  f << "};\n";
  f << "alignas(4) constexpr uint8_t kBuiltinLipPixels[" << px.size() << "] = {\n";
  for (int y = 0; y < d.h; ++y) {
    f << "   ";
    for (int x = 0; x < d.w; ++x) f << " " << int(px[static_cast<size_t>(y) * d.w + x]) << ",";
    f << "\n";
  }
  f << "};\n";
  return static_cast<bool>(f);
}

int main(int argc, char **argv) {
  const bool include = argc == 4 && std::strcmp(argv[1], "--include") == 0;
  if (argc != 3 && !include) {
    std::fprintf(stderr, "usage: lip_art DESCRIPTION OUTDIR\n       lip_art --include DESCRIPTION FILE.inc\n");
    return 2;
  }
  Desc given;
  std::string error;
  if (!Read(argv[include ? 2 : 1], &given, &error)) {
    std::fprintf(stderr, "lip_art: %s\n", error.c_str());
    return 1;
  }
  const Desc d = Framed(given);
  if (include) {
    const std::string name = argv[2];
    if (!WriteInclude(argv[3], d, name.substr(name.find_last_of('/') + 1))) {
      std::fprintf(stderr, "lip_art: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  const std::string out = argv[2];
  if (!WriteGray(out + "/lip.png", DrawLips(d), d.w, d.h) ||
      !WriteGray(out + "/lip_gloss.png", DrawGloss(d), d.w, d.h)) {
    std::fprintf(stderr, "lip_art: cannot write the pictures into %s\n", out.c_str());
    return 1;
  }
  std::ofstream m(out + "/lips.manifest");
  m << "# Made by lip_art from lips.desc; pack with: makeup_pack pack lips.manifest lips.bin\n";
  for (const char *kind : {"lip", "lip_gloss"}) {
    m << "model " << kind << "\npicture " << kind << ".png\n";
    for (const auto &p : d.points) m << "point " << p.first << " " << p.second << "\n";
  }
  if (!m) {
    std::fprintf(stderr, "lip_art: cannot write the manifest into %s\n", out.c_str());
    return 1;
  }
  return 0;
}
