// Property-list files over libplist.
#include "plist_file.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "document_manager.h"
#include "store_files.h"
#include "store_internal.h"

namespace store {
namespace {

// Settings files are small; anything this large is not one of ours.
constexpr size_t kMaxPlistBytes = 16u << 20;

}  // namespace

std::mutex &PlistFileMutex() {
  static std::mutex mutex;
  return mutex;
}

PlistReadResult ReadPlistDictionary(const std::string &path, PlistPtr *dict) {
  dict->reset();
  if (!IsRegularFile(path)) return PlistReadResult::kMissing;
  auto data = ReadWholeFile(path);
  if (!data) return PlistReadResult::kMissing;
  if (data->empty() || data->size() > kMaxPlistBytes) return PlistReadResult::kDamaged;
  plist_t root = nullptr;
  plist_from_memory(reinterpret_cast<const char *>(data->data()), static_cast<uint32_t>(data->size()),
                    &root);
  PlistPtr owned(root);
  if (!owned || plist_get_node_type(owned.get()) != PLIST_DICT) return PlistReadResult::kDamaged;
  *dict = std::move(owned);
  return PlistReadResult::kOk;
}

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

int IntegerPrefix(const std::string &text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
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
  return PlistValueText(plist_dict_get_item(dict.get(), key.c_str()));
}

bool SetPlistValue(const std::string &key, const std::string &value, const std::string &path) {
  std::lock_guard<std::mutex> hold(PlistFileMutex());
  PlistPtr dict;
  if (ReadPlistDictionary(path, &dict) != PlistReadResult::kOk) dict.reset(plist_new_dict());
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
  if (path.empty()) return std::nullopt;
  return GetPlistValue(key, path);
}

bool SetMainIniValue(const char *key, const char *value) {
  if (!key || !value) return false;
  std::string path = MainIniPath();
  if (path.empty()) return false;
  return SetPlistValue(key, value, path);
}

}  // namespace store
