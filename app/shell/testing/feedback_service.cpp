// feedback_service: a loopback HTTPS feedback service for the program's window test.
//
//   feedback_service <folder> <secret> <envelope template>
//
// Writes the authority's certificate to <folder>/ca.pem and its port to <folder>/port, then
// serves until <folder>/stop exists (at most 5 minutes). Each request's body goes to
// <folder>/request-<n>.xml and a verdict line to <folder>/verdicts: "match" when the body equals
// the template with "@VERSION@" replaced by the contents of <folder>/version and "@SIGN@" by the
// MD5 of the JSON text before ',"sign"' and the closing brace, followed by the secret; else
// "differs". The answer follows <folder>/mode: "pieces" a signed reply sent one byte at a time,
// "changed" the same reply with one digit changed after signing, "500" and "404" the signed
// reply under that status, "cut" the signed reply ending inside its document (its announced
// length not reached), "refused" a signed reply whose own code is 4.
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "loopback_server.h"
#include "test_ca.h"

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Md5Hex(const std::string &bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

std::string Replace(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: feedback_service folder secret template\n");
    return 2;
  }
  const std::string folder = argv[1], secret = argv[2];
  const std::string tmpl = Trimmed(ReadFile(argv[3]));
  loopback::TestCa ca;
  if (!ca.ok() || !ca.WriteCaPem(folder + "/ca.pem")) return 1;
  loopback::Server server(ca.ServerContext());
  if (!server.ok()) return 1;
  int count = 0;
  server.SetScript([&](const loopback::Request &request) {
    ++count;
    { std::ofstream(folder + "/request-" + std::to_string(count) + ".xml", std::ios::binary) << request.body; }
    std::string expected = Replace(tmpl, "@VERSION@", Trimmed(ReadFile(folder + "/version")));
    const size_t json_start = expected.find("<RequestJson>") + 13;
    const size_t sign_at = expected.find(",\"sign\":\"@SIGN@\"}");
    const std::string unsigned_json = expected.substr(json_start, sign_at - json_start) + "}";
    expected = Replace(expected, "@SIGN@", Md5Hex(unsigned_json + secret));
    const bool match = request.body == expected && request.target == "/userservice/WebService.asmx" &&
                       request.Header("Content-Type") == "application/soap+xml; charset=utf-8";
    { std::ofstream(folder + "/verdicts", std::ios::app) << (match ? "match" : "differs") << "\n"; }
    const std::string mode = Trimmed(ReadFile(folder + "/mode"));
    const std::string json = mode == "refused" ? "{\"code\":4,\"msg\":\"refused\"}" : "{\"code\":0,\"msg\":\"received\"}";
    std::string doc = json.substr(0, json.size() - 1) + ",\"sign\":\"" + Md5Hex(json + secret) + "\"}";
    if (mode == "changed") doc[doc.find("\"code\":0") + 7] = '7';
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
        "<soap:Body><FeedBackResponse xmlns=\"https://service.test/UserService/\"><FeedBackResult>" +
        doc + "</FeedBackResult></FeedBackResponse></soap:Body></soap:Envelope>";
    const int status = mode == "500" ? 500 : mode == "404" ? 404 : 200;
    loopback::Answer answer = loopback::Answer::Make(status, body, "Content-Type: application/soap+xml; charset=utf-8\r\n");
    answer.split = 1;
    if (mode == "cut") answer.close_after = static_cast<int64_t>(answer.head.size() + body.find("\"sign\"") + 4);
    return answer;
  });
  { std::ofstream(folder + "/port") << server.port() << "\n"; }
  for (int i = 0; i < 3000 && access((folder + "/stop").c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Stop();
  return 0;
}
