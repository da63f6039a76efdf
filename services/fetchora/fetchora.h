// The HTTP transfer bundle's request interface: plain exported functions over opaque handles.
// Texts are zero-terminated wide texts.
#ifndef FETCHORA_FETCHORA_H
#define FETCHORA_FETCHORA_H

#include <cstdint>

// The C linkage keeps each name unmangled, so a caller that loads the bundle can find a function
// with dlsym by the plain name written here. The default visibility exports it even where the
// build hides other symbols.
#define FETCHORA_API extern "C" __attribute__((visibility("default")))

typedef struct FtHandle *HttpRequestHandle;
class IHttpContent;
class IHttpResponseReceiver;
// Answering 0 to a start, send or receive status stops the exchange. The answers to the closing
// statuses are ignored, because by then the outcome is settled.
typedef int (*HttpStatusCallback)(int user_data, int status, int value);

// The transport sends any method other than 1 and 2 as an upload, so a new value added here would
// go out as a PUT.
enum : int { kHttpGet = 1, kHttpPost = 2, kHttpPut = 3 };

// Null comes back for a null host or object, and for receiver kinds 5 and 8 without a file path.
// The path must fit in 260 characters with its terminator, so 259 is the longest.
FETCHORA_API HttpRequestHandle CreatRequest(const wchar_t *host, const wchar_t *object, int secure,
                                            int method, int body_kind, int receiver_kind,
                                            const wchar_t *file_path, HttpStatusCallback callback,
                                            int user_data, int spare);
FETCHORA_API HttpRequestHandle CreatRequestWithPort(const wchar_t *host, const wchar_t *object,
                                                    int secure, unsigned port, int method,
                                                    int body_kind, int receiver_kind,
                                                    const wchar_t *file_path,
                                                    HttpStatusCallback callback, int user_data,
                                                    int spare);
// Parts belong to a multi-part request (body kind 3); a form request of body kind 2 gets null.
FETCHORA_API HttpRequestHandle CreatePartFileContent(HttpRequestHandle request);
FETCHORA_API HttpRequestHandle CreatePartMemContent(HttpRequestHandle request);
FETCHORA_API int AddHeader(HttpRequestHandle handle, const wchar_t *name, const wchar_t *value);
FETCHORA_API int AddOption(HttpRequestHandle handle, int option, int type, const void *value,
                           int length);
FETCHORA_API int AddProxyOption(HttpRequestHandle handle, const void *proxy);
// A length of 0 is refused. A multi-part request refuses content of its own, while its parts
// accept it.
FETCHORA_API int SetContent(HttpRequestHandle handle, const void *data, int64_t length);
FETCHORA_API int SetCustomContent(HttpRequestHandle request, IHttpContent *body);
FETCHORA_API int SetCustomReceiver(HttpRequestHandle request, IHttpResponseReceiver *receiver);
FETCHORA_API int AddRequestParam(HttpRequestHandle request, const wchar_t *name,
                                 const wchar_t *value, int param_type, int octet_stream);
FETCHORA_API HttpRequestHandle ProcessRequest(HttpRequestHandle request);
FETCHORA_API const void *GetMemContentPtr(HttpRequestHandle response, int64_t *length);
FETCHORA_API const wchar_t *GetHeaderValueByName(HttpRequestHandle response, const wchar_t *name);
FETCHORA_API int SetTimeOut(HttpRequestHandle request, unsigned milliseconds);
// Answers 0 for a null handle and for a request with no exchange under way.
FETCHORA_API int StopProcess(HttpRequestHandle request);
FETCHORA_API void CloseHandle(HttpRequestHandle handle);
// The authority file trusted in place of the system's store; null or "" restores the store.
FETCHORA_API void SetTrustedAuthorityFile(const char *path);

#endif  // FETCHORA_FETCHORA_H
