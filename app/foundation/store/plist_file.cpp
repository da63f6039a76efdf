// Property-list files over libplist.
#include "plist_file.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "document_manager.h"
#include "store_files.h"
#include "store_internal.h"

namespace store {
namespace {

// Settings files are small and flat; anything this large or this deep is not one of ours. The
// depth is checked before libplist sees the file, as its parsers recurse once per level.
constexpr size_t kMaxPlistBytes = 16u << 20;
// In XML the root dictionary is level 1, so the 33rd open container is refused. In the binary form
// plain values count as a level too.
constexpr int kMaxPlistDepth = 32;

// The length is compared first because the data is not null-terminated and may end in the middle
// of a tag.
bool StartsWith(const uint8_t *p, const uint8_t *end, const char *text) {
  const size_t n = std::strlen(text);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, text, n) == 0;
}

// The nesting of <dict> and <array> elements of an XML property list stays within `max_depth`.
bool XmlDepthWithin(const uint8_t *p, size_t size, int max_depth) {
  const uint8_t *end = p + size;
  int depth = 0;
  while ((p = static_cast<const uint8_t *>(std::memchr(p, '<', static_cast<size_t>(end - p)))) != nullptr) {
    if (StartsWith(p, end, "<!--")) {
      // Tags inside a comment are not elements and must not count. An unclosed comment moves the
      // scan to the last bytes, where it ends.
      const uint8_t *close = p + 4;
      while (close + 2 < end && !(close[0] == '-' && close[1] == '-' && close[2] == '>')) ++close;
      p = close;
      continue;
    }
    const bool closing = StartsWith(p, end, "</dict") || StartsWith(p, end, "</array");
    const bool opening = StartsWith(p, end, "<dict") || StartsWith(p, end, "<array");
    const uint8_t *gt = static_cast<const uint8_t *>(std::memchr(p, '>', static_cast<size_t>(end - p)));
    // A tag without its closing bracket ends the scan, and the levels counted so far decide.
    if (!gt) break;
    // An empty element such as "<array/>" holds nothing and has no closing tag, so counting it
    // would leave the depth one too high for the rest of the file.
    if (closing) {
      --depth;
    } else if (opening && gt[-1] != '/' && ++depth > max_depth) {
      return false;
    }
    p = gt + 1;
  }
  return true;
}

// Takes at most 8 bytes, as more would push the first ones out; the caller checks the bounds. The
// bytes 01 02 give 258.
uint64_t BigEndian(const uint8_t *p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// The containers of a binary property list nest within `max_depth` and hold no cycle. False too
// when the structure does not hold together.
bool BinaryDepthWithin(const uint8_t *data, size_t size, int max_depth) {
  // The smallest possible file has the 8-byte header and the 32-byte trailer, and the trailer is
  // read from the end.
  if (size < 8 + 32) return false;
  const uint8_t *trailer = data + size - 32;
  const size_t offset_size = trailer[6], ref_size = trailer[7];
  const uint64_t count = BigEndian(trailer + 8, 8), top = BigEndian(trailer + 16, 8);
  const uint64_t table = BigEndian(trailer + 24, 8);
  // The table position is checked before it is subtracted from the size, and the count is compared
  // by division, so no huge value can wrap around and pass.
  if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8 || count == 0 || top >= count ||
      table >= size || count > (size - table) / offset_size)
    return false;
  auto offset_of = [&](uint64_t i) { return BigEndian(data + table + i * offset_size, offset_size); };
  // Children of object i: false when its record is out of bounds.
  auto children = [&](uint64_t i, const uint8_t **refs, uint64_t *n) {
    *n = 0;
    const uint64_t at = offset_of(i);
    // Objects lie in front of the offset table, so a record that starts in or behind it is
    // refused.
    if (at >= table) return false;
    const uint8_t marker = data[at];
    const int kind = marker >> 4;
    // The high half of the marker gives the kind: arrays, sets and dictionaries refer to other
    // objects, and the rest are leaves with no children.
    if (kind != 0xA && kind != 0xC && kind != 0xD) return true;
    uint64_t items = marker & 0x0F;
    uint64_t next = at + 1;
    // A low half of 15 means the count follows as an integer object. After 0xDF, the bytes 11 01
    // 00 say two bytes with the value 256.
    if (items == 0x0F) {
      if (next >= table || (data[next] >> 4) != 0x1) return false;
      const size_t bytes = size_t{1} << (data[next] & 0x0F);
      if (bytes > 8 || next + 1 + bytes > table) return false;
      items = BigEndian(data + next + 1, bytes);
      next += 1 + bytes;
    }
    // A dictionary lists its key references and then its value references, so 3 entries take 6.
    // Doubling a huge count may wrap, but the test of items on the next line refuses it before the
    // product is used.
    const uint64_t refs_count = kind == 0xD ? 2 * items : items;
    if (items > table || refs_count > (table - next) / ref_size) return false;
    *refs = data + next;
    *n = refs_count;
    return true;
  };
  // Iterative depth-first walk: heights of finished objects are kept, so shared objects count once.
  std::vector<int> height(count, -1);  // -1 not seen, -2 on the current path
  // One container on the current path: its references, which point into the file's bytes, and the
  // index of the next child to visit.
  struct Frame {
    uint64_t object;
    const uint8_t *refs;
    uint64_t n, next;
  };
  std::vector<Frame> stack;
  Frame first{top, nullptr, 0, 0};
  if (!children(top, &first.refs, &first.n)) return false;
  height[top] = -2;
  stack.push_back(first);
  while (!stack.empty()) {
    // This reference is not used after the push at the end of the loop, which may move the stack's
    // storage.
    Frame &f = stack.back();
    if (f.next == f.n) {
      int h = 1;
      // All children are finished here, so their heights are final. A leaf has none and gets
      // height 1.
      for (uint64_t k = 0; k < f.n; ++k) h = std::max(h, 1 + height[BigEndian(f.refs + k * ref_size, ref_size)]);
      height[f.object] = h;
      stack.pop_back();
      continue;
    }
    const uint64_t child = BigEndian(f.refs + f.next++ * ref_size, ref_size);
    if (child >= count || height[child] == -2) return false;  // out of range, or a cycle
    // An object already measured is not walked again, which keeps the work in proportion to the
    // references even when many containers share one child.
    if (height[child] >= 0) continue;
    Frame g{child, nullptr, 0, 0};
    if (!children(child, &g.refs, &g.n)) return false;
    height[child] = -2;
    if (static_cast<int>(stack.size()) + 1 > max_depth) return false;
    stack.push_back(g);
  }
  // The stack limit alone misses shared objects: one of height 20 first met at level 2 and again
  // below level 15 makes 35 levels, yet the stack never grew past 21.
  return height[top] <= max_depth;
}

bool NestingWithin(const std::vector<uint8_t> &data, int max_depth) {
  if (data.size() >= 8 && std::memcmp(data.data(), "bplist00", 8) == 0)
    return BinaryDepthWithin(data.data(), data.size(), max_depth);
  return XmlDepthWithin(data.data(), data.size(), max_depth);
}

}  // namespace

// Created on first use, which the language makes thread-safe. It is not recursive, so a caller
// that holds it must not call SetPlistValue.
std::mutex &PlistFileMutex() {
  static std::mutex mutex;
  return mutex;
}

// The result is cleared first, so it stays null unless kOk is returned. A file that exists but
// cannot be read counts as missing, not as damaged.
PlistReadResult ReadPlistDictionary(const std::string &path, PlistPtr *dict) {
  dict->reset();
  if (!IsRegularFile(path)) return PlistReadResult::kMissing;
  auto data = ReadWholeFile(path, kMaxPlistBytes);
  if (!data) return PlistReadResult::kMissing;
  if (data->empty() || data->size() > kMaxPlistBytes || !NestingWithin(*data, kMaxPlistDepth))
    return PlistReadResult::kDamaged;
  plist_t root = nullptr;
  plist_from_memory(reinterpret_cast<const char *>(data->data()), static_cast<uint32_t>(data->size()),
                    &root);
  // Ownership is taken before the type is checked, so a tree whose root is no dictionary is
  // released on return.
  PlistPtr owned(root);
  if (!owned || plist_get_node_type(owned.get()) != PLIST_DICT) return PlistReadResult::kDamaged;
  *dict = std::move(owned);
  return PlistReadResult::kOk;
}

// Writes XML even if the file was read as binary. The tree stays with the caller; the text buffer
// belongs to libplist and is released whether or not the write succeeded.
bool WritePlistAtomic(const std::string &path, plist_t root) {
  if (!root) return false;
  char *xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(root, &xml, &length);
  if (!xml) return false;
  bool ok = WriteFileAtomic(path, xml, length);
  plist_to_xml_free(xml);
  return ok;
}

// Gives no value for a null node and for containers, dates and data, so a caller cannot tell a
// missing key from one of an unsupported type.
std::optional<std::string> PlistValueText(plist_t node) {
  if (!node) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      char *value = nullptr;
      plist_get_string_val(node, &value);
      if (!value) return std::string();
      std::string text = value;
      std::free(value);
      return text;
    }
    case PLIST_UINT: {
      // libplist keeps integers as 64-bit words and writes them back as signed decimals.
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return std::to_string(static_cast<int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      char buffer[64];
      // Writes the shortest text that reads back as the same number, independent of the locale, so
      // 0.1 stays "0.1". A double needs far fewer than 64 characters.
      auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
      return std::string(buffer, result.ptr);
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return std::string(value ? "1" : "0");
    }
    default:
      return std::nullopt;
  }
}

// Reads leading digits after optional space and sign, so " -12ab" gives -12 and text without
// digits gives 0. Values out of range stop at INT_MAX or INT_MIN.
int IntegerPrefix(const std::string &text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The limit is one above INT_MAX so that -2147483648 is still read exactly. Stopping here also
    // keeps the 64-bit value from overflowing on long digit runs.
    if (value > static_cast<int64_t>(INT_MAX) + 1) break;  // saturates below
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::optional<std::string> GetPlistValue(const std::string &key, const std::string &path) {
  PlistPtr dict;
  if (ReadPlistDictionary(path, &dict) != PlistReadResult::kOk) return std::nullopt;
  // The node belongs to the dictionary, so its text is copied out before the dictionary is
  // released.
  return PlistValueText(plist_dict_get_item(dict.get(), key.c_str()));
}

bool SetPlistValue(const std::string &key, const std::string &value, const std::string &path) {
  // Held from the read to the write; otherwise two threads could read the same dictionary and the
  // later write would drop the other's key.
  std::lock_guard<std::mutex> hold(PlistFileMutex());
  PlistPtr dict;
  // A missing or damaged file starts as an empty dictionary, so after the write it holds this key
  // alone.
  if (ReadPlistDictionary(path, &dict) != PlistReadResult::kOk) dict.reset(plist_new_dict());
  // The dictionary takes over the new node. The value is stored as a string even if the key held a
  // number or a boolean before.
  plist_dict_set_item(dict.get(), key.c_str(), plist_new_string(value.c_str()));
  return WritePlistAtomic(path, dict.get());
}

std::string MainIniPath() {
  return LumettaDocumentManager::getApplicationSupportDocumentWithDocumentName(
      kProfileFolder, "MainIni.plist", kSupportModeProduct);
}

std::optional<std::string> GetMainIniValue(const char *key) {
  if (!key) return std::nullopt;
  std::string path = MainIniPath();
  // An empty path means that the folder could not be had, which reads as no value here and as a
  // failed write in SetMainIniValue.
  if (path.empty()) return std::nullopt;
  return GetPlistValue(key, path);
}

bool SetMainIniValue(const char *key, const char *value) {
  // A null value is refused and does not remove the key; an empty text is stored like any other.
  if (!key || !value) return false;
  std::string path = MainIniPath();
  if (path.empty()) return false;
  return SetPlistValue(key, value, path);
}

}  // namespace store
