// The whole detector on real photos with planted patterns: a view cascade written by the table
// writer to respond to a bright square with an off-centre dark block finds the patterns at
// several scales and in the three searched rotations, in their places; the result is the same
// over many runs and on two engines detecting at once; init/detect/release cycles leave the
// thread count and the resident memory flat.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "fd_detector_internal.h"
#include "fd_table_writer.h"
#include "fd_test_photo.h"
#include "fd_test_pool.h"
#include "fd_test_threads.h"

namespace {

using namespace fdtool;

constexpr size_t kDetectorPool = 52428800;
constexpr int kBright = 235, kDark = 25;
constexpr int kPatternSlot = 1;  // a base cascade whose stage count is used as stored

using Pool = FDTestPool;

using Bytes = FDTestTable;

// The 20 x 20 model pattern: a dark frame of 3 pixels, a bright square, and a dark block left of
// the centre.
using Pattern = std::array<std::array<int, 20>, 20>;
Pattern Upright() {
  Pattern p;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool square = x >= 3 && x < 17 && y >= 3 && y < 17;
      const bool dark = x >= 5 && x < 10 && y >= 5 && y < 10;
      p[y][x] = (!square || dark) ? kDark : kBright;
    }
  return p;
}
// The pattern that rotation code `code` reads as the upright one (code 4: the half turn).
Pattern Turned(const Pattern &p, int code) {
  Pattern q;
  for (int r = 0; r < 20; ++r)
    for (int c = 0; c < 20; ++c) {
      if (code == 2) q[r][c] = p[c][19 - r];
      else if (code == 3) q[r][c] = p[19 - c][r];
      else if (code == 4) q[r][c] = p[19 - r][19 - c];
      else q[r][c] = p[r][c];
    }
  return q;
}

void Plant(FDTestGrey &img, const Pattern &p, int x0, int y0, int size) {
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      img.pixels[static_cast<size_t>(y0 + y) * img.width + x0 + x] = static_cast<uint8_t>(p[y * 20 / size][x * 20 / size]);
    }
}

ViewWeak Pair(uint16_t pos, uint16_t neg) {
  ViewWeak w;
  w.kind = 1;
  w.points = {pos, neg};
  w.p0 = 192 << 14;  // a feature of 0 lands in bin 24
  w.p1 = 1 << 18;    // bin = t / 8
  for (int b = 0; b < kBins; ++b) w.scores[b] = b >= 30 ? 30000 : -32000;  // bright well above dark
  return w;
}

// Three stages of contrast tests between the bright square, the frame and the dark block, each
// test twice so that a window passing all of them scores above 100.
ViewModel PatternCascade() {
  const auto P = [](int x, int y, int l) { return PointWord(x, y, l); };
  const std::vector<std::vector<ViewWeak>> stages = {
      {Pair(P(12, 12, 2), P(6, 6, 1)), Pair(P(12, 5, 2), P(6, 6, 1)), Pair(P(5, 12, 2), P(6, 6, 1))},
      {Pair(P(3, 12, 1), P(0, 12, 1)), Pair(P(14, 10, 1), P(18, 10, 1)), Pair(P(12, 3, 1), P(12, 0, 1))},
      {Pair(P(10, 15, 1), P(10, 18, 1)), Pair(P(3, 3, 1), P(0, 3, 1)), Pair(P(14, 14, 1), P(6, 6, 1))},
  };
  ViewModel m;
  for (const auto &weak : stages) {
    ViewStage st;
    for (const ViewWeak &w : weak) st.weak.push_back(w), st.weak.push_back(w);
    const int n = static_cast<int>(st.weak.size());
    st.threshold = 30000 * (n - 2) - 2 * 32000 + 1;  // every test must pass
    m.stages.push_back(st);
  }
  return m;
}

// The slot after the pattern's is its mirror; it gets points that read one pixel against itself,
// so it answers nothing.
ViewModel Blind(const ViewModel &m) {
  ViewModel b = m;
  for (ViewStage &st : b.stages)
    for (ViewWeak &w : st.weak) w.points = {PointWord(0, 0, 0), PointWord(0, 0, 0)};
  return b;
}

// A verifier that passes every window with some contrast: the candidates the view cascade
// groups are confirmed, as a trained verifier confirms real faces.
VerifierModel Accepting() {
  VerifierWeak w;
  w.kind = 0;
  w.rect[0] = {0, 0, 2, 2};
  w.rect[1] = {0, 0, 1, 2};
  w.scores.fill(30000);
  VerifierModel m;
  m.stages = {VerifierStage{0, {w}}};
  return m;
}

// A view cascade that rejects every window: the other slots, so that only the pattern is found.
ViewModel Rejecting() {
  ViewStage st;
  for (int i = 0; i < 3; ++i) st.weak.push_back(Pair(PointWord(2 + i, 4, 1), PointWord(12, 4 + i, 1)));
  for (ViewWeak &w : st.weak) w.scores.fill(0);
  ViewModel m;
  m.stages = {st};
  return m;
}

struct Tables {
  Tables()
      : pattern(WriteViewTable(PatternCascade(), TableForm::kBase)),
        blind(WriteViewTable(Blind(PatternCascade()), TableForm::kMirror)),
        reject(WriteViewTable(Rejecting(), TableForm::kBase)),
        reject_mirror(WriteViewTable(MirrorView(Rejecting()), TableForm::kMirror)),
        accept(WriteVerifierTable(Accepting(), TableForm::kBase)),
        accept_mirror(WriteVerifierTable(MirrorVerifier(Accepting()), TableForm::kMirror)) {
    for (int32_t i = 0; i < kFdViewCount; ++i) views[i] = kFdViewBaseSlot[i] < 0 ? reject.table : reject_mirror.table;
    views[kPatternSlot] = pattern.table;
    views[kPatternSlot + 1] = blind.table;
    for (int32_t i = 0; i < kFdVerifierCount; ++i) verifiers[i] = kFdVerifierBaseSlot[i] < 0 ? accept.table : accept_mirror.table;
  }
  Bytes pattern, blind, reject, reject_mirror, accept, accept_mirror;
  FDTable views[kFdViewCount];
  FDTable verifiers[kFdVerifierCount];
};

struct I420 {
  explicit I420(const FDTestGrey &g)
      : width(g.width), height(g.height), Y(g.pixels), UV(static_cast<size_t>(g.width / 2) * (g.height / 2), 128) {}
  // Both chroma planes are the one grey plane UV.
  EngineImage Image() { return fdTestI420Image(width, height, Y.data(), UV.data(), UV.data()); }
  int32_t width, height;
  std::vector<uint8_t> Y, UV;
};

struct Face {
  FDRect r;
  int32_t code;
  bool operator==(const Face &o) const {
    return r.left == o.r.left && r.top == o.r.top && r.right == o.r.right && r.bottom == o.r.bottom && code == o.code;
  }
};

std::vector<Face> Detect(MMemMgrHandle pool, FDHandle e, I420 &img) {
  std::vector<FDRect> rects(60);
  std::vector<int32_t> codes(60);
  FaceDetectResult res{rects.data(), -1, codes.data()};
  EngineImage im = img.Image();
  EXPECT_EQ(FD_Detect(pool, e, &im, 0, &res, nullptr, nullptr, 0, 0), FD_OK);
  std::vector<Face> out;
  for (int32_t i = 0; i < res.count; ++i) out.push_back({rects[i], codes[i]});
  return out;
}

#define ADD_FAILURE_IF_LOUD(what, f) \
  if (std::getenv("FD_LOUD")) std::printf("%s: %d %d %d %d code %d\n", what, f.r.left, f.r.top, f.r.right, f.r.bottom, f.code)

struct Spot {
  int x, y, size, code;
};

// Every spot has one face centred on it, of about its size grown twice by 1.1, with its code;
// there are no other faces.
void ExpectSpots(const std::vector<Face> &faces, const std::vector<Spot> &spots, const char *what,
                 bool others_allowed = false) {
  if (!others_allowed) EXPECT_EQ(faces.size(), spots.size()) << what;
  for (const Face &f : faces)
    ADD_FAILURE_IF_LOUD(what, f);
  for (const Spot &s : spots) {
    const int cx = s.x + s.size / 2, cy = s.y + s.size / 2;
    int hits = 0;
    for (const Face &f : faces) {
      const int fx = (f.r.left + f.r.right) / 2, fy = (f.r.top + f.r.bottom) / 2;
      const int side = f.r.right - f.r.left + 1;
      if (std::abs(fx - cx) > s.size / 8 || std::abs(fy - cy) > s.size / 8) continue;
      ++hits;
      EXPECT_EQ(f.code, s.code) << what << " spot " << s.x << "," << s.y;
      EXPECT_GT(side, s.size * 1.05) << what << " spot " << s.x << "," << s.y;
      EXPECT_LT(side, s.size * 1.45) << what << " spot " << s.x << "," << s.y;
    }
    EXPECT_EQ(hits, 1) << what << " spot " << s.x << "," << s.y << " size " << s.size;
  }
}

// Pattern sizes of the full levels a 512-pixel photo scans: 20 x 1.2^17 x 0.8333^n.
const std::vector<Spot> kScaleSpots = {{20, 70, 149, 1}, {330, 60, 103, 1}, {60, 420, 72, 1}, {360, 430, 50, 1}};

FDTestGrey ScalePhoto() {
  FDTestGrey photo = fdLoadTestGrey("grace_hopper.jpg");
  for (const Spot &s : kScaleSpots) Plant(photo, Upright(), s.x, s.y, s.size);
  return photo;
}

const std::vector<Spot> kRotationSpots = {{40, 60, 103, 1}, {300, 50, 103, 2}, {60, 330, 103, 3}, {330, 330, 103, 4}};

FDTestGrey RotationPhoto() {
  FDTestGrey photo = fdLoadTestGrey("astronaut.png");
  for (const Spot &s : kRotationSpots) Plant(photo, Turned(Upright(), s.code), s.x, s.y, s.size);
  return photo;
}

// With FD_DUMP=<folder>, writes the planted photo (24-bit BMP) and the table set there, for a
// look with fd_detect --tables <folder>.
void Dump(const Tables &t, const FDTestGrey &photo, const char *name) {
  const char *dir = std::getenv("FD_DUMP");
  if (!dir) return;
  const std::string folder = dir;
  auto bytes = [](const FDTable &tb) { return std::vector<uint8_t>(tb.data, tb.data + tb.size); };
  char file[32];
  for (int32_t i = 0; i < kFdViewCount; ++i) {
    std::snprintf(file, sizeof file, "view_%02d.bin", i);
    WriteFile(folder + "/" + file, bytes(t.views[i]));
  }
  for (int32_t i = 0; i < kFdVerifierCount; ++i) {
    std::snprintf(file, sizeof file, "verifier_%02d.bin", i);
    WriteFile(folder + "/" + file, bytes(t.verifiers[i]));
  }
  const int32_t row = (3 * photo.width + 3) & ~3;
  std::vector<uint8_t> bmp(54 + static_cast<size_t>(row) * photo.height, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
  bmp[0] = 'B', bmp[1] = 'M';
  put32(2, static_cast<uint32_t>(bmp.size())), put32(10, 54), put32(14, 40), put32(18, photo.width), put32(22, photo.height);
  bmp[26] = 1, bmp[28] = 24;
  for (int32_t y = 0; y < photo.height; ++y)
    for (int32_t x = 0; x < photo.width; ++x)
      for (int k = 0; k < 3; ++k) bmp[54 + static_cast<size_t>(photo.height - 1 - y) * row + 3 * x + k] = photo.at(x, y);
  WriteFile(folder + "/" + name, bmp);
}

TEST(FdDetectPlanted, PatternsAreFoundAtSeveralScalesInTheirPlaces) {
  const Tables t;
  Pool pool(kDetectorPool);
  FDTestGrey photo = ScalePhoto();
  Dump(t, photo, "scales.bmp");
  Dump(t, RotationPhoto(), "rotations.bmp");
  ASSERT_EQ(photo.width, 512);
  I420 img(photo);
  for (int32_t mode : {1, 2, 3}) {
    FDTestEngine engine_e(pool.handle);
    FDHandle &e = engine_e.e;
    ASSERT_EQ(fdInitWith(pool.handle, &e, mode, 36, 20, t.views, t.verifiers, 3), FD_OK);
    ExpectSpots(Detect(pool.handle, e, img), kScaleSpots, ("mode " + std::to_string(mode)).c_str());
    engine_e.Release();
  }
  // The same photo with its patterns at twice the size, searched at half size (working scale 2).
  FDTestGrey big;
  big.width = 1024, big.height = 1200;
  big.pixels.resize(static_cast<size_t>(big.width) * big.height);
  for (int y = 0; y < big.height; ++y)
    for (int x = 0; x < big.width; ++x) big.pixels[static_cast<size_t>(y) * big.width + x] = photo.at(x / 2, y / 2);
  I420 big_img(big);
  FDTestEngine engine_e(pool.handle);
  FDHandle &e = engine_e.e;
  ASSERT_EQ(fdInitWith(pool.handle, &e, 3, 30, 20, t.views, t.verifiers, 3), FD_OK);  // working 512 x 600
  std::vector<Spot> doubled;
  for (const Spot &s : kScaleSpots) doubled.push_back({2 * s.x, 2 * s.y, 2 * s.size, s.code});
  ExpectSpots(Detect(pool.handle, e, big_img), doubled, "working scale 2");
  EXPECT_EQ(e->context->work_width, 512);
  engine_e.Release();
  EXPECT_TRUE(pool.Balanced());
}

// The second-image pass runs the first and last five cascades again on a contrast-enhanced copy
// (the pattern's cascade among them); the patterns are still found once each, in their places.
TEST(FdDetectPlanted, TheSecondImagePassFindsTheSamePatterns) {
  const Tables t;
  Pool pool(kDetectorPool);
  I420 img(ScalePhoto());
  FDTestEngine engine_e(pool.handle);
  FDHandle &e = engine_e.e;
  ASSERT_EQ(fdInitWith(pool.handle, &e, 3, 36, 20, t.views, t.verifiers, 3), FD_OK);
  std::vector<FDRect> rects(60);
  std::vector<int32_t> codes(60);
  FaceDetectResult res{rects.data(), -1, codes.data()};
  EngineImage im = img.Image();
  ASSERT_EQ(FD_Detect(pool.handle, e, &im, 1, &res, nullptr, nullptr, 0, 0), FD_OK);
  std::vector<Face> faces;
  for (int32_t i = 0; i < res.count; ++i) faces.push_back({rects[i], codes[i]});
  // The stretched photo gives the loose test cascade some windows of its own (eyes, collar).
  ExpectSpots(faces, kScaleSpots, "second image", true);
  // The second image is a stretched copy of the working image: dark stays dark, bright bright.
  const FDContext *c = e->context;
  const Spot &s = kScaleSpots[0];
  const uint8_t *row = c->second->pixels + static_cast<ptrdiff_t>(c->second->pitch) * (s.y + s.size / 2);
  EXPECT_LT(row[s.x + s.size * 7 / 20], 100);   // dark block
  EXPECT_GT(row[s.x + s.size * 14 / 20], 150);  // bright square
  engine_e.Release();
  EXPECT_TRUE(pool.Balanced());
}

struct Calls {
  int records = 0, failures = 0, last_count = -1;
};
int32_t CountCalls(FaceDetectResult *record, void *data) {
  auto *c = static_cast<Calls *>(data);
  if (record) ++c->records, c->last_count = record->count;
  else ++c->failures;
  return 0;
}

// A full face list ends the detection; the output limit cuts the list; the callback sees each
// level's queue with the faces so far, and every failed verification.
TEST(FdDetectPlanted, LimitsAndTheProgressCallback) {
  const Tables t;
  Pool pool(kDetectorPool);
  I420 img(ScalePhoto());
  FDTestEngine engine_e(pool.handle);
  FDHandle &e = engine_e.e;
  ASSERT_EQ(fdInitWith(pool.handle, &e, 3, 36, 2, t.views, t.verifiers, 3), FD_OK);
  std::vector<Face> two = Detect(pool.handle, e, img);
  ASSERT_EQ(two.size(), 2u);
  ExpectSpots(two, {kScaleSpots[0], kScaleSpots[1]}, "two faces at most");  // coarse to fine
  FD_SetMaxOutput(e, 1);
  EXPECT_EQ(Detect(pool.handle, e, img).size(), 1u);
  engine_e.Release();

  // With the untrained verifiers every queued candidate fails verification.
  ASSERT_EQ(fdInitWith(pool.handle, &e, 3, 36, 20, t.views, kFdBuiltinVerifierTables, 3), FD_OK);
  Calls calls;
  std::vector<FDRect> rects(20);
  std::vector<int32_t> codes(20);
  FaceDetectResult res{rects.data(), -1, codes.data()};
  EngineImage im = img.Image();
  ASSERT_EQ(FD_Detect(pool.handle, e, &im, 0, &res, CountCalls, &calls, 0, 0), FD_OK);
  EXPECT_GT(calls.records, 0);
  EXPECT_GT(calls.failures, 0);
  EXPECT_LE(calls.last_count, res.count);
  engine_e.Release();
  EXPECT_TRUE(pool.Balanced());
}

TEST(FdDetectPlanted, TurnedPatternsAreFoundInTheirRotationWithItsCode) {
  const Tables t;
  Pool pool(kDetectorPool);
  I420 img(RotationPhoto());
  struct Case {
    int32_t mode;
    std::vector<int> codes;  // the spots found
  };
  // Rotations 1, 2 and 3 read the window upright and turned by the two quarter turns; the half
  // turn (code 4 spot) is searched by none. Mode 1 verifies only the last rotation's groups
  // during the pyramid, and its final phase stops at the first rotation that gives a face
  // (rotation 1 here), so the 90-degree pattern is left out.
  const Case cases[] = {{1, {1, 3}}, {3, {1}}, {4, {2}}, {5, {3}}, {6, {1}}};
  for (const Case &c : cases) {
    FDTestEngine engine_e(pool.handle);
    FDHandle &e = engine_e.e;
    ASSERT_EQ(fdInitWith(pool.handle, &e, c.mode, 36, 20, t.views, t.verifiers, 3), FD_OK);
    std::vector<Spot> expect;
    for (const Spot &s : kRotationSpots)
      if (std::count(c.codes.begin(), c.codes.end(), s.code)) expect.push_back(s);
    ExpectSpots(Detect(pool.handle, e, img), expect, ("mode " + std::to_string(c.mode)).c_str());
    engine_e.Release();
  }
  EXPECT_TRUE(pool.Balanced());
}


// Mode 2 with nothing found yet searches the quarter turns too: a pattern turned for rotation 3
// gives a face of code 3 on it.
TEST(FdDetectPlanted, ModeTwoSearchesTheTurnsWhileNothingIsFound) {
  const Tables t;
  Pool pool(kDetectorPool);
  FDTestGrey photo = fdLoadTestGrey("astronaut.png");
  const Spot spot{300, 50, 103, 3};
  Plant(photo, Turned(Upright(), 3), spot.x, spot.y, spot.size);
  I420 img(photo);
  FDTestEngine engine(pool.handle);
  ASSERT_EQ(fdInitWith(pool.handle, &engine.e, 2, 36, 20, t.views, t.verifiers, 3), FD_OK);
  int turned_on_spot = 0;
  for (const Face &f : Detect(pool.handle, engine.e, img)) {
    ADD_FAILURE_IF_LOUD("mode 2 turn", f);
    const int fx = (f.r.left + f.r.right) / 2, fy = (f.r.top + f.r.bottom) / 2;
    turned_on_spot += f.code == 3 && fx > spot.x && fx < spot.x + spot.size && fy > spot.y && fy < spot.y + spot.size;
  }
  EXPECT_GE(turned_on_spot, 1);
}

// Mode 2 searches the three rotations at every level while nothing is found, and after the first
// face only the rotation that found it: with no pattern the last pass is in rotation 3, with one
// upright pattern it is in rotation 1, the pattern is found once with its code, and the found
// counter has moved on past the level of the find.
TEST(FdDetectPlanted, ModeTwoKeepsTheRotationThatFoundTheFirstFace) {
  const Tables t;
  Pool pool(kDetectorPool);
  for (const bool with_pattern : {false, true}) {
    SCOPED_TRACE(with_pattern);
    FDTestGrey photo = fdLoadTestGrey("grace_hopper.jpg");
    const Spot spot = kScaleSpots[0];
    if (with_pattern) Plant(photo, Upright(), spot.x, spot.y, spot.size);
    I420 img(photo);
    FDTestEngine engine(pool.handle);
    ASSERT_EQ(fdInitWith(pool.handle, &engine.e, 2, 36, 20, t.views, t.verifiers, 3), FD_OK);
    const std::vector<Face> faces = Detect(pool.handle, engine.e, img);
    const FDContext *ctx = engine.e->context;
    if (with_pattern) {
      ExpectSpots(faces, {spot}, "mode 2");
      EXPECT_EQ(ctx->rotation, 1);
      EXPECT_GE(ctx->found, 2);
    } else {
      EXPECT_TRUE(faces.empty());
      EXPECT_EQ(ctx->rotation, 3);
      EXPECT_EQ(ctx->found, 0);
    }
  }
  EXPECT_TRUE(pool.Balanced());
}
}  // namespace

namespace {

TEST(FdDetectPlanted, FiftyRunsAndTwoEnginesAtOnceGiveTheSameFaces) {
  const Tables t;
  I420 img(ScalePhoto());
  Pool pool(kDetectorPool);
  FDTestEngine engine_e(pool.handle);
  FDHandle &e = engine_e.e;
  ASSERT_EQ(fdInitWith(pool.handle, &e, 2, 36, 20, t.views, t.verifiers, 3), FD_OK);
  const std::vector<Face> first = Detect(pool.handle, e, img);
  ASSERT_EQ(first.size(), 4u);
  int differ = 0;
  for (int run = 1; run < 50; ++run) differ += !(Detect(pool.handle, e, img) == first);
  EXPECT_EQ(differ, 0);
  engine_e.Release();
  EXPECT_TRUE(pool.Balanced());

  // Two engines in their own pools on two threads at the same time; one of them with a single
  // worker.
  std::vector<Face> got[2];
  std::thread threads[2];
  for (int k = 0; k < 2; ++k) {
    threads[k] = std::thread([&, k] {
      Pool own(kDetectorPool);
      I420 copy = img;
      FDTestEngine engine_h(own.handle);
      FDHandle &h = engine_h.e;
      ASSERT_EQ(fdInitWith(own.handle, &h, 2, 36, 20, t.views, t.verifiers, k == 0 ? 3 : 1), FD_OK);
      for (int run = 0; run < 3; ++run) got[k] = Detect(own.handle, h, copy);
      engine_h.Release();
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_TRUE(got[0] == first);
  EXPECT_TRUE(got[1] == first);
}

long ResidentPages() {
  long size = 0, resident = 0;
  if (FILE *f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident;
}

// Init, detect and release in a loop: no thread and no memory stays behind. The cycle count is
// kept small for the sanitizer runs; FD_CYCLES sets it (10,000 for the full check).
TEST(FdDetectPlanted, InitDetectReleaseCyclesLeaveThreadsAndMemoryFlat) {
  const Tables t;
  FDTestGrey small = ScalePhoto();
  FDTestGrey tiny;
  tiny.width = 64, tiny.height = 48;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) tiny.pixels.push_back(small.at(200 + x, 200 + y));
  I420 img(tiny);
  const char *env = std::getenv("FD_CYCLES");
  const int cycles = env ? std::atoi(env) : 100;
  Pool pool(kDetectorPool);
  // The counts are taken after a first cycle: sanitizer runtimes start helper threads lazily.
  int threads_before = 0;
  long resident_after_warm_up = 0;
  for (int i = 0; i < cycles; ++i) {
    FDTestEngine engine_e(pool.handle);
    FDHandle &e = engine_e.e;
    ASSERT_EQ(fdInitWith(pool.handle, &e, 2, 36, 20, t.views, t.verifiers, 3), FD_OK);
    if (i > 0) EXPECT_EQ(fdTestSettledThreads(threads_before + 3), threads_before + 3);
    Detect(pool.handle, e, img);
    engine_e.Release();
    if (i == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      threads_before = fdTestThreadCount();
    }
    ASSERT_EQ(fdTestSettledThreads(threads_before), threads_before) << "cycle " << i;
    if (i == 19) resident_after_warm_up = ResidentPages();
  }
  EXPECT_TRUE(pool.Balanced());
  // Three leaked thread stacks a cycle would touch at least a few pages each; 2,048 pages leave
  // room for the sanitizer's own quarantine.
  if (cycles > 20) {
    const long grown = ResidentPages() - resident_after_warm_up;
    std::printf("%d cycles: resident pages grew by %ld after the warm-up\n", cycles, grown);
    EXPECT_LT(grown, 2048) << "resident pages grew";
  }
}

}  // namespace

namespace {

// ---- A deep set: eighteen stages per view ------------------------------------------------------

// Stages 0-11 test the frame against the square (left, right and top), 12-15 the dark block
// against the square, 16 and 17 the bottom frame. The full pattern passes all eighteen; a
// pattern without the dark block fails at stage 12, one without the bottom frame at stage 16.
ViewModel DeepCascade() {
  const auto P = [](int x, int y, int l) { return PointWord(x, y, l); };
  const std::vector<ViewWeak> frame = {Pair(P(3, 12, 1), P(0, 12, 1)), Pair(P(14, 10, 1), P(18, 10, 1)),
                                       Pair(P(12, 3, 1), P(12, 0, 1))};
  const std::vector<ViewWeak> block = {Pair(P(12, 12, 2), P(6, 6, 1)), Pair(P(12, 5, 2), P(6, 6, 1)),
                                       Pair(P(5, 12, 2), P(6, 6, 1))};
  const std::vector<ViewWeak> bottom = {Pair(P(10, 15, 1), P(10, 18, 1)), Pair(P(6, 15, 1), P(6, 18, 1))};
  ViewModel m;
  for (int k = 0; k < 18; ++k) {
    const std::vector<ViewWeak> &weak = k < 12 ? frame : (k < 16 ? block : bottom);
    ViewStage st;
    for (const ViewWeak &w : weak) st.weak.push_back(w), st.weak.push_back(w);
    const int n = static_cast<int>(st.weak.size());
    st.threshold = 30000 * (n - 2) - 2 * 32000 + 1;  // every test must pass
    m.stages.push_back(st);
  }
  return m;
}

// Eighteen stages of which those before `k` pass every window and the rest reject every window:
// every window is rejected at stage k.
ViewModel RejectAt(int k) {
  ViewModel m = DeepCascade();
  for (int i = 0; i < 18; ++i) m.stages[i].threshold = i < k ? -2000000000 : 2000000000;
  return m;
}

// Slots 1 and 9 (bases), 2 and 10 (their mirrors) and 11 (a base) hold the given cascade; slots
// 9, 10 and 11 keep for the next level only windows rejected at stage 15 or later, the others
// those rejected at stage 9 or later. The other slots are blind.
constexpr int kDeepSlots[] = {1, 2, 9, 10, 11};

struct DeepTables {
  explicit DeepTables(const ViewModel &model = DeepCascade())
      : deep(WriteViewTable(model, TableForm::kBase)),
        deep_mirror(WriteViewTable(MirrorView(model), TableForm::kMirror)),
        blind(WriteViewTable(Blind(DeepCascade()), TableForm::kBase)),
        blind_mirror(WriteViewTable(MirrorView(Blind(DeepCascade())), TableForm::kMirror)),
        accept(WriteVerifierTable(Accepting(), TableForm::kBase)),
        accept_mirror(WriteVerifierTable(MirrorVerifier(Accepting()), TableForm::kMirror)) {
    for (int32_t i = 0; i < kFdViewCount; ++i) {
      const bool is_deep = std::count(std::begin(kDeepSlots), std::end(kDeepSlots), i) > 0;
      const bool base = kFdViewBaseSlot[i] < 0;
      views[i] = is_deep ? (base ? deep.table : deep_mirror.table) : (base ? blind.table : blind_mirror.table);
    }
    for (int32_t i = 0; i < kFdVerifierCount; ++i) verifiers[i] = kFdVerifierBaseSlot[i] < 0 ? accept.table : accept_mirror.table;
  }
  Bytes deep, deep_mirror, blind, blind_mirror, accept, accept_mirror;
  FDTable views[kFdViewCount];
  FDTable verifiers[kFdVerifierCount];
};

// Windows kept for the next level at the last full level, per task (all rotations).
int32_t Kept(const FDContext *ctx, int slot) {
  int32_t kept = 0;
  for (int r = 0; r < 3; ++r) kept += ctx->pass_counts[r][slot];
  return kept;
}

// The level schedule by the pyramid's rules: from the start scale down by 1/1.2 while the scale
// is at least the minimum; after a full level with nothing recorded so far for the next level,
// the propagated level is skipped. `promising_from` is the first full level (counted from 0)
// after which the running total is no longer 0 (-1: never). Returns the scales of the levels.
std::vector<double> LevelSchedule(int32_t work_w, int32_t work_h, int promising_from) {
  const int32_t m = std::min(work_w - 1, work_h - 1);
  double s = 1.0 / 1.2;
  if (m / 20.0 > 1.0) {
    s = 1.2;
    while (s < m / 20.0) s *= 1.2;
    s /= 1.2;
  }
  std::vector<double> levels;
  bool propagated = false;
  int full_levels = 0;
  while (0.9999999999999998 <= s) {
    levels.push_back(s);
    const bool was_propagated = propagated;
    s *= 0.8333333333333334;
    propagated = !propagated;
    if (!was_propagated) {
      const bool promising = promising_from >= 0 && full_levels >= promising_from;
      ++full_levels;
      if (!promising) propagated = false, s *= 0.8333333333333334;
    }
  }
  return levels;
}

// The deep cascade runs its early pass (three stages) and the rest from stage 3; hits of full
// levels are re-tested one level finer; the patterns are found once each, in their places, in
// the searched modes.
TEST(FdDetectDeep, DeepCascadesFindThePatternsAtSeveralScales) {
  const DeepTables t;
  Pool pool(kDetectorPool);
  FDTestGrey photo = fdLoadTestGrey("grace_hopper.jpg");
  for (const Spot &s : kScaleSpots) Plant(photo, Upright(), s.x, s.y, s.size);
  I420 img(photo);
  for (int32_t mode : {1, 2, 3}) {
    FDTestEngine engine(pool.handle);
    ASSERT_EQ(fdInitWith(pool.handle, &engine.e, mode, 36, 20, t.views, t.verifiers, 3), FD_OK);
    ASSERT_GE(engine.e->context->models.views[1]->stage_count, 16);
    ExpectSpots(Detect(pool.handle, engine.e, img), kScaleSpots, ("deep, mode " + std::to_string(mode)).c_str(), true);
  }
  EXPECT_TRUE(pool.Balanced());
}

// Windows rejected late are kept for the next level by their rejection stage: at stage 12 by
// slots 1 and 2 only (slots 9 to 11 need stage 15), at stage 16 by all five, at stage 8 by none.
// The lists stop at their capacity. Nothing passes, so nothing is found.
TEST(FdDetectDeep, LateRejectionsAreKeptForTheNextLevelByTheirStage) {
  Pool pool(kDetectorPool);
  struct Case {
    int stage;
    std::vector<int> keeping;
    int32_t mode = 3;  // 1: three rotations a level, the later ones after the first in the lists
  };
  const Case cases[] = {{12, {1, 2}},    {16, {1, 2, 9, 10, 11}}, {15, {1, 2, 9, 10, 11}}, {14, {1, 2}},
                        {9, {1, 2}},     {8, {}},                 {12, {1, 2}, 1}};
  I420 img(fdLoadTestGrey("astronaut.png"));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "rejected at stage " << c.stage << ", mode " << c.mode);
    const DeepTables t(RejectAt(c.stage));
    FDTestEngine engine(pool.handle);
    ASSERT_EQ(fdInitWith(pool.handle, &engine.e, c.mode, 36, 20, t.views, t.verifiers, 3), FD_OK);
    EXPECT_TRUE(Detect(pool.handle, engine.e, img).empty());
    const FDContext *ctx = engine.e->context;
    for (int slot = 0; slot < kFdTaskCount; ++slot) {
      const bool keeps = std::count(c.keeping.begin(), c.keeping.end(), slot) > 0;
      // Every window of the last full level is kept by a keeping slot, up to the capacity.
      if (keeps) EXPECT_EQ(Kept(ctx, slot), ctx->next_capacity) << "slot " << slot;
      else EXPECT_EQ(Kept(ctx, slot), 0) << "slot " << slot;
    }
    // The first rotation fills the lists: the later ones find no room.
    if (c.mode == 1) EXPECT_EQ(ctx->pass_counts[0][1], ctx->next_capacity);
    if (c.keeping.empty()) continue;
    // Slot 1 kept the windows of the last full level's grid in order (those that slot 0's early
    // rejections left a normalisation value), each at its place one level finer: x and y times
    // 1.2 in 16-bit fixed point, plus (2, 2), with its normalisation value.
    std::vector<uint32_t> want;
    for (int32_t i = 0; i < ctx->position_count && static_cast<int32_t>(want.size()) < 2 * ctx->next_capacity; ++i) {
      const uint32_t *pair = &ctx->positions[2 * i];
      if (pair[1] == 0) continue;
      const uint32_t x = ((pair[0] & 1023u) * 78643u + 32768u) >> 16, y = ((pair[0] >> 10) * 78643u + 32768u) >> 16;
      want.push_back(x + 1024u * y + 2050u);
      want.push_back(pair[1]);
    }
    ASSERT_EQ(static_cast<int32_t>(want.size()), 2 * ctx->next_capacity);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), ctx->next_lists[1]));
  }
  EXPECT_TRUE(pool.Balanced());
}

// With nothing kept every propagated level is skipped; once a window is kept, none is. The last
// scale the pyramid reached shows which schedule it followed.
TEST(FdDetectDeep, LevelsAreSkippedUntilSomethingIsKept) {
  Pool pool(kDetectorPool);
  I420 img(fdLoadTestGrey("astronaut.png"));
  for (const int stage : {8, 9}) {
    SCOPED_TRACE(stage);
    const DeepTables t(RejectAt(stage));
    FDTestEngine engine(pool.handle);
    ASSERT_EQ(fdInitWith(pool.handle, &engine.e, 3, 36, 20, t.views, t.verifiers, 3), FD_OK);
    EXPECT_TRUE(Detect(pool.handle, engine.e, img).empty());
    const FDContext *ctx = engine.e->context;
    ASSERT_EQ(ctx->first_level_marker, 0.0);  // 512 x 512: no first-level scan
    const std::vector<double> schedule = LevelSchedule(ctx->work_width, ctx->work_height, stage == 8 ? -1 : 0);
    const std::vector<double> other = LevelSchedule(ctx->work_width, ctx->work_height, stage == 8 ? 0 : -1);
    ASSERT_NE(schedule.back(), other.back());
    EXPECT_NEAR(ctx->current_scale, schedule.back(), 1e-5);
  }
}

}  // namespace

namespace {

// A 400 x 400 photo starts its pyramid on an odd power of 1.2: the first level is scanned by the
// first-level tasks (two early stages, nothing kept); its one large pattern is found there.
TEST(FdDetectDeep, FirstLevelScanFindsTheLargePattern) {
  const DeepTables t;
  Pool pool(kDetectorPool);
  FDTestGrey big = fdLoadTestGrey("astronaut.png");
  FDTestGrey photo;
  photo.width = photo.height = 400;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) photo.pixels.push_back(big.at(x + 50, y + 50));
  const Spot spot{12, 12, 372, 1};
  Plant(photo, Upright(), spot.x, spot.y, spot.size);
  I420 img(photo);
  FDTestEngine engine(pool.handle);
  ASSERT_EQ(fdInitWith(pool.handle, &engine.e, 3, 36, 20, t.views, t.verifiers, 3), FD_OK);
  const std::vector<Face> faces = Detect(pool.handle, engine.e, img);
  EXPECT_NE(engine.e->context->first_level_marker, 0.0);
  ExpectSpots(faces, {spot}, "first level");
}


// A 400 x 400 photo without any pattern and a cascade that keeps nothing for the next level: the
// first level is scanned by the first-level tasks (which keep nothing and leave the running total
// at 0); mode 3 then makes the next level a full one, after which every propagated level is
// skipped. The last scale the pyramid reached shows that schedule.
TEST(FdDetectDeep, FirstLevelKeepsNothingSoLevelsAreSkippedAfterIt) {
  const DeepTables t(RejectAt(8));
  Pool pool(kDetectorPool);
  FDTestGrey big = fdLoadTestGrey("astronaut.png");
  FDTestGrey photo;
  photo.width = photo.height = 400;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 400; ++x) photo.pixels.push_back(big.at(x + 50, y + 50));
  I420 img(photo);
  FDTestEngine engine(pool.handle);
  ASSERT_EQ(fdInitWith(pool.handle, &engine.e, 3, 36, 20, t.views, t.verifiers, 3), FD_OK);
  EXPECT_TRUE(Detect(pool.handle, engine.e, img).empty());
  const FDContext *ctx = engine.e->context;
  ASSERT_NE(ctx->first_level_marker, 0.0);
  auto last_scale = [&](bool promising) {
    const int32_t m = std::min(ctx->work_width - 1, ctx->work_height - 1);
    double s = 1.2;
    while (s < m / 20.0) s *= 1.2;
    s /= 1.2;  // the first level
    s *= 0.8333333333333334;
    bool propagated = false;  // flipped by the first-level pass, then back at its end
    double last = s;
    while (0.9999999999999998 <= s) {
      last = s;
      const bool was = propagated;
      s *= 0.8333333333333334;
      propagated = !propagated;
      if (!was && !promising) propagated = false, s *= 0.8333333333333334;
    }
    return last;
  };
  ASSERT_NE(last_scale(false), last_scale(true));
  EXPECT_NEAR(ctx->current_scale, last_scale(false), 1e-5);
  for (int r = 0; r < 3; ++r)
    for (int slot = 0; slot < kFdTaskCount; ++slot) EXPECT_EQ(ctx->pass_counts[r][slot], 0);
}


// The grid of the last level, written out: the search region of the mode (percentages rounded),
// the window range, the step (one level pixel above scale x 1,024 = 3,174, else 1.5), and only
// windows whose centre falls on skin (value 1) in the half-size skin mask. With nothing kept for
// the next level every propagated level is skipped, so the last level is the grid's own. The
// wide photo's last level (600 or 720 pixels) ends its window range between two grid columns.
TEST(FdDetectDeep, TheLastGridIsTheRegionsSkinWindows) {
  const DeepTables t(RejectAt(8));
  Pool pool(kDetectorPool);
  for (const char *name : {"astronaut.png", "two_faces.jpg"}) {
    for (const int32_t mode : {3, 4, 5, 6}) {
      SCOPED_TRACE(testing::Message() << name << ", mode " << mode);
      I420 img(fdLoadTestGrey(name));
      FDTestEngine engine(pool.handle);
      ASSERT_EQ(fdInitWith(pool.handle, &engine.e, mode, 36, 20, t.views, t.verifiers, 3), FD_OK);
      EXPECT_TRUE(Detect(pool.handle, engine.e, img).empty());
      const FDContext *ctx = engine.e->context;
      const int32_t W = ctx->level_width, H = ctx->level_height, q = ctx->level_scale_q10;
      if (std::strcmp(name, "two_faces.jpg") == 0) ASSERT_GE(W, 600);
      auto pc = [](int32_t n, int32_t p) { return (n * p + 50) / 100; };
      int32_t top = pc(H, 5), bottom = H, left = 0, right = W;
      if (mode == 3) top = W >= 90 ? pc(H, 5) : 0, bottom = W >= 90 ? pc(H, 85) : H;
      if (mode == 4 || mode == 5) {
        top = 0;
        if (W >= 90) left = pc(W, mode == 4 ? 5 : 15), right = pc(W, mode == 4 ? 85 : 95);
      }
      const int32_t y0 = std::max(top - 9, 0), y1 = std::min(bottom - 9, H - 20);
      const int32_t x0 = std::max(left - 9, 0), x1 = std::min(right - 9, W - 20);
      const int32_t step = q > 3174 ? 1024 : 1536;
      std::vector<uint32_t> want;
      for (int32_t y = y0 * 1024; y <= y1 * 1024; y += step)
        for (int32_t x = x0 * 1024; x <= x1 * 1024; x += step) {
          const int32_t xi = (x + 512) >> 10, yi = (y + 512) >> 10;
          const int32_t row = ((yi + 10) * q) >> 11, col = ((xi * q) >> 11) + ((10 * q) >> 11);
          ASSERT_LT(row, ctx->skin->height);
          ASSERT_LT(col, ctx->skin->width);
          if (ctx->skin->pixels[static_cast<ptrdiff_t>(row) * ctx->skin->pitch + col] == 1)
            want.push_back(static_cast<uint32_t>(xi + 1024 * yi));
        }
      ASSERT_GT(want.size(), 100u);
      ASSERT_EQ(ctx->position_count, static_cast<int32_t>(want.size()));
      for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(ctx->positions[2 * i], want[i]) << i;
    }
  }
  EXPECT_TRUE(pool.Balanced());
}



}  // namespace

namespace {

// ---- Cascades that decide at one exact window ----------------------------------------------

// Eighteen stages: the first nine pass every window, the other nine ask every test of `tests`
// (every test must pass). Every stage passes by a margin of 1, so a hit scores 0: a single hit
// is no face (the final phase wants a score of 101), two hits together are verified.
ViewModel LateTests(const std::vector<ViewWeak> &tests) {
  ViewModel m;
  for (int k = 0; k < 18; ++k) {
    ViewStage st;
    st.weak = tests;
    if (k < 9)
      for (ViewWeak &w : st.weak) w.scores.fill(0);
    const int n = static_cast<int>(st.weak.size());
    st.threshold = k < 9 ? -1 : 30000 * n - 1;
    m.stages.push_back(st);
  }
  return m;
}

// A pair test that passes only at a normalised contrast of about three (bin 40 and above).
ViewWeak Strong(int px, int py, int nx, int ny) {
  ViewWeak w = Pair(PointWord(px, py, 0), PointWord(nx, ny, 0));
  for (int b = 0; b < kBins; ++b) w.scores[b] = b >= 40 ? 30000 : -32000;
  return w;
}

// The given cascade in the listed slots (mirrored in the mirror slots), blind cascades elsewhere,
// accepting verifiers.
struct SlotTables {
  SlotTables(const ViewModel &model, std::vector<int> slots)
      : model_base(WriteViewTable(model, TableForm::kBase)),
        model_mirror(WriteViewTable(MirrorView(model), TableForm::kMirror)),
        blind(WriteViewTable(Blind(model), TableForm::kBase)),
        blind_mirror(WriteViewTable(MirrorView(Blind(model)), TableForm::kMirror)),
        accept(WriteVerifierTable(Accepting(), TableForm::kBase)),
        accept_mirror(WriteVerifierTable(MirrorVerifier(Accepting()), TableForm::kMirror)) {
    for (int32_t i = 0; i < kFdViewCount; ++i) {
      const bool used = std::count(slots.begin(), slots.end(), i) > 0;
      const bool base = kFdViewBaseSlot[i] < 0;
      views[i] = used ? (base ? model_base.table : model_mirror.table) : (base ? blind.table : blind_mirror.table);
    }
    for (int32_t i = 0; i < kFdVerifierCount; ++i) verifiers[i] = kFdVerifierBaseSlot[i] < 0 ? accept.table : accept_mirror.table;
  }
  Bytes model_base, model_mirror, blind, blind_mirror, accept, accept_mirror;
  FDTable views[kFdViewCount];
  FDTable verifiers[kFdVerifierCount];
};

// A grey photo with its own chroma planes (4:2:0).
struct Planes {
  Planes(int32_t w, int32_t h, uint8_t grey, uint8_t u, uint8_t v)
      : width(w), height(h), Y(static_cast<size_t>(w) * h, grey), U(static_cast<size_t>(w / 2) * (h / 2), u),
        V(U.size(), v) {}
  EngineImage Image() { return fdTestI420Image(width, height, Y.data(), U.data(), V.data()); }
  void Fill(int x0, int y0, int w, int h, uint8_t value) {
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) Y[static_cast<size_t>(y) * width + x] = value;
  }
  int32_t width, height;
  std::vector<uint8_t> Y, U, V;
};

std::vector<Face> DetectPlanes(MMemMgrHandle pool, FDHandle e, Planes &img) {
  std::vector<FDRect> rects(60);
  std::vector<int32_t> codes(60);
  FaceDetectResult res{rects.data(), -1, codes.data()};
  EngineImage im = img.Image();
  EXPECT_EQ(FD_Detect(pool, e, &im, 0, &res, nullptr, nullptr, 0, 0), FD_OK);
  std::vector<Face> out;
  for (int32_t i = 0; i < res.count; ++i) out.push_back({rects[i], codes[i]});
  return out;
}

ViewWeak Exact(int px, int py, int nx, int ny) { return Pair(PointWord(px, py, 0), PointWord(nx, ny, 0)); }

// A propagated level runs only the windows kept one level coarser, from stage 3. The square's
// four edges are asked exactly, so the 20-pixel square (at the last level, scale 1) passes at
// one window and at no coarser scale; the skin mask has a single sample, so the level before
// (scale 1.2) has a single window on skin, kept for the re-test at its place x 1.2 + 2. The
// square is found through that re-test alone.
TEST(FdDetectDeep, ASquareSeenOnlyOneLevelFinerIsFoundByTheReTest) {
  const SlotTables t(LateTests({Exact(3, 10, 2, 10), Exact(16, 10, 17, 10), Exact(10, 3, 10, 2), Exact(10, 16, 10, 17)}),
                     {1, 2});
  Pool pool(kDetectorPool);
  Planes img(160, 120, 128, 0, 0);  // no skin ...
  const int a = 39, b = 29;         // ... but this sample of the half-size mask
  img.U[static_cast<size_t>(b) * 80 + a] = 128;
  img.V[static_cast<size_t>(b) * 80 + a] = 160;
  ASSERT_TRUE(fdIsSkin(128, 160));
  ASSERT_FALSE(fdIsSkin(0, 0));
  // The one grid window of level 1.2 (q = 1,228) whose centre is on that sample.
  const int32_t q = static_cast<int32_t>(1.2 * 1024);
  std::vector<std::pair<int, int>> on_skin;
  for (int32_t y = 0; y <= 76 * 1024; y += 1536)
    for (int32_t x = 0; x <= 113 * 1024; x += 1536) {
      const int32_t xi = (x + 512) >> 10, yi = (y + 512) >> 10;
      if (((yi + 10) * q) >> 11 == b && ((xi * q) >> 11) + ((10 * q) >> 11) == a) on_skin.push_back({xi, yi});
    }
  ASSERT_EQ(on_skin.size(), 1u);
  const int px = ((on_skin[0].first * 78643 + 32768) >> 16) + 2, py = ((on_skin[0].second * 78643 + 32768) >> 16) + 2;
  EXPECT_EQ(px, 70);
  EXPECT_EQ(py, 49);
  img.Fill(px, py, 20, 20, kDark);
  img.Fill(px + 3, py + 3, 14, 14, kBright);
  FDTestEngine engine(pool.handle);
  ASSERT_EQ(fdInitWith(pool.handle, &engine.e, 3, 36, 20, t.views, t.verifiers, 3), FD_OK);
  const std::vector<Face> faces = DetectPlanes(pool.handle, engine.e, img);
  ExpectSpots(faces, {{px, py, 20, 1}}, "re-test");
  EXPECT_FLOAT_EQ(engine.e->context->current_scale, 1.0f);
}

// The hits of a list look at the next entry only inside the list: the last kept window still
// gets its right-hand neighbour, whatever the scratch holds past the list. One level (a 42 x 24
// photo: the first-level scan, 45 windows, all kept by the early stages); the edges are asked
// so that the last window (21, 3) and the one right of it pass, and none below; the two hits
// give the face, one alone would not.
TEST(FdDetectDeep, TheLastKeptHitGetsItsNeighbourWhateverTheScratchHolds) {
  const SlotTables t(LateTests({Exact(4, 10, 1, 10), Exact(17, 10, 19, 10), Exact(10, 3, 10, 2), Exact(10, 16, 10, 17)}),
                     {1});
  Pool pool(kDetectorPool);
  for (const bool filled : {false, true}) {
    SCOPED_TRACE(filled);
    Planes img(42, 24, 128, 128, 128);
    img.Fill(0, 3, 42, 20, kDark);
    img.Fill(24, 6, 16, 14, kBright);
    FDTestEngine engine(pool.handle);
    ASSERT_EQ(fdInitWith(pool.handle, &engine.e, 3, 36, 20, t.views, t.verifiers, 3), FD_OK);
    FDContext *c = engine.e->context;
    // Scratch entries that read as the right-hand neighbour of the last window.
    if (filled)
      for (uint32_t *s : c->scratch)
        for (int32_t i = 0; i < c->position_capacity; ++i) s[2 * i] = 22 + 1024 * 3, s[2 * i + 1] = 1;
    const std::vector<Face> faces = DetectPlanes(pool.handle, engine.e, img);
    ASSERT_NE(c->first_level_marker, 0.0);
    ASSERT_EQ(c->position_count, 45);
    ASSERT_EQ(c->positions[2 * 44], 21u + 1024u * 3);
    ExpectSpots(faces, {{21, 3, 20, 1}}, "last hit");
  }
}

// A face found by the first-level scan (which keeps nothing for the next level) sets the found
// counter; the later levels keep windows (the early stages pass every window, the rest reject
// the photo's windows late), so from then on no propagated level is skipped. The large face
// raises the minimum scale: the pyramid stops where the next level would be below it, and that
// next level is the propagated one after the last full level.
TEST(FdDetectDeep, KeptWindowsAfterTheFirstFaceKeepThePropagatedLevels) {
  ViewModel open = DeepCascade();
  for (int i = 0; i < 9; ++i) open.stages[i].threshold = -2000000000;
  const DeepTables t(open);
  Pool pool(kDetectorPool);
  FDTestGrey big = fdLoadTestGrey("astronaut.png");
  FDTestGrey photo;
  photo.width = 400, photo.height = 700;
  for (int y = 0; y < 700; ++y)
    for (int x = 0; x < 400; ++x) photo.pixels.push_back(big.at(x + 50, y % 500));
  const Spot spot{12, 12, 372, 1};
  Plant(photo, Upright(), spot.x, spot.y, spot.size);
  I420 img(photo);
  FDTestEngine engine(pool.handle);
  ASSERT_EQ(fdInitWith(pool.handle, &engine.e, 3, 36, 20, t.views, t.verifiers, 3), FD_OK);
  const std::vector<Face> faces = Detect(pool.handle, engine.e, img);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_NEAR((faces[0].r.left + faces[0].r.right) / 2, spot.x + spot.size / 2, spot.size / 8);
  EXPECT_NEAR((faces[0].r.top + faces[0].r.bottom) / 2, spot.y + spot.size / 2, spot.size / 8);
  EXPECT_GT(faces[0].r.right - faces[0].r.left + 1, spot.size * 0.9);
  const FDContext *c = engine.e->context;
  ASSERT_NE(c->first_level_marker, 0.0);
  EXPECT_GT(c->found, 0);
  EXPECT_GT(c->min_scale, 4.0);
  // Every level from the first on, none skipped, while the scale is at least the minimum.
  double s = c->first_level_marker, last = s;
  while (s >= c->min_scale) last = s, s *= 0.8333333333333334;
  EXPECT_NEAR(c->current_scale, last, 1e-5);
  EXPECT_NEAR(c->pyramid_scale, s, 1e-9);
  EXPECT_NEAR(c->pyramid_scale, c->current_scale * 0.8333333333333334, 1e-5);
}

// The second-image pass also runs at a level whose shorter side is exactly 40 pixels. A 40 x 40
// photo: level 1.728 has no window on skin (the one skin sample is too near the corner), so
// nothing is kept and level 1.44 is skipped; level 1.2 keeps its four windows on skin; the last
// level (scale 1, 40 x 40) is a propagated one, where the phase asks for the second image. The
// low-contrast square passes the strong edge tests only in the stretched second image, and
// only at that level (the pass runs over the grid of level 1.2, the square sits on its first
// window).
TEST(FdDetectDeep, TheSecondImagePassRunsAtAShortSideOfForty) {
  const SlotTables t(LateTests({Strong(3, 10, 2, 10), Strong(16, 10, 17, 10), Strong(10, 3, 10, 2),
                                Strong(10, 16, 10, 17)}),
                     {1, 2});
  Pool pool(kDetectorPool);
  Planes img(40, 40, 120, 0, 0);
  img.U[7 * 20 + 6] = 128;
  img.V[7 * 20 + 6] = 160;
  img.Fill(2, 2, 20, 20, 110);
  img.Fill(5, 5, 14, 14, 130);
  for (const int second : {0, 1}) {
    SCOPED_TRACE(second);
    FDTestEngine engine(pool.handle);
    ASSERT_EQ(fdInitWith(pool.handle, &engine.e, 3, 36, 20, t.views, t.verifiers, 3), FD_OK);
    std::vector<FDRect> rects(20);
    std::vector<int32_t> codes(20);
    FaceDetectResult res{rects.data(), -1, codes.data()};
    EngineImage im = img.Image();
    ASSERT_EQ(FD_Detect(pool.handle, engine.e, &im, second, &res, nullptr, nullptr, 0, 0), FD_OK);
    std::vector<Face> faces;
    for (int32_t i = 0; i < res.count; ++i) faces.push_back({rects[i], codes[i]});
    const FDContext *c = engine.e->context;
    EXPECT_FLOAT_EQ(c->current_scale, 1.0f);
    EXPECT_EQ(c->level_width, 40);
    ASSERT_EQ(c->position_count, 4);
    EXPECT_EQ(c->positions[0], 2u + 1024u * 2);
    if (second) ExpectSpots(faces, {{2, 2, 20, 1}}, "second image");
    else EXPECT_TRUE(faces.empty());
  }
}

}  // namespace
