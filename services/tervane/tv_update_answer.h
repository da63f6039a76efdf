// The update service's answer: the offers read from its XML body. The parser loads nothing
// from outside: no network, no DTD, no entity substitution; a document type declaration makes
// the whole answer unusable.
#ifndef TERVANE_TV_UPDATE_ANSWER_H
#define TERVANE_TV_UPDATE_ANSWER_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Answers above this size are refused unread.
constexpr size_t kTVCUMaxAnswerBytes = 4u << 20;

// One "uinfo" element; a field is empty when the offer does not carry it.
struct TVCUOffer {
  std::optional<std::wstring> content_url;  // "url" within "dtl"
  std::optional<std::wstring> importance;   // "wt" text
  std::optional<std::wstring> texts[8];     // offer texts 1 to 8
  std::optional<std::wstring> time;         // "time" text
};

// The offers in document order; none for a body that is not well-formed XML, is too big, or
// declares a document type.
std::vector<TVCUOffer> TVCUParseAnswer(const char *data, size_t size);

#endif  // TERVANE_TV_UPDATE_ANSWER_H
