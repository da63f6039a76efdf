// The file-extension service.
#include "file_ext_service.h"

#include <strings.h>

#include <shared_mutex>

namespace {

// Splits at every ";", keeping empty components: "" gives one empty entry, "a;" gives "a" and "".
std::vector<std::string> SplitAtSemicolons(const std::string &text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t semi = text.find(';', start);
    if (semi == std::string::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, semi - start));
    // After a trailing ";" start equals the text's length; find then fails and substr gives the
    // last empty entry.
    start = semi + 1;
  }
}

// Held shared to call g_provider and exclusively to replace it.
std::shared_mutex g_providerLock;
FileExtServiceProvider g_provider;

}  // namespace

CFileExtService::CFileExtService(CZBProfileHelper *store) {
  if (!store) return;
  CZBAutoPtr<CZBProfileHelper> kept = store;
  // The lambda holds its own reference, so the store lives as long as the reader.
  m_profile = [kept](const char *section, const char *key, const char *fallback) {
    return kept->GetAppProfileString(section, key, fallback);
  };
}

CFileExtService::CFileExtService(AppProfileStringReader profile) : m_profile(std::move(profile)) {}

CFileExtService::~CFileExtService() = default;

bool CFileExtService::IsOpenType(const char *extension) { return Query(m_openTypes, extension); }

bool CFileExtService::IsRawType(const char *extension) { return Query(m_rawTypes, extension); }

std::vector<std::string> CFileExtService::OpenTypesForTesting() {
  // Guards against a load in progress. This does not start one, so the result is empty before the
  // first query.
  std::lock_guard<std::mutex> hold(m_loadLock);
  return m_openTypes.entries;
}

std::vector<std::string> CFileExtService::RawTypesForTesting() {
  std::lock_guard<std::mutex> hold(m_loadLock);
  return m_rawTypes.entries;
}

bool CFileExtService::Query(List &list, const char *extension) {
  if (!extension || !*extension) return false;
  // The acquire pairs with the release in Load: a thread that sees true also sees the finished
  // entries.
  if (!list.loaded.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(m_loadLock);
    // Another thread may have loaded the list while this one waited for the lock.
    if (!list.loaded.load(std::memory_order_relaxed)) Load(list);
    if (!list.loaded.load(std::memory_order_relaxed)) return false;
  }
  // Loaded entries are never written again, so they are read without the lock.
  for (const std::string &entry : list.entries)
    if (strcasecmp(entry.c_str(), extension) == 0) return true;
  return false;
}

// Called with m_loadLock held, also while the reader runs, so the reader must not query this
// service.
void CFileExtService::Load(List &list) {
  if (!m_profile) return;
  list.entries = SplitAtSemicolons(m_profile("PhotoSupport", list.key, ""));
  // Set last, since it lets other threads read the entries without the lock. An empty setting
  // counts as loaded too.
  list.loaded.store(true, std::memory_order_release);
}

void SetFileExtServiceProvider(FileExtServiceProvider provider) {
  std::unique_lock<std::shared_mutex> hold(g_providerLock);
  g_provider = std::move(provider);
}

CZBAutoPtr<CFileExtService> GetAppFileExtService() {
  std::shared_lock<std::shared_mutex> hold(g_providerLock);
  if (!g_provider) return {};
  // Runs under the shared lock, so a provider must not call SetFileExtServiceProvider.
  return g_provider();
}
