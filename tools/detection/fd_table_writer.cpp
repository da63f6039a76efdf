// Serialisation and mirroring of the detector's model tables.
#include "fd_table_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace fdtool {

namespace {

// Collects a table in memory, low byte first whatever the host's byte order, since values are
// split by shifts: 258 goes out as 2, 1, 0, 0.
class Out {
 public:
  void I32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  void U16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U8(uint8_t v) { bytes.push_back(v); }
  void Scores(const fdtool::Scores &s) {
    for (int16_t v : s) U16(static_cast<uint16_t>(v));
  }
  // Overwrites four bytes that are already there; it does not grow the buffer, so at + 4 must not
  // pass its end.
  void Patch(size_t at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(u >> (8 * i));
  }
  std::vector<uint8_t> bytes;
};

// Walks the list once per kind, so the order within a kind is kept. Classifiers outside
// first..last are dropped, which the callers detect by comparing sizes. The pointers refer into
// the caller's vector and last only while it is unchanged.
template <typename Weak>
std::vector<const Weak *> ByKind(const std::vector<Weak> &weak, int first, int last) {
  std::vector<const Weak *> out;
  for (int k = first; k <= last; ++k)
    for (const Weak &w : weak)
      if (w.kind == k) out.push_back(&w);
  return out;
}

void Header(Out &out, size_t stages) {
  out.I32(0);  // total size, patched at the end
  out.I32(static_cast<int32_t>(stages));
  out.I32(kWindow);
  out.I32(kWindow);
}

}  // namespace

std::vector<uint8_t> WriteViewTable(const ViewModel &model, TableForm form) {
  Out out;
  Header(out, model.stages.size());
  for (const ViewStage &st : model.stages) {
    const auto weak = ByKind(st.weak, 1, 4);
    if (weak.size() != st.weak.size()) throw std::invalid_argument("view classifier kind outside 1..4");
    out.I32(static_cast<int32_t>(weak.size()));
    out.I32(st.threshold);
    for (int k = 1; k <= 4; ++k)
      out.I32(static_cast<int32_t>(std::count_if(weak.begin(), weak.end(), [k](auto *w) { return w->kind == k; })));
    for (const ViewWeak *w : weak) {
      if (w->points.size() != static_cast<size_t>(2 * w->kind)) throw std::invalid_argument("view classifier needs 2k points");
      for (uint16_t p : w->points) out.U16(p);
    }
    // Mirroring a view moves its points but leaves parameters and scores as they are, so only the
    // base form stores them.
    if (form == TableForm::kBase) {
      for (const ViewWeak *w : weak) out.I32(w->p0), out.I32(w->p1);
      for (const ViewWeak *w : weak) out.Scores(w->scores);
    }
  }
  out.Patch(0, static_cast<int32_t>(out.bytes.size()));
  return out.bytes;
}

std::vector<uint8_t> WriteVerifierTable(const VerifierModel &model, TableForm form) {
  Out out;
  Header(out, model.stages.size());
  for (const VerifierStage &st : model.stages) {
    const auto weak = ByKind(st.weak, 0, 10);
    if (weak.size() != st.weak.size()) throw std::invalid_argument("verifier classifier kind outside 0..10");
    out.I32(static_cast<int32_t>(weak.size()));
    for (int k = 0; k <= 10; ++k)
      out.I32(static_cast<int32_t>(std::count_if(weak.begin(), weak.end(), [k](auto *w) { return w->kind == k; })));
    out.I32(st.threshold);
    for (const VerifierWeak *w : weak) {
      for (int r = 0; r < (w->kind == 4 ? 3 : 2); ++r) {
        out.U8(w->rect[r].x), out.U8(w->rect[r].y), out.U8(w->rect[r].w), out.U8(w->rect[r].h);
      }
      out.I32(w->q);
      out.I32(w->p1);
    }
    // These two kinds keep their scores in both forms, ahead of the rest: records of kinds 0, 1, 4
    // store their scores as 0, 4, 1.
    for (const VerifierWeak *w : weak)
      if (w->kind == 0 || w->kind == 4) out.Scores(w->scores);
    if (form == TableForm::kBase) {
      for (const VerifierWeak *w : weak)
        if (w->kind != 0 && w->kind != 4) out.Scores(w->scores);
    }
  }
  out.Patch(0, static_cast<int32_t>(out.bytes.size()));
  return out.bytes;
}

ViewModel MirrorView(const ViewModel &model) {
  ViewModel m = model;
  for (ViewStage &st : m.stages)
    for (ViewWeak &w : st.weak)
      for (uint16_t &p : w.points) {
        // The block must lie inside the window, or the new x goes negative and spills into the
        // other bit fields. Example: x 12 at level 3 gives 20 - 12 - 8 = 0.
        const int x = p & 31, y = (p >> 5) & 31, level = p >> 10;
        p = PointWord(kWindow - x - (1 << level), y, level);
      }
  return m;
}

VerifierModel MirrorVerifier(const VerifierModel &model) {
  VerifierModel m = model;
  for (VerifierStage &st : m.stages) {
    for (VerifierWeak &w : st.weak) {
      // A width of 0 marks an unused slot, such as rect[2] outside kind 4, and is left alone.
      for (Rect &r : w.rect)
        if (r.w) r.x = static_cast<uint8_t>(kWindow - r.x - r.w);
      // Reflection moves the left half to the right. Putting the part back on the left keeps the
      // stored layout and is what flips the sign of the value.
      const Rect whole = w.rect[0];
      if (w.kind == 0) {
        w.rect[1] = {whole.x, whole.y, static_cast<uint8_t>(whole.w / 2), whole.h};
      } else if (w.kind == 4) {
        const auto hw = static_cast<uint8_t>(whole.w / 2), hh = static_cast<uint8_t>(whole.h / 2);
        w.rect[1] = {whole.x, whole.y, hw, hh};
        w.rect[2] = {static_cast<uint8_t>(whole.x + hw), static_cast<uint8_t>(whole.y + hh), hw, hh};
      }
      if (w.kind == 0 || w.kind == 4) {
        // t' = -t exactly when p0' = 16,383 - p0 (floor((-u + 2^14 - 1) / 2^14) = -floor(u / 2^14)),
        // and -t * -p1 = t * p1, so every bin stays and the score table carries over.
        const int32_t p0 = 8192 - w.q;
        // Example: q = 100 means p0 = 8,092; the new p0 is 8,291, so q becomes -99.
        w.q = 8192 - (16383 - p0);
        w.p1 = -w.p1;
      }
    }
  }
  return m;
}

// The target is not touched until the complete bytes are in the temporary file. An empty vector
// writes an empty file and returns true.
bool WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  const std::string tmp = path + ".tmp";
  FILE *f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the handle is closed after a short write too, and so that an error
  // in flushing buffered bytes prevents the rename.
  if (std::fclose(f) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace fdtool
