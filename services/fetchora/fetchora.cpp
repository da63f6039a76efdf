/*
 * Offers HTTP requests through opaque handles over CHttpClient. A caller makes a request handle,
 * adds headers, options and a body or its parts, and passes it to ProcessRequest, which blocks for
 * the exchange and may return a response handle to read from. Each handle carries a kind, which is
 * checked before its object is cast, so a handle of the wrong kind is turned away or ignored. A
 * request handle owns its built-in body and receiver, while custom ones stay the caller's. The
 * client of a running exchange is shared under the handle's lock, so that StopProcess can reach it
 * from another thread.
 */
#include "fetchora.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include "ft_client.h"
#include "tv_text.h"

// Tells which class FtHandle::object points to; the casts below rely on it.
enum : int { kHandleRequest = 1, kHandleFilePart = 2, kHandleMemPart = 3, kHandleResponse = 4 };

// Requests and responses own their object; a part handle only points at a part that the multipart
// body keeps. The built-in body and receiver are remembered here because a custom one replaces the
// pointer in the request, and CloseHandle must still delete the built-in one and spare the
// caller's. The lock guards client, which is set only while ProcessRequest is sending.
struct FtHandle {
  std::mutex lock;
  int kind = 0;
  void *object = nullptr;
  IHttpContent *builtin_body = nullptr;
  CHttpResponseDescReceiver *builtin_receiver = nullptr;
  CHttpClient *client = nullptr;
};

namespace {

// Null for a null handle as well as for another kind, so callers need only one test.
CHttpRequestDesc *Request(HttpRequestHandle h) {
  return h && h->kind == kHandleRequest ? static_cast<CHttpRequestDesc *>(h->object) : nullptr;
}

CHttpResponseDesc *Response(HttpRequestHandle h) {
  return h && h->kind == kHandleResponse ? static_cast<CHttpResponseDesc *>(h->object) : nullptr;
}

CHttpMutipartContent *Multipart(HttpRequestHandle h) {
  CHttpRequestDesc *desc = Request(h);
  // The content type is what makes the cast below valid: SetCustomContent may have replaced the
  // body since the request was made.
  if (!desc || !desc->body || desc->body->GetContentType() != kContentMultipart) return nullptr;
  return static_cast<CHttpMutipartContent *>(desc->body);
}

// Kinds 1 and 8 pass the check in CreatRequest but get no built-in body. Kinds 3 and 6 share a
// class and differ only in the Content-Type that CreatRequest sets.
IHttpContent *MakeBody(int kind) {
  switch (kind) {
    case 2: return new CHttpFormContent;
    case 3: case 6: return new CHttpMutipartContent;
    case 4: case 7: return new CHttpMemoryContent;
    case 5: return new CHttpFileContent;
    default: return nullptr;
  }
}

// Takes over the part: it is deleted when the request has no multipart body, and otherwise belongs
// to that body. The new handle is only a way to reach it and must not be used after the request is
// closed.
HttpRequestHandle AddPart(HttpRequestHandle request, CHttpPartContent *part, int kind) {
  CHttpMutipartContent *body = Multipart(request);
  if (!body) {
    delete part;
    return nullptr;
  }
  body->AddPartContent(part);
  auto *h = new FtHandle;
  h->kind = kind;
  h->object = part;
  return h;
}

// A disposition parameter: the value in double quotation marks, '"' and '\' escaped.
std::wstring Quoted(const wchar_t *value) {
  std::wstring out = L"\"";
  for (const wchar_t *c = value; *c; ++c) {
    if (*c == L'"' || *c == L'\\') out += L'\\';
    out += *c;
  }
  return out + L"\"";
}

// Adds one form field as a part of its own. For type 2 the value is a file's path, used both as
// the announced filename and as the content's source; otherwise it is text, sent as UTF-8.
int AddMultipartParam(HttpRequestHandle request, const wchar_t *name, const wchar_t *value,
                      int param_type, int octet_stream) {
  std::wstring disposition = L"form-data; name=" + Quoted(name);
  if (param_type == 2) disposition += L"; filename=" + Quoted(value);
  // A line break in a quoted filename would end the header line early. The test comes before the
  // part is made, so a refusal here leaves the body as it was.
  if (disposition.size() > 255 || wcschr(value, L'\r') || wcschr(value, L'\n')) return 0;
  HttpRequestHandle part = param_type == 2 ? CreatePartFileContent(request)
                                           : CreatePartMemContent(request);
  if (!part) return 0;
  int ok = AddHeader(part, L"Content-Disposition", disposition.c_str());
  if (param_type == 2) {
    if (ok && octet_stream) ok = AddHeader(part, L"Content-Type", L"application/octet-stream");
    static_cast<CHttpFilePartContent *>(part->object)->SetFileName(value);
  } else {
    char *utf8 = UTF32ToUTF8(value);
    // An empty value adds a part with headers and no content, and still counts as success.
    if (utf8 && *utf8)
      static_cast<CHttpMemoryPartContent *>(part->object)
          ->SetContent(utf8, static_cast<int64_t>(strlen(utf8)), 1);
    free(utf8);
  }
  // Frees only the handle; the part stays in the body.
  CloseHandle(part);
  return ok;
}

// The GET query: "?" or "&" and the encoded pair after the object path.
int AddQueryParam(CHttpRequestDesc *desc, const wchar_t *name, const wchar_t *value) {
  CExpandableBuf pair;
  FtPercentEncode(name, &pair);
  pair.PutTail("=", 1);
  FtPercentEncode(value, &pair);
  std::wstring path = desc->object;
  // "/a" becomes "/a?k=v", "/a?" also becomes "/a?k=v", and "/a?x=1" becomes "/a?x=1&k=v".
  const size_t q = path.find(L'?');
  if (q == std::wstring::npos) path += L'?';
  else if (q != path.size() - 1) path += L'&';
  path.append(pair.Data(), pair.Data() + pair.Used());
  // The limit covers the path and the whole query so far; a pair that would pass it is refused and
  // the earlier path stays.
  if (path.size() > 1022) return 0;
  // Copied before the old path is freed, so a failed allocation leaves the request usable.
  wchar_t *copy = wcsdup(path.c_str());
  if (!copy) return 0;
  free(desc->object);
  desc->object = copy;
  return 1;
}

}  // namespace

// Checks the arguments before anything is allocated. Receiver kind 7 is the only one that needs no
// file path. Kind 8 gets no built-in receiver, so SetCustomReceiver has to be called before
// ProcessRequest, which otherwise returns null.
HttpRequestHandle CreatRequest(const wchar_t *host, const wchar_t *object, int secure, int method,
                               int body_kind, int receiver_kind, const wchar_t *file_path,
                               HttpStatusCallback callback, int user_data, int spare) {
  if (!host || !object || body_kind < 1 || body_kind > 8) return nullptr;
  if (receiver_kind != 5 && receiver_kind != 7 && receiver_kind != 8) return nullptr;
  if (receiver_kind != 7 && !file_path) return nullptr;
  // At most 259 characters and the terminating zero reach the wcscpy below.
  if (file_path && wcslen(file_path) >= 260) return nullptr;  // would name another file
  auto *desc = new CHttpRequestDesc;
  desc->host = wcsdup(host);
  desc->object = wcsdup(object);
  desc->secure = secure;
  desc->method = method;
  desc->callback = callback;
  desc->user_data = user_data;
  desc->spare = spare;
  if (file_path) wcscpy(desc->file_path, file_path);
  auto *h = new FtHandle;
  h->kind = kHandleRequest;
  h->object = desc;
  h->builtin_body = MakeBody(body_kind);
  desc->body = h->builtin_body;
  if (body_kind == 2) desc->headers.AddHeader(L"Content-Type", L"application/x-www-form-urlencoded");
  if (body_kind == 3 || body_kind == 6) {
    wchar_t value[128];
    // Multipart delimiter lines are two dashes followed by the boundary's name; the header gives
    // the name alone, so the first two characters of Boundary() are skipped.
    swprintf(value, 128, body_kind == 3 ? L"multipart/form-data; boundary=%s"
                                        : L"multipart/related; boundary=%s",
             static_cast<CHttpMutipartContent *>(desc->body)->Boundary() + 2);
    desc->headers.AddHeader(L"Content-Type", value);
  }
  if (receiver_kind != 8) h->builtin_receiver = new CHttpResponseDescReceiver(receiver_kind);
  desc->receiver = h->builtin_receiver;
  // The wcsdup results are tested only here, when the handle already holds everything and one
  // CloseHandle can free it.
  if (!desc->host || !desc->object) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

HttpRequestHandle CreatRequestWithPort(const wchar_t *host, const wchar_t *object, int secure,
                                       unsigned port, int method, int body_kind, int receiver_kind,
                                       const wchar_t *file_path, HttpStatusCallback callback,
                                       int user_data, int spare) {
  HttpRequestHandle h = CreatRequest(host, object, secure, method, body_kind, receiver_kind,
                                     file_path, callback, user_data, spare);
  if (h) Request(h)->port = port;
  return h;
}

HttpRequestHandle CreatePartFileContent(HttpRequestHandle request) {
  return AddPart(request, new CHttpFilePartContent, kHandleFilePart);
}

HttpRequestHandle CreatePartMemContent(HttpRequestHandle request) {
  return AddPart(request, new CHttpMemoryPartContent, kHandleMemPart);
}

int AddHeader(HttpRequestHandle handle, const wchar_t *name, const wchar_t *value) {
  if (!handle || !handle->object) return 0;
  switch (handle->kind) {
    case kHandleRequest: return Request(handle)->headers.AddHeader(name, value);
    case kHandleFilePart:
    case kHandleMemPart:
      return static_cast<CHttpPartContent *>(handle->object)->Headers().AddHeader(name, value);
    // A response handle takes no headers: the call changes nothing and answers 1.
    default: return 1;
  }
}

int AddOption(HttpRequestHandle handle, int option, int type, const void *value, int length) {
  if (!handle || !handle->object) return 0;
  CHttpRequestDesc *desc = Request(handle);
  // Answers 1 although nothing is stored; 0 is kept for a null handle, so the result does not show
  // whether the option was taken.
  if (!desc || !value || type < 1 || type > 4 || length < 0) return 1;
  // For type 1 the length counts units of four bytes, so 10 means 40 bytes; for type 2 it counts
  // bytes. Types 3 and 4 read four bytes whatever length was given.
  const size_t bytes = type == 1 ? static_cast<size_t>(length) * 4
                                 : type == 2 ? static_cast<size_t>(length) : 4;
  const auto *p = static_cast<const unsigned char *>(value);
  // The bytes are copied, so the caller's buffer may go after the call.
  desc->options.push_back({option, type, std::vector<unsigned char>(p, p + bytes),
                           type >= 3 ? 4 : length});
  return 1;
}

int AddProxyOption(HttpRequestHandle, const void *) { return 0; }

int SetContent(HttpRequestHandle handle, const void *data, int64_t length) {
  if (!handle || !data || length <= 0) return 0;
  switch (handle->kind) {
    case kHandleMemPart:
      return static_cast<CHttpMemoryPartContent *>(handle->object)->SetContent(data, length, 1);
    // For a file part the data is a zero-terminated wide file name, not content; the length only
    // has to be positive.
    case kHandleFilePart:
      static_cast<CHttpFilePartContent *>(handle->object)
          ->SetFileName(static_cast<const wchar_t *>(data));
      return 1;
    case kHandleRequest: {
      IHttpContent *body = Request(handle)->body;
      return body ? body->SetContent(data, length, 1) : 0;
    }
    default: return 0;
  }
}

// The body is borrowed: it must live until the request has been processed, and CloseHandle does
// not delete it. The built-in body stays with the handle.
int SetCustomContent(HttpRequestHandle request, IHttpContent *body) {
  CHttpRequestDesc *desc = Request(request);
  if (!desc || !body || body->GetContentType() != kContentCustom) return 0;
  desc->body = body;
  return 1;
}

int SetCustomReceiver(HttpRequestHandle request, IHttpResponseReceiver *receiver) {
  CHttpRequestDesc *desc = Request(request);
  // Type 1 is refused because ProcessRequest casts a receiver of that type to
  // CHttpResponseDescReceiver, which a custom one is not.
  if (!desc || !receiver || receiver->GetReceiverType() == 1) return 0;
  desc->receiver = receiver;
  return 1;
}

// Where the pair goes depends on the request: into the query for GET, and for POST into whatever
// body it has. Other methods are refused.
int AddRequestParam(HttpRequestHandle request, const wchar_t *name, const wchar_t *value,
                    int param_type, int octet_stream) {
  CHttpRequestDesc *desc = Request(request);
  if (!desc || !name || !value) return 0;
  if (desc->method == kHttpGet) return param_type == 1 ? AddQueryParam(desc, name, value) : 0;
  if (desc->method != kHttpPost || !desc->body) return 0;
  switch (desc->body->GetContentType()) {
    // A file body has no names: the value replaces its file name and the name is ignored.
    case kContentFile: return static_cast<CHttpFileContent *>(desc->body)->SetFileName(value), 1;
    case kContentMultipart:
      if (param_type != 1 && param_type != 2) return 0;
      return AddMultipartParam(request, name, value, param_type, octet_stream);
    case kContentForm:
      return param_type == 1 ? static_cast<CHttpFormContent *>(desc->body)->AddParam(name, value)
                             : 0;
    default: return 0;
  }
}

HttpRequestHandle ProcessRequest(HttpRequestHandle request) {
  CHttpRequestDesc *desc = Request(request);
  if (!desc || !desc->receiver) return nullptr;
  const int64_t length = desc->body ? desc->body->GetLength() : 0;
  desc->headers.AddHeader(L"Content-Length", std::to_wstring(length).c_str());
  auto *client = new CHttpClient;
  {
    std::lock_guard<std::mutex> lock(request->lock);
    request->client = client;
  }
  // Sent without the lock, since StopProcess needs it to reach the client while this call blocks.
  const int ok = client->SendRequest(desc);
  {
    // The client is cleared and deleted under the lock, so StopProcess finds either a live client
    // or null.
    std::lock_guard<std::mutex> lock(request->lock);
    request->client = nullptr;
    delete client;
  }
  // A custom receiver has already been given the answer, so null comes back even after a good
  // exchange and says nothing about success.
  if (desc->receiver->GetReceiverType() != 1) return nullptr;
  // Taken out before the result is looked at, so that what a failed exchange left behind is
  // deleted here and does not stay in the receiver.
  CHttpResponseDesc *response = static_cast<CHttpResponseDescReceiver *>(desc->receiver)->TakeResponse();
  if (!ok) {
    delete response;
    return nullptr;
  }
  // With a built-in receiver a good exchange always yields a handle, an empty one if need be, so
  // null means failure.
  if (!response) response = new CHttpResponseDesc;
  auto *h = new FtHandle;
  h->kind = kHandleResponse;
  h->object = response;
  return h;
}

// The pointer leads into the response's own body and is valid until that handle is closed. On null
// the length is left untouched.
const void *GetMemContentPtr(HttpRequestHandle response, int64_t *length) {
  CHttpResponseDesc *r = Response(response);
  if (!r || !r->body || r->body->GetContentType() != kContentMemory) return nullptr;
  auto *body = static_cast<CHttpMemoryContent *>(r->body);
  if (length) *length = body->GetLength();
  return body->Data();
}

const wchar_t *GetHeaderValueByName(HttpRequestHandle response, const wchar_t *name) {
  CHttpResponseDesc *r = Response(response);
  return r && name ? r->headers.QueryHeader(name) : nullptr;
}

int SetTimeOut(HttpRequestHandle request, unsigned milliseconds) {
  CHttpRequestDesc *desc = Request(request);
  if (!desc) return 0;
  desc->time_out = milliseconds;
  return 1;
}

// Acts only on an exchange under way: called before ProcessRequest has set the client, it returns
// 0 and does not stop the later exchange. The handle must stay open during the call.
int StopProcess(HttpRequestHandle request) {
  if (!Request(request)) return 0;
  std::lock_guard<std::mutex> lock(request->lock);
  if (!request->client) return 0;
  request->client->StopRequest();
  return 1;
}

// Closing a part handle frees the handle alone. A request must not be closed while ProcessRequest
// is using it, since its description, body and receiver go with it.
void CloseHandle(HttpRequestHandle handle) {
  if (!handle) return;
  if (handle->kind == kHandleResponse) delete static_cast<CHttpResponseDesc *>(handle->object);
  if (handle->kind == kHandleRequest) {
    delete static_cast<CHttpRequestDesc *>(handle->object);
    delete handle->builtin_body;
    delete handle->builtin_receiver;
  }
  delete handle;
}

void SetTrustedAuthorityFile(const char *path) { FtSetTrustedCaFile(path ? path : ""); }
