/*
 * Supplies a verifier trainer with rectangle features and their bins, and turns the trained result
 * into stored tables and back. Random features get a quantiser from plain box sums, then the
 * engine itself scores them through probe tables, so training sees the bins the detector will
 * compute. Windows must carry their normaliser g before a quantiser is fitted, since that step
 * weighs each value by it. The runner wraps one engine model with its own patch and integrals: set
 * a patch first, then evaluate, normalise or read bins from it.
 */
#include "verifier_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "fd_levels.h"
#include "table_bytes.h"

namespace lumetta::train {

namespace {

using fdtool::Rect;

uint8_t U8(int v) { return static_cast<uint8_t>(v); }

int Below(std::mt19937& rng, int n) { return n <= 1 ? 0 : static_cast<int>(rng() % static_cast<uint32_t>(n)); }

// A byte vector promises no word alignment, so the table is copied into 32-bit words, the tail
// padded with zeros: 10 bytes take 3 words. The caller keeps the byte length apart.
std::vector<uint32_t> Aligned(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

// A table of one learner per stage whose score is 1,024 (bin - 24) and whose stages all pass.
std::vector<uint8_t> ProbeTable(const std::vector<fdtool::VerifierWeak>& features, size_t first, size_t count) {
  fdtool::VerifierModel m;
  for (size_t i = first; i < first + count; ++i) {
    fdtool::VerifierStage st;
    // The lowest score is 1,024 x (0 - 24) = -24,576, which still lies 1,024 above this threshold.
    st.threshold = -25 * 1024;
    fdtool::VerifierWeak w = features[i];
    // Bins 0 and 47 give -24,576 and 23,552, both within int16. StageBins undoes this mapping, so
    // the two must change together.
    for (int b = 0; b < kFdBins; ++b) w.scores[b] = static_cast<int16_t>(1024 * (b - 24));
    st.weak = {w};
    m.stages.push_back(st);
  }
  return fdtool::WriteVerifierTable(m, fdtool::TableForm::kBase);
}

int64_t BoxSum(const PatchWindow& w, const Rect& r) {
  int64_t s = 0;
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) s += w.patch[static_cast<size_t>((w.y + r.y + y) * kFdPatchSize + w.x + r.x + x)];
  return s;
}

}  // namespace

fdtool::VerifierWeak RandomRectFeature(std::mt19937& rng) {
  fdtool::VerifierWeak f;
  f.kind = Below(rng, 11);
  // Stands only until FitRectQuantiser replaces it, and stays if that finds no window to fit on.
  f.p1 = 1 << 16;
  const int e = kFdWindow;
  // The corner is drawn from 0 to e - w and 0 to e - h, so the box always ends inside the window;
  // a box as wide as the window gets x = 0.
  auto place = [&](int w, int h) { return Rect{U8(Below(rng, e - w + 1)), U8(Below(rng, e - h + 1)), U8(w), U8(h)}; };
  Rect& a = f.rect[0];
  switch (f.kind) {
    case 0: case 1: case 2: case 3: case 7: case 8: case 9: case 10: {
      const int parts = f.kind <= 1 ? 2 : (f.kind <= 3 || f.kind == 7 || f.kind == 8) ? 3 : 4;
      const bool across = f.kind == 0 || f.kind == 2 || f.kind == 7 || f.kind == 9;
      // part stops at e / parts so that all parts together fit the window: with four parts in 20
      // pixels it is 1 to 5.
      const int part = 1 + Below(rng, e / parts), other = 2 + Below(rng, e - 1);
      a = across ? place(part * parts, other) : place(other, part * parts);
      // The second rectangle is one part of the first. It begins as the first part; kinds 2 and 3
      // move it to the middle, and kinds 7 to 10 move it to the far end on a coin toss.
      Rect b = a;
      if (across) b.w = U8(part); else b.h = U8(part);
      if (f.kind == 2) b.x = U8(a.x + part);
      if (f.kind == 3) b.y = U8(a.y + part);
      if (f.kind >= 7 && Below(rng, 2)) {
        if (across) b.x = U8(a.x + (parts - 1) * part); else b.y = U8(a.y + (parts - 1) * part);
      }
      f.rect[1] = b;
      break;
    }
    // A checkerboard: the whole box, then its upper left and lower right quarters. Half sides of
    // at most 10 keep the whole within 20 pixels.
    case 4: {
      const int hw = 1 + Below(rng, 10), hh = 1 + Below(rng, 10);
      a = place(2 * hw, 2 * hh);
      f.rect[1] = {a.x, a.y, U8(hw), U8(hh)};
      f.rect[2] = {U8(a.x + hw), U8(a.y + hh), U8(hw), U8(hh)};
      break;
    }
    case 5: {  // two equal boxes in one row or one column
      const int bw = 1 + Below(rng, 9), bh = 1 + Below(rng, 9);
      a = place(bw, bh);
      if (Below(rng, 2)) f.rect[1] = {U8(Below(rng, e - bw + 1)), a.y, U8(bw), U8(bh)};
      else f.rect[1] = {a.x, U8(Below(rng, e - bh + 1)), U8(bw), U8(bh)};
      break;
    }
    default: {  // kind 6: two boxes of their own sizes
      a = place(1 + Below(rng, 10), 1 + Below(rng, 10));
      f.rect[1] = place(1 + Below(rng, 10), 1 + Below(rng, 10));
      break;
    }
  }
  return f;
}

// Works in four steps: scale the rectangles, round them, clamp them to the window, and combine
// their sums by kind. BoxSum walks every pixel, so this needs no integral image.
int64_t RectValue(const PatchWindow& w, const fdtool::VerifierWeak& f) {
  const double s = fdVerifierScale(kFdModelScales, w.level);
  auto r = [s](int v) { return static_cast<int>(std::lround(v * s)); };
  const Rect& a = f.rect[0];
  const Rect& b = f.rect[1];
  const int e = fdWindowSide(s);
  // Rounding can push a box over the edge. At scale 1.2 (side 24), four parts of 3 pixels from x =
  // 8 become four of 4 from x = 10 and would end at 26, so the width is cut from 16 to 14.
  auto sum = [&](int x, int y, int ww, int hh) {
    x = std::clamp(x, 0, e - 1), y = std::clamp(y, 0, e - 1);
    ww = std::clamp(ww, 1, e - x), hh = std::clamp(hh, 1, e - y);
    return BoxSum(w, Rect{U8(x), U8(y), U8(ww), U8(hh)});
  };
  switch (f.kind) {
    case 0: case 2: case 7: case 9: {  // parts across
      const int n = f.kind == 0 ? 2 : (f.kind == 9 ? 4 : 3);
      // The part is rounded once and then multiplied, which keeps the parts equal. idx recovers
      // which part the second rectangle marks: a.x = 4, b.x = 10 and b.w = 3 give 2, the third.
      const int part = std::max(1, r(b.w)), x0 = r(a.x), idx = (b.x - a.x) / b.w;
      const int64_t whole = sum(x0, r(a.y), n * part, r(a.h)), one = sum(x0 + idx * part, r(a.y), part, r(a.h));
      // The marked part counts n times against the whole, so even brightness cancels to zero when
      // nothing is clamped. With two parts this is the marked one minus the other.
      return (f.kind == 0 ? 2 : n) * one - whole;
    }
    case 1: case 3: case 8: case 10: {  // parts down
      const int n = f.kind == 1 ? 2 : (f.kind == 10 ? 4 : 3);
      const int part = std::max(1, r(b.h)), y0 = r(a.y), idx = (b.y - a.y) / b.h;
      const int64_t whole = sum(r(a.x), y0, r(a.w), n * part), one = sum(r(a.x), y0 + idx * part, r(a.w), part);
      return (f.kind == 1 ? 2 : n) * one - whole;
    }
    case 4: {
      const int hw = std::max(1, r(b.w)), hh = std::max(1, r(b.h)), x0 = r(a.x), y0 = r(a.y);
      // The quarters on one diagonal minus those on the other. Only the first quarter's size is
      // needed, so the third rectangle is not read.
      return sum(x0, y0, hw, hh) + sum(x0 + hw, y0 + hh, hw, hh) - sum(x0 + hw, y0, hw, hh) - sum(x0, y0 + hh, hw, hh);
    }
    default:
      return sum(r(b.x), r(b.y), r(b.w), r(b.h)) - sum(r(a.x), r(a.y), r(a.w), r(a.h));
  }
}

void FitRectQuantiser(const std::vector<const PatchWindow*>& windows, fdtool::VerifierWeak* f) {
  std::vector<double> t;
  for (const PatchWindow* w : windows)
    if (w->g > 0) t.push_back(static_cast<double>(RectValue(*w, *f)) * w->g / 16384.0);
  // With only flat windows there is nothing to measure, and q and p1 keep their values.
  if (t.empty()) return;
  std::sort(t.begin(), t.end());
  // Of 1,000 sorted values these are t[10] and t[989]; below 100 values they are simply the least
  // and the greatest.
  const double lo = t[t.size() / 100], hi = t[t.size() - 1 - t.size() / 100];
  const double span = std::max(hi - lo, 1.0);
  // A span of 47 gives p1 = 2^21, one bin per unit. Since span is at least 1, p1 is at most
  // 98,566,144.
  f->p1 = static_cast<int32_t>(std::lround(std::min(47.0 * 2097152.0 / span, 2147483647.0)));
  // p0 = 8,192 - q carries the offset and the rounding of the shift.
  const long p0 = std::clamp(std::lround(-lo * 16384.0), -2147483000L, 2147483000L);
  // The offset moves lo to bin 0: lo = 100 gives p0 = -1,638,400 and q = 1,646,592.
  f->q = static_cast<int32_t>(8192 - p0);
}

VerifierRunner::VerifierRunner(const std::vector<uint8_t>& table) : block_(static_cast<size_t>(48) << 20) {
  pool_ = MMemMgrCreate(block_.data(), block_.size());
  patch_ = mxImageCreate(kFdPatchSize, kFdPatchSize, kMxDepth8U, 1, pool_);
  // An integral image has one row and column more than its patch. Even the squares fit 32 bits:
  // 2,500 x 255^2 = 162,562,500.
  integral_ = mxImageCreate(kFdPatchSize + 1, kFdPatchSize + 1, kMxDepth32S, 1, pool_);
  sqsum_ = mxImageCreate(kFdPatchSize + 1, kFdPatchSize + 1, kMxDepth32S, 1, pool_);
  words_ = Aligned(table);
  const FDTable t{reinterpret_cast<const uint8_t*>(words_.data()), table.size()};
  model_ = fdVerifierLoad(pool_, nullptr, &t, kFdModelScales);
  // The model is bound to the two integral images once, here; SetPatch later refills the same
  // images. ok() looks at model_ alone, and the methods that read model_ directly need it to be
  // true.
  if (model_ && fdVerifierPrepare(model_, integral_, sqsum_, nullptr) != 0) fdVerifierRelease(&model_, pool_);
}

// The pool goes last because the model and images were made in it, and its memory, block_, is
// freed only after this body.
VerifierRunner::~VerifierRunner() {
  fdVerifierRelease(&model_, pool_);
  mxImageRelease(&patch_, pool_);
  mxImageRelease(&integral_, pool_);
  mxImageRelease(&sqsum_, pool_);
  MMemMgrDestroy(pool_);
}

void VerifierRunner::SetPatch(const uint8_t* patch) {
  // Copied row by row because the image's pitch need not equal the patch width.
  for (int y = 0; y < kFdPatchSize; ++y)
    std::memcpy(patch_->pixels + static_cast<ptrdiff_t>(y) * patch_->pitch, patch + y * kFdPatchSize, kFdPatchSize);
  fdPatchIntegral(patch_, integral_, sqsum_);
}

int VerifierRunner::Evaluate(int x, int y, int level, int32_t* score) {
  // Setting the scale is skipped while the level stays the same. prepared_level_ starts at -1, so
  // the first call always sets it.
  if (level != prepared_level_) {
    fdVerifierSetScale(model_, fdVerifierScale(kFdModelScales, level));
    prepared_level_ = level;
  }
  return fdVerifierEval(model_, x, y, 1, level, score);
}

int32_t VerifierRunner::Normaliser(int x, int y, int level) {
  if (level != prepared_level_) {
    fdVerifierSetScale(model_, fdVerifierScale(kFdModelScales, level));
    prepared_level_ = level;
  }
  const FDVerifier* v = model_;
  const ptrdiff_t i = static_cast<ptrdiff_t>(v->integral_view.step / 4) * y + x;
  const ptrdiff_t iq = static_cast<ptrdiff_t>(v->sqsum_view.step / 4) * y + x;
  // The four corners combine as + - - +, in unsigned arithmetic, where wrapping is well defined.
  const uint32_t s1 = static_cast<uint32_t>(v->integral_corners[0][i]) - static_cast<uint32_t>(v->integral_corners[1][i]) -
                      static_cast<uint32_t>(v->integral_corners[2][i]) + static_cast<uint32_t>(v->integral_corners[3][i]);
  const uint32_t s2 = static_cast<uint32_t>(v->sqsum_corners[0][iq]) - static_cast<uint32_t>(v->sqsum_corners[1][iq]) -
                      static_cast<uint32_t>(v->sqsum_corners[2][iq]) + static_cast<uint32_t>(v->sqsum_corners[3][iq]);
  const int64_t sum1 = static_cast<int32_t>(s1);
  // This is the area squared times the pixel variance. Equal pixels give exactly 0, and the return
  // below then avoids a division by zero.
  const int64_t var = int64_t{v->areas[level]} * s2 - sum1 * sum1;
  if (var <= 0) return 0;
  const int32_t n = var < (int64_t{1} << 31)
                        ? fdSqrtApprox(static_cast<int32_t>(var))
                        : static_cast<int32_t>(mxSqrt64(static_cast<uint32_t>(var), static_cast<uint32_t>(var >> 32)));
  // A root of 12,960 gives g = 20,712. The later shift by 14 leaves a feature value scaled by
  // about 2^14 / n, independent of contrast.
  return (int32_t{1} << 28) / n;
}

void VerifierRunner::StageBins(int x, int y, int level, int32_t g, uint8_t* out, size_t stride) {
  const FDVerifier* v = model_;
  const int32_t* base = reinterpret_cast<const int32_t*>(v->integral_view.data) + static_cast<ptrdiff_t>(v->integral_view.step / 4) * y + x;
  for (int k = 0; k < v->stage_count; ++k) {
    const FDVerifierStage& st = v->stages[k];
    const int32_t s = fdVerifierStageScoreUpright(&st, st.tables[0][level], g, base);
    // Probe scores are whole multiples of 1,024, so the division is exact for negatives too:
    // -21,504 gives -21 and bin 3. The stride steps one matrix row per stage.
    out[static_cast<size_t>(k) * stride] = static_cast<uint8_t>(s / 1024 + 24);
  }
}

void ComputeRectBins(const std::vector<const PatchWindow*>& windows, const std::vector<fdtool::VerifierWeak>& features,
                     BinMatrix* out, int threads) {
  out->Resize(static_cast<int>(features.size()), static_cast<int>(windows.size()), kFdBins);
  threads = std::max(1, threads);
  // One stage per feature, so a chunk may not exceed the loader's stage limit. 300 features make
  // tables of 256 and 44.
  constexpr size_t kChunk = 256;
  auto work = [&](int t) {
    // Each thread builds its own runners, because a runner's patch and scale change with every
    // window. Each holds a 48 MiB block: 300 features on 3 threads take six, 288 MiB.
    std::vector<std::unique_ptr<VerifierRunner>> probes;
    for (size_t first = 0; first < features.size(); first += kChunk)
      probes.push_back(std::make_unique<VerifierRunner>(ProbeTable(features, first, std::min(kChunk, features.size() - first))));
    // Thread t takes windows t, t + threads and so on. A window is one column of the matrix, so no
    // two threads write the same byte.
    for (size_t i = static_cast<size_t>(t); i < windows.size(); i += static_cast<size_t>(threads)) {
      const PatchWindow& w = *windows[i];
      for (size_t c = 0; c < probes.size(); ++c) {
        probes[c]->SetPatch(w.patch.data());
        // g is computed afresh from the patch, not taken from the window. The call also sets the
        // scale, which StageBins does not do itself.
        const int32_t g = probes[c]->Normaliser(w.x, w.y, w.level);
        probes[c]->StageBins(w.x, w.y, w.level, g, out->row(static_cast<int>(c * kChunk)) + i, static_cast<size_t>(out->samples));
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  work(0);
  for (auto& th : pool) th.join();
}

fdtool::VerifierStage ToVerifierStage(const TrainedStage& stage, const std::vector<fdtool::VerifierWeak>& features) {
  fdtool::VerifierStage out;
  out.threshold = stage.threshold;
  for (size_t j = 0; j < stage.weak.size(); ++j) {
    // stage.weak holds indices, so features must be the list the stage was trained on. The copy
    // brings the kind, rectangles and quantiser; the trained scores come from the table at the
    // same position.
    fdtool::VerifierWeak w = features[static_cast<size_t>(stage.weak[j].feature)];
    std::copy(stage.tables[j].begin(), stage.tables[j].end(), w.scores.begin());
    out.weak.push_back(w);
  }
  return out;
}

bool ReadVerifierTable(const std::vector<uint8_t>& bytes, fdtool::VerifierModel* out) {
  TableBytes in{bytes};
  auto scores = [&](fdtool::VerifierWeak& w) { return in.Copy(w.scores.data(), sizeof w.scores); };
  int32_t head[4];
  if (!in.Head(head)) return false;
  // Cleared only once the head is accepted. A failure further on leaves the stages read so far, so
  // the result is usable only on true.
  out->stages.clear();
  for (int32_t k = 0; k < head[1]; ++k) {
    int32_t n, counts[11], total = 0;
    fdtool::VerifierStage st;
    if (!in.I32(&n)) return false;
    for (int32_t& c : counts) {
      if (!in.I32(&c) || c < 0) return false;
      total += c;
    }
    if (!in.I32(&st.threshold) || n != total || n > kFdMaxWeak) return false;
    for (int kind = 0; kind <= 10; ++kind)
      for (int j = 0; j < counts[kind]; ++j) {
        fdtool::VerifierWeak w;
        w.kind = kind;
        // Kind 4 stores three rectangles, making its record 20 bytes with q and p1; the other
        // kinds take 16.
        const int rects = kind == 4 ? 3 : 2;
        uint8_t r[12];
        if (!in.Copy(r, 4u * static_cast<size_t>(rects))) return false;
        for (int i = 0; i < rects; ++i) w.rect[i] = {r[4 * i], r[4 * i + 1], r[4 * i + 2], r[4 * i + 3]};
        if (!in.I32(&w.q) || !in.I32(&w.p1)) return false;
        st.weak.push_back(w);
      }
    // Scores follow all the records of a stage in two runs: first kinds 0 and 4, then the rest,
    // each in record order.
    for (auto& w : st.weak)
      if ((w.kind == 0 || w.kind == 4) && !scores(w)) return false;
    for (auto& w : st.weak)
      if (w.kind != 0 && w.kind != 4 && !scores(w)) return false;
    out->stages.push_back(st);
  }
  return in.AtEnd();
}

}  // namespace lumetta::train
