// update_service: a loopback HTTPS update service for the program's window test.
//
//   update_service <folder>
//
// Writes the authority's certificate to <folder>/ca.pem and its port to <folder>/port, points
// the services' update and usage-tracking host settings of the current user at itself, then
// serves until <folder>/stop exists (at most 5 minutes). Every request's line goes to
// <folder>/requests, the whole request (head and body) to <folder>/request-<n>.txt, and each
// check's body to <folder>/check-<n>.txt. "checkupdate" answers an offer of version 2.0.1
// whose package is "/files/lumetta-2.0.1.tar.gz.txt" (the bytes of <folder>/package sent in
// pieces of 1,000 bytes, 0.2 s apart); "checkupgrade" answers no offer. The package's signature
// ("<package address>.sig") is <folder>/package.sig. <folder>/mode: "valid", "tampered" (one
// byte of the package changed after signing) or "nosig" (the signature is not found).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "loopback_server.h"
#include "test_ca.h"
#include "tv_local_data.h"

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: update_service folder\n");
    return 2;
  }
  const std::string folder = argv[1];
  loopback::TestCa ca;
  if (!ca.ok() || !ca.WriteCaPem(folder + "/ca.pem")) return 1;
  loopback::Server server(ca.ServerContext());
  if (!server.ok()) return 1;
  const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  const std::string package = "/files/lumetta-2.0.1.tar.gz.txt";
  int checks = 0, requests = 0;
  server.SetScript([&](const loopback::Request &request) {
    { std::ofstream(folder + "/requests", std::ios::app) << request.method << " " << request.target << "\n"; }
    ++requests;
    {
      std::ofstream(folder + "/request-" + std::to_string(requests) + ".txt", std::ios::binary)
          << request.head << "\r\n" << request.body;
    }
    const std::string mode = Trimmed(ReadFile(folder + "/mode"));
    if (request.target.rfind("/request.aspx?method=", 0) == 0) {
      ++checks;
      { std::ofstream(folder + "/check-" + std::to_string(checks) + ".txt", std::ios::binary) << request.body; }
      if (request.target.find("checkupdate") == std::string::npos) return loopback::Answer::Make(200, "<rsp></rsp>");
      const std::string offer =
          "<rsp><uinfos><uinfo><dtl/><url>" + base + "/offer</url><wt>1</wt><ver>2.0.1</ver><rcd>2026-12-01</rcd>"
          "<upa url=\"" + base + package + "\" size=\"10000\" isize=\"25000\" cfg=\"Faster face detection\"/>"
          "<pce unit=\"EUR\">0</pce><time>1000</time></uinfo></uinfos></rsp>";
      return loopback::Answer::Make(200, offer);
    }
    if (request.target == package) {
      std::string bytes = ReadFile(folder + "/package");
      if (mode == "tampered" && !bytes.empty()) bytes[bytes.size() / 2] ^= 0x01;
      loopback::Answer answer = loopback::Answer::Make(200, bytes, "Content-Type: application/octet-stream\r\n");
      answer.split = 1000;
      answer.split_delay_ms = 200;
      return answer;
    }
    if (request.target == package + ".sig" && mode != "nosig")
      return loopback::Answer::Make(200, ReadFile(folder + "/package.sig"), "Content-Type: application/octet-stream\r\n");
    return loopback::Answer::Make(404, "not found");
  });
  const std::wstring host = L"127.0.0.1:" + std::to_wstring(server.port());
  if (!vWriteUserINIString(L"Update", L"Host", host.c_str())) return 1;
  if (!vWriteUserINIString(L"ActionTrack", L"Host", host.c_str())) return 1;
  { std::ofstream(folder + "/port") << server.port() << "\n"; }
  for (int i = 0; i < 3000 && access((folder + "/stop").c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Stop();
  return 0;
}
