// The style-template reader on templates made by the writer of tools/style_template: every tag,
// model kinds 1, 2 (plain and scrambled PNG files through the image layer) and 3, the Part's edge
// cases, bounds on every count and size, and a mutation run over truncated and altered templates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imageio.h"
#include "model_decoder.h"
#include "qcf_internal.h"
#include "qcf_template.h"
#include "qcf_test_photo.h"
#include "template_writer.h"

namespace {

using lumetta::style_template::Model;
using lumetta::style_template::Writer;
using qcf_test::LogCapture;

struct TemplateEngine {
  explicit TemplateEngine(QCF_DecodeImage decode = lumetta::style_template::DecodeModelImage, size_t bytes = 8u << 20)
      : pool(bytes) {
    QCF_CreateConfig config{};
    config.decode_image = decode;
    EXPECT_EQ(QCF_Create(pool.pool, &config, &h), QCF_OK);
  }
  ~TemplateEngine() {
    QCF_Release(h);
    EXPECT_TRUE(pool.Balanced());
  }
  int32_t Load(const std::vector<uint8_t> &bytes, QCF_Param *p) {
    return QCF_LoadParamFromConfig(h, p, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  qcf_test::Pool pool;
  QCF_Handle h = nullptr;
};

// A small PNG file's bytes, written through the image layer.
std::vector<uint8_t> PngBytes(int w, int h, bool grey_like) {
  auto made = imageio::PixelBuffer::Create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), imageio::PixelLayout::RGB);
  EXPECT_TRUE(made.ok());
  imageio::PixelBuffer &img = made.value;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = img.row(static_cast<uint32_t>(y)) + 3 * x;
      p[0] = static_cast<uint8_t>(10 * x), p[1] = static_cast<uint8_t>(grey_like ? 10 * x : 20 * y),
      p[2] = static_cast<uint8_t>(grey_like ? 10 * x : 200);
    }
  // A file of this process alone: CTest runs the cases in parallel processes.
  static int serial = 0;
  const std::string path = std::string(LUMETTA_BUILD_DIR) + "/qcf_template_model_" + std::to_string(getpid()) +
                           "_" + std::to_string(serial++) + ".png";
  EXPECT_TRUE(imageio::WritePng(path, img).ok());
  FILE *f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> bytes;
  for (int c; f && (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  if (f) std::fclose(f);
  std::remove(path.c_str());
  return bytes;
}

Model Raw(int32_t format, int w, int h, uint8_t fill) {
  Model m;
  m.kind = Model::kRaw;
  m.format = format, m.width = w, m.height = h;
  const int planes = format == 0x33 ? 1 : format & 0xF, bpp = format == 0x33 ? 3 : 1;
  for (int i = 0; i < planes; ++i) {
    m.pitches.push_back(w * bpp + 1);
    m.planes.emplace_back(static_cast<size_t>(w * bpp + 1) * h, static_cast<uint8_t>(fill + i));
  }
  return m;
}

TEST(QcfTemplate, EveryTagIntoItsWordsAndSlots) {
  TemplateEngine e;
  const std::vector<uint8_t> png = PngBytes(12, 7, false);
  Writer w;
  w.StyleName("Evening look");
  Model brow = Raw(0x12, 5, 3, 40);
  brow.colour_entries.assign(16, 7);
  Model iris;
  iris.kind = Model::kEncoded;
  iris.images = {png};
  iris.scrambled = {true};
  Model lens;
  lens.kind = Model::kEncoded;
  lens.images = {png};
  lens.scrambled = {false};
  Model data;
  data.kind = Model::kData;
  data.data = {1, 2, 3, 4, 5};
  Model rgb = Raw(0x33, 4, 2, 90);
  for (int tag = 1; tag <= 28; ++tag) {
    const Model *m = nullptr;
    if (tag == 10) m = &brow;
    if (tag == 12) m = &iris;
    if (tag == 13) m = &lens;
    if (tag == 14) m = &data;
    if (tag == 15 || tag == 23) m = &rgb;
    std::vector<uint32_t> colours;
    if (lumetta::style_template::HasColours(tag)) colours = {0x010203u + static_cast<uint32_t>(tag)};
    if (tag == 19 || tag == 20) colours = {0x11, 0x22, 0x33};
    w.Feature(tag, tag % 3 == 0 ? 2 : 1, 10 + tag, colours, m, m ? "model " + std::to_string(tag) : "");
  }
  w.Word(30);
  LogCapture log;
  QCF_Param p;
  ASSERT_EQ(e.Load(w.bytes(), &p), QCF_OK);
  EXPECT_STREQ(e.h->style_text, "Evening look");
  EXPECT_TRUE(LogCapture::Has("Style(Template) - Evening look\n"));
  auto st = [](int tag) { return tag % 3 == 0 ? 0x22222222u : 0x11111111u; };
  EXPECT_EQ(p.deblemish, st(1));
  EXPECT_EQ(p.depouch, st(2));
  EXPECT_EQ(p.eye_bright, st(3));
  EXPECT_EQ(p.eye_bright_level, 13);
  EXPECT_EQ(p.teeth_white_level, 14);
  EXPECT_EQ(p.remove_shine_level, 15);
  EXPECT_EQ(p.skin_bright_level, 16);
  EXPECT_EQ(p.foundation, st(7));
  EXPECT_EQ(p.foundation_level, 17);
  EXPECT_EQ(p.foundation_color, 0x010203 + 7);
  EXPECT_EQ(p.skin_color, 0u);  // words 15 to 17 never reach the block
  EXPECT_EQ(p.skin_soften_level, 19);
  EXPECT_EQ(p.eye_brow_darken, 20);
  EXPECT_EQ(p.eye_brow_color, 0x010203 + 10);
  EXPECT_EQ(p.eye_brow_thickness, 21);  // tag 11, status 1
  EXPECT_EQ(p.eye_color_level, 22);
  EXPECT_EQ(p.contact_len_level, 23);
  EXPECT_EQ(p.eye_liner_level, 25);
  EXPECT_EQ(p.eye_lower_liner, st(16));
  EXPECT_EQ(p.eye_lash_level, 27);
  EXPECT_EQ(p.eye_shadow_levels[0], 29);
  EXPECT_EQ(p.eye_shadow_level_count, 1);
  EXPECT_EQ(p.eye_shadow_color_count, 3);
  EXPECT_EQ(p.eye_shadow_colors[2], 0x33);
  EXPECT_EQ(p.blush_levels[0], 30);
  EXPECT_EQ(p.blush_colors[1], 0x22);
  EXPECT_EQ(p.lipstick_level, 31);
  EXPECT_EQ(p.lip_gloss_level, 32);  // tag 22, status 1
  EXPECT_EQ(p.slender_face_level, 38);
  EXPECT_EQ(p.nose_highlight, st(24));
  // Slots and the words that point at filled ones.
  EXPECT_EQ(p.eye_brow_model, &e.h->models[1]);
  EXPECT_EQ(e.h->models[1].format, 0x12);
  EXPECT_EQ(e.h->models[1].planes[1][0], 41);
  EXPECT_EQ(e.h->models[1].pitches[0], 6);
  EXPECT_EQ(e.h->models[1].colour_entry_count, 2);
  EXPECT_STREQ(QCF_GetModelName(e.h, p.eye_brow_model), "model 10");
  EXPECT_EQ(QCF_GetModelName(e.h, nullptr), nullptr);
  // Scrambled and plain PNG: the same decoded 24-bit plane, blue first.
  for (QCF_Model *m : {p.eye_color_model, p.contact_len_model}) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->format, 0x33);
    EXPECT_EQ(m->width, 12);
    EXPECT_EQ(m->height, 7);
    EXPECT_EQ(m->pitches[0], 36);
    EXPECT_EQ(m->planes[0][3 * 5 + 0], 200);
    EXPECT_EQ(m->planes[0][3 * 5 + 2], 50);
  }
  EXPECT_EQ(std::memcmp(p.eye_color_model->planes[0], p.contact_len_model->planes[0], 36 * 7), 0);
  EXPECT_EQ(p.eye_color_model, &e.h->models[2]);
  EXPECT_EQ(p.contact_len_model, &e.h->models[3]);
  // A data block fills the slot but not the word (its format stays 0).
  EXPECT_EQ(e.h->models[4].data_size, 5);
  EXPECT_EQ(e.h->models[4].data[4], 5);
  EXPECT_EQ(p.catch_light_shape, nullptr);
  EXPECT_EQ(p.eye_liner_upper, &e.h->models[5]);
  EXPECT_EQ(e.h->models[5].planes[0][0], 90);
  EXPECT_EQ(p.lip_tattoos_model, &e.h->models[13]);
}

TEST(QcfTemplate, EdgeCasesOfThePart) {
  TemplateEngine e;
  QCF_Param p;
  {
    Writer w;
    w.Feature(3, 1, 70);
    ASSERT_EQ(e.Load(w.bytes(), &p), QCF_OK);
    QCF_Param expected{};
    expected.eye_bright = 0x11111111u;
    expected.eye_bright_level = 70;
    EXPECT_EQ(std::memcmp(&p, &expected, sizeof p), 0);
  }
  for (int status : {1, 2}) {
    Writer w;
    w.Feature(11, status, 40);
    ASSERT_EQ(e.Load(w.bytes(), &p), QCF_OK);
    EXPECT_EQ(p.eye_brow_thickness, status == 1 ? 40 : 0);
  }
  {
    Writer w;
    w.Feature(7, 1, 50, {0x111111, 0x222222});
    w.Feature(19, 1, 60, {0xAA, 0xBB});
    ASSERT_EQ(e.Load(w.bytes(), &p), QCF_OK);
    EXPECT_EQ(p.foundation_color, 0);
    EXPECT_EQ(p.eye_shadow_colors[0], 0xAA);
    EXPECT_EQ(p.eye_shadow_colors[1], 0xBB);
    EXPECT_EQ(p.eye_shadow_color_count, 2);
  }
  {
    TemplateEngine plain(nullptr);
    LogCapture log;
    Model m;
    m.kind = Model::kEncoded;
    m.images = {{1, 2, 3, 4}};
    Writer w;
    w.Feature(23, 1, 50, {}, &m);
    EXPECT_EQ(plain.Load(w.bytes(), &p), QCF_ERR_TEMPLATE);
    EXPECT_TRUE(LogCapture::Has("Error!!! No decode function set!\n"));
    QCF_Param zero{};
    EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0);
  }
  {
    // Unknown tags cost one word; a 5-byte name is followed directly by the next tag.
    Writer w;
    w.Word(0);
    w.Word(30);
    w.StyleName("Bold!");
    w.Feature(24, 1, 33);
    ASSERT_EQ(w.bytes().size(), 8 + 8 + 5 + 6 * 4u);
    ASSERT_EQ(e.Load(w.bytes(), &p), QCF_OK);
    EXPECT_STREQ(e.h->style_text, "Bold!");
    EXPECT_EQ(p.nose_highlight_level, 33);
  }
  {
    // A feature without a model followed by a tag-4 record: the record is not a name.
    Writer w;
    w.Feature(3, 1, 20);
    w.Feature(4, 1, 65);
    ASSERT_EQ(e.Load(w.bytes(), &p), QCF_OK);
    EXPECT_EQ(p.teeth_white, 0x11111111u);
    EXPECT_EQ(p.teeth_white_level, 65);
  }
  EXPECT_EQ(QCF_LoadParamFromConfig(nullptr, &p, "x", 1), QCF_ERR_NULL_ENGINE);
  p.eye_bright_level = 9;
  EXPECT_EQ(QCF_LoadParamFromConfig(e.h, &p, "x", 0), QCF_OK);
  EXPECT_EQ(p.eye_bright_level, 9);
}

// Names, counts and sizes beyond their records or the template's end are bad records.
TEST(QcfTemplate, BoundsOfCountsSizesAndNames) {
  TemplateEngine e;
  QCF_Param p;
  {
    Writer w;
    Model m = Raw(0x11, 2, 2, 1);
    w.Feature(10, 1, 5, {}, &m, std::string(40, 'n'));
    w.StyleName(std::string(100, 's'));
    ASSERT_EQ(e.Load(w.bytes(), &p), QCF_OK);
    EXPECT_EQ(std::strlen(e.h->models[1].name), 31u);
    EXPECT_EQ(std::strlen(e.h->style_text), 63u);
  }
  auto word = [](std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  Writer base;
  Model m = Raw(0x12, 3, 2, 1);
  base.Feature(10, 1, 5, {0x1}, &m, "brow");
  const std::vector<uint8_t> good = base.bytes();
  ASSERT_EQ(e.Load(good, &p), QCF_OK);
  // Offsets in the record: tag 0, status 4, level 8, n 12, kind 16, format 20, width 24, height 28,
  // pitch 32, plane bytes 36...
  struct Case {
    size_t at;
    uint32_t value;
    const char *what;
  };
  const Case cases[] = {{12, 0x10000000u, "colour entries"}, {16, 9, "kind"},          {20, 0x15, "format"},
                        {24, 0, "width"},                    {32, 2, "pitch below a row"}, {32, 0x7FFFFFFF, "pitch"},
                        {28, 0x40000000, "height"}};
  for (const Case &c : cases) {
    std::vector<uint8_t> bad = good;
    word(bad, c.at, c.value);
    EXPECT_EQ(e.Load(bad, &p), QCF_ERR_TEMPLATE) << c.what;
  }
  {
    Writer w;  // five encoded images
    Model enc;
    enc.kind = Model::kEncoded;
    enc.images.assign(5, {1, 2, 3});
    w.Feature(12, 1, 5, {}, &enc);
    EXPECT_EQ(e.Load(w.bytes(), &p), QCF_ERR_TEMPLATE);
  }
  {
    Writer w;  // five colours for a four-colour record
    w.Feature(19, 1, 5, {1, 2, 3, 4, 5});
    EXPECT_EQ(e.Load(w.bytes(), &p), QCF_ERR_TEMPLATE);
  }
  {
    Writer w;  // four colours fit; a raw model of format 0 is no model; lashes go to slots 7, 8
    w.Feature(19, 1, 5, {1, 2, 3, 4});
    Model none;
    none.kind = Model::kRaw;
    none.format = 0;
    w.Feature(13, 1, 5, {}, &none);
    Model lash = Raw(0x11, 2, 2, 3);
    Model lower;
    lower.kind = Model::kEncoded;
    lower.images = {PngBytes(2, 2, true)};
    w.Feature(17, 1, 5, {}, &lash);
    w.Feature(18, 1, 5, {}, &lower);
    ASSERT_EQ(e.Load(w.bytes(), &p), QCF_OK);
    EXPECT_EQ(p.eye_shadow_color_count, 4);
    EXPECT_EQ(p.eye_shadow_colors[3], 4);
    EXPECT_EQ(p.contact_len_model, nullptr);
    EXPECT_EQ(p.eye_lash_upper, &e.h->models[7]);
    EXPECT_EQ(p.eye_lash_lower, &e.h->models[8]);
    EXPECT_EQ(e.h->models[8].format, 0x33);  // decoded: tag 18 passes the decoder
  }
  {
    std::vector<uint8_t> bad = good;  // a name longer than what follows
    word(bad, bad.size() - 4 - 4, 1000);
    EXPECT_EQ(e.Load(bad, &p), QCF_ERR_TEMPLATE);
  }
  {
    Writer w;  // a style name longer than the template
    w.StyleName("abcdef");
    std::vector<uint8_t> bad = w.bytes();
    bad.resize(bad.size() - 2);
    EXPECT_EQ(e.Load(bad, &p), QCF_ERR_TEMPLATE);
  }
  // Every cut of a good template is read or refused, never read past.
  Writer full;
  Model enc;
  enc.kind = Model::kEncoded;
  enc.images = {PngBytes(4, 4, true)};
  enc.scrambled = {true};
  full.Feature(12, 1, 5, {3}, &enc, "iris");
  full.Feature(10, 1, 5, {0x1}, &m, "brow");
  full.StyleName("cut");
  const std::vector<uint8_t> &bytes = full.bytes();
  for (size_t n = 1; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    const int32_t rc = e.Load(cut, &p);
    EXPECT_TRUE(rc == QCF_OK || rc == QCF_ERR_TEMPLATE) << n;
  }
}

// The decoder sees the whole file for a plain image and the file alone (s - 3 bytes) for a
// scrambled one; images that disagree with the first are left out.
std::vector<std::vector<uint8_t>> g_seen;
int32_t Recording(MMemMgrHandle pool, const void *data, int32_t size, uint8_t **plane, int32_t *w, int32_t *h,
                  int32_t *bits) {
  const uint8_t *b = static_cast<const uint8_t *>(data);
  g_seen.emplace_back(b, b + size);
  *w = size, *h = 1, *bits = 8;
  *plane = static_cast<uint8_t *>(MMemAlloc(pool, static_cast<size_t>((size + 3) & ~3)));
  return *plane ? 0 : -201;
}

TEST(QcfTemplate, DecoderLengthsAndMismatchedImages) {
  TemplateEngine e(Recording);
  const std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 9, 8, 7};
  Model m;
  m.kind = Model::kEncoded;
  m.images = {file, file, {1, 2, 3}};
  m.scrambled = {false, true, false};
  Writer w;
  w.Feature(13, 1, 5, {}, &m);
  g_seen.clear();
  LogCapture log;
  QCF_Param p;
  ASSERT_EQ(e.Load(w.bytes(), &p), QCF_OK);
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0], file);
  EXPECT_EQ(g_seen[1], file);
  const QCF_Model &slot = e.h->models[3];
  EXPECT_EQ(slot.width, 7);
  EXPECT_NE(slot.planes[0], nullptr);
  EXPECT_NE(slot.planes[1], nullptr);
  EXPECT_EQ(slot.planes[2], nullptr);  // 3 wide, not 7
  EXPECT_EQ(slot.format, 0x12);
  EXPECT_EQ(LogCapture::Count("Error: _CreateImgFromFile="), 1);
  // Scrambling round trip.
  std::vector<uint8_t> s = lumetta::style_template::Scramble(file);
  ASSERT_EQ(s.size(), file.size() + 3);
  EXPECT_TRUE(qcfIsOvaScrambled(s.data(), s.size()));
  EXPECT_NE(std::vector<uint8_t>(s.begin() + 3, s.end()), file);
  qcfOvaUnscramble(s.data(), s.size());
  EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.end() - 3), file);
}

// A mutation run: random byte changes, cuts, repeats and inserted words over writer-made
// templates. Every result is 0 or -1508, ASan sees no stray access, and the pool balances.
TEST(QcfTemplate, MutationRun) {
  Writer w;
  Model raw = Raw(0x13, 3, 3, 5), rgb = Raw(0x33, 2, 2, 9);
  raw.colour_entries.assign(8, 1);
  Model enc;
  enc.kind = Model::kEncoded;
  enc.images = {PngBytes(3, 2, false), PngBytes(3, 2, false)};
  enc.scrambled = {true, false};
  Model data;
  data.kind = Model::kData;
  data.data.assign(9, 4);
  w.StyleName("fuzz");
  w.Feature(10, 1, 40, {7}, &raw, "a");
  w.Feature(12, 1, 41, {8}, &enc, "b");
  w.Feature(14, 1, 42, {}, &data, "c");
  w.Feature(19, 1, 43, {1, 2}, &rgb, "d");
  w.Feature(21, 1, 44, {3});
  w.Feature(28, 2, 45);
  const std::vector<uint8_t> seed = w.bytes();
  std::mt19937 rng(2024);
  // LUMETTA_FUZZ_RUNS asks for a longer run than the test's 3,000 inputs.
  const char *more = std::getenv("LUMETTA_FUZZ_RUNS");
  const int total = more && std::atoi(more) > 0 ? std::atoi(more) : 3000;
  int runs = 0;
  {
    TemplateEngine e;
    QCF_SetPrintf(nullptr);
    for (int i = 0; i < total; ++i, ++runs) {
      std::vector<uint8_t> t = seed;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < edits; ++k) {
        const size_t at = rng() % t.size();
        switch (rng() % 5) {
          case 0: t[at] = static_cast<uint8_t>(rng()); break;
          case 1: t.resize(std::max<size_t>(1, at)); break;
          case 2: {
            const uint32_t v = rng() % 3 == 0 ? 0xFFFFFFFFu : rng() % 70;
            const size_t w4 = at & ~size_t{3};
            if (w4 + 4 <= t.size()) std::memcpy(&t[w4], &v, 4);
            break;
          }
          case 3: t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), 4, static_cast<uint8_t>(rng() % 5)); break;
          default: t.erase(t.begin() + static_cast<std::ptrdiff_t>(at)); break;
        }
        if (t.empty()) t.push_back(1);
      }
      QCF_Param p;
      const int32_t rc = e.Load(t, &p);
      ASSERT_TRUE(rc == QCF_OK || rc == QCF_ERR_TEMPLATE) << i << " " << rc;
    }
  }
  RecordProperty("inputs", runs);
  EXPECT_EQ(runs, total);
}

}  // namespace
