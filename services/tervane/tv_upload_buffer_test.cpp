// The upload buffer's grouping and byte layout, against bytes written out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tv_upload_buffer.h"

namespace {

AEDataToServerEx UbEvent(uint32_t type, uint32_t id, uint32_t time, const std::vector<uint8_t> &data) {
  AEDataToServerEx e;
  e.type = type;
  e.id = id;
  e.time = time;
  e.length = static_cast<uint16_t>(data.size());
  e.data = data.data();
  return e;
}

AEAppInfo UbApp(uint32_t product, uint16_t w3, uint16_t w2, uint16_t w1, uint16_t w0) {
  AEAppInfo a;
  a.product_id = product;
  a.version[0] = w0;
  a.version[1] = w1;
  a.version[2] = w2;
  a.version[3] = w3;
  return a;
}

std::vector<uint8_t> UbEncode(COLLECT_APPDATA *c, size_t capacity, int *result = nullptr) {
  AEBuffer b(capacity);
  const int r = AddBufferFromCollectAppData(c, &b);
  if (result) *result = r;
  return std::vector<uint8_t>(b.Data(), b.Data() + b.Used());
}

TEST(UploadBuffer, TwoEventsOfOneTypeMakeOneBlockWithTwoCells) {
  COLLECT_APPDATA c;
  const std::vector<uint8_t> one = {0xAA}, none = {};
  const AEAppInfo app = UbApp(0x01020304, 1, 2, 3, 4);
  InsertToMapAppData(&c, UbEvent(103, 2707, 5, one), app);
  InsertToMapAppData(&c, UbEvent(103, 0x11223344, 6, none), app);
  // Cells of 11 and 10 bytes: block count 2 cells + 6, total that + 14.
  EXPECT_EQ(c.apps.begin()->second.count, 11 + 10 + 6);
  EXPECT_EQ(c.total, 11 + 10 + 6 + 14);
  int r = 0;
  const std::vector<uint8_t> got = UbEncode(&c, c.total, &r);
  EXPECT_EQ(r, 1);
  const std::vector<uint8_t> want = {
      0x04, 0x03, 0x02, 0x01, 4, 0, 3, 0, 2, 0, 1, 0, 27, 0,  // block: product, words 0..3, L
      103, 0, 0, 0, 21, 0,                                    // type group: type, G
      0x93, 0x0A, 0, 0, 5, 0, 0, 0, 1, 0, 0xAA,               // cell 2707, time 5, one byte
      0x44, 0x33, 0x22, 0x11, 6, 0, 0, 0, 0, 0};              // a 0-byte event: a 10-byte cell
  EXPECT_EQ(got, want);
  EXPECT_EQ(c.total, 0);
  EXPECT_TRUE(c.apps.empty());
}

TEST(UploadBuffer, BlocksByProductThenSignedVersionTypesAscending) {
  COLLECT_APPDATA c;
  const std::vector<uint8_t> d = {};
  // Inserted out of order; word 3 at 0x8000 sorts before word 3 at 1 (the top half is signed).
  InsertToMapAppData(&c, UbEvent(9, 1, 0, d), UbApp(7, 2, 0, 0, 0));
  InsertToMapAppData(&c, UbEvent(5, 2, 0, d), UbApp(7, 2, 0, 0, 0));
  InsertToMapAppData(&c, UbEvent(1, 3, 0, d), UbApp(7, 1, 0, 0, 0));
  InsertToMapAppData(&c, UbEvent(1, 4, 0, d), UbApp(7, 0x8000, 0, 0, 0));
  InsertToMapAppData(&c, UbEvent(1, 5, 0, d), UbApp(3, 9, 9, 9, 9));
  const std::vector<uint8_t> got = UbEncode(&c, 4096);
  // Walk the blocks: (product, word 3, first type) in order.
  std::vector<std::vector<uint32_t>> seen;
  size_t at = 0;
  auto u16 = [&](size_t o) { return static_cast<uint32_t>(got[o] | got[o + 1] << 8); };
  auto u32 = [&](size_t o) { return u16(o) | u16(o + 2) << 16; };
  while (at + 14 <= got.size()) {
    const uint32_t l = u16(at + 12);
    std::vector<uint32_t> block = {u32(at), u16(at + 10)};
    for (size_t g = at + 14; g < at + 14 + l;) {
      block.push_back(u32(g));
      g += 6 + u16(g + 4);
    }
    seen.push_back(block);
    at += 14 + l;
  }
  EXPECT_EQ(at, got.size());
  const std::vector<std::vector<uint32_t>> want = {{3, 9, 1}, {7, 0x8000, 1}, {7, 1, 1}, {7, 2, 5, 9}};
  EXPECT_EQ(seen, want);
}

TEST(UploadBuffer, EmptyCollectionAndMissingArguments) {
  COLLECT_APPDATA c;
  int r = 0;
  EXPECT_TRUE(UbEncode(&c, 16, &r).empty());
  EXPECT_EQ(r, 1);
  AEBuffer b(4);
  EXPECT_EQ(AddBufferFromCollectAppData(nullptr, &b), 0);
  EXPECT_EQ(AddBufferFromCollectAppData(&c, nullptr), 0);
}

TEST(UploadBuffer, BufferTakesOnlyWhatFits) {
  AEBuffer zero(0);
  const uint8_t bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(zero.PushBuffer(bytes, 1), 0);
  EXPECT_EQ(zero.PushBuffer(bytes, 0), 1);
  AEBuffer b(4);
  EXPECT_EQ(b.PushBuffer(bytes, 3), 1);
  EXPECT_EQ(b.PushBuffer(bytes, 2), 0);
  EXPECT_EQ(b.Used(), 3u);
  EXPECT_EQ(b.PushBuffer(bytes + 4, 1), 1);
  EXPECT_EQ(b.Free(), 0u);
  EXPECT_EQ(b.Data()[3], 5);
  AEBuffer s(10);
  s.SetLength(4);
  EXPECT_EQ(s.Used(), 4u);
  s.SetLength(40);
  EXPECT_EQ(s.Free(), 0u);
}

TEST(UploadBuffer, CountsThatWouldWrapFailTheEncoding) {
  COLLECT_APPDATA c;
  const std::vector<uint8_t> big(1000, 7);
  // 66 cells of 1010 bytes pass 65535 in the group count.
  for (int i = 0; i < 66; ++i) InsertToMapAppData(&c, UbEvent(103, i, 0, big), UbApp(1, 1, 0, 0, 0));
  EXPECT_TRUE(c.wrapped);
  int r = 1;
  EXPECT_TRUE(UbEncode(&c, 70000, &r).empty());
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(c.wrapped);  // emptied
  // 64 cells still fit: 64 * 1010 + 6 + 14 = 64660.
  for (int i = 0; i < 64; ++i) InsertToMapAppData(&c, UbEvent(103, i, 0, big), UbApp(1, 1, 0, 0, 0));
  EXPECT_FALSE(c.wrapped);
  EXPECT_EQ(c.total, 64660);
  EXPECT_EQ(UbEncode(&c, 64660, &r).size(), 64660u);
  EXPECT_EQ(r, 1);
}

TEST(UploadBuffer, VersionOrderWordByWord) {
  // (a, b, a before b): word 3 on top, then 2, 1, 0; the top half compares signed.
  struct Case {
    AEAppInfo a, b;
    bool less;
  };
  const Case cases[] = {
      {UbApp(1, 1, 0, 0, 0xFFFF), UbApp(1, 1, 0, 1, 0), true},
      {UbApp(1, 1, 0, 1, 0), UbApp(1, 1, 0, 0x8000, 0), true},
      {UbApp(1, 1, 0, 0xFFFF, 0xFFFF), UbApp(1, 1, 1, 0, 0), true},
      {UbApp(1, 0, 0xFFFF, 0xFFFF, 0xFFFF), UbApp(1, 1, 0, 0, 0), true},
      {UbApp(1, 0x8000, 0, 0, 0), UbApp(1, 0x7FFF, 0xFFFF, 0, 0), true},
      {UbApp(1, 0xFFFF, 0, 0, 0), UbApp(1, 0, 0, 0, 0), true},
      {UbApp(1, 2, 3, 4, 5), UbApp(1, 2, 3, 4, 5), false},
      {UbApp(2, 0, 0, 0, 0), UbApp(1, 9, 9, 9, 9), false},
      {UbApp(0xFFFFFFFF, 0, 0, 0, 0), UbApp(1, 0, 0, 0, 0), false},  // product ids unsigned
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AppInfoCompareLess(c.a, c.b), c.less) << c.a.version[3] << " " << c.b.version[3];
    if (c.less) EXPECT_FALSE(AppInfoCompareLess(c.b, c.a));
  }
}

TEST(UploadBuffer, MissingListsAddNothing) {
  const std::vector<uint8_t> d = {1};
  EXPECT_EQ(InsertToMapIDType(nullptr, UbEvent(1, 1, 0, d)), 0);
  EXPECT_EQ(InsertToVectorCell(nullptr, UbEvent(1, 1, 0, d)), 0);
  AEDataToServerEx no_data = UbEvent(1, 1, 0, d);
  no_data.data = nullptr;
  COLLECT_APPDATA c;
  InsertToMapAppData(&c, no_data, UbApp(1, 1, 0, 0, 0));
  EXPECT_TRUE(c.apps.empty());
  EXPECT_EQ(c.total, 0);
  InsertToMapAppData(nullptr, UbEvent(1, 1, 0, d), UbApp(1, 1, 0, 0, 0));
}

TEST(UploadBuffer, ASmallBufferLeavesPiecesOut) {
  const std::vector<uint8_t> d = {};
  COLLECT_APPDATA full;
  InsertToMapAppData(&full, UbEvent(103, 9, 1, d), UbApp(5, 1, 0, 0, 0));
  const std::vector<uint8_t> all = UbEncode(&full, 30);
  ASSERT_EQ(all.size(), 30u);
  // capacity -> bytes written: the block head (12), its count (2), the type (4), the group
  // count (2), the cell (10), each only when it fits whole in what is still free.
  // Where every earlier piece fitted, the bytes are the full encoding's first ones.
  struct Case {
    size_t capacity, used;
    bool prefix;
  };
  const Case cases[] = {{11, 8, false}, {12, 12, true},  {13, 12, true}, {14, 14, true}, {17, 16, false},
                        {18, 18, true}, {19, 18, true},  {20, 20, true}, {29, 20, true}, {30, 30, true}};
  for (const Case &k : cases) {
    COLLECT_APPDATA c;
    InsertToMapAppData(&c, UbEvent(103, 9, 1, d), UbApp(5, 1, 0, 0, 0));
    const std::vector<uint8_t> got = UbEncode(&c, k.capacity);
    ASSERT_EQ(got.size(), k.used) << k.capacity;
    if (k.prefix) EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin())) << k.capacity;
  }
}

TEST(UploadBuffer, TheTotalMayReach65535ButNotPassIt) {
  const std::vector<uint8_t> big(1000, 7), rest(865, 8);
  // One group: 14 + 6 + 64 * 1010 + 875 = 65535 exactly.
  COLLECT_APPDATA c;
  for (int i = 0; i < 64; ++i) InsertToMapAppData(&c, UbEvent(103, i, 0, big), UbApp(1, 1, 0, 0, 0));
  InsertToMapAppData(&c, UbEvent(103, 99, 0, rest), UbApp(1, 1, 0, 0, 0));
  EXPECT_FALSE(c.wrapped);
  EXPECT_EQ(c.total, 65535);
  // Two blocks of 32 cells (32,340 bytes each) fit; a third block passes the total only.
  COLLECT_APPDATA t;
  for (int i = 0; i < 32; ++i) {
    InsertToMapAppData(&t, UbEvent(103, i, 0, big), UbApp(1, 1, 0, 0, 0));
    InsertToMapAppData(&t, UbEvent(103, i, 0, big), UbApp(2, 1, 0, 0, 0));
  }
  EXPECT_FALSE(t.wrapped);
  EXPECT_EQ(t.total, 2 * 32340);
  InsertToMapAppData(&t, UbEvent(103, 1, 0, big), UbApp(3, 1, 0, 0, 0));
  EXPECT_TRUE(t.wrapped);
  // A new block counts its type group's 6 bytes and its own 14: 64,508 + 1,010 + 6 + 14 passes.
  const std::vector<uint8_t> tail(848, 9);
  COLLECT_APPDATA n;
  for (int i = 0; i < 63; ++i) InsertToMapAppData(&n, UbEvent(103, i, 0, big), UbApp(1, 1, 0, 0, 0));
  InsertToMapAppData(&n, UbEvent(103, 99, 0, tail), UbApp(1, 1, 0, 0, 0));
  EXPECT_EQ(n.total, 64508);
  InsertToMapAppData(&n, UbEvent(103, 1, 0, big), UbApp(2, 1, 0, 0, 0));
  EXPECT_TRUE(n.wrapped);
}

}  // namespace
