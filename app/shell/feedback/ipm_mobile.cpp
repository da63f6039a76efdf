/*
 * Builds a signed SOAP request from a map of values and posts it over HTTPS. The map becomes JSON
 * with form-encoded texts, an MD5 over that JSON and the application's secret is added as its last
 * member, and the result goes into the envelope with an optional Base64 block. soapCall checks its
 * inputs, ties a response handler to a new connection and starts it. The outcome comes later
 * through the handler, and the builders keep no state between calls.
 */
#include "ipm_mobile.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "ipm_response_handler.h"
#include "url_connection.h"

namespace {

// strchr also finds the terminating zero of its string, so zero is excluded first; otherwise a
// zero byte would be kept as it is instead of becoming %00.
bool KeptByUrlEncode(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c != 0 && std::strchr("!'()*-._", c) != nullptr);
}

// Attribute and element text: the five characters XML reserves.
std::string XmlEscaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Null and empty are treated alike, so callers need not tell them apart.
bool Missing(const std::string *text) { return !text || text->empty(); }

}  // namespace

// Works byte by byte, so a character of several UTF-8 bytes gives several escapes: c3 a9 becomes
// %c3%a9. Quotes, backslashes and control bytes are escaped too, which lets IPMMJsonAppend put the
// result between quotes without any JSON escaping.
std::string IPMMUrlEncode(const std::string &bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (KeptByUrlEncode(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Appends to the text already in out and calls itself for nested values. No white space is
// written, and members follow the map's iteration order. That matters because the signature is
// taken over exactly this text: a member a with the text "x y" gives {"a":"x+y"}.
void IPMMJsonAppend(std::string &out, const IpmValue &value) {
  switch (value.kind) {
    case IpmValue::Kind::kMap: {
      out += '{';
      bool first = true;
      for (const auto &member : value.map) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += IPMMUrlEncode(member.first);
        out += "\":";
        IPMMJsonAppend(out, member.second);
      }
      out += '}';
      break;
    }
    case IpmValue::Kind::kList: {
      out += '[';
      for (size_t i = 0; i < value.list.size(); ++i) {
        if (i) out += ',';
        IPMMJsonAppend(out, value.list[i]);
      }
      out += ']';
      break;
    }
    case IpmValue::Kind::kText:
      out += '"';
      out += IPMMUrlEncode(value.text);
      out += '"';
      break;
    default:
      // Only texts travel; anything else keeps the document valid.
      out += "null";
      break;
  }
}

void IPMMMd5(const std::string &bytes, uint8_t digest[16]) {
  unsigned int length = 0;
  // Cleared first so that the digest has defined contents even if EVP_Digest writes nothing.
  std::memset(digest, 0, 16);
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
}

std::string IPMMMd5Hex(const std::string &bytes) {
  static const char kHex[] = "0123456789abcdef";
  uint8_t digest[16];
  IPMMMd5(bytes, digest);
  std::string out;
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Three bytes form a 24-bit group that is read as four 6-bit indices. A last group of one or two
// bytes is filled with zero bits, and '=' stands for the characters without data: the single byte
// 0x4d gives the indices 19 and 16, so "TQ==".
std::string IPMMBase64(const std::vector<uint8_t> &bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three takes four characters, so 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = uint32_t(bytes[i]) << 16;
    if (n > 1) group |= uint32_t(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// The digest is taken before the sign member exists, so whoever checks it must first restore the
// JSON without that member. The value must be a map for the result to be an object.
std::string IPMMSignedJson(const IpmValue &map, const std::string &app_secret) {
  std::string json;
  IPMMJsonAppend(json, map);
  const std::string digest = IPMMMd5Hex(json + app_secret);
  if (!json.empty() && json.back() == '}') json.pop_back();
  // With the brace removed, an empty map leaves just "{", where a comma would break the JSON; any
  // other map needs one after its last member.
  json += json == "{" ? "\"" : ",\"";
  json += "sign\":\"" + digest + "\"}";
  return json;
}

// Null bytes leave the bytes element out, while an empty vector still writes an empty one.
std::string IPMMSoapBody(const IpmValue &map, const std::string &method, const std::string &ns,
                         const std::vector<uint8_t> *bytes, const std::string &app_secret) {
  // Escaped once and used for both the opening and the closing tag, so the two match.
  const std::string name = XmlEscaped(method);
  std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
      "<soap12:Body>";
  body += "<" + name + " xmlns=\"" + XmlEscaped(ns) + "\">";
  // The form encoding leaves nothing XML would read as markup.
  body += "<RequestJson>" + IPMMSignedJson(map, app_secret) + "</RequestJson>";
  if (bytes) body += "<bytes>" + IPMMBase64(*bytes) + "</bytes>";
  body += "</" + name + "></soap12:Body></soap12:Envelope>";
  return body;
}

// False means that nothing was started and the response object will not be called. True means only
// that the request is under way, not that it succeeded.
bool IPMMobile::soapCall(const IpmValue *map, const std::string *method, const std::string *ns,
                         const std::vector<uint8_t> *bytes, const std::string *server, const std::string *app_secret,
                         double timeout, std::shared_ptr<IPMMResponse> response) {
  // The kind is checked too because the sign member has to go inside the closing brace of an
  // object.
  if (Missing(method) || Missing(ns) || !map || map->kind != IpmValue::Kind::kMap || Missing(server) ||
      Missing(app_secret))
    return false;
  lumetta::platform::UrlRequest request;
  request.url = *server;
  request.method = "POST";
  request.headers = {"Content-Type: application/soap+xml; charset=utf-8"};
  request.body = IPMMSoapBody(*map, *method, *ns, bytes, *app_secret);
  request.protocols = "https";  // the secret's tag travels only over checked TLS
  request.timeout_seconds = timeout;
  std::shared_ptr<IPMMResponseHandler> handler =
      IPMMResponseHandler::handlerWithIPMMResponse(std::move(response), *app_secret, timeout);
  std::shared_ptr<lumetta::platform::UrlConnection> connection =
      lumetta::platform::UrlConnection::Make(std::move(request), handler);
  // The connection already has the handler, and the handler gets the connection here. This comes
  // before Start so that the link is complete when the first event arrives.
  handler->setConnection(connection);
  connection->Start();
  return true;
}
