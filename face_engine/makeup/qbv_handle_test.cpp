// The makeup handle: defaults, creation and release over a pool, the working image, the version
// record and the model data block reader, including truncated and mutated blocks.
#include <cstring>
#include <string>

#include "qbv_test_util.h"

namespace {

// Checks the explicit defaults as well as the fields that must stay zero from the initial fill.
TEST(QbvHandle, DefaultsOfAFreshHandle) {
  TestPool pool;
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->pool, pool.get());
  EXPECT_EQ(h->image, nullptr);
  EXPECT_EQ(h->shadowCount, 1);
  EXPECT_EQ(h->blushCount, 1);
  EXPECT_EQ(h->shadowIntensity[0], 50);
  EXPECT_EQ(h->sparkleIntensity[0], 50);
  EXPECT_EQ(h->blushIntensity[0], 50);
  // Defaults are written to entry 0 only, so entries 1 to 3 show whether the handle was zeroed
  // before the defaults went in.
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(h->shadowIntensity[i], 0);
    EXPECT_EQ(h->sparkleIntensity[i], 0);
    EXPECT_EQ(h->blushIntensity[i], 0);
    EXPECT_EQ(h->shadowColor[i], 0u);
    EXPECT_EQ(h->blushColor[i], 0u);
  }
  EXPECT_EQ(h->shadowColor[0], 0x45423Eu);
  EXPECT_EQ(h->blushColor[0], 0x6D80E1u);
  EXPECT_EQ(h->lipStickColor, 0x7D6EEDu);
  EXPECT_EQ(h->lipLineColor, 0x7D6EEDu);
  EXPECT_EQ(h->glitterIntensity, 50);
  EXPECT_EQ(h->eyeLineIntensity, 50);
  EXPECT_EQ(h->lashIntensity, 50);
  EXPECT_EQ(h->irisIntensity, 50);
  EXPECT_EQ(h->lensIntensity, 50);
  EXPECT_EQ(h->lightIntensity, 50);
  EXPECT_EQ(h->lipStickIntensity, 50);
  EXPECT_EQ(h->lipGlossIntensity, 50);
  // The lip smoothing, lip line and tattoo intensities get no default, so these effects start at 0
  // while most others start at 50.
  EXPECT_EQ(h->lipSmoothIntensity, 0);
  EXPECT_EQ(h->lipLineIntensity, 0);
  EXPECT_EQ(h->lipTattooIntensity, 0);
  EXPECT_EQ(h->browIntensity, 50);
  EXPECT_EQ(h->browThickness, 50);
  EXPECT_EQ(h->lipMode, 0);
  EXPECT_EQ(h->catchLightPos, nullptr);
  // Every kind below the count must have a slot, and format 0 marks that slot as empty.
  for (uint32_t kind = 0; kind < QBV_MODEL_KIND_COUNT; ++kind) {
    ASSERT_NE(qbvModelSlot(h, kind), nullptr) << kind;
    EXPECT_EQ(qbvModelSlot(h, kind)->image.format, 0u) << kind;
  }
  // The first kind past the last slot gives null instead of a neighbouring model.
  EXPECT_EQ(qbvModelSlot(h, 16), nullptr);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());
}

TEST(QbvHandle, ExhaustedPoolAndNulls) {
  TestPool tiny(64);
  // A non-null dummy value, so that the null seen afterwards proves the failed call overwrote it.
  QBVHandle *h = reinterpret_cast<QBVHandle *>(0x1);
  EXPECT_EQ(QBV_InitialEngine(tiny, &h), QBV_ERR_NO_MEMORY);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(tiny.Empty());
  // The missing output pointer is reported before the pool is touched, hence a parameter error and
  // not a memory error.
  EXPECT_EQ(QBV_InitialEngine(tiny, nullptr), QBV_ERR_PARAM);
  QBV_UnInitialEngine(nullptr);
  QBVImage img{};
  EXPECT_EQ(QBV_SetInputImage(nullptr, &img), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_SetModelData(nullptr, &img, 4), QBV_ERR_PARAM);

  // Room for the handle but not for the image record: the handle stays as it was.
  TestPool snug(sizeof(QBVHandle) + 40);
  ASSERT_EQ(QBV_InitialEngine(snug, &h), 0);
  // The null image is caught before the allocation, so this is a parameter error even though the
  // pool has no room for the record.
  EXPECT_EQ(QBV_SetInputImage(h, nullptr), QBV_ERR_PARAM);
  EXPECT_EQ(QBV_SetInputImage(h, &img), QBV_ERR_NO_MEMORY);
  // The pointer must be null after the failed allocation, because the release below frees whatever
  // is stored there.
  EXPECT_EQ(h->image, nullptr);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(snug.Empty());
}

TEST(QbvHandle, HeapHandle) {
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(nullptr, &h), 0);
  // No planes are needed: setting the image copies the record and never reads pixels.
  QBVImage img{QBV_FMT_YUYV, 4, 4, {}, {}};
  EXPECT_EQ(QBV_SetInputImage(h, &img), 0);
  QBV_UnInitialEngine(h);  // ASan reports a leak if anything stays behind
}

TEST(QbvSetInputImage, MapsTheFormatAndDropsIrisResults) {
  TestPool pool;
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
  uint8_t pixels[64];
  // Planar layout of a 4x4 picture: 16 bytes of luma, then two 2x2 chroma planes of 4 bytes, so
  // the planes start at 0, 16 and 20 with pitches 4, 2 and 2.
  QBVImage img{QBV_FMT_YUV420PLANAR, 4, 4, {pixels, pixels + 16, pixels + 20, nullptr}, {4, 2, 2, 0}};
  ASSERT_EQ(QBV_SetInputImage(h, &img), 0);
  EXPECT_EQ(h->image->format, QBV_IMG_YUV420PLANAR);
  // The same address is expected, since the handle refers to the caller's pixels and does not copy
  // them.
  EXPECT_EQ(h->image->plane[1], pixels + 16);
  EXPECT_EQ(h->image->pitch[2], 2);
  // Iris results of the previous image are released.
  h->eyeData = static_cast<QBVEyeData *>(MMemAlloc(pool, 2 * sizeof(QBVEyeData)));
  // Release frees any non-null pointer in either record, so the fields left unset here must be
  // zero and not leftover pool bytes.
  MMemSet(h->eyeData, 0, 2 * sizeof(QBVEyeData));
  // Filling the second record, and the first mask further down, shows that release visits both
  // halves of a pair and not just one.
  h->eyeData[1].pixels = static_cast<uint32_t *>(MMemAlloc(pool, 64));
  // The circles are not zeroed, because release frees the array without reading it.
  h->irisCircles = static_cast<QBVIrisCircle *>(MMemAlloc(pool, 2 * sizeof(QBVIrisCircle)));
  h->irisMasks = static_cast<QBVIrisMask *>(MMemAlloc(pool, 2 * sizeof(QBVIrisMask)));
  MMemSet(h->irisMasks, 0, 2 * sizeof(QBVIrisMask));
  h->irisMasks[0].data = static_cast<uint8_t *>(MMemAlloc(pool, 16));
  // An unlisted code is kept as it is.
  img.format = 0x777;
  // The second call reuses the image record and then drops the iris results planted above.
  ASSERT_EQ(QBV_SetInputImage(h, &img), 0);
  EXPECT_EQ(h->image->format, 0x777u);
  EXPECT_EQ(h->eyeData, nullptr);
  EXPECT_EQ(h->irisCircles, nullptr);
  EXPECT_EQ(h->irisMasks, nullptr);
  QBV_UnInitialEngine(h);
  // Null pointers alone would not show that the nested pixel and mask buffers were freed; an empty
  // pool does.
  EXPECT_TRUE(pool.Empty());
}

// Runs the 19 listed codes and two that must pass through unchanged: 0x24, which is not in the
// table, and 0x10100011, which is already an interior code.
TEST(QbvTransToInteriorImgFmt, EveryListedCode) {
  // The codes are written as literals, so a changed constant in the header fails here instead of
  // changing both sides of the comparison.
  const std::pair<uint32_t, uint32_t> map[] = {
      {0x11, 0x10100011}, {0x12, 0x10100012}, {0x13, 0x10100013}, {0x14, 0x10100014}, {0x23, 0x21200013},
      {0x33, 0x00700013}, {0x123, 0x25200013}, {0x133, 0x00600013}, {0x223, 0x51200013}, {0x233, 0x01600013},
      {0x323, 0x52200013}, {0x423, 0x50200013}, {0x523, 0x30200013}, {0x623, 0x24200013}, {0x723, 0x22200013},
      {0x823, 0x00200013}, {0x923, 0x23200013}, {0xA23, 0x36200013}, {0xB23, 0x10200013}, {0x24, 0x24},
      {0x10100011, 0x10100011}};
  for (auto [api, interior] : map) {
    QBVImage img{api, 3, 5, {nullptr, nullptr, nullptr, nullptr}, {1, 2, 3, 4}};
    const QBVImage out = QBV_TransToInteriorImgFmt(&img);
    EXPECT_EQ(out.format, interior) << std::hex << api;
    // Only the format may change; size and pitch have to come through as given.
    EXPECT_EQ(out.width, 3);
    EXPECT_EQ(out.pitch[3], 4);
  }
}

TEST(QbvHandle, VersionAndPointComparison) {
  const QCF_Version *v = QBV_GetCommonVersion();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v, QBV_GetCommonVersion());
  EXPECT_EQ(v->codebase, 1);
  EXPECT_EQ(v->major, 2);
  EXPECT_EQ(v->minor, 0);
  // Build 141 belongs to the record compiled without QBV_BUILD_LUMETTA; the other record carries
  // build 79.
  EXPECT_EQ(v->build, 141);
  EXPECT_STREQ(v->version, "Ovantis_Belvane_1.2.0.141");
  EXPECT_STREQ(v->build_date, "02/04/2013");
  EXPECT_NE(v->notice, nullptr);

  // The two arrays differ only in the y of their third point, so they match for n = 2 and differ
  // for n = 3.
  const QBVPoint a[3] = {{1, 2}, {3, 4}, {5, 6}}, b[3] = {{1, 2}, {3, 4}, {5, 7}};
  EXPECT_EQ(qbvIsSameFeaturePts(a, b, 2), 1);
  EXPECT_EQ(qbvIsSameFeaturePts(a, b, 3), 0);
  EXPECT_EQ(qbvIsSameFeaturePts(a, b, 0), 1);
  // A negative count never enters the loop, so it gives 1 just as 0 does.
  EXPECT_EQ(qbvIsSameFeaturePts(a, b, -4), 1);

  QBVModel empty{};
  // The null pool does no harm here, as the function looks at the model's format and nothing else.
  EXPECT_EQ(qbvDefaultModelLoad(nullptr, &empty, 0), QBV_ERR_NO_MODEL);
  EXPECT_EQ(qbvDefaultModelLoad(nullptr, nullptr, 0), 0);
  // Setting the format is enough to make the slot count as filled, even with no planes behind it.
  empty.image.format = QBV_IMG_GRAY;
  EXPECT_EQ(qbvDefaultModelLoad(nullptr, &empty, 2), 0);
}

// Plants a buffer behind the pointers the release path knows, then expects the pool to be empty. A
// new owning field in the handle should be added here too.
TEST(QbvHandle, ReleaseFreesEverythingTheHandleBuilt) {
  TestPool pool;
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
  QBVImage img{QBV_FMT_BGR, 4, 4, {}, {}};
  ASSERT_EQ(QBV_SetInputImage(h, &img), 0);
  // Gives a curve five points from the pool; their values do not matter, because release never
  // reads them.
  auto curve = [&](QBVCurve *c) {
    c->points = static_cast<QBVPoint *>(MMemAlloc(pool, 5 * sizeof(QBVPoint)));
    c->count = 5;
  };
  const QBVRect r{0, 0, 8, 8};
  // The cheek curve and the two curves ending in F are released only in builds with
  // QBV_HAS_LIP_CONTOUR, which this list relies on.
  for (auto *c : {&h->eyeCurve[0], &h->eyeCurve[1], &h->cheekCurve, &h->outerLipCurve, &h->innerLipCurve,
                  &h->outerLipCurveF, &h->innerLipCurveF, &h->browCurve[0], &h->browCurve[1]})
    curve(c);
  for (auto *m : {&h->eyeMask[0], &h->eyeMask[1], &h->lipMask, &h->mouthMask, &h->browMask[0], &h->browMask[1]})
    ASSERT_EQ(qbvAreaMaskCreate(pool, m, &r), 0);
  h->catchLightPos = static_cast<QBVPoint *>(MMemAlloc(pool, 2 * sizeof(QBVPoint)));
  h->irisCircles = static_cast<QBVIrisCircle *>(MMemAlloc(pool, 2 * sizeof(QBVIrisCircle)));
  h->eyeData = static_cast<QBVEyeData *>(MMemAlloc(pool, 2 * sizeof(QBVEyeData)));
  // Only one buffer is planted in the pair, so the other pointers must be null for the release to
  // skip them.
  MMemSet(h->eyeData, 0, 2 * sizeof(QBVEyeData));
  h->eyeData[0].mask = static_cast<uint8_t *>(MMemAlloc(pool, 32));
  // Counts at least 21 blocks if each mask takes one: the handle, the image record, 9 curves, 6
  // masks, the catch light points, the circles, the eye records and one eye mask. This makes sure
  // the empty pool below is not trivially true.
  EXPECT_GT(pool.Stats().used_chunks, 20);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());

  // A model the engine would own itself: points and image go back to the pool.
  QBVModel model{};
  // This model takes its image and points from the pool, unlike the handle's slots, which is why
  // it may go through qbvDefaultModelRelease.
  ASSERT_EQ(qbvImgCreate(pool, &model.image, QBV_IMG_GRAY, 8, 8), 0);
  model.points = static_cast<QBVPoint *>(MMemAlloc(pool, 3 * sizeof(QBVPoint)));
  model.pointCount = 3;
  qbvDefaultModelRelease(pool, &model);
  EXPECT_EQ(model.points, nullptr);
  EXPECT_EQ(model.pointCount, 0);
  EXPECT_TRUE(pool.Empty());
}

// ---------------------------------------------------------------------------------------------
// Model data blocks.

// Writes blocks word by word, as the format describes them.
class BlockWriter {
 public:
  // Returns the writer so that calls can be chained; values go in raw, which lets tests write
  // headers that Entry would not produce.
  BlockWriter &Word(uint32_t w) {
    words_.push_back(w);
    return *this;
  }
  // One entry; planes get `pitch` bytes a row filled with `fill + plane`.
  BlockWriter &Entry(uint32_t kind, std::vector<QBVPoint> points, std::vector<uint32_t> colors, int32_t w, int32_t h,
                     uint32_t format, int32_t pitch = -1, uint8_t fill = 1) {
    // Order of an entry: kind, point count, x and y pairs, colour count, colours, width, height,
    // format, and then for each plane its pitch followed by its rows.
    Word(kind).Word(static_cast<uint32_t>(points.size()));
    for (auto p : points) Word(static_cast<uint32_t>(p.x)).Word(static_cast<uint32_t>(p.y));
    Word(static_cast<uint32_t>(colors.size()));
    for (auto c : colors) Word(c);
    Word(static_cast<uint32_t>(w)).Word(static_cast<uint32_t>(h)).Word(format);
    // Format 0x33 has one plane, and 0x11 to 0x14 carry their plane count in the low digit, so
    // 0x13 writes three. Other codes write none, and the entry ends at its format word.
    int planes = format == 0x33 ? 1 : (format >= 0x11 && format <= 0x14 ? static_cast<int>(format & 0xF) : 0);
    // Format 0x33 takes three bytes a pixel, the other plane-carrying codes one byte in each
    // plane.
    const int row = format == 0x33 ? 3 * w : w;
    // The default pitch is the row rounded up to four bytes: width 3 in format 0x33 gives a row of
    // 9 and a pitch of 12. An explicit pitch is used as it is, so a test can make it too short.
    if (pitch < 0) pitch = (row + 3) & ~3;
    for (int p = 0; p < planes; ++p) {
      Word(static_cast<uint32_t>(pitch));
      // A height of zero or less writes no rows; without the check a negative height would turn
      // into a huge size_t.
      std::vector<uint8_t> bytes(h > 0 ? static_cast<size_t>(pitch) * h : 0, static_cast<uint8_t>(fill + p));
      // Pads the plane to whole words, which matters only when an explicit pitch is not a multiple
      // of four.
      bytes.resize((bytes.size() + 3) & ~size_t{3}, static_cast<uint8_t>(fill + p));
      for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word;
        // Copying through memcpy keeps the bytes in memory order, so the plane reads back as
        // written whatever the byte order of the machine.
        std::memcpy(&word, &bytes[i], 4);
        Word(word);
      }
    }
    return *this;
  }
  // Adding words may move the vector's storage, so this pointer, and any model that refers to it,
  // holds only while the block is left alone.
  const uint32_t *data() const { return words_.data(); }
  // The size is in bytes, as QBV_SetModelData takes it, not in words.
  int32_t size() const { return static_cast<int32_t>(words_.size() * 4); }
  std::vector<uint32_t> &words() { return words_; }

 private:
  std::vector<uint32_t> words_;
};

// Offset in bytes of a pointer into the block.
int64_t At(const BlockWriter &b, const void *p) {
  return static_cast<const uint8_t *>(p) - reinterpret_cast<const uint8_t *>(b.data());
}

TEST(QbvSetModelData, FillsEverySlotKind) {
  TestPool pool;
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
  // One entry per kind, formats cycling through the plane-carrying codes.
  const uint32_t formats[] = {0x11, 0x12, 0x13, 0x14, 0x33};
  BlockWriter b;
  // The kind is worked into the first point, the width and the fill byte, so an entry that lands
  // in the wrong slot shows up in each of them. The largest fill is 150, which still fits a byte.
  for (uint32_t kind = 0; kind < 16; ++kind)
    b.Entry(kind, {{static_cast<int32_t>(kind), 1}, {2, 3}}, {}, 4 + static_cast<int32_t>(kind), 2, formats[kind % 5], -1,
            static_cast<uint8_t>(kind * 10));
  ASSERT_EQ(QBV_SetModelData(h, b.data(), b.size()), 0);
  for (uint32_t kind = 0; kind < 16; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    const QBVModel *m = qbvModelSlot(h, kind);
    // The block holds the API code while the slot must hold the interior one, so the expected
    // value goes through the same translation.
    QBVImage api{formats[kind % 5], 0, 0, {}, {}};
    EXPECT_EQ(m->image.format, QBV_TransToInteriorImgFmt(&api).format);
    EXPECT_EQ(m->image.width, 4 + static_cast<int32_t>(kind));
    EXPECT_EQ(m->image.height, 2);
    ASSERT_EQ(m->pointCount, 2);
    EXPECT_EQ(m->points[0].x, static_cast<int32_t>(kind));
    EXPECT_EQ(m->points[1].y, 3);
    const int planes = formats[kind % 5] == 0x33 ? 1 : static_cast<int>(formats[kind % 5] & 0xF);
    for (int p = 0; p < 4; ++p) {
      if (p >= planes) {
        // Planes the format does not have must be null, not left pointing at some other part of
        // the block.
        EXPECT_EQ(m->image.plane[p], nullptr);
        continue;
      }
      ASSERT_NE(m->image.plane[p], nullptr);
      // Kind 3, for example, uses format 0x14, and its four planes must start with 30, 31, 32 and
      // 33.
      EXPECT_EQ(m->image.plane[p][0], kind * 10 + p);
      EXPECT_GE(m->image.pitch[p], m->image.width);
      // The plane has to lie inside the caller's block, and past its start because the header
      // words come first.
      EXPECT_GT(At(b, m->image.plane[p]), 0);
      // The last row may end exactly at the end of the block. The product is taken in 64 bits so
      // that it cannot wrap.
      EXPECT_LE(At(b, m->image.plane[p]) + int64_t{m->image.pitch[p]} * m->image.height, b.size());
    }
  }
  // Reading the same block again changes nothing.
  const QBVModel lip = h->lipModel;
  ASSERT_EQ(QBV_SetModelData(h, b.data(), b.size()), 0);
  // A byte comparison that includes the pointers; it can hold because both reads use the same
  // block at the same address.
  EXPECT_EQ(std::memcmp(&lip, &h->lipModel, sizeof lip), 0);
  QBV_UnInitialEngine(h);
  EXPECT_TRUE(pool.Empty());  // nothing of a model is freed or allocated
}

TEST(QbvSetModelData, ColoursUnknownKindsAndOffsets) {
  // The check also gets the writer, so a case can measure where in the block a plane ended up.
  struct Case {
    const char *name;
    std::function<void(BlockWriter &)> build;
    std::function<void(QBVHandle *, const BlockWriter &)> check;
  };
  const Case cases[] = {
      {"kind 7 with two colours keeps the last two entries",
       [](BlockWriter &b) { b.Entry(7, {}, {0x111111, 0x222222}, 2, 2, 0x13); },
       [](QBVHandle *h, const BlockWriter &) {
         // Colours in an entry of kind 7 replace the shadow defaults, count included; the blush
         // count keeps its default of 1.
         EXPECT_EQ(h->shadowCount, 2);
         EXPECT_EQ(h->shadowColor[0], 0x111111u);
         EXPECT_EQ(h->shadowColor[1], 0x222222u);
         // Entries beyond the given colours are not filled in, so the third one is still zero.
         EXPECT_EQ(h->shadowColor[2], 0u);
         EXPECT_EQ(h->blushCount, 1);
       }},
      {"kind 0 with four colours",
       [](BlockWriter &b) { b.Entry(0, {{1, 1}, {2, 2}, {3, 3}}, {1, 2, 3, 4}, 3, 3, 0x11); },
       [](QBVHandle *h, const BlockWriter &) {
         EXPECT_EQ(h->blushCount, 4);
         EXPECT_EQ(h->blushColor[3], 4u);
       }},
      {"colours of other kinds are skipped",
       [](BlockWriter &b) { b.Entry(13, {}, {9, 9, 9, 9, 9, 9}, 2, 2, 0x11); },
       [](QBVHandle *h, const BlockWriter &) {
         // Six colours would be too many for blush or shadow, but for kind 13 they are only
         // stepped over, and the model behind them still loads.
         EXPECT_EQ(h->browModel.image.format, QBV_IMG_GRAY);
         EXPECT_EQ(h->blushCount, 1);
         EXPECT_EQ(h->shadowCount, 1);
       }},
      {"an entry of kind 16 is read past and the next one still lands",
       [](BlockWriter &b) { b.Entry(16, {{5, 5}}, {1}, 3, 2, 0x33).Entry(10, {{7, 8}}, {}, 2, 2, 0x12); },
       [](QBVHandle *h, const BlockWriter &) {
         // The lip entry can be read correctly only if the reader steps over the point, the colour
         // and the 24 plane bytes (pitch 12, two rows) of the kind it has no slot for.
         EXPECT_EQ(h->lipModel.image.format, QBV_IMG_PLANES2);
         EXPECT_EQ(h->lipModel.points[0].x, 7);
       }},
      {"a skipped entry without plane data ends right after its format word",
       [](BlockWriter &b) { b.Entry(99, {}, {}, 64, 64, 0x23).Entry(1, {}, {}, 2, 2, 0x11, -1, 0x42); },
       [](QBVHandle *h, const BlockWriter &b) {
         // kind, N, M, width, height, format: 24 bytes; then the lens entry's 24 and its pitch.
         EXPECT_EQ(At(b, h->lensModel.image.plane[0]), 24 + 24 + 4);
         EXPECT_EQ(h->lensModel.image.plane[0][0], 0x42);
       }},
      {"format 0 empties a slot",
       [](BlockWriter &b) { b.Entry(2, {}, {}, 2, 2, 0x11).Entry(2, {}, {}, 0, 0, 0); },
       [](QBVHandle *h, const BlockWriter &) { EXPECT_EQ(h->irisModel.image.format, 0u); }},
      {"key points at ±65536 are kept",
       [](BlockWriter &b) { b.Entry(13, {{-65536, 65536}, {65536, -65536}, {0, 0}}, {}, 2, 2, 0x11); },
       [](QBVHandle *h, const BlockWriter &) {
         // The limit of 65536 is inclusive on both sides; one step further is refused in the next
         // test.
         ASSERT_EQ(h->browModel.pointCount, 3);
         EXPECT_EQ(h->browModel.points[0].x, -65536);
         EXPECT_EQ(h->browModel.points[1].y, -65536);
       }},
      {"rows wider than the picture are kept",
       [](BlockWriter &b) { b.Entry(12, {}, {}, 3, 2, 0x33, 16); },
       [](QBVHandle *h, const BlockWriter &) { EXPECT_EQ(h->lightShapeModel.image.pitch[0], 16); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh pool and handle for each case, so the default colours and counts are back before the
    // next block is read.
    TestPool pool;
    QBVHandle *h = nullptr;
    ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
    BlockWriter b;
    c.build(b);
    ASSERT_EQ(QBV_SetModelData(h, b.data(), b.size()), 0);
    c.check(h, b);
    QBV_UnInitialEngine(h);
  }
}

// A block is taken whole or not at all: one bad entry must keep the good entries before it from
// landing.
TEST(QbvSetModelData, RefusesInconsistentBlocksWholesale) {
  struct Case {
    const char *name;
    std::function<void(BlockWriter &)> build;
  };
  // Three cases are chosen to wrap in 32 bits: 0x20000001 points of 8 bytes come out as 8,
  // 0x40000000 colours of 4 bytes as 0, and a pitch of 0x10000 times a height of 0x10000 as 0.
  // Size checks done in 32 bits would accept them.
  const Case cases[] = {
      {"five blush colours", [](BlockWriter &b) { b.Entry(0, {}, {1, 2, 3, 4, 5}, 2, 2, 0x11); }},
      {"five shadow colours", [](BlockWriter &b) { b.Entry(7, {}, {1, 2, 3, 4, 5}, 2, 2, 0x11); }},
      {"a slot model without pixels", [](BlockWriter &b) { b.Entry(3, {}, {}, 4, 4, 0x23); }},
      {"a BGR pitch shorter than its row", [](BlockWriter &b) { b.Entry(3, {}, {}, 4, 1, 0x33, 8); }},
      {"a plane pitch shorter than its row", [](BlockWriter &b) { b.Entry(3, {}, {}, 9, 1, 0x11, 8); }},
      {"a zero-width picture", [](BlockWriter &b) { b.Entry(3, {}, {}, 0, 4, 0x11, 4); }},
      {"a negative height", [](BlockWriter &b) { b.Entry(3, {}, {}, 4, -1, 0x11, 4); }},
      {"a point count past the end", [](BlockWriter &b) { b.Word(3).Word(1000).Word(0); }},
      {"a point count that overflows 32 bits", [](BlockWriter &b) { b.Word(3).Word(0x20000001u).Word(0); }},
      {"a colour count past the end", [](BlockWriter &b) { b.Word(13).Word(0).Word(0x40000000u); }},
      {"a pitch times height past the end",
       [](BlockWriter &b) { b.Word(13).Word(0).Word(0).Word(4).Word(0x10000).Word(0x11).Word(0x10000).Word(0); }},
      {"three trailing bytes' worth of a header", [](BlockWriter &b) { b.Entry(13, {}, {}, 2, 2, 0x11).Word(5); }},
      {"a key point of x -2^31", [](BlockWriter &b) { b.Entry(13, {{1, 1}, {INT32_MIN, 120}}, {}, 2, 2, 0x11); }},
      {"a key point of y 65537", [](BlockWriter &b) { b.Entry(5, {{0, 65537}}, {}, 2, 2, 0x11); }},
      {"a key point of x -65537 in a skipped kind", [](BlockWriter &b) { b.Entry(40, {{-65537, 0}}, {}, 2, 2, 0x11); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestPool pool;
    QBVHandle *h = nullptr;
    ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
    // A good entry first: it must not land either.
    BlockWriter b;
    b.Entry(10, {{1, 1}}, {}, 2, 2, 0x11);
    c.build(b);
    EXPECT_EQ(QBV_SetModelData(h, b.data(), b.size()), QBV_ERR_MODEL_DATA);
    // The lip entry at the front is valid, so an empty slot here shows that nothing was stored
    // before the whole block had been checked.
    EXPECT_EQ(h->lipModel.image.format, 0u);
    EXPECT_EQ(h->blushCount, 1);
    EXPECT_EQ(h->shadowCount, 1);
    QBV_UnInitialEngine(h);
    EXPECT_TRUE(pool.Empty());
  }
}

TEST(QbvSetModelData, SizesAndAlignment) {
  TestPool pool;
  QBVHandle *h = nullptr;
  ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
  BlockWriter b;
  b.Entry(10, {}, {}, 2, 2, 0x11);
  // A size of zero or less is an empty block: it succeeds, changes nothing, and may even come with
  // a null pointer.
  EXPECT_EQ(QBV_SetModelData(h, b.data(), 0), 0);
  EXPECT_EQ(QBV_SetModelData(h, b.data(), -5), 0);
  EXPECT_EQ(QBV_SetModelData(h, nullptr, 0), 0);
  EXPECT_EQ(h->lipModel.image.format, 0u);
  EXPECT_EQ(QBV_SetModelData(h, nullptr, 16), QBV_ERR_PARAM);
  // The vector's storage is aligned for 32-bit words, so one byte further is misaligned and is
  // refused as a parameter error before any word is read.
  EXPECT_EQ(QBV_SetModelData(h, reinterpret_cast<const uint8_t *>(b.data()) + 1, 16), QBV_ERR_PARAM);
  // A size that cuts the block anywhere is refused.
  for (int32_t size = 1; size < b.size(); ++size)
    EXPECT_EQ(QBV_SetModelData(h, b.data(), size), QBV_ERR_MODEL_DATA) << size;
  EXPECT_EQ(h->lipModel.image.format, 0u);
  QBV_UnInitialEngine(h);
}

// Truncations and random mutations of a realistic block: every answer is 0 or -1503, and with 0
// every model's points and planes lie inside the block. ASan catches any read outside it, since
// each trial reads from an exactly sized heap copy.
TEST(QbvSetModelData, FuzzedBlocksStayInBounds) {
  BlockWriter base;
  // Mixes blush and shadow colours, several plane counts and, in the middle, a kind without a
  // slot, so that mutations reach the different paths of the reader.
  base.Entry(0, {{20, 80}, {94, 9}, {108, 140}}, {0x6D80E1, 0x123456}, 12, 10, 0x12)
      .Entry(7, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}, {0x45423E}, 9, 7, 0x14)
      .Entry(20, {}, {}, 5, 5, 0x23)
      .Entry(11, {{10, 60}, {80, 16}}, {}, 6, 4, 0x33)
      .Entry(14, {}, {}, 3, 3, 0x11);
  // One pool serves all trials, so a leak in a single trial still shows in the final check.
  TestPool pool;
  // The fixed seed makes the trials repeat from run to run, so a failing one can be reproduced.
  uint32_t state = 12345;
  int accepted = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<uint32_t> words = base.words();
    const int edits = 1 + static_cast<int>(RANDOM(&state) % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t i = RANDOM(&state) % words.size();
      // The edits are a random word, a single flipped bit, a small number from 0 to 7 that can
      // pass as a count or kind, and a value just below 2^32, which reads as -1 to -4 when signed.
      switch (RANDOM(&state) % 4) {
        case 0: words[i] = RANDOM(&state); break;
        case 1: words[i] ^= 1u << (RANDOM(&state) % 32); break;
        case 2: words[i] = RANDOM(&state) % 8; break;
        default: words[i] = 0xFFFFFFFFu - RANDOM(&state) % 4; break;
      }
    }
    // About one trial in four is also cut at a random byte length, from 0 up to the full size, so
    // it may end in the middle of a word.
    const size_t bytes = RANDOM(&state) % 4 == 0 ? RANDOM(&state) % (words.size() * 4 + 1) : words.size() * 4;
    // An exactly sized heap copy (operator new aligns it), so ASan sees a read one byte past it.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes ? bytes : 1]);
    std::memcpy(copy.get(), words.data(), bytes);
    QBVHandle *h = nullptr;
    ASSERT_EQ(QBV_InitialEngine(pool, &h), 0);
    const int32_t rc = QBV_SetModelData(h, copy.get(), static_cast<int32_t>(bytes));
    // A parameter error would be wrong here, since the copy is non-null and aligned; an empty
    // block counts as accepted.
    ASSERT_TRUE(rc == 0 || rc == QBV_ERR_MODEL_DATA) << rc;
    if (rc == 0) {
      ++accepted;
      const uint8_t *lo = copy.get(), *hi = lo + bytes;
      for (uint32_t kind = 0; kind < 16; ++kind) {
        const QBVModel *m = qbvModelSlot(h, kind);
        // Slots that no accepted entry filled keep null pointers and are passed over.
        if (m->points) {
          ASSERT_GE(reinterpret_cast<const uint8_t *>(m->points), lo);
          // The points may end exactly at the end of the block, hence less than or equal.
          ASSERT_LE(reinterpret_cast<const uint8_t *>(m->points + m->pointCount), hi);
        }
        for (int p = 0; p < 4; ++p)
          if (m->image.plane[p]) {
            ASSERT_GE(m->image.plane[p], lo);
            ASSERT_LE(m->image.plane[p] + int64_t{m->image.pitch[p]} * m->image.height, hi);
            // Reads the last byte the model claims; volatile keeps the compiler from dropping the
            // load, so ASan gets to check the address.
            volatile uint8_t last = m->image.plane[p][int64_t{m->image.pitch[p]} * m->image.height - 1];
            (void)last;
          }
      }
      // Four is the most colours an entry may bring, so a larger count would mean that an
      // oversized list got through.
      EXPECT_LE(h->blushCount, 4);
      EXPECT_LE(h->shadowCount, 4);
    }
    // The handle goes before the copy is freed at the end of the trial, because its slots still
    // point into that copy.
    QBV_UnInitialEngine(h);
  }
  EXPECT_TRUE(pool.Empty());
  // Without accepted blocks the bounds checks above would never run and the test would pass
  // without proving anything.
  EXPECT_GT(accepted, 10);  // mutations of pixel bytes and colours keep a block valid
}

}  // namespace
