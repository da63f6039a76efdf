// The request interface without a network: the CreatRequest argument table, the AddRequestParam
// GET and POST matrix, handle kinds and the idle stop.
#include "fetchora.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ft_client.h"

namespace {

// One combination of CreatRequest arguments; made tells whether a handle is expected.
struct FtaCreateRow {
  int body_kind, receiver_kind;
  bool with_path;
  bool made;
};

// Receiver kind 7 needs no path, while kinds 5 and 8 are refused without one. Body kinds 1 to 8
// are accepted with receiver 7; 0 and 9 lie just outside that range, and receiver 6 is refused
// even with a path.
TEST(FetchoraApi, CreatRequestArgumentTable) {
  const FtaCreateRow rows[] = {
      {1, 7, false, true}, {1, 5, false, false}, {1, 5, true, true}, {1, 8, false, false},
      {1, 8, true, true},  {0, 7, false, false}, {9, 7, false, false}, {1, 6, true, false},
      {2, 7, false, true}, {3, 7, false, true},  {4, 7, false, true},  {5, 7, false, true},
      {6, 7, false, true}, {7, 7, false, true},  {8, 7, false, true},
  };
  for (const FtaCreateRow &r : rows) {
    HttpRequestHandle h = CreatRequest(L"example.test", L"/x", 0, kHttpGet, r.body_kind,
                                       r.receiver_kind, r.with_path ? L"/tmp/f" : nullptr, nullptr,
                                       0, 0);
    EXPECT_EQ(h != nullptr, r.made) << r.body_kind << " " << r.receiver_kind << " " << r.with_path;
    // Rows that expect a refusal pass null here, so the loop also relies on CloseHandle accepting
    // null.
    CloseHandle(h);
  }
  EXPECT_EQ(CreatRequest(nullptr, L"/", 0, 1, 1, 7, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(CreatRequest(L"h", nullptr, 0, 1, 1, 7, nullptr, nullptr, 0, 0), nullptr);
  // The description stores the path in an array of 260 wide characters. A text of 260 characters
  // leaves no room for the terminator, so the request must be refused and not made with a
  // shortened path.
  const std::wstring long_path(260, L'a');
  EXPECT_EQ(CreatRequest(L"h", L"/", 0, 1, 1, 5, long_path.c_str(), nullptr, 0, 0), nullptr);
}

// One AddRequestParam call on a fresh request, with the exact return value it must give.
struct FtaParamRow {
  int method, body_kind, param_type;
  int result;
};

// Parameter type 1 is taken by a GET and by POST bodies 2, 3, 5 and 6. Type 2 passes only in the
// row with body kind 3, and a PUT refuses type 1 even with body kind 2, which a POST accepts.
TEST(FetchoraApi, AddRequestParamMatrix) {
  const FtaParamRow rows[] = {
      {kHttpGet, 1, 1, 1},  {kHttpGet, 1, 2, 0},  {kHttpPost, 2, 1, 1}, {kHttpPost, 2, 2, 0},
      {kHttpPost, 3, 1, 1}, {kHttpPost, 3, 2, 1}, {kHttpPost, 6, 1, 1}, {kHttpPost, 4, 1, 0},
      {kHttpPost, 7, 1, 0}, {kHttpPost, 5, 1, 1}, {kHttpPost, 1, 1, 0}, {kHttpPut, 2, 1, 0},
  };
  for (const FtaParamRow &r : rows) {
    HttpRequestHandle h = CreatRequest(L"h", L"/p", 0, r.method, r.body_kind, 7, nullptr, nullptr, 0, 0);
    // This must be an assertion that ends the test: with a null handle, the rows expecting 0 would
    // pass for the wrong reason.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(AddRequestParam(h, L"n", L"/dev/null", r.param_type, 0), r.result)
        << r.method << " " << r.body_kind << " " << r.param_type;
    // A null name is refused in every row, including those whose named parameter was just
    // accepted.
    EXPECT_EQ(AddRequestParam(h, nullptr, L"v", r.param_type, 0), 0);
    CloseHandle(h);
  }
  EXPECT_EQ(AddRequestParam(nullptr, L"n", L"v", 1, 0), 0);
}

// None of these calls reaches a server. They check which handle kind each function accepts and
// what it answers on null or while idle.
TEST(FetchoraApi, HandleKindsAndIdleStop) {
  HttpRequestHandle form = CreatRequest(L"h", L"/", 0, kHttpPost, 2, 7, nullptr, nullptr, 0, 0);
  EXPECT_EQ(CreatePartMemContent(form), nullptr);
  EXPECT_EQ(CreatePartFileContent(form), nullptr);
  EXPECT_EQ(StopProcess(form), 0);
  EXPECT_EQ(StopProcess(nullptr), 0);
  EXPECT_EQ(SetTimeOut(form, 500), 1);
  EXPECT_EQ(SetTimeOut(nullptr, 500), 0);
  // A line feed inside a value would split the header into two lines on the wire, so the value is
  // refused.
  EXPECT_EQ(AddHeader(form, L"X-A", L"a\nb"), 0);
  EXPECT_EQ(AddHeader(form, nullptr, L"v"), 1);
  EXPECT_EQ(AddHeader(nullptr, L"n", L"v"), 0);
  EXPECT_EQ(AddProxyOption(form, nullptr), 0);
  const int v = 5;
  EXPECT_EQ(AddOption(form, 1, 3, &v, 4), 1);
  // The same option id is accepted again, and with type 9 as well as type 3.
  EXPECT_EQ(AddOption(form, 1, 9, &v, 4), 1);
  EXPECT_EQ(SetContent(form, "a=1", 3), 1);
  EXPECT_EQ(SetContent(form, "a=1", 0), 0);
  CHttpResponseDescReceiver builtin(7);
  // This request was made with receiver kind 7, and a receiver supplied from outside is refused
  // for it.
  EXPECT_EQ(SetCustomReceiver(form, &builtin), 0);
  CloseHandle(form);

  HttpRequestHandle multi = CreatRequest(L"h", L"/", 0, kHttpPost, 3, 7, nullptr, nullptr, 0, 0);
  // The multi-part request itself takes no content; the part made from it below does.
  EXPECT_EQ(SetContent(multi, "x", 1), 0);
  HttpRequestHandle part = CreatePartMemContent(multi);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(SetContent(part, "abc", 3), 1);
  // The part handle is closed before the request it was made from.
  CloseHandle(part);
  CloseHandle(multi);
  CloseHandle(nullptr);

  HttpRequestHandle custom = CreatRequest(L"h", L"/", 0, kHttpGet, 1, 8, L"/tmp/x", nullptr, 0, 0);
  EXPECT_EQ(ProcessRequest(custom), nullptr);  // no receiver: no exchange
  CloseHandle(custom);
  HttpRequestHandle mem = CreatRequest(L"h", L"/", 0, kHttpPost, 4, 7, nullptr, nullptr, 0, 0);
  EXPECT_EQ(AddRequestParam(mem, L"n", L"v", 1, 0), 0);
  CloseHandle(mem);
}

}  // namespace

#include <dlfcn.h>

namespace {

// Loads the built bundle as a host program would, so it catches a lost export that a directly
// linked test would not notice.
TEST(FetchoraApi, TheBundleExportsTheRequestFunctionsByName) {
  const std::string path = std::string(LUMETTA_APP_DIR) + "/Contents/dylib/fetchora.bundle";
  // RTLD_NOW resolves the bundle's undefined functions here, so a missing dependency fails the
  // load and not some later call. RTLD_LOCAL keeps its names out of the global scope.
  void *bundle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(bundle, nullptr) << dlerror();
  for (const char *name :
       {"CreatRequest", "CreatRequestWithPort", "CreatePartFileContent", "CreatePartMemContent",
        "AddHeader", "AddOption", "AddProxyOption", "SetContent", "SetCustomContent",
        "SetCustomReceiver", "AddRequestParam", "ProcessRequest", "GetMemContentPtr",
        "GetHeaderValueByName", "SetTimeOut", "StopProcess", "CloseHandle"})
    EXPECT_NE(dlsym(bundle, name), nullptr) << name;
  EXPECT_EQ(dlsym(bundle, "FtBuildUrl"), nullptr);  // internals stay hidden
  // Taking the type from the header's declaration keeps the pointer's signature in step with it,
  // since dlsym itself checks no types.
  auto create = reinterpret_cast<decltype(&CreatRequest)>(dlsym(bundle, "CreatRequest"));
  auto close_handle = reinterpret_cast<decltype(&CloseHandle)>(dlsym(bundle, "CloseHandle"));
  HttpRequestHandle h = create(L"h", L"/", 0, kHttpGet, 1, 7, nullptr, nullptr, 0, 0);
  EXPECT_NE(h, nullptr);
  // The handle goes back to the bundle that made it, and before dlclose, after which the function
  // pointers may no longer be called.
  close_handle(h);
  dlclose(bundle);
}

}  // namespace
