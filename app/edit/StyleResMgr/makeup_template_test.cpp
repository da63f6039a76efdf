// Template description files and scrambled masks on disk: key points, mask lists and their
// result codes, colours, refused names, bounds and pool exhaustion.
#include "makeup_template.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "peak_memory.h"
#include "template_test_util.h"

namespace {

using style_test::PatternPng;
using style_test::Scrambled;
using style_test::TempDir;
using style_test::WriteFile;

// Value of channel c at (x, y), wrapped to a byte. The pixel checks below compare decoded masks
// with it, so it has to agree with the pictures PatternPng draws. Pattern(5, 2, 2, 4) is 35 + 26 +
// 100 + 4 = 165.
uint8_t Pattern(int x, int y, int c, int seed) { return uint8_t((x * 7 + y * 13 + c * 50 + seed) & 255); }

// Holds what one load fills in and frees it at the end of the scope. It frees with a null pool, so
// the model inside must also have been loaded with a null pool, as Load does.
struct Loaded {
  MakeupTemplateModel model{};
  TemplateColorList colors{};
  int result = 0;
  // Runs on an early return from a failed ASSERT too, so no path through a test has to free the
  // model by hand.
  ~Loaded() { FreeMakeupTemplate(nullptr, &model); }
};

// Asks for model and colours together, so all line kinds of the description are read in one call.
// The base is the path without ".ini", which the loader appends.
void Load(const std::string &base, Loaded *out) {
  out->result = LoadMakeupTemplateIni(nullptr, base.c_str(), &out->model, &out->colors);
}

TEST(TemplateScramble, MatchesItsDescription) {
  // Independently: exclusive-or every byte with the key, then swap the first pairs.
  std::vector<uint8_t> body(700);
  // Since 31 is odd, neighbouring bytes differ, and a pair left unswapped shows up in the
  // comparison. The loop that swaps indexes up to 2 * kTemplateSwappedPairs - 1 without a check,
  // so the body has to be at least that long.
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(i * 31 + 5);
  std::vector<uint8_t> expected = body;
  // Each byte gets the same key, so it makes no difference whether the exclusive-or or the swap
  // comes first.
  for (uint8_t &b : expected) b ^= kTemplateXorKey;
  for (size_t i = 0; i < kTemplateSwappedPairs; ++i) std::swap(expected[2 * i], expected[2 * i + 1]);
  std::vector<uint8_t> got = body;
  UnscrambleTemplateBody(got.data(), got.size());
  EXPECT_EQ(got, expected);
  // Scrambling the result must give back the starting bytes. The other tests rely on this, as they
  // write their masks scrambled and expect the loader to recover the picture.
  ScrambleTemplateBody(got.data(), got.size());
  EXPECT_EQ(got, body);
  // A short body swaps half its length in pairs; an odd last byte stays.
  std::vector<uint8_t> shorty = {1, 2, 3};
  // Three bytes hold one whole pair: 1 and 2 trade places, 3 keeps its place, and all three are
  // still combined with the key.
  UnscrambleTemplateBody(shorty.data(), shorty.size());
  EXPECT_EQ(shorty, (std::vector<uint8_t>{2 ^ kTemplateXorKey, 1 ^ kTemplateXorKey, 3 ^ kTemplateXorKey}));
}

TEST(MakeupTemplate, KeyPointsMasksAndColours) {
  TempDir dir;
  // The seeds 0, 40 and 80 make the three masks differ, so planes stored in the wrong order would
  // fail the pixel check. A width of 101 is not a multiple of 4 and forces padded rows.
  for (int i = 0; i < 3; ++i) WriteFile(dir / ("m" + std::to_string(i) + ".msk"), Scrambled(PatternPng(101, 9, 1, i * 40)));
  // Mixes the separators a list may use: comma and space between names, a semicolon between
  // colours. The last line has a lower-case keyword and must be ignored; if it were taken, it
  // would replace the two points with one.
  WriteFile(dir / "t.ini",
            "# comment\nKeyPoint (10,20) (30,40)\nGrayList \"m0.msk\",\"m1.msk\" \"m2.msk\"\n"
            "ColorList #FF0000;#00ff00\nkeypoint (1,1)\n");
  Loaded t;
  Load(dir / "t", &t);
  ASSERT_EQ(t.result, 0);
  ASSERT_EQ(t.model.key_count, 2);
  // key_count counts points, not numbers, so two points take four integers.
  EXPECT_EQ(std::vector<int32_t>(t.model.key_points, t.model.key_points + 4), (std::vector<int32_t>{10, 20, 30, 40}));
  // 0x10 plus three masks.
  EXPECT_EQ(t.model.format, 0x13);
  EXPECT_EQ(t.model.width, 101);
  EXPECT_EQ(t.model.height, 9);
  for (int p = 0; p < 3; ++p) {
    // 101 bytes a row rounded up to the next multiple of 4 is 104.
    EXPECT_EQ(t.model.pitches[p], 104);
    // A plane takes 104 * 9 = 936 bytes, so the third begins 1872 bytes into the block.
    EXPECT_EQ(t.model.planes[p], t.model.planes[0] + p * 104 * 9) << "planes follow each other in one block";
    // Compares the 101 picture bytes of a row and leaves out the 3 bytes of padding, whose content
    // is not part of the contract.
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 101; ++x) ASSERT_EQ(t.model.planes[p][y * 104 + x], Pattern(x, y, 0, p * 40)) << p << " " << x << "," << y;
  }
  EXPECT_EQ(t.model.planes[3], nullptr);
  EXPECT_EQ(t.model.pitches[3], 0);
  EXPECT_EQ(t.colors.count, 2);
  // The text is red, green, blue, while the stored value has red in its lowest byte, so #FF0000
  // becomes 0x0000FF.
  EXPECT_EQ(t.colors.colors[0], 0x0000FFu);
  EXPECT_EQ(t.colors.colors[1], 0x00FF00u);

  // Only the parts asked for are read.
  TemplateColorList only{};
  // A stale count: a loader that added to it instead of clearing the record first could not arrive
  // at 2.
  only.count = 9;
  EXPECT_EQ(LoadMakeupTemplateIni(nullptr, (dir / "t").c_str(), nullptr, &only), 0);
  EXPECT_EQ(only.count, 2);
  MakeupTemplateModel model;
  // Fills the record with junk pointers, so the zeros expected below can come only from the
  // loader's clearing. It also shows that the loader must not free what a record held before; a
  // caller reusing a model frees it first.
  std::memset(&model, 0x55, sizeof(model));
  EXPECT_EQ(LoadMakeupTemplateIni(nullptr, (dir / "missing").c_str(), &model, nullptr), 0);
  EXPECT_EQ(model.format, 0);
  EXPECT_EQ(model.planes[0], nullptr);
  EXPECT_EQ(model.key_count, 0);
}

// One description and what must remain after reading it. format and key_count are checked for
// failing files as well, because what was filled before the failing line stays.
struct CodeCase {
  const char *name;
  std::string ini;
  int result;
  int format;
  int key_count;
};

TEST(MakeupTemplate, ResultCodesAndWhatStaysFilled) {
  TempDir dir;
  WriteFile(dir / "a.msk", Scrambled(PatternPng(20, 10, 1, 1)));
  WriteFile(dir / "b.msk", Scrambled(PatternPng(20, 10, 1, 2)));
  // One pixel narrower than the others, yet 19 and 20 both round up to a pitch of 20. The mismatch
  // therefore has to be found from the width, not from the pitch.
  WriteFile(dir / "small.msk", Scrambled(PatternPng(19, 10, 1, 3)));
  WriteFile(dir / "colour.msk", Scrambled(PatternPng(20, 10, 3, 4)));
  // A readable picture left unscrambled, so it lacks the signature. Both PatternPng temporaries
  // live until the end of the whole expression, long enough for the string to copy the bytes.
  WriteFile(dir / "plain.png", std::string(reinterpret_cast<const char *>(PatternPng(20, 10, 1, 1).data()), PatternPng(20, 10, 1, 1).size()));
  WriteFile(dir / "junk.msk", "Ova not a picture at all");
  WriteFile(dir / "jpeg.msk", Scrambled(style_test::FlatGreyJpeg(20, 10, 200)));
  // Gives the sub-folder case a mask at the named place, so the refusal comes from the name and
  // not from an absent file.
  WriteFile(dir / "sub/x.msk", Scrambled(PatternPng(20, 10, 1, 1)));
  // A failure on the first mask gives 3002, on a later one -1 or 3003, and the format then counts
  // the masks taken before it: 0x12 when the third is missing. A broken group drops its whole
  // line, so the valid (1,2) before it is not kept. A colour mask ends the list without an error:
  // alone it gives 0x33, after a grey one it is left out. The overlong line has 9 + 1100
  // characters, above 1023, and would give 3001 if it were parsed.
  const CodeCase cases[] = {
      {"key points without a group", "KeyPoint 10,20\nGrayList \"a.msk\"\n", 3001, 0, 0},
      {"empty key points", "KeyPoint\n", 3001, 0, 0},
      {"broken group", "KeyPoint (1,2) (3 4)\n", 3001, 0, 0},
      {"number beyond 32 bits", "KeyPoint (1,99999999999)\n", 3001, 0, 0},
      {"second mask of another size", "KeyPoint (1,2)\nGrayList \"a.msk\" \"small.msk\" \"b.msk\"\n", 3003, 0x11, 1},
      {"first mask without signature", "GrayList \"plain.png\"\n", 3002, 0, 0},
      {"later mask without signature", "GrayList \"a.msk\" \"plain.png\"\n", -1, 0x11, 0},
      {"undecodable first mask", "GrayList \"junk.msk\"\n", 3002, 0, 0},
      {"missing later mask", "GrayList \"a.msk\" \"b.msk\" \"none.msk\"\n", -1, 0x12, 0},
      {"no names", "GrayList nothing quoted\n", 3002, 0, 0},
      {"colour mask alone", "GrayList \"colour.msk\" \"a.msk\"\n", 0, 0x33, 0},
      {"colour mask after grey ends the list", "GrayList \"a.msk\" \"colour.msk\" \"b.msk\"\n", 0, 0x11, 0},
      {"grey JPEG mask", "GrayList \"jpeg.msk\" \"a.msk\"\n", 0, 0x12, 0},
      {"more than four masks", "GrayList \"a.msk\" \"b.msk\" \"a.msk\" \"b.msk\" \"a.msk\"\n", 0, 0x14, 0},
      {"name climbing out", "GrayList \"../a.msk\"\n", 3002, 0, 0},
      {"name in a sub-folder", "GrayList \"sub/x.msk\"\n", 3002, 0, 0},
      {"name with a backslash", "GrayList \"a.msk\" \"sub\\x.msk\"\n", -1, 0x11, 0},
      {"keyword case matters", "grayList \"a.msk\"\nKEYPOINT (1,1)\n", 0, 0, 0},
      {"a later KeyPoint line replaces the points", "KeyPoint (1,1)\nKeyPoint (2,2) (3,3) (4,4)\n", 0, 0, 3},
      {"overlong line is skipped", std::string("KeyPoint ") + std::string(1100, '(') + "\nGrayList \"a.msk\"\n", 0, 0x11, 0},
  };
  for (const CodeCase &c : cases) {
    // The same file is rewritten for each case, and a new Loaded is made below, so nothing carries
    // over from the case before.
    WriteFile(dir / "c.ini", c.ini);
    Loaded t;
    Load(dir / "c", &t);
    EXPECT_EQ(t.result, c.result) << c.name;
    EXPECT_EQ(t.model.format, c.format) << c.name;
    EXPECT_EQ(t.model.key_count, c.key_count) << c.name;
    if (c.format == 0x33) {
      // 20 pixels of 3 bytes are 60, already a multiple of 4, so there is no padding.
      EXPECT_EQ(t.model.pitches[0], 60) << c.name;
      // Blue, green, red from the picture's red, green, blue.
      EXPECT_EQ(t.model.planes[0][3 * 5 + 60 * 2], Pattern(5, 2, 2, 4)) << c.name;
      // Byte 3 * 5 + 60 * 2 + 2 = 137 is the red of pixel (5, 2) and must hold the picture's
      // channel 0, which is 35 + 26 + 0 + 4 = 65.
      EXPECT_EQ(t.model.planes[0][3 * 5 + 60 * 2 + 2], Pattern(5, 2, 0, 4)) << c.name;
      EXPECT_EQ(t.model.planes[1], nullptr);
    }
    if (std::string(c.name) == "grey JPEG mask") {
      // JPEG is lossy, so a level of difference is allowed. Index 33 is pixel (13, 1) at a pitch
      // of 20.
      EXPECT_NEAR(t.model.planes[0][33], 200, 1);
    }
  }
}

TEST(MakeupTemplate, ColourListBoundsAndMemoryPool) {
  TempDir dir;
  // The first line already has one colour too many, and the second line comes when the list is
  // full. Neither may push the count past 4 or replace a stored colour.
  WriteFile(dir / "c.ini", "ColorList #010203 #040506 #070809 #0a0b0c #0d0e0f\nColorList #111111\n");
  Loaded t;
  Load(dir / "c", &t);
  EXPECT_EQ(t.result, 0);
  EXPECT_EQ(t.colors.count, 4);
  EXPECT_EQ(t.colors.colors[3], 0x0C0B0Au);

  // A pool too small for the plane block gives -201; a large one serves the model.
  WriteFile(dir / "a.msk", Scrambled(PatternPng(64, 64, 1, 1)));
  WriteFile(dir / "p.ini", "KeyPoint (1,2)\nGrayList \"a.msk\"\n");
  // The 64 x 64 mask needs 4096 bytes, more than the small pool has in total but well within the
  // large one. The pools work inside these buffers, so the vectors must outlive both handles.
  std::vector<uint8_t> small(1024), large(64 * 1024);
  MMemMgrHandle tiny = MMemMgrCreate(small.data(), small.size());
  MakeupTemplateModel model{};
  EXPECT_EQ(LoadMakeupTemplateIni(tiny, (dir / "p").c_str(), &model, nullptr), -201);
  EXPECT_EQ(model.format, 0);
  EXPECT_EQ(model.key_count, 1) << "the key points came before";
  // Gives the key points back to the pool that was used for the load. This has to come before the
  // model is reused, since the next load clears the record without freeing it.
  FreeMakeupTemplate(tiny, &model);
  MMemMgrHandle big = MMemMgrCreate(large.data(), large.size());
  ASSERT_EQ(LoadMakeupTemplateIni(big, (dir / "p").c_str(), &model, nullptr), 0);
  EXPECT_EQ(model.format, 0x11);
  // The address must lie inside the caller's buffer, which proves the planes came from the pool
  // and not from the heap.
  EXPECT_GE(model.planes[0], large.data());
  EXPECT_LT(model.planes[0], large.data() + large.size());
  FreeMakeupTemplate(big, &model);
  EXPECT_EQ(model.planes[0], nullptr);
  MMemMgrDestroy(tiny);
  MMemMgrDestroy(big);
}

// A JPEG mask's declared size is checked from its header, before the decoder allocates anything
// for it, and a mask whose data is missing is refused, never grey rows with success.
TEST(MakeupTemplate, JpegMasksAreCheckedBeforeDecodingAndMustBeWhole) {
  TempDir dir;
  // Noise compresses badly, so half of the file's bytes end within the coded picture data and not
  // in the headers before it.
  const std::vector<uint8_t> noisy = style_test::GreyJpeg(64, 64, [](int x, int y) {
    return uint8_t((x * 37 + y * 91 + x * y * 13) & 255);
  });
  // 16 x 16 of data under a frame header that claims 20000 x 20000; progressive, so the decoder
  // would hold the whole picture's coefficients.
  const auto claiming = [](bool progressive) {
    std::vector<uint8_t> bytes = style_test::GreyJpeg(16, 16, [](int, int) { return uint8_t(90); }, progressive);
    // Starts after the two-byte start marker and looks for the frame header, FF C0 for baseline or
    // FF C2 for progressive.
    size_t sof = 2;
    while (sof + 8 < bytes.size() && !(bytes[sof] == 0xFF && (bytes[sof + 1] == 0xC0 || bytes[sof + 1] == 0xC2))) ++sof;
    // Height and width lie 5 and 7 bytes after the start of the marker, high byte first: 20000 is
    // 0x4E20, stored as 4E 20. If no frame header was found, at() throws instead of writing
    // outside the vector.
    for (size_t at : {sof + 5, sof + 7}) bytes.at(at) = 20000 >> 8, bytes.at(at + 1) = 20000 & 255;
    return bytes;
  };
  std::vector<uint8_t> half(noisy.begin(), noisy.begin() + noisy.size() / 2);
  std::vector<uint8_t> half_with_end = half;
  // FF D9 is the JPEG end marker. With it the file closes properly, so the loss has to be noticed
  // from the missing picture data itself.
  half_with_end.push_back(0xFF);
  half_with_end.push_back(0xD9);
  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
    int result;
  } cases[] = {
      {"whole", noisy, 0},
      {"declares 20000 x 20000", claiming(false), -1},
      {"progressive, declares 20000 x 20000", claiming(true), -1},
      {"cut in half", half, -1},
      {"cut in half with an end marker", half_with_end, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "j.msk", Scrambled(c.bytes));
    uint8_t *px = nullptr;
    int w = 0, h = 0, bits = 0;
    // Puts the peak back before each case; otherwise the peak of an earlier case could hide a
    // large allocation in this one.
    ASSERT_TRUE(lumetta_test::ResetPeakResident());
    const long before = lumetta_test::PeakResidentKb();
    EXPECT_EQ(LoadTemplateImage((dir / "j.msk").c_str(), &px, &w, &h, &bits), c.result);
    // 20000 x 20000 grey is 400 MB; nothing near it is touched.
    EXPECT_LT(lumetta_test::PeakResidentKb() - before, 16 * 1024);
    // Only a successful load hands over pixels, so only then is there something to check and free.
    if (c.result == 0) {
      EXPECT_EQ(w, 64);
      EXPECT_EQ(h, 64);
      EXPECT_EQ(bits, 8);
      // Quality 100: within a few levels of the pattern.
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
          ASSERT_NEAR(px[y * 64 + x], (x * 37 + y * 91 + x * y * 13) & 255, 8) << x << "," << y;
      std::free(px);
    }
    // In a description the first mask is refused with 3002.
    WriteFile(dir / "j.ini", "GrayList \"j.msk\"\n");
    MakeupTemplateModel model{};
    // The same picture through the description: it is the first mask there, so the -1 of the
    // direct call turns into 3002.
    EXPECT_EQ(LoadMakeupTemplateIni(nullptr, (dir / "j").c_str(), &model, nullptr), c.result == 0 ? 0 : 3002);
    FreeMakeupTemplate(nullptr, &model);
  }
}

TEST(MakeupTemplate, LoadTemplateImageAndNames) {
  TempDir dir;
  WriteFile(dir / "g.msk", Scrambled(PatternPng(7, 3, 1, 9)));
  uint8_t *px = nullptr;
  int w = 0, h = 0, bits = 0;
  ASSERT_EQ(LoadTemplateImage((dir / "g.msk").c_str(), &px, &w, &h, &bits), 0);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(bits, 8);
  // Seven bytes a row are padded to 8, so index 14 is the last pixel of the second row: 42 + 13 +
  // 0 + 9 = 64.
  EXPECT_EQ(px[8 + 6], Pattern(6, 1, 0, 9)) << "rows at a pitch of 8";
  std::free(px);
  // A marker value that is compared but not dereferenced or freed. It must survive the failing
  // calls below.
  px = reinterpret_cast<uint8_t *>(1);
  EXPECT_EQ(LoadTemplateImage((dir / "none.msk").c_str(), &px, &w, &h, &bits), -1);
  WriteFile(dir / "short.msk", "Ov");
  EXPECT_EQ(LoadTemplateImage((dir / "short.msk").c_str(), &px, &w, &h, &bits), -1);
  EXPECT_EQ(px, reinterpret_cast<uint8_t *>(1)) << "outputs untouched";
  // A picture larger than the side bound is refused from its header; one at the bound is taken.
  WriteFile(dir / "huge.msk", Scrambled(PatternPng(kTemplateMaxSide + 1, 1, 1, 0)));
  EXPECT_EQ(LoadTemplateImage((dir / "huge.msk").c_str(), &px, &w, &h, &bits), -1);
  // Width and height are bounded separately, so the oversized picture is tried in both directions.
  WriteFile(dir / "huge.msk", Scrambled(PatternPng(1, kTemplateMaxSide + 1, 1, 0)));
  EXPECT_EQ(LoadTemplateImage((dir / "huge.msk").c_str(), &px, &w, &h, &bits), -1);
  for (const auto &[side_w, side_h] : {std::pair{kTemplateMaxSide, 1}, std::pair{1, kTemplateMaxSide}}) {
    WriteFile(dir / "edge.msk", Scrambled(PatternPng(side_w, side_h, 1, 0)));
    ASSERT_EQ(LoadTemplateImage((dir / "edge.msk").c_str(), &px, &w, &h, &bits), 0);
    EXPECT_EQ(w, side_w);
    EXPECT_EQ(h, side_h);
    std::free(px);
  }

  const std::vector<uint8_t> png = PatternPng(4, 4, 1, 0);
  // Missing outputs and missing input are refused with -1, also when the size given with the null
  // bytes is not zero.
  EXPECT_EQ(DecodeTemplatePicture(png.data(), png.size(), &px, &w, &h, nullptr), -1);
  EXPECT_EQ(DecodeTemplatePicture(png.data(), png.size(), nullptr, &w, &h, &bits), -1);
  EXPECT_EQ(DecodeTemplatePicture(nullptr, png.size(), &px, &w, &h, &bits), -1);
  // Key points at ±65,536 are taken; one beyond, or an extreme 32-bit value, is refused.
  WriteFile(dir / "k.ini", "KeyPoint (-65536,65536) (65536,-65536)\n");
  MakeupTemplateModel model{};
  ASSERT_EQ(LoadMakeupTemplateIni(nullptr, (dir / "k").c_str(), &model, nullptr), 0);
  ASSERT_EQ(model.key_count, 2);
  EXPECT_EQ(model.key_points[0], -65536);
  EXPECT_EQ(model.key_points[1], 65536);
  EXPECT_EQ(model.key_points[2], 65536);
  EXPECT_EQ(model.key_points[3], -65536);
  FreeMakeupTemplate(nullptr, &model);
  // Values just past the bound and at the ends of the 32-bit range, on either axis. In the second
  // line a valid group comes first and must be dropped with the bad one.
  for (const char *line : {"KeyPoint (-2147483648,120)\n", "KeyPoint (10,20) (-65537,0)\n", "KeyPoint (0,65537)\n",
                           "KeyPoint (2147483647,1)\n", "KeyPoint (0,2147483648)\n"}) {
    WriteFile(dir / "k.ini", line);
    EXPECT_EQ(LoadMakeupTemplateIni(nullptr, (dir / "k").c_str(), &model, nullptr), 3001) << line;
    // A refused line leaves nothing allocated, which is why the loop can reuse the model without
    // freeing it.
    EXPECT_EQ(model.key_points, nullptr) << line;
    EXPECT_EQ(model.key_count, 0) << line;
  }
  // Data right after the keyword, without a space.
  WriteFile(dir / "tight.ini", "GrayList\"g.msk\"\nColorList#FF0000,#00ff00\n");
  TemplateColorList colours{};
  ASSERT_EQ(LoadMakeupTemplateIni(nullptr, (dir / "tight").c_str(), &model, &colours), 0);
  EXPECT_EQ(model.format, 0x11);
  EXPECT_EQ(model.width, 7);
  EXPECT_EQ(colours.count, 2);
  EXPECT_EQ(colours.colors[0], 0x0000FFu);
  EXPECT_EQ(colours.colors[1], 0x00FF00u);
  FreeMakeupTemplate(nullptr, &model);
  // A signed file whose picture is of no known kind.
  WriteFile(dir / "text.msk", Scrambled(std::vector<uint8_t>(40, 'x')));
  EXPECT_EQ(LoadTemplateImage((dir / "text.msk").c_str(), &px, &w, &h, &bits), -1);
  // Two dots in a row are refused anywhere in a name, so "x..y" fails although it would not leave
  // the folder.
  for (const char *bad : {"", "a/b", "a\\b", "..", "x..y", "../up"}) EXPECT_FALSE(IsPlainTemplateName(bad)) << bad;
  for (const char *good : {"brow_arch", "a.b.jpg", "Lash 2"}) EXPECT_TRUE(IsPlainTemplateName(good)) << good;
  EXPECT_STREQ(TemplateKindFolder(0), "featuremodel/eyeline_lower");
  EXPECT_STREQ(TemplateKindFolder(9), "featuremodel/liptattoos");
  // 10 is kTemplateKindCount, the first number past the last kind.
  EXPECT_EQ(TemplateKindFolder(10), nullptr);
  EXPECT_EQ(TemplateKindFolder(-1), nullptr);
}

}  // namespace
