// IPMMobile: one call to a SOAP 1.2 web service whose request is a small JSON document signed
// with MD5 (an integrity tag against the shared secret, not authentication), with an optional
// block of raw data. The call returns once the request is on its way; the reply goes to an
// IPMMResponseHandler on the main loop. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ipm_value.h"

class IPMMResponse;

// The form encoding of bytes: the 70 bytes "!'()*-.", digits, letters and "_" stay, a space
// becomes "+", every other byte "%" and two lower-case hexadecimal digits.
std::string IPMMUrlEncode(const std::string &bytes);

// Appends the JSON text of a value: maps and lists as they are, texts form-encoded in quotes,
// keys form-encoded, no white space; any other value is written as null.
void IPMMJsonAppend(std::string &out, const IpmValue &value);

// The 32 lower-case hexadecimal digits of the MD5 digest of the bytes.
std::string IPMMMd5Hex(const std::string &bytes);
// The 16 bytes of the MD5 digest.
void IPMMMd5(const std::string &bytes, uint8_t digest[16]);

// Base64, standard alphabet with padding, no line breaks.
std::string IPMMBase64(const std::vector<uint8_t> &bytes);

// The request map's JSON text with the member "sign" appended last: the digest of the text
// without it followed by the secret.
std::string IPMMSignedJson(const IpmValue &map, const std::string &app_secret);

// The SOAP 1.2 envelope of a call: method element with the namespace, "RequestJson" with the
// signed JSON and, with bytes, "bytes" with their Base64 text.
std::string IPMMSoapBody(const IpmValue &map, const std::string &method, const std::string &ns,
                         const std::vector<uint8_t> *bytes, const std::string &app_secret);

class IPMMobile {
 public:
  // Sends the call. False, sending nothing, when the method, the namespace, the map, the server
  // or the secret is missing (null or empty); true otherwise, also when no request can be made
  // for the server (the receiver then hears 198). The receiver may be null.
  static bool soapCall(const IpmValue *map, const std::string *method, const std::string *ns,
                       const std::vector<uint8_t> *bytes, const std::string *server, const std::string *app_secret,
                       double timeout, std::shared_ptr<IPMMResponse> response);
};
