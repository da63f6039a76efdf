/*
 * Turns the offers of an OfferSource into string maps that a list can show, and turns one such map
 * back into an action on an OfferListHost. RowOf writes the "upgrade" value that ActOnRow later
 * reads to choose the address rule, so both must agree on "0" and "1". Nothing is kept between
 * calls: a row carries all that its action needs.
 */
#include "update_list.h"

#include <cstdlib>

#include "update_names.h"

namespace update {

namespace {

// strtoll gives 0 for text without leading digits, so a missing size shows as "0 B"; "1500000"
// shows as "1.5 MB".
std::string SizeText(const std::string &text) {
  const long long n = std::strtoll(text.c_str(), nullptr, 10);
  return ReadableSize(static_cast<double>(n));
}

OfferRow RowOf(OfferSource *source, int kind) {
  OfferRow row;
  row["upgrade"] = kind ? "1" : "0";
  row["name"] = source->Param(kind, 1);
  row["size"] = SizeText(source->Param(kind, 4));
  // Text 8 goes before text 7 with nothing put between them: "EUR " and "9.99" give "EUR 9.99",
  // the space being part of the source's text.
  row["price"] = kind ? source->Param(kind, 8) + source->Param(kind, 7) : source->Text("IDS_IPM_FREE");
  row["bname"] = source->Text(kind ? "IDS_IPM_BUY" : "IDS_IPM_DOWNLOAD");
  row["url"] = kind ? source->ContentURL(1) : source->Param(0, 3);
  row["comment"] = source->Param(kind, 6);
  return row;
}

// The first test must stay first: it proves that the address begins with "http" in some case and
// is longer than that, so url[4] exists and is either the "s" or the ":".
bool IsHttps(const std::string &url) { return IsOpenableOfferUrl(url) && (url[4] == 's' || url[4] == 'S'); }

}  // namespace

std::vector<OfferRow> BuildOfferRows(OfferSource *source) {
  std::vector<OfferRow> rows;
  if (!source) return rows;
  if (source->IsUpdateAvailable()) rows.push_back(RowOf(source, 0));
  if (source->IsUpgradeAvailable()) rows.push_back(RowOf(source, 1));
  return rows;
}

void ActOnRow(const OfferRow &row, OfferListHost *host) {
  const auto url = row.find("url");
  const std::string address = url == row.end() ? std::string() : url->second;
  const auto kind = row.find("upgrade");
  if (kind != row.end() && kind->second == "1") {
    if (IsOpenableOfferUrl(address)) host->OpenUrl(address);
    else host->Refused(address);
    return;
  }
  if (!IsHttps(address)) {
    host->Refused(address);
    return;
  }
  // The host hears of the closing before the download, so it can end the list's run before it
  // starts anything else.
  host->CloseList();
  host->DownloadUpdate(address);
}

}  // namespace update
