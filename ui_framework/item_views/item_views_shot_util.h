// Shared by the item views' screenshot programs: generated thumbnails, the selection mark and the
// shot options.
#ifndef QUINDLE_ITEM_VIEWS_SHOT_UTIL_H
#define QUINDLE_ITEM_VIEWS_SHOT_UTIL_H

#include <cstdlib>
#include <string>
#include <vector>

#include "quindle/Image.h"

namespace item_views_shot {

using namespace PubQuindle;

constexpr int kThumbW = 32, kThumbH = 24;

// Shows or hides an element's selection mark (its "Pan_Sel" panel), when it has one.
inline void ShowSelected(Element *element, bool on) {
  Element *mark = nullptr;
  if (!element || !element->FindElement("Pan_Sel", &mark) || !mark) return;
  mark->SetVisible(on ? 1 : 0);
  mark->Release();
}

// A bitmap for item i: a colour from the index, and the index's low 10 bits as bars.
inline ImagePri *MakeThumb(long i) {
  size_t row = BitmapRowBytes(kThumbW, 32), bytes = sizeof(tagBITMAPINFOHEADER) + row * kThumbH;
  auto *data = new uint8_t[bytes]();
  auto *h = reinterpret_cast<tagBITMAPINFOHEADER *>(data);
  h->biSize = sizeof(*h), h->biWidth = kThumbW, h->biHeight = kThumbH, h->biPlanes = 1, h->biBitCount = 32;
  uint8_t r = static_cast<uint8_t>(40 + (i * 37) % 200), g = static_cast<uint8_t>(40 + (i * 91) % 200),
          b = static_cast<uint8_t>(40 + (i * 53) % 200);
  for (int y = 0; y < kThumbH; ++y) {
    uint8_t *p = data + sizeof(*h) + static_cast<size_t>(y) * row;
    for (int x = 0; x < kThumbW; ++x, p += 4) {
      bool bar = y >= 16 && (i >> (x / 3)) & 1 && x % 3 != 2 && x < 30;
      p[0] = bar ? 255 : r, p[1] = bar ? 255 : g, p[2] = bar ? 255 : b, p[3] = 255;
    }
  }
  auto *thumb = new ImagePri();
  thumb->SetData(data);
  thumb->SetDataSize(SIZE{kThumbW, kThumbH});
  thumb->SetThumbSize(static_cast<long>(bytes));
  return thumb;
}

// --shots PREFIX, --refs FIRST.png,SECOND.png and --shot-tolerance N; every other argument is
// the viewer's and goes to `rest` (after the program name). False when one of the first two is
// missing.
struct ShotOptions {
  std::string prefix, refs[2];
  int tolerance = 0;
  std::vector<char *> rest;
};

inline bool ParseShotOptions(int argc, char **argv, ShotOptions *o) {
  o->rest.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--shots" && i + 1 < argc) {
      o->prefix = argv[++i];
    } else if (a == "--refs" && i + 1 < argc) {
      std::string list = argv[++i];
      size_t comma = list.find(',');
      if (comma != std::string::npos) o->refs[0] = list.substr(0, comma), o->refs[1] = list.substr(comma + 1);
    } else if (a == "--shot-tolerance" && i + 1 < argc) {
      o->tolerance = std::atoi(argv[++i]);
    } else {
      o->rest.push_back(argv[i]);
    }
  }
  return !o->prefix.empty() && !o->refs[0].empty() && !o->refs[1].empty();
}

}  // namespace item_views_shot

#endif
