// The services' local data over the item database file and POSIX files.
#include "tv_local_data.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "bundle.h"
#include "ipm_db_manager.h"
#include "tv_text.h"

namespace {

// --- profile items ---

// "section-key", or empty when it does not fit the item's 63-byte name.
std::string ItemName(const char *section, const char *key) {
  // Null is refused first because building a std::string from it would be undefined. An empty
  // section is accepted and gives "-key".
  if (!section || !key) return {};
  std::string name = std::string(section) + "-" + key;
  // The separator counts towards the limit: a 3-byte section with a 60-byte key makes 64 bytes and
  // is refused, while a 2-byte section makes 63 and fits.
  return name.size() <= 63 ? name : std::string();
}

// Every writer in the store ends up here, and each call opens its own CIpmDBManager on the file.
// Returns 1 only when the item was registered. A null data pointer is accepted only with a size of
// 0, which stores an empty value.
int WriteValue(const char *section, const char *key, const void *data, size_t size,
               const char *file) {
  const std::string name = ItemName(section, key);
  if (name.empty() || !file || !*file || (size && !data)) return 0;
  tagBaseDBItem *item = DBItemCreate(name.c_str(), data, size);
  if (!item) return 0;
  CIpmDBManager db(file, kProfileSignature, kProfileFileMode);
  const int r = db.RegisterItem(item) ? 1 : 0;
  // The item belongs to this function, so it is freed whether or not the registration succeeded.
  std::free(item);
  return r;
}

// The stored value's bytes; false when there is none.
bool ReadValue(const char *section, const char *key, const char *file, std::vector<uint8_t> *out) {
  const std::string name = ItemName(section, key);
  if (name.empty() || !file || !*file) return false;
  CIpmDBManager db(file, kProfileSignature, kProfileFileMode);
  CIpmDBManager::ItemList items;
  const int found = db.LockAndQueryItems({name}, &items);
  // The unlock runs on both outcomes. The items found are still read after it and stay valid until
  // FreeVecData below.
  db.Unlock();
  if (found) {
    const tagBaseDBItem *item = items[0];
    // dwSize counts the header as well, so the value's length is what remains after it. A
    // remainder of 0 leaves out empty while the function still returns true, which is how a stored
    // empty value differs from a missing one.
    out->assign(DBItemPayload(item), DBItemPayload(item) + (item->dwSize - kDBItemHeaderSize));
  }
  CIpmDBManager::FreeVecData(&items);
  return found != 0;
}

// UTF-8 forms of the wide section, key and file; false when any is null, empty or ill-formed.
struct Utf8Args {
  std::string section, key, file;
  bool ok = false;
  // All three conversions must succeed before any member is filled, so ok never goes with a
  // partial set. The converted buffers are copied and then freed on either outcome; free accepts
  // the null of a failed one.
  Utf8Args(const wchar_t *s, const wchar_t *k, const wchar_t *f) {
    if (!s || !*s || !k || !*k || !f || !*f) return;
    char *a = UTF32ToUTF8(s), *b = UTF32ToUTF8(k), *c = UTF32ToUTF8(f);
    ok = a && b && c;
    if (ok) section = a, key = b, file = c;
    std::free(a);
    std::free(b);
    std::free(c);
  }
  // Looks only at the raw arguments, not at ok. The getters need the difference: a null or empty
  // argument is refused outright, while an ill-formed one counts as a value that is not stored and
  // gives the default.
  bool Usable(const wchar_t *s, const wchar_t *k, const wchar_t *f) const {
    return s && *s && k && *k && f && *f;
  }
};

}  // namespace

// Stores the four bytes of the int32_t as they lie in memory, not as decimal text.
int WritePrivateProfileIntA(const char *section, const char *key, int32_t value, const char *file) {
  return WriteValue(section, key, &value, sizeof value, file);
}

int32_t GetPrivateProfileIntA(const char *section, const char *key, int32_t def, const char *file) {
  std::vector<uint8_t> v;
  // An item carries no type, so its length is the only check: a five-byte text gives def, but any
  // four-byte value is taken as the number.
  if (!ReadValue(section, key, file, &v) || v.size() != 4) return def;
  int32_t out;
  std::memcpy(&out, v.data(), 4);
  return out;
}

int WritePrivateProfileStringA(const char *section, const char *key, const char *text,
                               const char *file) {
  // A null text is stored like an empty one. The terminator is not stored, so the getter has to
  // supply it.
  return WriteValue(section, key, text ? text : "", text ? std::strlen(text) : 0, file);
}

int GetPrivateProfileStringA(const char *section, const char *key, const char *def, char *buffer,
                             size_t size, const char *file) {
  if (!buffer || size == 0) return 0;
  // Clearing the whole buffer is what terminates the result: both copies below write at most size
  // - 1 bytes, and strncpy adds no terminator to a text it has to cut.
  std::memset(buffer, 0, size);
  std::vector<uint8_t> v;
  if (ReadValue(section, key, file, &v)) {
    if (!v.empty()) std::memcpy(buffer, v.data(), std::min(v.size(), size - 1));
  } else if (def) {
    std::strncpy(buffer, def, size - 1);
  }
  return 0;
}

int WritePrivateProfileStructA(const char *section, const char *key, const void *data, size_t size,
                               const char *file) {
  return WriteValue(section, key, data, size, file);
}

int GetPrivateProfileStructA(const char *section, const char *key, void *data, size_t size,
                             const char *file) {
  std::vector<uint8_t> v;
  // The exact length is required before anything is copied, so a structure whose size has changed
  // since it was written reads as absent rather than half filled.
  if (!data || !ReadValue(section, key, file, &v) || v.size() != size) return 0;
  std::memcpy(data, v.data(), size);
  return 1;
}

int WritePrivateProfileIntW(const wchar_t *section, const wchar_t *key, int32_t value,
                            const wchar_t *file) {
  const Utf8Args a(section, key, file);
  return a.ok ? WritePrivateProfileIntA(a.section.c_str(), a.key.c_str(), value, a.file.c_str()) : 0;
}

int32_t GetPrivateProfileIntW(const wchar_t *section, const wchar_t *key, int32_t def,
                              const wchar_t *file) {
  const Utf8Args a(section, key, file);
  // The order of these two tests matters: ok is false for null and empty arguments too, so testing
  // it first would return def where 0 is expected.
  if (!a.Usable(section, key, file)) return 0;
  if (!a.ok) return def;
  return GetPrivateProfileIntA(a.section.c_str(), a.key.c_str(), def, a.file.c_str());
}

int WritePrivateProfileStringW(const wchar_t *section, const wchar_t *key, const wchar_t *text,
                               const wchar_t *file) {
  const Utf8Args a(section, key, file);
  if (!a.ok) return 0;
  const size_t n = text ? std::wcslen(text) : 0;
  // Only the names are converted to UTF-8. The text is stored as raw wchar_t units, so L"abcdef"
  // takes 24 bytes where wchar_t has 4, and it must be read back with the wide getter.
  return WriteValue(a.section.c_str(), a.key.c_str(), text ? text : L"", n * sizeof(wchar_t),
                    a.file.c_str());
}

int GetPrivateProfileStringW(const wchar_t *section, const wchar_t *key, const wchar_t *def,
                             wchar_t *buffer, size_t size, const wchar_t *file) {
  const Utf8Args a(section, key, file);
  // A refused call returns before the buffer is cleared, so the caller's old contents stay.
  if (!buffer || size == 0 || !a.Usable(section, key, file)) return 0;
  std::wmemset(buffer, 0, size);
  std::vector<uint8_t> v;
  if (a.ok && ReadValue(a.section.c_str(), a.key.c_str(), a.file.c_str(), &v)) {
    // Bytes are turned into whole characters before the cut: 24 stored bytes are 6 four-byte
    // characters, and a buffer of 4 takes min(6, 3) = 3 of them.
    const size_t n = std::min(v.size() / sizeof(wchar_t), size - 1);
    if (n) std::memcpy(buffer, v.data(), n * sizeof(wchar_t));  // an empty value has no bytes
  } else if (def) {
    std::wcsncpy(buffer, def, size - 1);
  }
  return 0;
}

int WritePrivateProfileStruct(const wchar_t *section, const wchar_t *key, const void *data,
                              size_t size, const wchar_t *file) {
  const Utf8Args a(section, key, file);
  return a.ok ? WriteValue(a.section.c_str(), a.key.c_str(), data, size, a.file.c_str()) : 0;
}

int GetPrivateProfileStruct(const wchar_t *section, const wchar_t *key, void *data, size_t size,
                            const wchar_t *file) {
  const Utf8Args a(section, key, file);
  // There is no default to fall back on, so ill-formed names and refused ones both give 0 here.
  return a.ok ? GetPrivateProfileStructA(a.section.c_str(), a.key.c_str(), data, size, a.file.c_str())
              : 0;
}

// --- paths ---

namespace {

// Guards g_root and g_root_known, which must change together.
std::mutex g_paths_lock;
std::string g_root;
bool g_root_known = false;

// Asks for the support folder once and keeps the answer, even an empty one, until
// TVResetPathsForTest. The copy returned stays valid after the lock is released.
std::string Root() {
  std::lock_guard<std::mutex> hold(g_paths_lock);
  if (!g_root_known) {
    const std::string dir = bundle::SupportDir();
    g_root = dir.empty() ? std::string() : dir + "/";
    g_root_known = true;
  }
  return g_root;
}

std::wstring Wide(const std::string &s) { return SysCFStringRefToWide(s); }
std::string Narrow(const std::wstring &s) { return SysWideToCFStringRef(s); }

// root + relative file, with its folder made first; empty without a root.
std::string FileUnderRoot(const char *folder, const char *name) {
  const std::string root = Root();
  if (root.empty()) return {};
  const std::string dir = root + folder;
  // Runs on every lookup, so a folder removed while the program runs is made again the next time
  // its path is asked for.
  CreateDirectory(dir.c_str());
  // A null name asks for the folder itself, without a trailing slash.
  return name ? dir + "/" + name : dir;
}

}  // namespace

void TVResetPathsForTest() {
  std::lock_guard<std::mutex> hold(g_paths_lock);
  g_root_known = false;
  g_root.clear();
}

std::string vGetTempDirA() { return Root(); }
std::wstring vGetTempDirW() { return Wide(Root()); }
// Only joins the texts: the root brings the slash, and no folder is made.
std::string vMakeTempsSubPathA(const std::string &relative) {
  const std::string root = Root();
  return root.empty() ? std::string() : root + relative;
}
std::wstring vMakeTempsSubPathW(const std::wstring &relative) {
  const std::string r = Narrow(relative);
  // An empty Narrow result for a non-empty input means the conversion failed. Without this test
  // such a path would turn into the root itself; an empty relative path does mean the root.
  return relative.empty() || !r.empty() ? Wide(vMakeTempsSubPathA(r)) : std::wstring();
}

std::wstring vGetUserINIFile() { return Wide(FileUnderRoot("mkdata/ini", "eservutil.ini")); }
std::wstring vGetOvaExchangeCheckUpXFile() { return Wide(FileUnderRoot("mkdata/foundation", "CheckUpX.data")); }
std::wstring vGetActionTrackDatabaseTemp() { return Wide(FileUnderRoot("mkdata/action", "temp")); }

// Hands out the next number from a counter kept in the user INI: nothing stored reads as 0 and
// gives action1.data, a stored 1 gives action2.data. It makes neither the file nor the action
// folder.
std::wstring vGetUnuseActionTrackDatabaseName() {
  if (Root().empty()) return {};
  int32_t last = vGetUserINIInt(L"ActionTrack", L"LastIndex", 0);
  // Numbers stay positive: after the largest the count starts again at 1.
  last = last >= 1 && last < INT32_MAX ? last + 1 : 1;
  // The number is saved before its name is returned. If that fails no name is given, since the
  // next call would hand out the same one.
  if (!vWriteUserINIInt(L"ActionTrack", L"LastIndex", last)) return {};
  // Root() already ends with a slash, so the path holds two in a row. POSIX reads them as one, but
  // a text comparison with a path from vGetActionTrackDatabase will not match.
  return Wide(Root() + "/mkdata/action/action" + std::to_string(last) + ".data");
}

std::wstring vGetActionTrackDatabase() {
  const std::string dir = FileUnderRoot("mkdata/action", nullptr);
  if (dir.empty()) return {};
  DIR *d = opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (const dirent *e = readdir(d)) {
    const std::string_view name(e->d_name);
    // The first matching entry in readdir order wins, and that order is unspecified, so with
    // several files the result is not necessarily the newest. "temp" contains neither word and is
    // passed over.
    if (name.find("action") != std::string_view::npos || name.find("data") != std::string_view::npos) {
      found = dir + "/" + e->d_name;
      break;
    }
  }
  closedir(d);
  return Wide(found);
}

std::string vGetCurDirPath(const std::string &name) {
  Dl_info info{};
  // dladdr names the module that holds this very function, so the folder is that of the loaded
  // binary and not the process's working directory.
  if (!dladdr(reinterpret_cast<void *>(&vGetCurDirPath), &info) || !info.dli_fname) return {};
  const std::string module = info.dli_fname;
  const size_t slash = module.rfind('/');
  if (slash == std::string::npos) return {};
  return module.substr(0, slash + 1) + name;
}

int vGetFetchora(std::wstring *path) {
  // Success means only that a path could be built; whether the bundle exists is not looked at.
  const std::string p = vGetCurDirPath("fetchora.bundle");
  if (!path || p.empty()) return 0;
  *path = Wide(p);
  return 1;
}

int vGetOvaExchangeSqldllPath(std::string *path) {
  const std::string p = vGetCurDirPath("KsnSQBase.dylib");
  if (!path || p.empty()) return 0;
  *path = p;
  return 1;
}

// --- user INI ---

int vWriteUserINIString(const wchar_t *section, const wchar_t *key, const wchar_t *text) {
  // The temporary path lives until the end of the full expression, so its c_str() is valid
  // throughout the call. Without a root the path is empty and the wide forms refuse it, so the
  // write returns 0.
  return WritePrivateProfileStringW(section, key, text, vGetUserINIFile().c_str());
}
int vGetUserINIString(const wchar_t *section, const wchar_t *key, const wchar_t *def,
                      wchar_t *buffer, size_t size) {
  return GetPrivateProfileStringW(section, key, def, buffer, size, vGetUserINIFile().c_str());
}
int vWriteUserINIInt(const wchar_t *section, const wchar_t *key, int32_t value) {
  return WritePrivateProfileIntW(section, key, value, vGetUserINIFile().c_str());
}
int32_t vGetUserINIInt(const wchar_t *section, const wchar_t *key, int32_t def) {
  // Without a root the empty file name makes this return 0, not def.
  return GetPrivateProfileIntW(section, key, def, vGetUserINIFile().c_str());
}
int vWriteUserINIStruct(const wchar_t *section, const wchar_t *key, const void *data, size_t size) {
  return WritePrivateProfileStruct(section, key, data, size, vGetUserINIFile().c_str());
}
int vGetUserINIStruct(const wchar_t *section, const wchar_t *key, void *data, size_t size) {
  return GetPrivateProfileStruct(section, key, data, size, vGetUserINIFile().c_str());
}

// --- clock and throttle ---

namespace {
uint64_t (*g_clock)() = nullptr;

// These names are also the keys in the user INI, so changing one orphans the values already stored
// under it. Null marks a kind the throttle does not handle.
const wchar_t *KindName(eNetWorkType kind) {
  switch (kind) {
    case kCheckAppUpdate: return L"CheckAppUpdate";
    case kCheckAppUpgrade: return L"CheckAppUpgrade";
    case kCheckNavFile: return L"CheckNavFile";
  }
  return nullptr;
}

std::wstring ContactKey(eNetWorkType kind, int32_t id) {
  // KindName must not be null here, so callers test it first. kCheckAppUpdate with id 7 gives
  // "CheckAppUpdate_7".
  return std::wstring(KindName(kind)) + L"_" + std::to_wstring(id);
}
}  // namespace

void TVSetClockForTest(uint64_t (*clock)()) { g_clock = clock; }

void GetSystemTimeAsFileTime(uint64_t *time) {
  if (!time) return;
  if (g_clock) {
    *time = g_clock();
    return;
  }
  // Seconds since 2001 in 100 ns units, plus the 400 years from 1601 to 2001.
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  // 978307200 is the number of seconds from 1970 to 2001. The sum is done in double, whose steps
  // at this size are wider than one 100 ns unit, so the lowest digits are rounded.
  const double since_2001 =
      std::chrono::duration<double>(since_1970).count() - 978307200.0;
  *time = static_cast<uint64_t>(since_2001 * 10000000.0 + 126227808000000000.0);
}

int vReadRegistryNetWorkTime(eNetWorkType kind, uint64_t *time, int32_t id) {
  if (!time || !KindName(kind)) return 0;
  *time = 0;
  uint8_t b[8];
  // Past the first check the caller's time is already 0, so a contact that was never stored leaves
  // 0 behind and not an old value.
  if (!vGetUserINIStruct(L"Delay", ContactKey(kind, id).c_str(), b, 8)) return 0;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];  // low half first
  *time = v;
  return 1;
}

int vWriteRegistryNetWorkTime(eNetWorkType kind, uint64_t time, int32_t id) {
  if (!KindName(kind)) return 0;
  uint8_t b[8];
  // Byte i holds bits 8*i and up, so 0x0102 is stored as 02 01 followed by zeros, whatever the
  // machine's byte order.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(time >> (8 * i));
  return vWriteUserINIStruct(L"Delay", ContactKey(kind, id).c_str(), b, 8);
}

// Unknown kind, nothing stored and a negative number all come out as 0, meaning no wait.
uint32_t vGetNetWorkDelayTime(eNetWorkType kind) {
  if (!KindName(kind)) return 0;
  const int32_t v = vGetUserINIInt(L"Delay", KindName(kind), 0);
  return v > 0 ? static_cast<uint32_t>(v) : 0;
}

// Stores the delay for the whole kind but the contact time for this id only, so a new delay given
// for one id also changes the wait of the others. The wait starts at the moment of this call.
void vSetNetWorkDelayTime(eNetWorkType kind, uint32_t seconds, int32_t id) {
  if (!KindName(kind)) return;
  // The cap is applied before the cast, so the value always fits an int32_t: 2000000 becomes
  // 1296000.
  vWriteUserINIInt(L"Delay", KindName(kind),
                   static_cast<int32_t>(std::min(seconds, kMaxNetworkDelaySeconds)));
  uint64_t now = 0;
  GetSystemTimeAsFileTime(&now);
  vWriteRegistryNetWorkTime(kind, now, id);
}

// Only answers the question and records nothing; vSetNetWorkDelayTime starts the next wait. A kind
// without a name has no stored contact and so passes.
int vCanPassDTFilter(eNetWorkType kind, uint64_t now, int32_t id) {
  uint64_t last = 0;
  if (!vReadRegistryNetWorkTime(kind, &last, id)) return 1;
  // A clock set back before the last contact lets the contact go ahead.
  if (now < last) return 1;
  // Whole seconds, rounded down: one unit short of 3600 s counts as 3599, and a delay of 3600
  // still holds.
  const uint64_t elapsed = (now - last) / 10000000;
  return elapsed >= vGetNetWorkDelayTime(kind) ? 1 : 0;
}

// --- files and folders ---

int mkpath(const char *path, uint32_t mode) {
  if (!path) {
    errno = ENOENT;
    return -1;
  }
  return bundle::MakeDirs(path, mode) ? 0 : -1;
}

// Returns 0 on success as mkpath does, unlike the v-prefixed file helpers, which return 1.
int CreateDirectory(const char *path) { return mkpath(path, 0700); }

int vIsFileExist(const wchar_t *path) {
  const std::string p = path ? Narrow(path) : std::string();
  struct stat st;
  // stat follows links, so a link to a regular file counts. The permission test reads the owner's
  // bit, not whether this process may open the file.
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IRUSR) ? 1 : 0;
}

int64_t vGetFileSize(const wchar_t *path) {
  const std::string p = path ? Narrow(path) : std::string();
  struct stat st;
  // -1 keeps a failure apart from an empty file, whose size is 0.
  if (p.empty() || stat(p.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int vRenameFile(const wchar_t *from, const wchar_t *to) {
  const std::string a = from ? Narrow(from) : std::string(), b = to ? Narrow(to) : std::string();
  // rename replaces an existing target file and does not make the target's folder.
  return !a.empty() && !b.empty() && std::rename(a.c_str(), b.c_str()) == 0 ? 1 : 0;
}

int vIsNetValid() { return 1; }
