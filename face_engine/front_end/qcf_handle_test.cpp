// Face engine handle, log hook and the front end's small services.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "qcf_internal.h"

namespace {

// Checks handle creation and release against pools of chosen sizes, then the log hook, clock,
// random generator, memory helpers, version and result texts, the built library's exports and the
// model file reader. HandlePool supplies a pool over its own block and can tell whether everything
// was given back. HandleLogCapture sends log lines into the shared g_lines list while it lives.
// The list and the hook are both global, so two captures must not overlap.
std::vector<std::string> g_lines;
int HandleCollect(const char *line) {
  g_lines.emplace_back(line);
  return 0;
}

struct HandleLogCapture {
  HandleLogCapture() {
    g_lines.clear();
    QCF_SetPrintf(HandleCollect);
  }
  // Without this the hook would stay set after the test and later tests would go on filling the
  // list.
  ~HandleLogCapture() { QCF_SetPrintf(nullptr); }
};

struct HandlePool {
  explicit HandlePool(size_t n) : block(n), pool(MMemMgrCreate(block.data(), n)) {}
  // One free chunk, not just zero used ones: the released pieces must have joined up again into a
  // single chunk.
  bool Balanced() const {
    MMemStats s;
    return MMemGetStats(pool, &s) == 0 && s.used_chunks == 0 && s.free_chunks == 1;
  }
  // Must stay declared before pool: members are initialised in this order, and the pool is created
  // over the block's storage.
  std::vector<uint8_t> block;
  MMemMgrHandle pool;
};

TEST(QcfCreate, NullConfigTakesTheShippedBlockAndReleaseBalancesThePool) {
  HandlePool p(1 << 20);
  QCF_Handle h = nullptr;
  ASSERT_EQ(QCF_Create(p.pool, nullptr, &h), QCF_OK);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->pool, p.pool);
  // The build lays the block beside this program as beside the library.
  const void *block;
  int32_t size;
  ASSERT_TRUE(qcfDefaultModels(&block, &size));
  EXPECT_GT(size, 100000);
  // The addresses can be compared because qcfDefaultModels reads the file once and hands out the
  // same memory from then on.
  EXPECT_EQ(h->config.model_data, block);
  EXPECT_EQ(h->config.model_data_size, size);
  EXPECT_EQ(h->config.decode_image, nullptr);
  EXPECT_EQ(h->face_count, 0);
  ASSERT_NE(h->features, nullptr);
  ASSERT_NE(h->iris, nullptr);
  EXPECT_EQ(QCF_Release(h), QCF_OK);
  EXPECT_TRUE(p.Balanced());
}

TEST(QcfCreate, ConfigIsCopied) {
  HandlePool p(1 << 20);
  static uint8_t model[16];
  QCF_CreateConfig config{};
  config.work_buffer = &config;
  config.model_data = model;
  config.model_data_size = sizeof model;
  QCF_Handle h = nullptr;
  ASSERT_EQ(QCF_Create(p.pool, &config, &h), QCF_OK);
  config.model_data = nullptr;  // the handle keeps its own copy
  EXPECT_EQ(h->config.model_data, model);
  EXPECT_EQ(h->config.model_data_size, 16);
  QCF_Release(h);
}

// Pools from too small for the handle up to big enough: every allocation fails in turn. Each
// create ends in success or -201, and releasing what was written leaves nothing allocated.
TEST(QcfCreate, EveryAllocationFailingInTurnIsCleanedUp) {
  int successes = 0;
  bool saw_partial = false;
  for (size_t n = 16; n < sizeof(QCF_Engine) + 2048; n += 8) {
    HandlePool p(n);
    // A junk non-null value proves that QCF_Create writes the handle even when it fails; otherwise
    // the release below would take address 1 for a handle.
    QCF_Handle h = reinterpret_cast<QCF_Handle>(1);
    QCF_Result rc = QCF_Create(p.pool, nullptr, &h);
    if (rc == QCF_OK) {
      ++successes;
    } else {
      ASSERT_EQ(rc, QCF_ERR_NO_MEMORY) << n;
      // The record was allocated but one of its two arrays was not, so the handle comes back
      // together with the error.
      if (h) saw_partial = true;
    }
    QCF_Release(h);
    // A block may be too small to hold a pool at all, and then there are no statistics to check.
    if (p.pool) {
      ASSERT_TRUE(p.Balanced()) << n;
    }
  }
  EXPECT_GT(successes, 0);
  EXPECT_TRUE(saw_partial);
}

TEST(QcfCreate, TooSmallPoolGivesNoMemoryAndNull) {
  // Half the record cannot hold the record, so the very first allocation fails and no handle is
  // left to release.
  HandlePool p(sizeof(QCF_Engine) / 2);
  QCF_Handle h = reinterpret_cast<QCF_Handle>(1);
  EXPECT_EQ(QCF_Create(p.pool, nullptr, &h), QCF_ERR_NO_MEMORY);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(p.Balanced());
  EXPECT_EQ(QCF_Create(p.pool, nullptr, nullptr), QCF_ERR_PARAM);
}

// A null pool is a valid argument, and releasing a null handle succeeds, so cleanup code need not
// test for it.
TEST(QcfCreate, HeapPoolWorks) {
  QCF_Handle h = nullptr;
  ASSERT_EQ(QCF_Create(nullptr, nullptr, &h), QCF_OK);
  EXPECT_EQ(QCF_Release(h), QCF_OK);
  EXPECT_EQ(QCF_Release(nullptr), QCF_OK);
}

TEST(QcfLog, HookGetsEveryLineAndNothingWithoutHook) {
  {
    HandleLogCapture capture;
    HandlePool p(1 << 20);
    QCF_Handle h = nullptr;
    ASSERT_EQ(QCF_Create(p.pool, nullptr, &h), QCF_OK);
    QCF_Release(h);
    // Creation logs its banner, the model data line and the version line, and release adds its own
    // banner. The count is a lower bound; only the first and last lines are compared exactly.
    ASSERT_GE(g_lines.size(), 3u);
    EXPECT_EQ(g_lines.front(), "\n=============QCF_Create============\n");
    EXPECT_EQ(g_lines.back(), "\n=============QCF_Release============\n");
    qcfLogError("QVS_Init", -201);
    EXPECT_EQ(g_lines.back(), "Error: QVS_Init=-201!!!\n");
  }
  // The capture has gone out of scope and removed the hook, so JPrintf returns before it formats
  // anything.
  g_lines.clear();
  JPrintf("%s", "dropped\n");
  EXPECT_TRUE(g_lines.empty());
}

TEST(QcfLog, LongLinesAreCutAt1023Characters) {
  HandleLogCapture capture;
  std::string longer(3000, 'x');
  JPrintf("%s", longer.c_str());
  ASSERT_EQ(g_lines.size(), 1u);
  // The 1024-byte line buffer keeps one byte for the terminator, so 3000 characters come out as
  // 1023.
  EXPECT_EQ(g_lines[0].size(), 1023u);
  // Text from outside reaches the hook as data, never as a format.
  JPrintf("%s", "%n%s%d\n");
  EXPECT_EQ(g_lines.back(), "%n%s%d\n");
}

TEST(QcfClock, MillisecondsAdvance) {
  const int64_t t0 = JGetCurrentTime();
  timespec nap{0, 20 * 1000 * 1000};
  nanosleep(&nap, nullptr);
  const int64_t dt = JGetCurrentTime() - t0;
  EXPECT_GE(dt, 19);  // real milliseconds, not processor ticks
  // The nap is 20 ms. A clock counting microseconds would give about 20000 and fail here, while a
  // late wake-up on a busy machine still fits.
  EXPECT_LT(dt, 5000);
}

TEST(QcfRandom, SeedZeroSequence) {
  uint32_t seed = 0;
  // s1 = 12345, s2 = 12345 * 1103515245 + 12345, s3 likewise, all modulo 2^32.
  const uint32_t s1 = 12345u;
  const uint32_t s2 = s1 * 1103515245u + 12345u;
  const uint32_t s3 = s2 * 1103515245u + 12345u;
  // 11 bits of the first state and 10 each of the other two fill 31 bits, so the sign bit stays
  // clear. With seed 0 the first state is 12345, below 65536, so its part is zero.
  const int32_t expected = static_cast<int32_t>(((s1 >> 16) & 0x7FF) << 20 | ((s2 >> 16) & 0x3FF) << 10 | ((s3 >> 16) & 0x3FF));
  EXPECT_EQ(qcfRANDOM(&seed), expected);
  EXPECT_EQ(seed, s3);
  std::vector<int32_t> first, second;
  // Equal seeds must give equal sequences, which shows that the generator keeps no state outside
  // the seed.
  uint32_t a = 99, b = 99;
  for (int i = 0; i < 100; ++i) {
    first.push_back(qcfRANDOM(&a));
    second.push_back(qcfRANDOM(&b));
    ASSERT_GE(first.back(), 0);
  }
  EXPECT_EQ(first, second);
}

TEST(QcfMem, LengthAndRowCopy) {
  EXPECT_EQ(qcfJMemLength(5), 8);
  EXPECT_EQ(qcfJMemLength(8), 8);
  EXPECT_EQ(qcfJMemLength(0), 0);

  // Rows start 8 bytes apart in the source and 5 apart in the destination, and 4 bytes of each are
  // copied. So dst[5] must equal src[8], and dst[4] is a gap that must stay zero.
  uint8_t src[3 * 8], dst[3 * 5] = {};
  for (int i = 0; i < 24; ++i) src[i] = static_cast<uint8_t>(i);
  qcfJImgMemCpy(dst, 5, src, 8, 4, 3);  // each side steps by its own pitch
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst[y * 5 + x], src[y * 8 + x]);
  EXPECT_EQ(dst[4], 0);
  qcfJImgMemCpy(src, 8, src, 8, 8, 3);  // same address: nothing to do
  EXPECT_EQ(src[23], 23);
}

TEST(QcfVersion, RecordsAndTexts) {
  const QCF_Version *v = QCF_GetIntegrateVersion();
  ASSERT_NE(v, nullptr);
  EXPECT_NE(v->version, nullptr);
  EXPECT_EQ(QCF_GetConfigVersion(nullptr), nullptr);
  QCF_Handle h = nullptr;
  ASSERT_EQ(QCF_Create(nullptr, nullptr, &h), QCF_OK);
  // Fills the field directly; QCF_GetConfigVersion then returns a pointer to this very text.
  std::strcpy(h->style_text, "Natural");
  EXPECT_STREQ(QCF_GetConfigVersion(h)->version, "Natural");
  QCF_Release(h);
}

// Checks that each listed code finds an entry instead of the fallback. The texts are not compared
// with each other, and two codes do share one wording. A new code has to be added to this list by
// hand.
TEST(QcfResultText, EveryCodeHasItsOwnText) {
  const QCF_Result codes[] = {QCF_OK,         QCF_ERR_PARAM,          QCF_ERR_NULL_ENGINE, QCF_ERR_FORMAT,
                              QCF_ERR_MISMATCH, QCF_ERR_NO_MEMORY,    QCF_ERR_UPDATE_REFUSED,
                              QCF_ERR_NO_SKIN_MASK, QCF_ERR_UPDATE_FACE, QCF_ERR_NO_POINTS, QCF_ERR_TEMPLATE,
                              QCF_ERR_ALL_FACES};
  for (QCF_Result c : codes) EXPECT_STRNE(QCF_ResultText(c), "unknown result") << c;
  EXPECT_STREQ(QCF_ResultText(12345), "unknown result");
}

// The built library, loaded as the program loads it: by absolute path, functions by name.
TEST(QcfLibrary, LoadsByPathAndExportsItsInterfaceOnly) {
  // RTLD_NOW resolves undefined functions during the load, so a missing one fails here and not at
  // a later call. RTLD_LOCAL keeps the library's names out of other lookups.
  void *lib = dlopen(CALYFACE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  const char *exported[] = {"QCF_Create",      "QCF_Release",       "QCF_SetPrintf",     "QCF_Printf",
                            "QCF_GetIntegrateVersion", "QCF_GetConfigVersion", "QCF_ResultText",
                            "MMemMgrCreate",   "MMemMgrDestroy",    "MMemAlloc",         "MMemFree",
                            "MMemRealloc",     "MMemAllocStatic",   "MMemFreeStatic",    "MMemReallocStatic",
                            "MMemSet",         "MMemCpy",           "MMemMove",          "MMemCmp"};
  for (const char *name : exported) EXPECT_NE(dlsym(lib, name), nullptr) << name;
  // JPrintf has C++ linkage, so its symbol would carry the mangled name; looking up the plain name
  // alone would not show that it is hidden.
  for (const char *hidden : {"JPrintf", "qcfRANDOM", "qcfJMemAlloc", "_Z7JPrintfPKcz"})
    EXPECT_EQ(dlsym(lib, hidden), nullptr) << hidden;

  using Create = QCF_Result (*)(MMemMgrHandle, const QCF_CreateConfig *, QCF_Handle *);
  using Release = QCF_Result (*)(QCF_Handle);
  using PoolCreate = MMemMgrHandle (*)(void *, size_t);
  // Calls through these pointers run the library's copy of the engine, not the one linked into
  // this test program.
  auto create = reinterpret_cast<Create>(dlsym(lib, "QCF_Create"));
  auto release = reinterpret_cast<Release>(dlsym(lib, "QCF_Release"));
  auto pool_create = reinterpret_cast<PoolCreate>(dlsym(lib, "MMemMgrCreate"));
  std::vector<uint8_t> block(1 << 20);
  MMemMgrHandle pool = pool_create(block.data(), block.size());
  QCF_Handle h = nullptr;
  EXPECT_EQ(create(pool, nullptr, &h), QCF_OK);
  EXPECT_EQ(release(h), QCF_OK);
  dlclose(lib);
}

}  // namespace

namespace {

TEST(QcfModels, ModelFilesAreReadWholeOrNotAtAll) {
  const std::string dir = testing::TempDir();
  auto write = [&](const char *name, const std::string &bytes) {
    const std::string path = dir + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  };
  uint32_t *words;
  int32_t size;
  const std::string five = write("qcf_models_five.bin", std::string("\x01\x02\x03\x04\x05", 5));
  ASSERT_TRUE(qcfReadModelFile(five.c_str(), &words, &size));
  EXPECT_EQ(size, 5);
  // Bytes 01 02 03 04 form this word on a little-endian machine. Five bytes need (5 + 3) / 4 = 2
  // words, so the fifth lands alone in the second.
  EXPECT_EQ(words[0], 0x04030201u);
  EXPECT_EQ(words[1], 5u);  // the tail padded with zeros
  std::free(words);
  // The last path is a folder. Linux lets it be opened for reading but not read, so its refusal
  // has to come from the checks after fopen.
  for (const std::string &path : {write("qcf_models_empty.bin", ""), dir + "qcf_models_missing.bin", dir}) {
    SCOPED_TRACE(path);
    // Starts as a junk address, so the null check below proves that the reader cleared it.
    words = reinterpret_cast<uint32_t *>(&size);
    EXPECT_FALSE(qcfReadModelFile(path.c_str(), &words, &size));
    EXPECT_EQ(words, nullptr);
    EXPECT_EQ(size, 0);
  }
  EXPECT_FALSE(qcfReadModelFile(nullptr, &words, &size));
}

// The size bounds: one byte is a block; 64 MiB (64 << 20 bytes) is the largest, a byte more is
// refused.
TEST(QcfModels, ModelFileSizesFromOneByteTo64MiB) {
  const std::string dir = testing::TempDir();
  struct Case {
    const char *name;
    long bytes;
    bool read;
  };
  for (const Case &c : {Case{"qcf_models_one.bin", 1, true}, Case{"qcf_models_64m.bin", 64L << 20, true},
                        Case{"qcf_models_over.bin", (64L << 20) + 1, false}}) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name;
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputc(0x5A, f);
    // The rest is a hole: it reads as zeros.
    ASSERT_EQ(ftruncate(fileno(f), c.bytes), 0);
    std::fclose(f);
    uint32_t *words = nullptr;
    int32_t size = -1;
    EXPECT_EQ(qcfReadModelFile(path.c_str(), &words, &size), c.read);
    if (c.read) {
      ASSERT_NE(words, nullptr);
      EXPECT_EQ(size, c.bytes);
      EXPECT_EQ(words[0], 0x5Au);
      // Index of the last word: one byte gives (1 + 3) / 4 - 1 = 0, the word that holds 0x5A,
      // while 64 MiB gives 16777215, which lies in the hole.
      EXPECT_EQ(words[(c.bytes + 3) / 4 - 1], c.bytes == 1 ? 0x5Au : 0u);
    } else {
      EXPECT_EQ(words, nullptr);
      EXPECT_EQ(size, 0);
    }
    // Runs for the refused size too, where words is null and free does nothing.
    std::free(words);
    std::remove(path.c_str());
  }
}

}  // namespace
