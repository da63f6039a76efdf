/*
 * Turns photos into training data for the view cascades by driving the detector's own functions,
 * and converts trained stages to and from stored tables. WorkingPreparer runs a detection for the
 * grey image and mask it leaves behind; LevelBuilder takes that result, resizes it and cuts
 * windows out of it. Random features are fitted to such windows and then binned. A builder needs
 * its calls in order: SetWorking, BuildLevel, then the window methods, and each new level replaces
 * the last one in the same buffers.
 */
#include "view_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "fd_levels.h"
#include "fd_tool_io.h"
#include "table_bytes.h"

namespace lumetta::train {

namespace {

using fdtool::PointWord;

// Three one-pair learners on level 1 boxes; the scores and the stage threshold keep their default
// values. LevelBuilder uses the same model for its probe cascade.
fdtool::ViewModel RejectAllView() {
  fdtool::ViewModel m;
  fdtool::ViewStage st;
  for (int i = 0; i < 3; ++i) {
    fdtool::ViewWeak w;
    w.kind = 1;
    w.points = {PointWord(2 + i, 5, 1), PointWord(12, 5 + i, 1)};
    w.p1 = 1 << 16;
    st.weak.push_back(w);
  }
  m.stages.push_back(st);
  return m;
}

fdtool::VerifierModel RejectAllVerifier() {
  fdtool::VerifierModel m;
  fdtool::VerifierStage st;
  fdtool::VerifierWeak w;
  w.kind = 0;
  w.rect[0] = {2, 2, 8, 6};
  w.rect[1] = {2, 2, 4, 6};
  w.p1 = 1 << 16;
  st.weak.push_back(w);
  m.stages.push_back(st);
  return m;
}

// Copies a table into 32-bit words so that it starts on a word boundary, with zero bytes filling
// the last word. A table of 10 bytes becomes 3 words, so callers pass on the original byte count
// and not that of the copy.
std::vector<uint32_t> Aligned(const std::vector<uint8_t>& bytes) {
  std::vector<uint32_t> words((bytes.size() + 3) / 4, 0);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

// A set of tables that rejects every window, in the shapes the model set loader accepts.
struct RejectAllSet {
  RejectAllSet() {
    const auto view = RejectAllView();
    const auto ver = RejectAllVerifier();
    for (int i = 0; i < kFdViewCount; ++i) {
      const auto bytes = kFdViewBaseSlot[i] < 0 ? fdtool::WriteViewTable(view, fdtool::TableForm::kBase)
                                                : fdtool::WriteViewTable(fdtool::MirrorView(view), fdtool::TableForm::kMirror);
      // Growing the outer vector moves the inner ones, which keep their heap buffers, so pointers
      // taken for earlier tables stay valid. A copy of this struct would still point into the
      // source's words.
      words.push_back(Aligned(bytes));
      views[i] = {reinterpret_cast<const uint8_t*>(words.back().data()), bytes.size()};
    }
    for (int i = 0; i < kFdVerifierCount; ++i) {
      const auto bytes = kFdVerifierBaseSlot[i] < 0
                             ? fdtool::WriteVerifierTable(ver, fdtool::TableForm::kBase)
                             : fdtool::WriteVerifierTable(fdtool::MirrorVerifier(ver), fdtool::TableForm::kMirror);
      words.push_back(Aligned(bytes));
      verifiers[i] = {reinterpret_cast<const uint8_t*>(words.back().data()), bytes.size()};
    }
  }
  std::vector<std::vector<uint32_t>> words;
  FDTable views[kFdViewCount];
  FDTable verifiers[kFdVerifierCount];
};

}  // namespace

namespace {
// A plain bool without synchronisation: change it only while no other thread is in Prepare, which
// reads it for each picture.
bool g_program_yuyv = false;
}  // namespace

void UseProgramYuyvPictures(bool on) { g_program_yuyv = on; }
bool ProgramYuyvPictures() { return g_program_yuyv; }

// The 50 MiB block is the memory of pool_. The tables are built once, on first use, and shared by
// all preparers. If the engine can't be set up, engine_ stays null and Prepare returns an empty
// image.
WorkingPreparer::WorkingPreparer() : block_(52428800) {
  static const RejectAllSet tables;
  pool_ = MMemMgrCreate(block_.data(), block_.size());
  if (fdInitWith(pool_, &engine_, 3, 36, 20, tables.views, tables.verifiers, 1) != FD_OK) engine_ = nullptr;
}

WorkingPreparer::~WorkingPreparer() {
  if (engine_) FD_UnInit(pool_, engine_);
  MMemMgrDestroy(pool_);
}

// Runs a whole detection, then copies the grey image and mask out of the engine's context, so the
// result does not change with the next call. On failure the result has width 0, which SetWorking
// refuses.
WorkingImage WorkingPreparer::Prepare(const uint8_t* rgb, int width, int height, size_t stride) {
  WorkingImage out;
  if (!engine_) return out;
  // An odd last column or row is dropped: 601 rows become 600.
  const int32_t w = width & ~1, h = height & ~1;
  fdtool::Picture picture;
  fdtool::RgbToPicture(rgb, stride, w, h, g_program_yuyv, &picture);
  EngineImage& image = picture.image;
  std::vector<FDRect> rects(20);
  std::vector<int32_t> codes(20);
  FaceDetectResult result{rects.data(), 0, codes.data()};
  if (FD_Detect(pool_, engine_, &image, 0, &result, nullptr, nullptr, 0, 0) != FD_OK) return out;
  const FDContext* c = engine_->context;
  out.width = c->work_width;
  out.height = c->work_height;
  out.grey.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    std::memcpy(out.grey.data() + static_cast<size_t>(y) * out.width,
                c->working->pixels + static_cast<ptrdiff_t>(y) * c->working->pitch, static_cast<size_t>(out.width));
  // The part of the mask the grid of this working size reads.
  out.mask_width = std::min(c->skin->width, out.width / 2 + 1);
  // A working height of 600 keeps at most 301 mask rows; OnSkin clamps to these sizes.
  out.mask_height = std::min(c->skin->height, out.height / 2 + 1);
  out.skin.resize(static_cast<size_t>(out.mask_width) * out.mask_height);
  for (int y = 0; y < out.mask_height; ++y)
    std::memcpy(out.skin.data() + static_cast<size_t>(y) * out.mask_width,
                c->skin->pixels + static_cast<ptrdiff_t>(y) * c->skin->pitch, static_cast<size_t>(out.mask_width));
  return out;
}

// Sets up and tears down a whole engine for one picture, so a loop over many should keep a
// WorkingPreparer.
WorkingImage PrepareWorking(const uint8_t* rgb, int width, int height, size_t stride) {
  WorkingPreparer p;
  return p.Prepare(rgb, width, height, stride);
}

// Images are made once at full capacity, and later calls use only their top-left part. The probe
// cascade comes last because LoadCascade ties it to the level images and integrals created before
// it.
LevelBuilder::LevelBuilder(int capacity) : block_(static_cast<size_t>(96) << 20), capacity_(capacity) {
  pool_ = MMemMgrCreate(block_.data(), block_.size());
  const int c = capacity_;
  working_ = mxImageCreate(c, c, kMxDepth8U, 1, pool_);
  integral_ = mxImageCreate(kFdIntegralRow, c + 3, kMxDepth32S, 1, pool_);
  level_block_ = mxImageCreate(c, 4 * c, kMxDepth8U, 1, pool_);
  level_integral_ = mxImageCreate(kFdIntegralRow, c + 3, kMxDepth16S, 1, pool_);
  sqsum_ = mxImageCreate(kFdIntegralRow, c + 3, kMxDepth32S, 1, pool_);
  coords_ = static_cast<int32_t*>(mxAlloc(sizeof(int32_t) * 2 * (c + 1), pool_));
  // Each level is a header over its own strip of level_block_: with c = 1024, level 2 starts at
  // row 2048.
  for (int l = 0; l < 4; ++l)
    levels_[l] = mxImageWrap(c, c, kMxDepth8U, 1, level_block_->pixels + static_cast<ptrdiff_t>(l) * c * level_block_->pitch,
                             pool_);
  patch_ = mxImageCreate(kFdPatchSize, kFdPatchSize, kMxDepth8U, 1, pool_);
  probe_table_ = fdtool::WriteViewTable(RejectAllView(), fdtool::TableForm::kBase);
  probe_ = LoadCascade(probe_table_);
}

// Level headers go before the block they point into, and everything goes before the pool. Callers
// must release their own cascades earlier, since ReleaseCascade needs this pool.
LevelBuilder::~LevelBuilder() {
  ReleaseCascade(&probe_);
  for (auto& l : levels_) mxImageRelease(&l, pool_);
  mxImageRelease(&patch_, pool_);
  mxImageRelease(&working_, pool_);
  mxImageRelease(&integral_, pool_);
  mxImageRelease(&level_block_, pool_);
  mxImageRelease(&level_integral_, pool_);
  mxImageRelease(&sqsum_, pool_);
  mxFreeT(&coords_, pool_);
  MMemMgrDestroy(pool_);
}

// Copies the grey pixels but keeps only a pointer to w, whose mask OnSkin reads later, so w must
// outlive that use. With the default capacity a side may be 20 to 1021. A refused image leaves the
// earlier one in place.
bool LevelBuilder::SetWorking(const WorkingImage& w) {
  if (w.width < 20 || w.height < 20 || w.width > capacity_ - 3 || w.height > capacity_ - 3) return false;
  work_ = &w;
  work_width_ = w.width;
  work_height_ = w.height;
  for (int y = 0; y < w.height; ++y)
    std::memcpy(working_->pixels + static_cast<ptrdiff_t>(y) * working_->pitch, w.grey.data() + static_cast<size_t>(y) * w.width,
                static_cast<size_t>(w.width));
  // A second header over the same pixels with the real size, so the integral leaves out what a
  // larger picture left further out.
  MxImage used = *working_;
  used.width = w.width;
  used.height = w.height;
  fdIntegral(&used, integral_, nullptr);
  return true;
}

// Each step feeds the next: the resize fills level 0, the integral is taken from level 0 and the
// box means from the integral. A width of 512 at scale 2.0736 gives 246. After a false return the
// scale and size may be new while the images are not, so don't read the level.
bool LevelBuilder::BuildLevel(double s) {
  if (!work_) return false;
  scale_ = s;
  level_width_ = static_cast<int32_t>(work_width_ / s);
  level_height_ = static_cast<int32_t>(work_height_ / s);
  if (level_width_ > work_width_ || level_height_ > work_height_) {
    level_width_ = work_width_;
    level_height_ = work_height_;
  }
  if (level_width_ < kFdWindow || level_height_ < kFdWindow) return false;
  if (fdResizeArea(coords_, working_, levels_[0], integral_, work_width_, work_height_, level_width_, level_height_) != 0)
    return false;
  fdLevelIntegral(levels_[0]->pixels, levels_[0]->pitch, reinterpret_cast<uint16_t*>(level_integral_->pixels),
                  level_integral_->pitch, reinterpret_cast<uint32_t*>(sqsum_->pixels), sqsum_->pitch, level_width_,
                  level_height_);
  // The 16-bit sums may wrap, yet differences modulo 2^16 still give exact box sums, because the
  // largest box holds at most 64 * 255 = 16,320.
  for (int l = 1; l <= 3; ++l) fdBoxMeans(levels_[l], level_integral_, level_width_, level_height_, l, 0, 0);
  return true;
}

// The pair is both input and output: the first word is the window's offset in the integral, the
// second receives the normaliser. It reads the integrals of the last BuildLevel, so it knows
// nothing of a window put down by PlaceWindow.
int32_t LevelBuilder::Normaliser(int x, int y) const {
  uint32_t pair[2] = {static_cast<uint32_t>(x + kFdIntegralRow * y), 0};
  fdNormaliseWindows(probe_, kFdModelScales - 1, pair, 1);
  return static_cast<int32_t>(pair[1]);
}

// On a level 246 wide, x may go up to 226. Box means near the right and bottom edges of the copy
// cover pixels outside the window, so features must not point at them.
bool LevelBuilder::Window(int x, int y, ViewWindow* out) const {
  if (x < 0 || y < 0 || x + kFdWindow > level_width_ || y + kFdWindow > level_height_) return false;
  out->m = Normaliser(x, y);
  if (out->m == 0) return false;
  for (int l = 0; l < 4; ++l)
    for (int r = 0; r < kFdWindow; ++r)
      std::memcpy(&out->px[static_cast<size_t>(l * 400 + r * 20)],
                  levels_[l]->pixels + static_cast<ptrdiff_t>(y + r) * levels_[l]->pitch + x, kFdWindow);
  return true;
}

// Overwrites pixels and leaves the integrals alone, so Evaluate must get the m stored with the
// window. The top-left corner of the level stays overwritten until the next BuildLevel.
void LevelBuilder::PlaceWindow(const ViewWindow& w) {
  for (int l = 0; l < 4; ++l)
    for (int r = 0; r < kFdWindow; ++r)
      std::memcpy(levels_[l]->pixels + static_cast<ptrdiff_t>(r) * levels_[l]->pitch, &w.px[static_cast<size_t>(l * 400 + r * 20)],
                  kFdWindow);
}

// The aligned copy stays in tables_ for the builder's lifetime, so its address remains good for
// the cascade. The cascade is prepared on the images themselves and therefore scores what they
// hold when Evaluate is called, windows placed later included.
FDViewCascade* LevelBuilder::LoadCascade(const std::vector<uint8_t>& table, FDViewCascade* base) {
  tables_.push_back(Aligned(table));
  const FDTable t{reinterpret_cast<const uint8_t*>(tables_.back().data()), table.size()};
  FDViewCascade* c = fdViewCascadeLoad(pool_, base, &t, kFdModelScales);
  if (!c) return nullptr;
  const MxImage* const levels[4] = {levels_[0], levels_[1], levels_[2], levels_[3]};
  const MxImage* const small[4] = {nullptr, nullptr, nullptr, nullptr};
  if (fdViewCascadePrepare(c, nullptr, sqsum_, level_integral_, levels, small) != 0) {
    fdViewCascadeRelease(&c, pool_);
    return nullptr;
  }
  fdViewCascadeSetScale(c, 1.0);
  return c;
}

void LevelBuilder::ReleaseCascade(FDViewCascade** c) { fdViewCascadeRelease(c, pool_); }

int LevelBuilder::Evaluate(const FDViewCascade* c, int x, int y, int32_t m, int32_t* score) const {
  const uint32_t pair[2] = {static_cast<uint32_t>(x + kFdIntegralRow * y), static_cast<uint32_t>(m)};
  return fdViewCascadeEval(c, pair, 1, score, 0);
}

// Samples the working image and not the level, so cx and cy are working-image positions. Although
// const, it writes to patch_ and coords_, so threads must not share a builder.
void LevelBuilder::CropPatch(double step, int cx, int cy, uint8_t* out) const {
  fdCropPatch(coords_, working_, patch_, integral_, work_width_, work_height_, kFdPatchSize, kFdPatchSize, step, cx, cy);
  for (int y = 0; y < kFdPatchSize; ++y)
    std::memcpy(out + y * kFdPatchSize, patch_->pixels + static_cast<ptrdiff_t>(y) * patch_->pitch, kFdPatchSize);
}

bool LevelBuilder::OnSkin(int x, int y) const {
  if (!work_ || work_->skin.empty()) return true;
  // The scale in 1/1024 units; shifting by 11 also halves, as the mask is half-size. At scale
  // 2.0736, q = 2123, and the window at (100, 50) reads row 62 and column 103 + 10 = 113. Shifting
  // the column as one sum would give 114, so keep the two truncations apart.
  const int32_t q = static_cast<int32_t>(scale_ * 1024);
  const int32_t row = std::min(((y + 10) * q) >> 11, work_->mask_height - 1);
  const int32_t col = std::min(((x * q) >> 11) + ((10 * q) >> 11), work_->mask_width - 1);
  return work_->skin[static_cast<size_t>(row) * work_->mask_width + col] == 1;
}

int32_t FeatureDifference(const ViewWindow& w, const PointFeature& f) {
  int32_t d = 0;
  for (int p = 0; p < 2 * f.kind; ++p) {
    const uint16_t word = f.points[static_cast<size_t>(p)];
    const int32_t v = w.at(fdPointLevel(word), fdPointX(word), fdPointY(word));
    d += p < f.kind ? v : -v;
  }
  return d;
}

// Kinds 1 to 4 come up in 40, 25, 20 and 15 percent of draws. The order of the rng calls is part
// of the result: changing it changes the features a seed gives.
PointFeature RandomFeature(std::mt19937& rng) {
  PointFeature f;
  const int kind_draw = static_cast<int>(rng() % 100);
  f.kind = kind_draw < 40 ? 1 : kind_draw < 65 ? 2 : kind_draw < 85 ? 3 : 4;
  for (int p = 0; p < 2 * f.kind; ++p) {
    const int ld = static_cast<int>(rng() % 100);
    const int level = ld < 15 ? 0 : ld < 45 ? 1 : ld < 80 ? 2 : 3;
    const int b = 1 << level;
    // Keeps the whole box inside the window: at level 3 the corner is 0 to 12, so the box ends at
    // 19 or before.
    const int x = static_cast<int>(rng() % static_cast<uint32_t>(kFdWindow - b + 1));
    const int y = static_cast<int>(rng() % static_cast<uint32_t>(kFdWindow - b + 1));
    f.points[static_cast<size_t>(p)] = PointWord(x, y, level);
  }
  return f;
}

// With no windows the quantiser stays as it was. Below 100 windows nothing is trimmed, and the
// full range is used.
void FitQuantiser(const std::vector<const ViewWindow*>& windows, PointFeature* f) {
  std::vector<double> t;
  t.reserve(windows.size());
  for (const ViewWindow* w : windows) t.push_back(static_cast<double>(FeatureDifference(*w, *f)) * w->m / 16384.0);
  if (t.empty()) return;
  std::sort(t.begin(), t.end());
  const double lo = t[t.size() / 100], hi = t[t.size() - 1 - t.size() / 100];
  // At least 1, so that a feature with equal values everywhere does not divide by zero; p1 is then
  // 47 * 2^21 = 98,566,144, which fits.
  const double span = std::max(hi - lo, 1.0);
  const double p1 = std::min(47.0 * 2097152.0 / span, 2147483647.0);
  f->p1 = static_cast<int32_t>(std::lround(p1));
  f->p0 = static_cast<int32_t>(std::clamp(std::lround(-lo * 16384.0), -2147483647L, 2147483647L));
}

void ComputeBins(const std::vector<const ViewWindow*>& windows, const std::vector<PointFeature>& features, BinMatrix* out,
                 int threads) {
  out->Resize(static_cast<int>(features.size()), static_cast<int>(windows.size()), kFdBins);
  threads = std::max(1, threads);
  auto work = [&](int t) {
    // Threads take features in turn, so each row has one writer and no lock is needed. With 11
    // features and 3 threads, thread 1 fills rows 1, 4, 7 and 10.
    for (size_t f = static_cast<size_t>(t); f < features.size(); f += static_cast<size_t>(threads)) {
      uint8_t* row = out->row(static_cast<int>(f));
      for (size_t i = 0; i < windows.size(); ++i) row[i] = static_cast<uint8_t>(FeatureBin(*windows[i], features[f]));
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(work, t);
  // The calling thread does share 0. The joins must come before the return, as the workers hold
  // references to this call's arguments.
  work(0);
  for (auto& th : pool) th.join();
}

// Learner j goes with tables[j], and its feature number indexes `features`, so that vector must be
// the one used in training. A table must not be longer than the writer's score array.
fdtool::ViewStage ToViewStage(const TrainedStage& stage, const std::vector<PointFeature>& features) {
  fdtool::ViewStage out;
  out.threshold = stage.threshold;
  for (size_t j = 0; j < stage.weak.size(); ++j) {
    const PointFeature& f = features[static_cast<size_t>(stage.weak[j].feature)];
    fdtool::ViewWeak w;
    w.kind = f.kind;
    w.points.assign(f.points.begin(), f.points.begin() + 2 * f.kind);
    w.p0 = f.p0;
    w.p1 = f.p1;
    std::copy(stage.tables[j].begin(), stage.tables[j].end(), w.scores.begin());
    out.weak.push_back(w);
  }
  return out;
}

// Each stage is read as its learner count, threshold and four counts per kind, then all points,
// all p0 and p1 pairs and all scores. After a false return `out` may hold the stages read so far.
// Bytes left over at the end also fail.
bool ReadViewTable(const std::vector<uint8_t>& bytes, fdtool::ViewModel* out) {
  TableBytes in{bytes};
  int32_t head[4];
  if (!in.Head(head)) return false;
  out->stages.clear();
  for (int32_t k = 0; k < head[1]; ++k) {
    int32_t n, counts[4];
    fdtool::ViewStage st;
    if (!in.I32(&n) || !in.I32(&st.threshold)) return false;
    for (int32_t& c : counts)
      if (!in.I32(&c) || c < 0) return false;
    if (n != counts[0] + counts[1] + counts[2] + counts[3] || n > kFdMaxWeak) return false;
    for (int kind = 1; kind <= 4; ++kind)
      for (int j = 0; j < counts[kind - 1]; ++j) {
        fdtool::ViewWeak w;
        w.kind = kind;
        w.points.resize(static_cast<size_t>(2 * kind));
        // Two words of 2 bytes for each pair: kind 3 copies 12 bytes into 6 words.
        if (!in.Copy(w.points.data(), 4u * static_cast<size_t>(kind))) return false;
        st.weak.push_back(w);
      }
    for (auto& w : st.weak)
      if (!in.I32(&w.p0) || !in.I32(&w.p1)) return false;
    for (auto& w : st.weak)
      if (!in.Copy(w.scores.data(), sizeof w.scores)) return false;
    out->stages.push_back(st);
  }
  return in.AtEnd();
}

// The threshold is not subtracted; callers do that to get the margin.
int64_t ViewStageSum(const fdtool::ViewStage& stage, const ViewWindow& w) {
  int64_t sum = 0;
  for (const fdtool::ViewWeak& weak : stage.weak) {
    PointFeature f;
    f.kind = weak.kind;
    std::copy(weak.points.begin(), weak.points.end(), f.points.begin());
    f.p0 = weak.p0;
    f.p1 = weak.p1;
    sum += weak.scores[static_cast<size_t>(FeatureBin(w, f))];
  }
  return sum;
}

}  // namespace lumetta::train
