// The database library loaded as the services bundle loads it, over files of a fresh folder.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ksn_sq_base.h"

namespace {

namespace fs = std::filesystem;
using Kestrune::IKsnSQCommand;
using Kestrune::IKsnSQConnection;
using Kestrune::IKsnSQRecordSet;

// Loads the library with dlopen and drives it only through the factory function and the virtual
// interfaces, using real SQLite files. SetUp must resolve the factory before a test can call Open,
// which pairs creating a connection with opening a file under dir_. From there control runs from
// connection to command or record set, and each object obtained is given back with Release. The
// tests cover refused ids, a round trip of typed values, and a corrupt file.
class KsnSQBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so the template needs a writable string and dir_ is
    // taken only afterwards.
    std::string t = (fs::temp_directory_path() / "ksnsq_XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    module_ = dlopen(KSNSQBASE_PATH, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    get_ = reinterpret_cast<KsnGetClassObjectFn>(dlsym(module_, "MyDllGetClassObject"));
    ASSERT_NE(get_, nullptr);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Returns null on either failure; otherwise the caller owns the connection and must release it.
  IKsnSQConnection *Open(const std::string &name) {
    void *out = nullptr;
    if (get_(&CLSID_KsnSQConnection, &IID_IKsnSQConnection, &out) != 0) return nullptr;
    auto *c = static_cast<IKsnSQConnection *>(out);
    if (c->Open((dir_ / name).c_str(), "", "") < 0) {
      c->Release();
      return nullptr;
    }
    return c;
  }
  fs::path dir_;
  void *module_ = nullptr;
  KsnGetClassObjectFn get_ = nullptr;
};

TEST_F(KsnSQBase, ClassObjectOnlyForTheConnectionIds) {
  // Starts non-null so that the check below proves a refused request clears it.
  void *out = reinterpret_cast<void *>(1);
  EXPECT_LT(get_(&IID_IKsnSQConnection, &IID_IKsnSQConnection, &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_LT(get_(&CLSID_KsnSQConnection, &CLSID_KsnSQConnection, &out), 0);
  EXPECT_LT(get_(nullptr, &IID_IKsnSQConnection, &out), 0);
  EXPECT_LT(get_(&CLSID_KsnSQConnection, &IID_IKsnSQConnection, nullptr), 0);
  ASSERT_EQ(get_(&CLSID_KsnSQConnection, &IID_IKsnSQConnection, &out), 0);
  auto *c = static_cast<IKsnSQConnection *>(out);
  // SQLite creates a missing file but not missing folders. The connection still has to be released
  // after the failed open.
  EXPECT_LT(c->Open((dir_ / "no" / "such" / "f").c_str(), "", ""), 0);
  c->Release();
}

TEST_F(KsnSQBase, OpenCreatesTheFileBindsCountFromZeroAndReadsByName) {
  IKsnSQConnection *c = Open("store");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(fs::exists(dir_ / "store"));
  // B and D have no declared type, so SQLite keeps whatever type is bound.
  ASSERT_EQ(c->Execute("create table T(A INTEGER, B, C INTEGER, D)"), 0);
  IKsnSQCommand *cmd = nullptr;
  ASSERT_EQ(c->CreateCommand(&cmd), 0);
  ASSERT_EQ(cmd->Prepare("insert into T (A, B, C, D) values(?,?,?,?);"), 0);
  // Needs 45 bits, so GetInt64 returns it whole while GetInt must refuse it.
  const int64_t big = 0x123456789abcLL;
  // The zero in the middle shows that the size, not a terminator, ends the blob.
  const uint8_t bytes[3] = {7, 0, 9};
  EXPECT_EQ(cmd->BindInt(0, -5), 0);
  EXPECT_EQ(cmd->BindInt64(1, big), 0);
  EXPECT_EQ(cmd->BindLong(2, 41), 0);
  EXPECT_EQ(cmd->BindBytes(3, bytes, 3), 0);
  EXPECT_LT(cmd->BindInt(4, 1), 0);  // past the last placeholder
  EXPECT_LT(cmd->BindInt(-1, 1), 0);
  EXPECT_EQ(cmd->Execute(), 0);
  // Only D is rebound before the prepared statement runs again, adding the second row read below.
  EXPECT_EQ(cmd->BindBytes(3, nullptr, 0), 0);  // an empty blob
  EXPECT_EQ(cmd->Execute(), 0);
  cmd->Release();

  IKsnSQRecordSet *rs = nullptr;
  ASSERT_EQ(c->Query("select * from T", &rs), 0);
  ASSERT_EQ(rs->IsEOF(), 0);
  int32_t a = 0, cc = 0;
  int64_t b = 0;
  EXPECT_EQ(rs->GetInt("A", &a), 0);
  EXPECT_EQ(a, -5);
  EXPECT_EQ(rs->GetInt64("B", &b), 0);
  EXPECT_EQ(b, big);
  EXPECT_EQ(rs->GetInt("C", &cc), 0);
  EXPECT_EQ(cc, 41);
  uint8_t got[8] = {};
  uint32_t n = 2;
  EXPECT_LT(rs->GetBytes("D", got, &n), 0);  // too small: nothing copied
  // GetBytes reads the capacity from n and writes the length back, so n is reset before reuse.
  n = sizeof(got);
  EXPECT_EQ(rs->GetBytes("D", got, &n), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(got[2], 9);
  // Wrong types and names are refused.
  EXPECT_EQ(rs->GetInt("D", &a), kKsnWrongType);
  EXPECT_EQ(rs->GetBytes("A", got, &n), kKsnWrongType);
  EXPECT_EQ(rs->GetInt("B", &a), kKsnWrongType);  // wider than 32 bits
  EXPECT_EQ(rs->GetInt("Z", &a), kKsnNoColumn);
  EXPECT_EQ(rs->MoveNext(), 0);
  ASSERT_EQ(rs->IsEOF(), 0);
  n = sizeof(got);
  EXPECT_EQ(rs->GetBytes("D", got, &n), 0);
  EXPECT_EQ(n, 0u);
  // Stepping past the last row also answers 0; only IsEOF tells the end.
  EXPECT_EQ(rs->MoveNext(), 0);
  EXPECT_NE(rs->IsEOF(), 0);
  EXPECT_LT(rs->GetInt("A", &a), 0);  // no row
  rs->Release();

  ASSERT_EQ(c->Query("SELECT count(*) as count FROM sqlite_master WHERE type='table' AND name = 'T';", &rs), 0);
  int64_t count = 0;
  EXPECT_EQ(rs->GetValue("count", &count), 0);
  EXPECT_EQ(count, 1);
  rs->Release();
  // rs still holds the released pointer here, so the null check proves that a failed Query
  // overwrites it.
  EXPECT_LT(c->Query("select * from Missing", &rs), 0);
  EXPECT_EQ(rs, nullptr);
  c->Release();
}

TEST_F(KsnSQBase, ADamagedFileFailsTheQuery) {
  {
    FILE *f = std::fopen((dir_ / "bad").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("SQLite format 3\0 but nothing sane follows here, just text to fill the page", f);
    for (int i = 0; i < 200; ++i) std::fputc(0xA5, f);
    // Closing flushes the buffered bytes to disk before SQLite reads the file.
    std::fclose(f);
  }
  IKsnSQConnection *c = Open("bad");
  ASSERT_NE(c, nullptr);  // opening is lazy in SQLite; the first query finds the damage
  IKsnSQRecordSet *rs = nullptr;
  EXPECT_LT(c->Query("select * from Track", &rs), 0);
  EXPECT_EQ(rs, nullptr);
  c->Release();
}

}  // namespace
