// The software update list's rows (the update first, then the upgrade) and what a row's
// button does: an upgrade opens its web page, an update closes the list and downloads.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace update {

using OfferRow = std::map<std::string, std::string>;

class OfferSource {
 public:
  virtual ~OfferSource() = default;
  virtual bool IsUpdateAvailable() = 0;
  virtual bool IsUpgradeAvailable() = 0;
  // Offer text index 1..8 of kind 0 (update) or 1 (upgrade); "" when missing.
  virtual std::string Param(int kind, int index) = 0;
  virtual std::string ContentURL(int kind) = 0;
  virtual std::string Text(const std::string &id) = 0;
};

class OfferListHost {
 public:
  virtual ~OfferListHost() = default;
  virtual void OpenUrl(const std::string &url) = 0;  // the web browser
  virtual void CloseList() = 0;
  virtual void DownloadUpdate(const std::string &url) = 0;
  virtual void Refused(const std::string &url) = 0;  // an address that may not be used
};

std::vector<OfferRow> BuildOfferRows(OfferSource *source);

// The row's action: an upgrade page must be http or https, an update package https.
void ActOnRow(const OfferRow &row, OfferListHost *host);

}  // namespace update
