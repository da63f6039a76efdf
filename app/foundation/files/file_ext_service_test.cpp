// The file-extension service: splitting of the settings, case, loading once, no store.
#include "file_ext_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "bundle.h"

namespace {

// A settings reader over a map, counting reads.
struct FakeSettings {
  std::map<std::string, std::string> values;  // key → text, section "PhotoSupport" only
  // Atomic because the concurrent test may call the reader from whichever of its threads asks
  // first.
  std::atomic<int> reads{0};
  // The lambda holds `this`, so the settings must outlive the service made from them, and a change
  // to `values` shows in reads that come later.
  AppProfileStringReader Reader() {
    return [this](const char *section, const char *key, const char *fallback) {
      ++reads;
      // Another section yields the fallback but still counts as a read.
      if (std::string(section) != "PhotoSupport") return std::string(fallback);
      auto it = values.find(key);
      return it == values.end() ? std::string(fallback) : it->second;
    };
  }
};

CZBAutoPtr<CFileExtService> Make(FakeSettings &settings) { return new CFileExtService(settings.Reader()); }

TEST(FileExtServiceTest, OpenTypesMatchIgnoringCase) {
  FakeSettings settings;
  settings.values["OpenType"] = "jpg;jpeg;png";
  CZBAutoPtr<CFileExtService> service = Make(settings);
  // "jp" and "jpgx" rule out matching by prefix, and ".jpg" shows that callers pass the extension
  // without its dot.
  struct {
    const char *ext;
    bool open;
  } cases[] = {{"JPG", true}, {"Png", true}, {"jpeg", true}, {"tif", false}, {".jpg", false}, {"jp", false},
               {"jpgx", false}, {nullptr, false}, {"", false}};
  for (const auto &c : cases) EXPECT_EQ(service->IsOpenType(c.ext), c.open) << (c.ext ? c.ext : "(null)");
  EXPECT_EQ(service->OpenTypesForTesting(), (std::vector<std::string>{"jpg", "jpeg", "png"}));
}

TEST(FileExtServiceTest, SplitKeepsEmptyAndSpacedEntries) {
  struct {
    const char *setting;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {""}},
      {"cr2;", {"cr2", ""}},
      {"jpg; png", {"jpg", " png"}},
      {";;nef", {"", "", "nef"}},
  };
  // Each case needs its own service: a list is loaded once, so a shared service would keep the
  // entries of the first setting.
  for (const auto &c : cases) {
    FakeSettings settings;
    settings.values["RawFileType"] = c.setting;
    CZBAutoPtr<CFileExtService> service = Make(settings);
    EXPECT_FALSE(service->IsRawType("png")) << c.setting;  // " png" does not match png
    // Every semicolon ends an entry, even with nothing before it: ";;nef" gives two empty entries
    // and then "nef".
    EXPECT_EQ(service->RawTypesForTesting(), c.entries) << c.setting;
  }
}

TEST(FileExtServiceTest, EmptySettingLoadsOnceAndRefusesEverything) {
  FakeSettings settings;  // no OpenType: the default "" is read
  CZBAutoPtr<CFileExtService> service = Make(settings);
  EXPECT_FALSE(service->IsOpenType("jpg"));
  EXPECT_FALSE(service->IsOpenType(""));  // the empty entry never matches an empty extension
  EXPECT_FALSE(service->IsOpenType(nullptr));
  settings.values["OpenType"] = "jpg";  // not seen: the list was loaded
  EXPECT_FALSE(service->IsOpenType("jpg"));
  // The one read came from the first query. A list without a usable entry still counts as loaded,
  // or the last query would have read again and found "jpg".
  EXPECT_EQ(settings.reads.load(), 1);
}

TEST(FileExtServiceTest, ListsLoadApartAndOnlyWhenAsked) {
  FakeSettings settings;
  settings.values["OpenType"] = "jpg;cr2";
  settings.values["RawFileType"] = "CR2";
  CZBAutoPtr<CFileExtService> service = Make(settings);
  EXPECT_EQ(settings.reads.load(), 0);
  EXPECT_FALSE(service->IsRawType(""));  // refused before any loading
  EXPECT_EQ(settings.reads.load(), 0);
  EXPECT_TRUE(service->IsRawType("cr2"));
  EXPECT_FALSE(service->IsRawType("jpg"));
  // Two raw queries share one read, and the open list has not been touched yet.
  EXPECT_EQ(settings.reads.load(), 1);
  EXPECT_TRUE(service->IsOpenType("Cr2"));
  // "cr2" stands in both settings, yet the second list costs its own read: loading one does not
  // fill the other.
  EXPECT_EQ(settings.reads.load(), 2);
}

TEST(FileExtServiceTest, WithoutStoreEveryQueryIsFalse) {
  CZBAutoPtr<CFileExtService> service = new CFileExtService(AppProfileStringReader{});
  EXPECT_FALSE(service->IsOpenType("jpg"));
  EXPECT_FALSE(service->IsRawType("cr2"));
  EXPECT_TRUE(service->OpenTypesForTesting().empty());
}

TEST(FileExtServiceTest, ReadsTheApplicationSettingsOfTheStore) {
  bundle::SetAppDir(LUMETTA_APP_DIR);
  CZBAutoPtr<CZBProfileHelper> store = new CZBProfileHelper;
  {
    CZBAutoPtr<CFileExtService> service = new CFileExtService(store.get());
    // One reference is `store`, the other the service's. The inner block ends the service first,
    // so the count after it shows the release.
    EXPECT_EQ(store->RefCountForTesting(), 2);  // the service keeps its reference
    EXPECT_TRUE(service->IsOpenType("JPG"));
    EXPECT_TRUE(service->IsOpenType("nef"));
    EXPECT_FALSE(service->IsOpenType("gif"));
    EXPECT_TRUE(service->IsRawType("CR2"));
    EXPECT_FALSE(service->IsRawType("jpg"));
  }
  EXPECT_EQ(store->RefCountForTesting(), 1);  // and releases it with itself
  bundle::SetAppDir("");
  CZBAutoPtr<CFileExtService> without = new CFileExtService(static_cast<CZBProfileHelper *>(nullptr));
  EXPECT_FALSE(without->IsOpenType("jpg"));
}

TEST(FileExtServiceTest, ConcurrentFirstQueriesLoadOnce) {
  FakeSettings settings;
  settings.values["OpenType"] = "jpg;png";
  CZBAutoPtr<CFileExtService> service = Make(settings);
  std::atomic<int> hits{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // A match adds 1 and a miss 0; odd `i` asks for "PNG", which is 100 of each thread's 200
      // queries.
      for (int i = 0; i < 200; ++i) hits += service->IsOpenType(i % 2 ? "PNG" : "gif");
    });
  for (std::thread &t : threads) t.join();
  // A thread that queried a list still being filled would miss matches and leave the sum below
  // 800.
  EXPECT_EQ(hits.load(), 8 * 100);
  EXPECT_EQ(settings.reads.load(), 1);
}

TEST(FileExtServiceTest, ProviderHandsOutTheApplicationsService) {
  EXPECT_EQ(GetAppFileExtService().get(), nullptr);
  FakeSettings settings;
  CZBAutoPtr<CFileExtService> service = Make(settings);
  // The lambda copies the smart pointer, so the provider holds a reference of its own.
  SetFileExtServiceProvider([service] { return service; });
  EXPECT_EQ(GetAppFileExtService().get(), service.get());
  // The provider outlasts this test unless cleared, and its service would then keep a reader
  // pointing at the destroyed `settings`.
  SetFileExtServiceProvider({});
  EXPECT_EQ(GetAppFileExtService().get(), nullptr);
}

}  // namespace
