// Key-point locator blob writer: stored layouts of the Haar cascades and the eye model, their
// validation, and the untrained placeholders.
#include "kpl_blob_writer.h"

#include <sstream>

namespace kplblob {
namespace {

void Put(std::vector<uint8_t> &out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

struct Reader {
  const std::vector<uint8_t> &b;
  size_t at = 0;
  bool bad = false;
  uint64_t Get(int bytes) {
    if (at + size_t(bytes) > b.size()) {
      bad = true;
      at = b.size();
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(b[at + size_t(i)]) << (8 * i);
    at += size_t(bytes);
    return v;
  }
  void Skip(size_t bytes) {
    if (at + bytes > b.size()) bad = true, at = b.size();
    else at += bytes;
  }
};

// A Haar cascade of the given classifiers per stage; the last `threeRects` classifiers (counted
// over the whole cascade) have three rectangles.
HaarCascade UntrainedHaar(const std::vector<int> &perStage, int threeRects) {
  HaarCascade c;
  int total = 0;
  for (int n : perStage) total += n;
  int index = 0;
  for (int n : perStage) {
    HaarStage s;
    s.threshold = int64_t(1) << 40;  // 1.0: a sum of zero leaves never reaches it
    for (int k = 0; k < n; ++k, ++index) {
      HaarClassifier h;
      const uint8_t x = uint8_t(index % 8), y = uint8_t(index % 5);
      if (index >= total - threeRects) {
        h.rects = {{-1, x, y, 9, 6}, {3, uint8_t(x + 3), y, 3, 6}, {3, x, uint8_t(y + 2), 9, 2}};
      } else {
        h.rects = {{-1, x, y, 8, 6}, {2, uint8_t(x + 4), y, 4, 6}};
      }
      s.classifiers.push_back(h);
    }
    c.stages.push_back(s);
  }
  return c;
}

}  // namespace

uint32_t HaarParsedSize(const HaarCascade &c) {
  uint32_t classifiers = 0;
  for (const HaarStage &s : c.stages) classifiers += uint32_t(s.classifiers.size());
  return 156 + 24 * uint32_t(c.stages.size()) + 144 * classifiers + 4;
}

std::vector<uint8_t> WriteHaar(const HaarCascade &c) {
  std::vector<uint8_t> out;
  Put(out, HaarParsedSize(c), 4);
  Put(out, c.stages.size(), 1);
  Put(out, c.windowWidth, 1);
  Put(out, c.windowHeight, 1);
  for (const HaarStage &s : c.stages) {
    Put(out, s.classifiers.size(), 4);
    Put(out, uint64_t(s.threshold), 8);
    for (const HaarClassifier &h : s.classifiers) {
      Put(out, uint64_t(h.below), 8);
      Put(out, uint64_t(h.above), 8);
      Put(out, uint8_t(h.left), 1);
      Put(out, uint8_t(h.right), 1);
      Put(out, uint32_t(h.threshold), 4);
      Put(out, h.tilted, 1);
      Put(out, h.rects.size(), 1);
      for (const HaarRect &r : h.rects) {
        Put(out, uint8_t(r.weight), 1);
        Put(out, r.x, 1), Put(out, r.y, 1), Put(out, r.width, 1), Put(out, r.height, 1);
      }
    }
  }
  return out;
}

std::string ValidateHaar(const std::vector<uint8_t> &blob) {
  Reader r{blob};
  const uint32_t parsed = uint32_t(r.Get(4));
  const int stages = int(r.Get(1)), ww = int(r.Get(1)), wh = int(r.Get(1));
  if (r.bad) return "blob shorter than its header";
  uint32_t classifiers = 0;
  std::ostringstream why;
  for (int s = 0; s < stages; ++s) {
    const int32_t count = int32_t(uint32_t(r.Get(4)));
    r.Get(8);
    if (count < 0) return "negative classifier count";
    for (int32_t k = 0; k < count; ++k) {
      r.Skip(8 + 8 + 1 + 1 + 4 + 1);
      const int n = int(int8_t(uint8_t(r.Get(1))));
      if (n < 2 || n > 3) {
        why << "stage " << s << " classifier " << k << ": " << n << " rectangles";
        return why.str();
      }
      for (int i = 0; i < n; ++i) {
        const int weight = int(int8_t(uint8_t(r.Get(1))));
        const int x = int(r.Get(1)), y = int(r.Get(1)), w = int(r.Get(1)), h = int(r.Get(1));
        if ((i == 0 && weight != -1) || (i > 0 && weight != 2 && weight != 3)) {
          why << "stage " << s << " classifier " << k << ": weight " << weight;
          return why.str();
        }
        if (w < 1 || h < 1 || x + w > ww || y + h > wh) {
          why << "stage " << s << " classifier " << k << ": rectangle outside the window";
          return why.str();
        }
      }
    }
    classifiers += uint32_t(count);
  }
  if (r.bad) return "blob cut short";
  if (r.at != blob.size()) return "bytes after the last stage";
  if (parsed < 156 + 20 * uint32_t(stages) + 144 * classifiers) return "parsed size too small for the stages";
  return "";
}

HaarCascade UntrainedNose() { return UntrainedHaar({6, 15, 32, 51, 68, 54, 78}, 34); }
HaarCascade UntrainedFace() {
  HaarCascade c = UntrainedHaar({3, 16, 21, 39, 33, 44, 50, 51, 56, 71, 80, 103}, 79);
  c.windowWidth = c.windowHeight = 20;
  return c;
}
HaarCascade UntrainedMouth() { return UntrainedHaar({7, 10, 16, 22, 28, 38, 54, 74}, 50); }

std::vector<uint8_t> WriteEye(const EyeModel &m) {
  std::vector<uint8_t> out;
  Put(out, 0, 4);
  Put(out, m.stages.size(), 4);
  Put(out, uint32_t(m.windowWidth), 4);
  Put(out, uint32_t(m.windowHeight), 4);
  for (const EyeStage &s : m.stages) {
    int32_t counts[12] = {};
    for (const EyeFeature &f : s.features) ++counts[f.kind];
    Put(out, s.features.size(), 4);
    for (int k = 1; k <= 11; ++k) Put(out, uint32_t(counts[k]), 4);
    Put(out, uint32_t(s.threshold), 4);
    for (int k = 1; k <= 11; ++k)
      for (const EyeFeature &f : s.features) {
        if (f.kind != k) continue;
        for (int i = 0; i < (k == 5 ? 3 : 2); ++i)
          for (uint8_t v : f.rects[size_t(i)]) Put(out, v, 1);
        for (int32_t v : f.lut) Put(out, uint32_t(v), 4);
        Put(out, uint32_t(f.offset), 4);
        Put(out, uint32_t(f.scale), 4);
      }
  }
  return out;
}

std::string ValidateEye(const std::vector<uint8_t> &blob) {
  Reader r{blob};
  r.Get(4);
  const int32_t stages = int32_t(r.Get(4)), ww = int32_t(r.Get(4)), wh = int32_t(r.Get(4));
  if (r.bad || stages < 1 || stages > 64) return "bad header";
  std::ostringstream why;
  for (int32_t s = 0; s < stages; ++s) {
    const int32_t count = int32_t(r.Get(4));
    int32_t kinds[12] = {}, sum = 0;
    for (int k = 1; k <= 11; ++k) sum += kinds[k] = int32_t(r.Get(4));
    r.Get(4);
    if (r.bad) return "blob cut short";
    if (sum != count || count < 0) {
      why << "stage " << s << ": kind counts add up to " << sum << ", not " << count;
      return why.str();
    }
    for (int k = 1; k <= 11; ++k)
      for (int32_t i = 0; i < kinds[k]; ++i) {
        uint8_t rc[3][4] = {};
        for (int q = 0; q < (k == 5 ? 3 : 2); ++q)
          for (int v = 0; v < 4; ++v) rc[q][v] = uint8_t(r.Get(1));
        r.Skip(4 * 48 + 8);
        for (int q = 0; q < 2; ++q)
          if (rc[q][2] < 1 || rc[q][3] < 1 || rc[q][0] + rc[q][2] > ww || rc[q][1] + rc[q][3] > wh) {
            why << "stage " << s << " kind " << k << ": rectangle outside the window";
            return why.str();
          }
        if (k == 6 && rc[0][2] != rc[1][2]) return "kind 6 with rectangles of different widths";
        if (k == 7 && (rc[1][2] != rc[0][3] || rc[1][3] != rc[0][2] || rc[0][2] == rc[0][3]))
          return "kind 7 whose second rectangle is not the first turned";
      }
  }
  if (r.bad) return "blob cut short";
  if (r.at != blob.size()) return "bytes after the last stage";
  return "";
}

EyeModel UntrainedEye() {
  EyeModel m;
  const int perStage[8] = {5, 10, 20, 30, 40, 50, 60, 70};
  int left[12] = {0, 22, 22, 89, 67, 7, 60, 9, 2, 4, 2, 1};
  auto feature = [](int kind) {
    EyeFeature f;
    f.kind = kind;
    switch (kind) {
      case 5:
        f.rects = {{{2, 2, 8, 8}, {10, 2, 8, 8}, {2, 10, 8, 8}}};
        break;
      case 6:
        f.rects = {{{2, 2, 6, 6}, {10, 2, 6, 6}, {}}};
        break;
      case 7:
        f.rects = {{{2, 2, 8, 4}, {12, 2, 4, 8}, {}}};
        break;
      default:
        f.rects = {{{2, 4, 12, 6}, {6, 4, 4, 6}, {}}};
        break;
    }
    return f;
  };
  for (int s = 0; s < 8; ++s) {
    EyeStage st;
    st.threshold = 1;  // zero tables add up to 0, below every stage's 1
    if (s == 0) {
      for (int kind : {4, 4, 7, 7, 9}) st.features.push_back(feature(kind)), --left[kind];
    } else {
      for (int n = 0, k = 1; n < perStage[s]; ++n) {
        while (left[k] == 0) ++k;
        st.features.push_back(feature(k));
        --left[k];
      }
    }
    m.stages.push_back(st);
  }
  return m;
}

std::string ModelsSource(const std::vector<uint8_t> &nose, const std::vector<uint8_t> &mouth,
                         const std::vector<uint8_t> &eye, const std::vector<uint8_t> &face, bool trained) {
  return ModelsSource(nose, mouth, eye, face, std::array<bool, 4>{trained, trained, trained, trained});
}

std::string ModelsSource(const std::vector<uint8_t> &nose, const std::vector<uint8_t> &mouth,
                         const std::vector<uint8_t> &eye, const std::vector<uint8_t> &face,
                         const std::array<bool, 4> &trained) {
  std::ostringstream s;
  s << "// Generated by the locator's blob writer (tools/locator); do not edit.\n";
  s << "// UNTRAINED placeholder cascades reject every window; the locator then uses its fallbacks.\n";
  s << "#include <cstddef>\n#include <cstdint>\n\n";
  const struct {
    const char *name;
    const std::vector<uint8_t> *bytes;
    bool trained;
  } blobs[] = {{"kKplNoseCascade", &nose, trained[0]},
               {"kKplMouthCascade", &mouth, trained[1]},
               {"kKplEyeModel", &eye, trained[2]},
               {"kKplFaceCascade", &face, trained[3]}};
  for (const auto &b : blobs) {
    s << "// " << b.name << ": " << (b.trained ? "trained" : "UNTRAINED placeholder") << "\n";
    s << "extern const uint8_t " << b.name << "[];\nextern const size_t " << b.name << "Bytes;\n";
    s << "extern const bool " << b.name << "Trained;\n";
    s << "alignas(8) const uint8_t " << b.name << "[] = {";
    for (size_t i = 0; i < b.bytes->size(); ++i) s << (i % 32 ? "" : "\n") << unsigned((*b.bytes)[i]) << ',';
    s << "};\nconst size_t " << b.name << "Bytes = " << b.bytes->size() << ";\n";
    s << "const bool " << b.name << "Trained = " << (b.trained ? "true" : "false") << ";\n\n";
  }
  const bool all = trained[0] && trained[1] && trained[2] && trained[3];
  s << "extern const bool kKplModelsTrained;\nconst bool kKplModelsTrained = " << (all ? "true" : "false") << ";\n";
  return s.str();
}

}  // namespace kplblob
