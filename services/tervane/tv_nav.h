// In-product message navigation: the enciphered navigation file, refreshed at most once a day,
// whose script turns named parameters into a target address (and for dynamic pages a short XML
// body to post), run in JavaScriptCore under a time limit.
//
// The script runs only when its Ed25519 signature verifies against the navigation public key.
// Deciphered, a navigation file holds a 32-bit little-endian length L, the L script bytes, the
// 64-byte signature over them, then fill to the 8-byte block. Settings of the user INI: the
// host ("IPM"/"Host") and the 8-byte DES key as 16 hexadecimal digits ("IPM"/"NavKey").
#ifndef TERVANE_TV_NAV_H
#define TERVANE_TV_NAV_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "moskel.h"

constexpr size_t kTVNavSignatureBytes = 64;
constexpr double kTVNavScriptSeconds = 2.0;  // a script running longer is ended
constexpr size_t kTVNavMaxGetURL = 1023;

extern "C" {
MOSKEL_EXPORT int32_t NAV_GetIPM3NavFile(wchar_t *buffer, int32_t capacity);
MOSKEL_EXPORT int32_t NAV_IsTimeOut(void);
MOSKEL_EXPORT URLC_tagConverter *URLC_CreateURLConverter(void);
MOSKEL_EXPORT void URLC_ReleaseURLConverter(URLC_tagConverter *c);
MOSKEL_EXPORT int32_t URLC_Convert(URLC_tagConverter *c, const URLC_tagParams *params, char **url, char **post);
MOSKEL_EXPORT int32_t URLC_ConvertToGet(URLC_tagConverter *c, const URLC_tagParams *params, char **url);
}

// A navigation file for the script: framed, signed with the 64-byte secret key and enciphered.
std::vector<uint8_t> TVNavBuildFile(const std::string &script, const uint8_t key[8], const uint8_t secret[64]);
// The script of a navigation file's bytes, or none when the framing or signature is wrong.
std::optional<std::string> TVNavReadScript(std::vector<uint8_t> bytes, const uint8_t key[8]);
// The script bytes as the engine's text: after a UTF-8 mark, UTF-16 after FF FE, else UTF-8.
std::u16string TVNavScriptText(const std::string &script);
// Whether the converted address names a dynamic page (asp, aspx, jsp, php before the query).
bool TVNavIsDynamic(const std::string &url);
// The 32-byte public key navigation scripts are checked with (tests set their own).
void TVNavSetPublicKeyForTest(const uint8_t *key);
// Forgets the loaded script and the last fetch time.
void TVNavResetForTest();

#endif  // TERVANE_TV_NAV_H
