// Names and texts of the update download: the folder and file taken from server texts, the
// readable sizes, and which offer addresses may be opened.
#pragma once

#include <functional>
#include <optional>
#include <string>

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

// True for an http or https address with a host.
bool IsOpenableOfferUrl(const std::string &url);

}  // namespace update
