// The update list's rows for an update, an upgrade or both, and the rows' actions.
#include "update_list.h"

#include <gtest/gtest.h>

namespace {

// A source with fixed texts, indexed by kind and then by index - 1 because the offer texts count
// from 1. Text returns the id itself, so the expected rows can name ids instead of translated
// words.
class ListSource : public update::OfferSource {
 public:
  bool IsUpdateAvailable() override { return update; }
  bool IsUpgradeAvailable() override { return upgrade; }
  std::string Param(int kind, int index) override {
    static const char *texts[2][8] = {
        {"2.0.1", "", "https://dl.test/p.deb.txt", "1500000", "", "fixes", "", ""},
        {"3.0", "", "", "2500000000", "", "new look", "9.99", "EUR "},
    };
    return texts[kind][index - 1];
  }
  // The address for kind 0 appears in no expected row: an update's address has to come from text
  // 3, and a row built from this one would fail the comparison.
  std::string ContentURL(int kind) override { return kind ? "https://shop.test/3" : "https://x/"; }
  std::string Text(const std::string &id) override { return id; }
  bool update = false, upgrade = false;
};

// Writes the calls into one log in the order they come, so a case checks the order of closing and
// downloading as well as the addresses.
class ListHost : public update::OfferListHost {
 public:
  void OpenUrl(const std::string &url) override { log.push_back("open " + url); }
  void CloseList() override { log.push_back("close"); }
  void DownloadUpdate(const std::string &url) override { log.push_back("download " + url); }
  void Refused(const std::string &url) override { log.push_back("refused " + url); }
  std::vector<std::string> log;
};

TEST(UpdateList, RowsForAnUpdateAnUpgradeOrBoth) {
  ListSource source;
  EXPECT_TRUE(update::BuildOfferRows(&source).empty());
  source.upgrade = true;
  std::vector<update::OfferRow> rows = update::BuildOfferRows(&source);
  ASSERT_EQ(rows.size(), 1u);
  // The size 2500000000 becomes "2.50 GB", and the price joins "EUR " and "9.99". The map
  // comparison also fails on a key too many or too few.
  EXPECT_EQ(rows[0], (update::OfferRow{{"upgrade", "1"}, {"name", "3.0"}, {"size", "2.50 GB"}, {"price", "EUR 9.99"},
                                       {"bname", "IDS_IPM_BUY"}, {"url", "https://shop.test/3"}, {"comment", "new look"}}));
  source.update = true;
  rows = update::BuildOfferRows(&source);
  // The upgrade was switched on first, yet the update must come first in the list.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (update::OfferRow{{"upgrade", "0"}, {"name", "2.0.1"}, {"size", "1.5 MB"}, {"price", "IDS_IPM_FREE"},
                                       {"bname", "IDS_IPM_DOWNLOAD"}, {"url", "https://dl.test/p.deb.txt"},
                                       {"comment", "fixes"}}));
  EXPECT_EQ(rows[1].at("upgrade"), "1");
  EXPECT_TRUE(update::BuildOfferRows(nullptr).empty());
}

// The same http address is opened for an upgrade and refused for an update, which must be https. A
// missing update address is refused too, with an empty text after "refused ".
TEST(UpdateList, ActionsOpenDownloadOrRefuse) {
  const struct {
    const char *upgrade, *url;
    std::vector<std::string> log;
  } cases[] = {
      {"1", "https://shop.test/3", {"open https://shop.test/3"}},
      {"1", "http://shop.test/3", {"open http://shop.test/3"}},
      {"1", "file:///etc/passwd", {"refused file:///etc/passwd"}},
      {"0", "https://dl.test/p", {"close", "download https://dl.test/p"}},
      {"0", "http://dl.test/p", {"refused http://dl.test/p"}},
      {"0", "", {"refused "}},
  };
  // A new host for each case keeps the logs apart. The whole log is compared, so an unexpected
  // extra call fails as well.
  for (const auto &c : cases) {
    ListHost host;
    update::ActOnRow({{"upgrade", c.upgrade}, {"url", c.url}}, &host);
    EXPECT_EQ(host.log, c.log) << c.url;
  }
}

}  // namespace
