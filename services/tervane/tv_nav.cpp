/*
 * Turns a caller's named parameters into a web address by running a downloaded, signature-checked
 * JavaScript over them. A conversion fills the converter's variables, fetches, deciphers and
 * verifies the script file when needed, then runs the script, which answers by setting variables;
 * "pul" becomes the address. The script, its path and the fetch time are shared by the process
 * under one mutex, while a converter carries its own variables from one conversion to the next.
 * Functions ending in Locked expect that mutex to be held; the script itself runs without it.
 */
#include "tv_nav.h"

#include <JavaScriptCore/JavaScript.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "tv_digest.h"
#include "tv_download.h"
#include "tv_identity.h"
#include "tv_local_data.h"
#include "tv_text.h"

// JavaScriptCore's time limit is not in its public headers.
extern "C" {
// C linkage carries no type information, so a mismatch between these declarations and the library
// would still link; keep both signatures exactly as the engine has them.
typedef bool (*JSShouldTerminateCallback)(JSContextRef ctx, void *context);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void *context);
}

struct URLC_tagConverter {
  int32_t reserved = 0;
  // Comma-separated variable names, not values; URLC_Convert looks them up to build the post body.
  std::string return_text;
  bool has_return = false;
  // Holds the caller's parameters and what the script sets, in one namespace. Nothing clears it
  // between conversions.
  std::map<std::string, std::string> variables;
};

namespace {

// GetSystemTimeAsFileTime counts in 100-nanosecond units.
constexpr uint64_t kUnitsPerSecond = 10000000;
constexpr uint64_t kDaySeconds = 86400;

// The navigation public key ("nav_file keygen"); the service signs its scripts with the secret
// key, which is kept off the repository.
constexpr uint8_t kNavPublicKey[32] = {
    0xbf, 0x9a, 0xbd, 0x5a, 0xc3, 0x14, 0xfa, 0xac, 0x37, 0x4d, 0x62, 0xa4, 0x80, 0x05, 0x18, 0xc9,
    0x15, 0xdf, 0x1e, 0x20, 0x9f, 0xc5, 0xc7, 0xf3, 0x96, 0x55, 0x6b, 0x1d, 0x0e, 0xee, 0x6c, 0xeb};

// The loaded script, its path and the last fetch time: one per process.
std::mutex g_nav_lock;
uint8_t g_public_key[32];
bool g_public_key_set = false;
// Empty makes the next conversion load again, whatever the age of the last fetch.
std::wstring g_loaded_path;
// None until a file has passed TVNavReadScript, and again when a newly fetched file is refused.
std::optional<std::string> g_script;
uint64_t g_last_call = 0;  // 0: never

const uint8_t *PublicKey() { return g_public_key_set ? g_public_key : kNavPublicKey; }

std::wstring Setting(const wchar_t *key, const wchar_t *def) {
  wchar_t value[1040] = {};
  vGetUserINIString(L"IPM", key, def, value, 1040);
  return value;
}

// The 8-byte key from its 16 hexadecimal digits; false when the setting is missing or malformed.
bool NavKey(uint8_t key[8]) {
  const std::string hex = SysWideToCFStringRef(Setting(L"NavKey", L""));
  if (hex.size() != 16) return false;
  for (size_t i = 0; i < 16; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(hex[i]))) return false;
  for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return true;
}

uint64_t Now() {
  uint64_t now = 0;
  GetSystemTimeAsFileTime(&now);
  return now;
}

// Exactly 86400 whole seconds still counts as fresh; 86401 does not. A clock set back to before
// the last fetch counts as timed out, since the unsigned difference would otherwise wrap.
bool IsTimeOutLocked() {
  if (!g_last_call) return true;
  const uint64_t now = Now();
  if (now < g_last_call) return true;
  return static_cast<uint32_t>((now - g_last_call) / kUnitsPerSecond) > kDaySeconds;
}

// Returns at most limit bytes and cuts the rest without notice. A file that can't be opened reads
// as empty, because gcount is then 0.
std::string ReadFileBytes(const std::string &path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// Returns the full length of the local file's path, or 0 when there is no file to offer. The
// caller holds g_nav_lock, which is not recursive, so nothing in here may call the exported NAV_
// functions.
int32_t GetNavFileLocked(wchar_t *buffer, int32_t capacity) {
  // Set before any download, so a failed attempt also moves the time NAV_IsTimeOut measures from.
  g_last_call = Now();
  const std::wstring local = vMakeTempsSubPathW(L"mkdata/nav/mkIPMNavEnc.dat");
  if (local.empty()) return 0;
  const std::string local_narrow = SysWideToCFStringRef(local);
  mkpath(local_narrow.substr(0, local_narrow.rfind('/')).c_str(), 0700);
  const bool exists = vIsFileExist(local.c_str()) != 0;
  const std::wstring host = Setting(L"Host", L"nav.lumetta.app");
  // Without a local copy the filter isn't consulted and a download is always tried.
  if (!exists || vCanPassDTFilter(kCheckNavFile, Now(), 0)) {
    const std::wstring stamp_path = vMakeTempsSubPathW(L"mkdata/nav/mkIPMNavTime.txt");
    uint64_t stamp = 0;
    bool due = false;
    if (TVDownloadByThread(L"https://" + host + L"/nav/mkIPMNavTime.txt", stamp_path)) {
      const std::string path = SysWideToCFStringRef(stamp_path);
      const std::string text = ReadFileBytes(path, 260);
      unlink(path.c_str());
      // Only a change matters, not which stamp is larger: a service going from 2002 back to 1001
      // also triggers a download.
      stamp = static_cast<uint64_t>(_atoi64(text.c_str()));
      uint64_t known = 0;
      vGetUserINIStruct(L"IPM", L"NavTime", &known, sizeof(known));
      due = stamp != known;
    }
    // A missing file is fetched even when the stamp could not be; stamp is then 0, and that 0 is
    // what gets stored.
    if (due || !exists) {
      if (TVDownloadByThread(L"https://" + host + L"/nav/mkIPMNavEnc.txt", local)) {
        // Stored only after the file itself has arrived. Saving it earlier would make a failed
        // download look current, and the new file would not be asked for again until the stamp
        // next changed.
        vWriteUserINIStruct(L"IPM", L"NavTime", &stamp, sizeof(stamp));
      } else if (!exists) {
        return 0;
      }
    }
  }
  if (!vIsFileExist(local.c_str())) return 0;
  if (buffer && capacity > 0) {
    std::wcsncpy(buffer, local.c_str(), static_cast<size_t>(capacity - 1));
    // wcsncpy writes no terminator when the path fills the space. A capacity of 5 gets 4
    // characters and this null, while the return value still tells the whole length.
    buffer[capacity - 1] = L'\0';
  }
  return static_cast<int32_t>(local.size());
}

// Loads the script when none is loaded or the last fetch is a day old.
void LoadScriptLocked() {
  if (!g_loaded_path.empty() && !IsTimeOutLocked()) return;
  // Cleared before the fetch so that a failure is retried by the next conversion instead of
  // waiting a day; g_script stays usable meanwhile.
  g_loaded_path.clear();
  wchar_t path[1040];
  if (!GetNavFileLocked(path, 1040)) return;  // keep what is loaded
  g_loaded_path = path;
  // From here the old script is given up. If the key is missing or the file is refused, the path
  // stays set and conversions find no script until the last fetch is over a day old.
  g_script.reset();
  const std::string bytes = ReadFileBytes(SysWideToCFStringRef(g_loaded_path), 1 << 22);
  uint8_t key[8];
  if (bytes.empty() || !NavKey(key)) return;
  g_script = TVNavReadScript(std::vector<uint8_t>(bytes.begin(), bytes.end()), key);
  sodium_memzero(key, sizeof(key));
}

// --- the script host ---

std::string JsToUtf8(JSContextRef ctx, JSValueRef value) {
  JSStringRef s = JSValueToStringCopy(ctx, value, nullptr);
  if (!s) return {};
  const size_t max = JSStringGetMaximumUTF8CStringSize(s);
  std::string out(max, '\0');
  const size_t n = JSStringGetUTF8CString(s, out.data(), max);
  JSStringRelease(s);
  out.resize(n ? n - 1 : 0);
  return out;
}

// The host object arrives as the first argument, put there by the wrappers RunScript makes. An
// object without private data gives null, which the callers treat as no converter.
URLC_tagConverter *ConverterOf(JSContextRef ctx, size_t argc, const JSValueRef argv[]) {
  if (argc < 1 || !JSValueIsObject(ctx, argv[0])) return nullptr;
  JSObjectRef host = JSValueToObject(ctx, argv[0], nullptr);
  return host ? static_cast<URLC_tagConverter *>(JSObjectGetPrivate(host)) : nullptr;
}

// An unknown name reads as null in the script and is not added to the map.
JSValueRef NativeVar(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *) {
  URLC_tagConverter *c = ConverterOf(ctx, argc, argv);
  if (!c || argc < 2) return JSValueMakeNull(ctx);
  const auto it = c->variables.find(JsToUtf8(ctx, argv[1]));
  if (it == c->variables.end()) return JSValueMakeNull(ctx);
  JSStringRef s = JSStringCreateWithUTF8CString(it->second.c_str());
  JSValueRef v = JSValueMakeString(ctx, s);
  JSStringRelease(s);
  return v;
}

// Overwrites an existing value, unlike SetupParams, so the script can replace what the caller
// passed in.
JSValueRef NativeSet(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *) {
  URLC_tagConverter *c = ConverterOf(ctx, argc, argv);
  if (c && argc >= 2) {
    // A value left out is the engine's text of an undefined value.
    c->variables[JsToUtf8(ctx, argv[1])] = JsToUtf8(ctx, argc >= 3 ? argv[2] : JSValueMakeUndefined(ctx));
  }
  return JSValueMakeUndefined(ctx);
}

// A second call replaces the first list; the lists are not joined.
JSValueRef NativeRet(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef *) {
  URLC_tagConverter *c = ConverterOf(ctx, argc, argv);
  if (c && argc >= 2) {
    c->return_text = JsToUtf8(ctx, argv[1]);
    c->has_return = true;
  }
  return JSValueMakeUndefined(ctx);
}

// Called when the limit expires; true ends the script, while false would let it go on.
bool Terminate(JSContextRef, void *) { return true; }

// One engine for the process, with the time limit on every script it runs; it is never torn
// down (each conversion makes and releases a context of its own in it).
JSContextGroupRef Engine() {
  // Initialising a local static is thread-safe, so concurrent first conversions still create one
  // group, and the limit is set before any script can run in it.
  static JSContextGroupRef group = [] {
    JSContextGroupRef g = JSContextGroupCreate();
    JSContextGroupSetExecutionTimeLimit(g, kTVNavScriptSeconds, &Terminate, nullptr);
    return g;
  }();
  return group;
}

void RunScript(URLC_tagConverter *c, const std::string &script) {
  JSGlobalContextRef ctx = JSGlobalContextCreateInGroup(Engine(), nullptr);
  JSClassDefinition def = kJSClassDefinitionEmpty;
  // An object keeps private data only if made with a class of its own, so even this empty
  // definition is needed. It has no finalizer: the host borrows c, and releasing the context does
  // not delete it.
  JSClassRef cls = JSClassCreate(&def);
  JSObjectRef host = JSObjectMake(ctx, cls, c);

  JSStringRef maker_name = JSStringCreateWithUTF8CString("FunMaker");
  JSStringRef p_var = JSStringCreateWithUTF8CString("Ipm3_Var");
  JSStringRef p_set = JSStringCreateWithUTF8CString("Ipm3_Set");
  JSStringRef p_ret = JSStringCreateWithUTF8CString("Ipm3_Ret");
  // The parameter names are reused here: inside this body Ipm3_Var holds the host object and
  // Ipm3_Set the native callback. The returned function thus passes the host ahead of key and val,
  // and the script never has to name its converter.
  JSStringRef maker_body =
      JSStringCreateWithUTF8CString("return function(key, val){return Ipm3_Set(Ipm3_Var, key, val);}");
  const JSStringRef maker_params[2] = {p_var, p_set};
  JSObjectRef maker = JSObjectMakeFunction(ctx, maker_name, 2, maker_params, maker_body, nullptr, 1, nullptr);

  JSObjectCallAsFunctionCallback natives[3] = {&NativeVar, &NativeSet, &NativeRet};
  // The engine's collector finds these values by scanning the stack. Moved to the heap, they would
  // need JSValueProtect.
  JSValueRef closures[3] = {};
  for (int i = 0; i < 3 && maker; ++i) {
    JSValueRef args[2] = {host, JSObjectMakeFunctionWithCallback(ctx, nullptr, natives[i])};
    closures[i] = JSObjectCallAsFunction(ctx, maker, nullptr, 2, args, nullptr);
  }
  const std::u16string text = TVNavScriptText(script);
  JSStringRef body = JSStringCreateWithCharacters(reinterpret_cast<const JSChar *>(text.data()), text.size());
  JSStringRef main_name = JSStringCreateWithUTF8CString("Main");
  const JSStringRef main_params[3] = {p_var, p_set, p_ret};
  // Null when the script doesn't parse; the run is then skipped. The three names must stay in the
  // order of natives, since closures are passed by position.
  JSObjectRef main = maker ? JSObjectMakeFunction(ctx, main_name, 3, main_params, body, nullptr, 1, nullptr) : nullptr;
  if (main && closures[0] && closures[1] && closures[2]) {
    JSValueRef exception = nullptr;  // the script's own exceptions are not reported
    JSObjectCallAsFunction(ctx, main, host, 3, closures, &exception);
  }
  for (JSStringRef s : {maker_name, p_var, p_set, p_ret, maker_body, body, main_name}) JSStringRelease(s);
  JSClassRelease(cls);
  JSGlobalContextRelease(ctx);
}

// Stricter than XML itself: letters, digits and a few marks, with no colon. Names are not trimmed,
// so one with a leading blank is rejected.
bool IsXmlName(const std::string &name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-' && ch != '.') return false;
  return true;
}

// Works byte by byte, so a UTF-8 character becomes several escapes; a space gives %20, not a plus
// sign.
std::string PercentEncode(const std::string &text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char ch : text) {
    if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHex[ch >> 4];
      out += kHex[ch & 15];
    }
  }
  return out;
}

void SetupParams(URLC_tagConverter *c, const URLC_tagParams *params) {
  if (!params || params->count <= 0 || !params->pairs) return;
  for (int32_t i = 0; i < params->count; ++i) {
    const URLC_tagParam &p = params->pairs[i];
    if (!p.name || !p.value) continue;
    // Name and value are copied into the map. The first value also wins over later calls on the
    // same converter, not just within one list.
    c->variables.emplace(p.name, p.value);  // a name already there keeps its value
  }
}

// Runs the script; the converted address ("pul"), or none.
std::optional<std::string> Convert(URLC_tagConverter *c) {
  std::optional<std::string> script;
  {
    std::lock_guard<std::mutex> hold(g_nav_lock);
    LoadScriptLocked();
    // Copied so that the lock can be dropped before the run: a slow script then doesn't hold up
    // other callers, and a reload can't change the text being run. A download, however, does
    // happen under the lock.
    script = g_script;
  }
  if (!script) return std::nullopt;
  RunScript(c, *script);
  // Success is judged by this variable alone, since RunScript reports neither exceptions nor a
  // timeout.
  const auto it = c->variables.find("pul");
  if (it == c->variables.end()) return std::nullopt;
  return it->second;
}

// Allocated with malloc, so the receiver must release it with free, not delete.
char *Copy(const std::string &text) { return strdup(text.c_str()); }

}  // namespace

// The signature covers the script bytes only. A 10-byte script takes 4 + 10 + 64 = 78 bytes,
// filled with two zeros to 80 because DES works on whole 8-byte blocks.
std::vector<uint8_t> TVNavBuildFile(const std::string &script, const uint8_t key[8], const uint8_t secret[64]) {
  std::vector<uint8_t> out(4);
  const uint32_t n = static_cast<uint32_t>(script.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
  out.insert(out.end(), script.begin(), script.end());
  uint8_t signature[kTVNavSignatureBytes];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const uint8_t *>(script.data()), script.size(), secret);
  out.insert(out.end(), signature, signature + sizeof(signature));
  out.resize((out.size() + 7) / 8 * 8, 0);
  DesEncryptBytes(out.data(), out.size(), key, 8);
  return out;
}

// Takes the bytes by value because they are deciphered in place. A wrong key is not detected as
// such; it yields garbage that the length or signature check refuses.
std::optional<std::string> TVNavReadScript(std::vector<uint8_t> bytes, const uint8_t key[8]) {
  if (bytes.size() < 4 || sodium_init() < 0) return std::nullopt;
  DesDecryptBytes(bytes.data(), bytes.size(), key, 8);
  // The length is untrusted until checked below, and the order there matters: comparing n with the
  // size first keeps the later subtraction from wrapping. In an 80-byte file, n = 12 leaves
  // exactly 64 bytes and passes; n = 13 leaves 63 and fails.
  const uint32_t n = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                     static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  // A length past the data, or no room for the signature: refused.
  if (n == 0 || n > bytes.size() - 4 || bytes.size() - 4 - n < kTVNavSignatureBytes) return std::nullopt;
  const uint8_t *script = bytes.data() + 4;
  if (crypto_sign_verify_detached(script + n, script, n, PublicKey()) != 0) return std::nullopt;
  return std::string(reinterpret_cast<const char *>(script), n);
}

std::u16string TVNavScriptText(const std::string &script) {
  const auto *b = reinterpret_cast<const unsigned char *>(script.data());
  const size_t n = script.size();
  // The mark is stripped and the rest examined again, so an FF FE after it is still honoured.
  if (n >= 4 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return TVNavScriptText(script.substr(3));
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xFE) {
    // Rounds down, dropping an odd last byte: 15 bytes give (15 - 2) / 2 = 6 units.
    std::u16string out((n - 2) / 2, u'\0');
    std::memcpy(out.data(), b + 2, out.size() * 2);  // native order
    return out;
  }
  const std::wstring wide = SysCFStringRefToWide(script);
  std::u16string out;
  for (const wchar_t ch : wide) {
    // Characters beyond 16 bits become a surrogate pair. U+1F600 leaves v = 0xF600, giving 0xD83D
    // and 0xDE00.
    if (ch >= 0x10000) {
      const uint32_t v = static_cast<uint32_t>(ch) - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    } else {
      out += static_cast<char16_t>(ch);
    }
  }
  return out;
}

// Compares bare endings without requiring a dot, so a path ending in "gasp" counts too. Without a
// query, find returns npos and the whole address is compared.
bool TVNavIsDynamic(const std::string &url) {
  std::string path = url.substr(0, url.find('?'));
  for (char &ch : path) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char *end : {"aspx", "asp", "jsp", "php"}) {
    const size_t k = std::strlen(end);
    if (path.size() >= k && path.compare(path.size() - k, k, end) == 0) return true;
  }
  return false;
}

// Null switches back to the built-in key; otherwise 32 bytes are copied, so the caller's buffer
// need not outlive the call.
void TVNavSetPublicKeyForTest(const uint8_t *key) {
  std::lock_guard<std::mutex> hold(g_nav_lock);
  g_public_key_set = key != nullptr;
  if (key) std::memcpy(g_public_key, key, 32);
}

// Leaves the downloaded file, the stored stamp and any test key in place.
void TVNavResetForTest() {
  std::lock_guard<std::mutex> hold(g_nav_lock);
  g_loaded_path.clear();
  g_script.reset();
  g_last_call = 0;
}

extern "C" {

int32_t NAV_GetIPM3NavFile(wchar_t *buffer, int32_t capacity) {
  std::lock_guard<std::mutex> hold(g_nav_lock);
  return GetNavFileLocked(buffer, capacity);
}

int32_t NAV_IsTimeOut(void) {
  std::lock_guard<std::mutex> hold(g_nav_lock);
  return IsTimeOutLocked() ? 1 : 0;
}

URLC_tagConverter *URLC_CreateURLConverter(void) {
  TVBuildIdentity();
  return new (std::nothrow) URLC_tagConverter;
}

void URLC_ReleaseURLConverter(URLC_tagConverter *c) { delete c; }

// On -1 neither output is written, so callers should set both pointers to null beforehand. On
// success *post is null unless the address is dynamic, the script returned a list, and at least
// one listed name yields an element.
int32_t URLC_Convert(URLC_tagConverter *c, const URLC_tagParams *params, char **url, char **post) {
  if (!c) return -1;
  SetupParams(c, params);
  const std::optional<std::string> pul = Convert(c);
  if (!pul) return -1;
  if (post) *post = nullptr;
  if (post && TVNavIsDynamic(*pul) && c->has_return) {
    std::string content;
    std::stringstream names(c->return_text);
    for (std::string name; std::getline(names, name, ',');) {
      const auto it = c->variables.find(name);
      // A listed name without a value, or unfit as an element name, is left out and the rest still
      // go in.
      if (it == c->variables.end() || !IsXmlName(name)) continue;
      content += "<" + name + ">" + TVXmlEscape(it->second) + "</" + name + ">";
    }
    if (!content.empty()) *post = Copy("<req>" + content + "</req>\r\n");
  }
  if (url) *url = Copy(*pul);
  return 0;
}

int32_t URLC_ConvertToGet(URLC_tagConverter *c, const URLC_tagParams *params, char **url) {
  if (!c) return -1;
  SetupParams(c, params);
  const std::optional<std::string> pul = Convert(c);
  if (!pul) return -1;
  // Looks in the converter first, then in the application's identity, and falls back to an empty
  // string, so a parameter stays in the address even without a value.
  auto value = [c](const char *name) {
    const auto it = c->variables.find(name);
    if (it != c->variables.end()) return it->second;
    const char *identity = TVACT_GetAppIDInfo(name);
    return std::string(identity ? identity : "");
  };
  const std::string pid = PercentEncode(value("pid"));
  const std::string full = *pul + "?activationID=" + pid + "&SoftwareVersionsID=" + pid +
                           "&firstname=&lastname=&email=&LANGUAGE=" + PercentEncode(value("lst")) +
                           "&gmid=" + PercentEncode(value("mid")) + "&BuildVersion=" + PercentEncode(value("ver"));
  // The limit excludes the terminator: 1023 characters pass and 1024 are refused, leaving *url
  // untouched.
  if (full.size() > kTVNavMaxGetURL) return -1;  // too long: refused, not cut
  if (url) *url = Copy(full);
  return 0;
}

}  // extern "C"
