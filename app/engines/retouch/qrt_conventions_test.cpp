// Retouch conventions: each engine's translation row, the kit record filled word for word, the
// face-list words per engine, and the opening checks of Process in each engine's order.
#include <gtest/gtest.h>

#include <vector>

#include "qrt_conventions.h"

namespace {

// TranslationRowsPerEngine pairs this array with its table of rows by index, so an engine added
// here needs its row at the same position there, and the loop bound of 7 raised with them.
constexpr QrtEngine kEngines[] = {kQrtDeblemish, kQrtEyeBrighten, kQrtEyeBag, kQrtSkinWhiten,
                                  kQrtTeeth,     kQrtFoundation,  kQrtShine};

TEST(QrtConventions, TranslationRowsPerEngine) {
  // Indexed by code. No row has a 1 at position 11, so entry 11 is never compared: for that code
  // the loop below expects the code itself.
  const uint32_t kit[16] = {0x10000011, 0x24000013, 0x20000013, 0x51000013, 0x52800013, 0x50000013,
                            0x30000013, 0x23000013, 0x21000013, 0x35000013, 0x10000013, 11,
                            0x13,       0x22000013, 0x500013,   0x400013};
  // One row per engine, in kEngines order: 1 where the code is translated.
  const char *rows[] = {
      "0111011001100000",  // blemish removal: 1, 2, 3, 5, 6, 9, 10
      "1111111111101100",  // eye brightening: 0-10, 12, 13
      "1111111111101100",  // eye-bag removal
      "1111111111101100",  // skin whitening
      "1111111001101000",  // teeth whitening: 0-6, 9, 10, 12
      "1111111110001111",  // foundation: 0-8, 12-15
      "1111111110001100",  // shine removal: 0-8, 12, 13
  };
  for (size_t e = 0; e < 7; ++e)
    for (int32_t code = 0; code < 16; ++code) {
      // The digit at the code's position settles both expectations. Code 9 is '1' for blemish
      // removal, which must give kit[9] = 0x35000013, and '0' for foundation, which must give back
      // 9.
      const bool known = rows[e][code] == '1';
      EXPECT_EQ(qrt_translates(kEngines[e], code), known) << e << " code " << code;
      EXPECT_EQ(qrt_kitFormat(kEngines[e], code), known ? kit[code] : uint32_t(code)) << e << " code " << code;
    }
  // Outside every row: copied unchanged.
  for (QrtEngine e : kEngines) {
    EXPECT_EQ(qrt_kitFormat(e, 16), 16u);
    // A negative code has to come back as the same 32 bits, 0xFFFFFFFD, and must not serve as a
    // table index.
    EXPECT_EQ(qrt_kitFormat(e, -3), uint32_t(-3));
    EXPECT_FALSE(qrt_translates(e, 11));
  }
  // The blemish engine hands code 4 on unchanged; eye brightening gives it 0x52800013.
  EXPECT_EQ(qrt_kitFormat(kQrtDeblemish, 4), 4u);
  EXPECT_EQ(qrt_kitFormat(kQrtEyeBrighten, 4), 0x52800013u);
}

TEST(QrtConventions, KitRecordWordForWord) {
  std::vector<uint8_t> pixels(64 * 10 * 2);
  RetouchImage packed{64, 10, kRetouchFormatYUYV, {128, 0, 0, 0}, {pixels.data(), nullptr, nullptr, nullptr}};
  VS31Img kit;
  // The pitch of 128 is 64 pixels of 2 bytes. plane[1] is null in this record, so the kit image
  // gets the chunky view alone and planes[0] has to be null.
  qrt_toKitImage(kQrtSkinWhiten, &packed, &kit);
  EXPECT_EQ(kit.width, 64);
  EXPECT_EQ(kit.height, 10);
  EXPECT_EQ(kit.format, 0x20000013u);
  EXPECT_EQ(kit.pitch, 128);
  EXPECT_EQ(kit.data, pixels.data());
  EXPECT_EQ(kit.planes[0], nullptr);
  // Split planes: both views.
  std::vector<uint8_t> y(64 * 10), u(32 * 10), v(32 * 10);
  // Code 6 with chroma planes of half the width and the full height, 32 x 10. The set plane[1] is
  // what makes the fill add the planar view to the chunky one.
  RetouchImage planar{64, 10, 6, {64, 32, 32, 0}, {y.data(), u.data(), v.data(), nullptr}};
  qrt_toKitImage(kQrtEyeBag, &planar, &kit);
  EXPECT_EQ(kit.format, 0x30000013u);
  EXPECT_EQ(kit.planes[1], u.data());
  EXPECT_EQ(kit.pitches[2], 32);
  // One-block planar form: the planar view stays empty for the kit to derive.
  RetouchImage block{64, 10, 6, {64, 0, 0, 0}, {y.data(), nullptr, nullptr, nullptr}};
  // kit still carries the planes of the previous call, so the null planes[0] expected below also
  // shows that the fill overwrites the planar view and leaves no old pointers in it.
  qrt_toKitImage(kQrtEyeBag, &block, &kit);
  EXPECT_EQ(kit.data, y.data());
  EXPECT_EQ(kit.planes[0], nullptr);
  // A code outside the row stays as it is.
  RetouchImage odd = packed;
  odd.format = 11;
  qrt_toKitImage(kQrtFoundation, &odd, &kit);
  EXPECT_EQ(kit.format, 11u);
}

TEST(QrtConventions, FaceListWordsPerEngine) {
  const RetouchFaceRect rects[2] = {{10, 20, 110, 140}, {200, 20, 260, 90}};
  const int32_t orientations[2] = {1, 4};
  for (QrtEngine e : kEngines) {
    // Orientations are handed in for every engine. Those that read none must still answer null, so
    // the accessor goes by the engine and not by what the caller supplied.
    const RetouchFaceInfo f = qrt_makeFaceInfo(e, rects, orientations, 2);
    EXPECT_EQ(f.rects, rects);
    EXPECT_EQ(qrt_faceCount(e, &f), 2) << e;
    const int32_t *o = qrt_faceOrientations(e, &f);
    if (e == kQrtDeblemish || e == kQrtTeeth) {
      EXPECT_EQ(o, orientations) << e;
    } else {
      EXPECT_EQ(o, nullptr) << e;
    }
  }
  // The words as each engine lays them out.
  EXPECT_EQ(qrt_makeFaceInfo(kQrtDeblemish, rects, orientations, 2).word2, 2);
  // The round trip above would also pass if writer and readers agreed on a wrong word, so the raw
  // words are fixed here: teeth whitening and foundation keep the count in word1, blemish and
  // shine removal in word2.
  EXPECT_EQ(qrt_makeFaceInfo(kQrtTeeth, rects, orientations, 2).word1, 2);
  EXPECT_EQ(qrt_makeFaceInfo(kQrtFoundation, rects, orientations, 2).word1, 2);
  EXPECT_EQ(qrt_makeFaceInfo(kQrtFoundation, rects, orientations, 2).word2, 0);
  EXPECT_EQ(qrt_makeFaceInfo(kQrtShine, rects, orientations, 2).word2, 2);
}

TEST(QrtConventions, ProcessChecksInEachEnginesOrder) {
  std::vector<uint8_t> pixels(64 * 10 * 2);
  RetouchImage img{64, 10, kRetouchFormatYUYV, {128, 0, 0, 0}, {pixels.data(), nullptr, nullptr, nullptr}};
  RetouchImage copy = img;  // equal words, another address
  RetouchImage narrower = img;
  narrower.width = 62;
  RetouchImage otherCode = img;
  // Code 1 is in the blemish engine's row, so the -101 for this record comes from source and
  // destination differing, not from an untranslated code.
  otherCode.format = 1;
  RetouchImage shorter = img;
  shorter.height = 8;
  RetouchImage unknown = img;
  unknown.format = 11;
  const RetouchFaceRect rect{0, 0, 10, 10};
  int handle = 0;
  // Some rows break several rules at once, and the result shows which check runs first. In "sizes
  // differ first" the width, the face count (0 for 5 point sets) and the destination's address are
  // all wrong, and -103 must win. "codes differ" puts -101 ahead of -902, and "fewer faces than
  // point sets" puts -902 ahead of the in-place test.
  struct Case {
    QrtEngine engine;
    const char *name;
    bool handle;
    const RetouchImage *src, *dst;
    int32_t count, pointSets, level;
    int32_t rc;
  } cases[] = {
      {kQrtDeblemish, "in place", true, &img, &img, 1, 1, 0, 0},
      {kQrtDeblemish, "null source", true, nullptr, &img, 1, 0, 0, -100},
      {kQrtDeblemish, "null handle", false, &img, &img, 1, 0, 0, -100},
      {kQrtDeblemish, "sizes differ first", true, &img, &narrower, 0, 5, 0, -103},
      {kQrtDeblemish, "codes differ", true, &img, &otherCode, 0, 5, 0, -101},
      {kQrtDeblemish, "fewer faces than point sets", true, &img, &copy, 1, 2, 0, -902},
      {kQrtDeblemish, "a copy is not in place", true, &img, &copy, 1, 1, 0, -100},
      {kQrtDeblemish, "count 0", true, &img, &img, 0, 0, 0, 0},
      {kQrtDeblemish, "code outside the row", true, &unknown, &unknown, 1, 0, 0, -101},
      {kQrtEyeBrighten, "in place", true, &img, &img, 1, 0, 50, 0},
      {kQrtEyeBrighten, "null handle", false, &img, &img, 1, 0, 50, -2},
      {kQrtEyeBrighten, "widths differ", true, &img, &narrower, 1, 0, 50, -2},
      {kQrtEyeBrighten, "heights differ", true, &img, &shorter, 1, 0, 50, -2},
      {kQrtEyeBrighten, "codes differ", true, &img, &otherCode, 1, 0, 50, -2},
      {kQrtDeblemish, "heights differ", true, &img, &shorter, 0, 5, 0, -103},
      {kQrtEyeBrighten, "a copy", true, &img, &copy, 1, 0, 50, -2},
      {kQrtEyeBrighten, "level 0", true, &img, &img, 1, 0, 0, kQrtNothingToDo},
      {kQrtEyeBag, "in place", true, &img, &img, 1, 1, 0, 0},
      {kQrtEyeBag, "another destination", true, &img, &copy, 1, 1, 0, 0},
      {kQrtEyeBag, "no point sets", true, &img, &img, 1, 0, 0, -2},
      {kQrtEyeBag, "null destination", true, &img, nullptr, 1, 1, 0, -2},
      {kQrtSkinWhiten, "in place", true, &img, &img, 1, 0, 0, 0},
      {kQrtSkinWhiten, "null handle", false, &img, &img, 1, 0, 0, -200},
      {kQrtSkinWhiten, "a copy", true, &img, &copy, 1, 0, 0, -102},
      {kQrtTeeth, "in place", true, &img, &img, 1, 0, 50, 0},
      {kQrtTeeth, "a copy", true, &img, &copy, 1, 0, 50, -2},
      {kQrtTeeth, "level 0", true, &img, &img, 1, 0, 0, kQrtNothingToDo},
      {kQrtTeeth, "code outside the row", true, &unknown, &unknown, 1, 0, 50, -101},
      {kQrtFoundation, "another destination", true, &img, &copy, 1, 0, 0, 0},
      {kQrtFoundation, "null handle", false, &img, &img, 1, 0, 0, -2},
      {kQrtShine, "another destination", true, &img, &copy, 1, 0, 0, 0},
      {kQrtShine, "null handle", false, &img, &img, 1, 0, 0, -2},
  };
  for (const Case &c : cases) {
    // The list is built anew for each case because the word that holds the count depends on the
    // engine.
    const RetouchFaceInfo faces = qrt_makeFaceInfo(c.engine, &rect, nullptr, c.count);
    const QrtProcessArgs args{c.handle ? &handle : nullptr, c.src, &faces, c.dst, c.pointSets, c.level};
    EXPECT_EQ(qrt_checkProcess(c.engine, args), c.rc) << c.engine << " " << c.name;
  }
  // The blemish engine's null face list.
  const QrtProcessArgs noFaces{&handle, &img, nullptr, &img, 0, 0};
  // A missing list is answered with the same -100 as a missing image or handle, not with the
  // face-list code -902.
  EXPECT_EQ(qrt_checkProcess(kQrtDeblemish, noFaces), -100);
}

TEST(QrtConventions, ReportedCodes) {
  for (QrtEngine e : kEngines) {
    // Eye-bag and shine removal pass -1001 on to the caller, and the other five turn it into 0.
    // Eye brightening alone also turns -903 into 0. A failed allocation, -201, has to get through
    // in every engine.
    const bool quiet = e != kQrtEyeBag && e != kQrtShine;
    EXPECT_EQ(qrt_reportCode(e, -1001), quiet ? 0 : -1001) << e;
    EXPECT_EQ(qrt_reportCode(e, -903), e == kQrtEyeBrighten ? 0 : -903) << e;
    EXPECT_EQ(qrt_reportCode(e, -201), -201) << e;
    EXPECT_EQ(qrt_reportCode(e, 0), 0) << e;
  }
}

}  // namespace
