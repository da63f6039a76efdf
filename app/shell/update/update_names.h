// Names and texts of the update download: the folder and file taken from server texts, the
// readable sizes, and which offer addresses may be opened.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace update {

// The text reduced to one path component: its last "/" part without control characters;
// empty when nothing usable is left ("", "." or "..").
std::string SafeComponent(const std::string &text);

// The file name for a suggested name: one safe component with a last ".txt" removed; empty
// when nothing is left.
std::string DownloadFileName(const std::string &suggested);

// The download folder under the support folder: "<name> <version>", then "<name> <version> n"
// for n = 1 to 999, the first that does not exist; none when the name is unusable or all exist.
std::optional<std::string> ChooseDownloadFolder(const std::string &support, const std::string &name,
                                                const std::string &version,
                                                const std::function<bool(const std::string &)> &exists);

// Decimal units: "999 B", "2 KB", "1.5 MB", "2.50 GB".
std::string ReadableSize(double bytes);

// The text with its "%s" placeholders replaced in turn by the values, each once; placeholders
// beyond the values become empty and the values' own "%s" stay as they are.
std::string FillPlaceholders(const std::string &format, const std::vector<std::string> &values);

// The download's status: "<got> of <expected>" through the two-placeholder text while a length
// is known (expected > 0), else "<got> downloaded" through the one-placeholder text.
std::string DownloadStatusText(const std::string &of_format, const std::string &got_format, double got,
                               double expected);

// The suggested file name of a download address: the last component of its path, percent
// escapes decoded; empty when there is none.
std::string SuggestedFileName(const std::string &url);

// True for an http or https address with a host and no space or control character.
bool IsOpenableOfferUrl(const std::string &url);

}  // namespace update
