// The services' local data: the data root and its "mkdata" layout, the profile store (named INI
// values kept as items of an item database file), the user INI, the network-contact throttle,
// the services' clock and the file and path helpers.
//
// Folders are made 0700 and profile files 0600: the data root is the user's own.
#ifndef TERVANE_TV_LOCAL_DATA_H
#define TERVANE_TV_LOCAL_DATA_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kProfileSignature = 0x52494E49;  // "INIR"
constexpr uint32_t kProfileFileMode = 0600;
constexpr uint32_t kMaxNetworkDelaySeconds = 1296000;  // 15 days

// Contact kinds of the throttle.
enum eNetWorkType : int32_t {
  kCheckAppUpdate = 2,
  kCheckAppUpgrade = 3,
  kCheckNavFile = 5,
};

// --- profile store: 8-bit forms (UTF-8 texts, the file a full path) ---
int WritePrivateProfileIntA(const char *section, const char *key, int32_t value, const char *file);
int32_t GetPrivateProfileIntA(const char *section, const char *key, int32_t def, const char *file);
int WritePrivateProfileStringA(const char *section, const char *key, const char *text,
                               const char *file);
// Always 0; the buffer gets the stored text or the default, cut to size - 1 bytes.
int GetPrivateProfileStringA(const char *section, const char *key, const char *def, char *buffer,
                             size_t size, const char *file);
int WritePrivateProfileStructA(const char *section, const char *key, const void *data, size_t size,
                               const char *file);
// 1 when a value of exactly size bytes is stored; the buffer is left alone otherwise.
int GetPrivateProfileStructA(const char *section, const char *key, void *data, size_t size,
                             const char *file);

// --- wide forms: section, key and file may not be null or empty ---
int WritePrivateProfileIntW(const wchar_t *section, const wchar_t *key, int32_t value,
                            const wchar_t *file);
int32_t GetPrivateProfileIntW(const wchar_t *section, const wchar_t *key, int32_t def,
                              const wchar_t *file);
int WritePrivateProfileStringW(const wchar_t *section, const wchar_t *key, const wchar_t *text,
                               const wchar_t *file);
// size counts wide characters.
int GetPrivateProfileStringW(const wchar_t *section, const wchar_t *key, const wchar_t *def,
                             wchar_t *buffer, size_t size, const wchar_t *file);
int WritePrivateProfileStruct(const wchar_t *section, const wchar_t *key, const void *data,
                              size_t size, const wchar_t *file);
int GetPrivateProfileStruct(const wchar_t *section, const wchar_t *key, void *data, size_t size,
                            const wchar_t *file);

// --- the user INI ("mkdata/ini/eservutil.ini" under the root) ---
std::wstring vGetUserINIFile();
int vWriteUserINIString(const wchar_t *section, const wchar_t *key, const wchar_t *text);
int vGetUserINIString(const wchar_t *section, const wchar_t *key, const wchar_t *def,
                      wchar_t *buffer, size_t size);
int vWriteUserINIInt(const wchar_t *section, const wchar_t *key, int32_t value);
int32_t vGetUserINIInt(const wchar_t *section, const wchar_t *key, int32_t def);
int vWriteUserINIStruct(const wchar_t *section, const wchar_t *key, const void *data, size_t size);
int vGetUserINIStruct(const wchar_t *section, const wchar_t *key, void *data, size_t size);

// --- the throttle ---
int vCanPassDTFilter(eNetWorkType kind, uint64_t now, int32_t id);
void vSetNetWorkDelayTime(eNetWorkType kind, uint32_t seconds, int32_t id);
uint32_t vGetNetWorkDelayTime(eNetWorkType kind);
int vReadRegistryNetWorkTime(eNetWorkType kind, uint64_t *time, int32_t id);
int vWriteRegistryNetWorkTime(eNetWorkType kind, uint64_t time, int32_t id);

// --- the clock: 100 ns units since 1601-01-01 UTC ---
void GetSystemTimeAsFileTime(uint64_t *time);
// Replaces the clock (null: the system's); for tests.
void TVSetClockForTest(uint64_t (*clock)());

// --- paths under the data root (which ends with "/"; empty when there is no user folder) ---
std::string vGetTempDirA();
std::wstring vGetTempDirW();
// Resets the cached root and paths (tests change the user folder between cases).
void TVResetPathsForTest();
std::string vMakeTempsSubPathA(const std::string &relative);
std::wstring vMakeTempsSubPathW(const std::wstring &relative);
std::wstring vGetOvaExchangeCheckUpXFile();
std::wstring vGetActionTrackDatabaseTemp();
std::wstring vGetUnuseActionTrackDatabaseName();
std::wstring vGetActionTrackDatabase();
// Files beside the services module; empty or 0 when it cannot be found.
std::string vGetCurDirPath(const std::string &name);
int vGetFetchora(std::wstring *path);
int vGetOvaExchangeSqldllPath(std::string *path);

// --- files and folders ---
// Creates every missing folder along the path (the last component included); 0, or -1 with
// errno set (ENOTDIR where a component is not a folder).
int mkpath(const char *path, uint32_t mode);
int CreateDirectory(const char *path);
int vIsFileExist(const wchar_t *path);
int64_t vGetFileSize(const wchar_t *path);
int vRenameFile(const wchar_t *from, const wchar_t *to);
int vIsNetValid();

#endif  // TERVANE_TV_LOCAL_DATA_H
