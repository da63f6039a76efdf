// The service-interface library: the application identity record, the records that cross
// between moskel and the services bundle, and the forwarded service functions.
//
// The records carry pointers, so their fields are native and their size fields are sizeof on
// both sides. Texts are UTF-8; strings handed out through out-parameters are the caller's,
// released with free().
#ifndef MOSKEL_MOSKEL_H
#define MOSKEL_MOSKEL_H

#include <stddef.h>
#include <stdint.h>

#if defined(MOSKEL_BUILD) || defined(TERVANE_BUILD)
#define MOSKEL_EXPORT __attribute__((visibility("default")))
#else
#define MOSKEL_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The application's identity, registered once from a module initialiser and kept for the life
// of the process. `version` and `language_set` are the application's version text (up to four
// dot-separated numbers) and language-set text; either may be null.
typedef struct MKIPM3_tagAppIdentity {
  uint8_t application_identifier[16];
  uint32_t application_id;
  uint32_t reserved;
  const char *bundle_identifier;
  const char *version;
  const char *language_set;
} MKIPM3_tagAppIdentity;

// Load kinds of the connect record.
enum { MOSKEL_LOAD_DYNAMIC = 1, MOSKEL_LOAD_BUNDLE = 2 };

typedef struct MOSKEL_tagConnectParam {
  size_t size;  // sizeof(MOSKEL_tagConnectParam)
  void **context_cell;
  int32_t load_kind;
  void *handle;
  const char *path;  // valid only during the call
  const MKIPM3_tagAppIdentity *identity;
  void (*switch_callback)(void);
} MOSKEL_tagConnectParam;

// Flags of the symbol table.
enum { MOSKEL_RESOLVER_USABLE = 1, MOSKEL_MAY_UNLOAD = 2 };

typedef struct MOSKEL_tagSymbolTable {
  size_t size;  // sizeof(MOSKEL_tagSymbolTable)
  uint32_t flags;
  void *(*resolver)(const char *name);
  void *handle;
} MOSKEL_tagSymbolTable;

typedef struct MOSKEL_tagSymbolTable *(*MOSKEL_ConnectFn)(MOSKEL_tagConnectParam *param);

typedef struct TVCU_tagCuSession TVCU_tagCuSession;
typedef struct TVACTT_tagActionTrack TVACTT_tagActionTrack;
typedef struct TVPD_tagPostData TVPD_tagPostData;
typedef struct TVPD_tagSubscribEmail TVPD_tagSubscribEmail;
typedef struct URLC_tagConverter URLC_tagConverter;
// Named parameters of a conversion.
typedef struct URLC_tagParam {
  const char *name;
  const char *value;
} URLC_tagParam;
typedef struct URLC_tagParams {
  int32_t count;
  const URLC_tagParam *pairs;
} URLC_tagParams;

typedef void (*TVCU_CheckCallback)(void *context, TVCU_tagCuSession *session);
// Progress of a managed download: (user data, status, value); 0 asks to stop.
typedef int32_t (*TVDL_DownloadCallback)(int32_t user_data, int32_t status, int32_t value);
// The caller's proxy record: a value and three texts (none: empty).
typedef struct TVDL_tagProxyInfo {
  int32_t kind;
  const char *host;
  const char *user;
  const char *password;
} TVDL_tagProxyInfo;
typedef void (*TVPD_Callback)(void *context, TVPD_tagSubscribEmail *session);

MOSKEL_EXPORT void MKIPM3_InitIpmLib(const MKIPM3_tagAppIdentity *identity);
MOSKEL_EXPORT void MKIPM3_Switch(void);

// The forwarded functions, in the order they are resolved: (result, name, parameters, argument
// names, fallback).
#define MOSKEL_FORWARDED(X)                                                                        \
  X(TVCU_tagCuSession *, TVCU_CreateCuSession,                                                     \
    (uint32_t app_id, const char *language_set, const char *version, int32_t kind),                \
    (app_id, language_set, version, kind), nullptr)                                                 \
  X(void, TVCU_ReleaseCuSession, (TVCU_tagCuSession * s), (s), )                                   \
  X(int32_t, TVCU_Check, (TVCU_tagCuSession * s, TVCU_CheckCallback cb, void *ctx), (s, cb, ctx), -1) \
  X(int32_t, TVCU_StopCheck, (TVCU_tagCuSession * s), (s), -1)                                     \
  X(uint8_t, TVCU_IsUpdateAvailable, (TVCU_tagCuSession * s), (s), 0)                              \
  X(int32_t, TVCU_GetImportance, (TVCU_tagCuSession * s), (s), 0)                                  \
  X(int32_t, TVCU_GetContentURL, (TVCU_tagCuSession * s, char **out, int32_t size), (s, out, size), 0) \
  X(int32_t, TVCU_IsNew, (TVCU_tagCuSession * s), (s), 0)                                          \
  X(int32_t, TVCU_AgeIt, (TVCU_tagCuSession * s), (s), -1)                                         \
  X(int32_t, TVCU_GetParam, (TVCU_tagCuSession * s, int32_t index, char **out, int32_t size),       \
    (s, index, out, size), 0)                                                                       \
  X(uint8_t, TVDL_DownloadFileSynch, (const char *url, const char *path), (url, path), 0)          \
  X(void *, TVDL_HttpDUManagerInit, (const char *first, const char *second, int32_t value),        \
    (first, second, value), nullptr)                                                                \
  X(int32_t, TVDL_HttpDUManagerUninit, (void *manager), (manager), 0)                              \
  X(int32_t, TVDL_HttpDownloadFileStart,                                                           \
    (void *manager, const char *host, const char *url, uint8_t secure, const char *path,           \
     const char *app_name, TVDL_DownloadCallback callback, int32_t user_data, uint8_t use_md5,      \
     const char *last_modified, const TVDL_tagProxyInfo *proxy),                                    \
    (manager, host, url, secure, path, app_name, callback, user_data, use_md5, last_modified, proxy), 0) \
  X(int32_t, TVDL_HttpDownloadFileRemove, (void *manager, int32_t id), (manager, id), 0)           \
  X(int32_t, TVDL_HttpDownloadFileQuery, (void *manager, int32_t id, int64_t *received),           \
    (manager, id, received), 0)                                                                     \
  X(int32_t, TVDL_HttpDownloadFileStop, (void *manager, int32_t id), (manager, id), 0)             \
  X(int32_t, TVDL_HttpDownloadFileResume,                                                          \
    (void *manager, int32_t id, TVDL_DownloadCallback callback, int32_t user_data,                 \
     const TVDL_tagProxyInfo *proxy),                                                               \
    (manager, id, callback, user_data, proxy), 0)                                                   \
  X(int32_t, ACTT_SendAction, (uint32_t id, uint32_t length, const void *data), (id, length, data), -1) \
  X(int32_t, ACTT_SendActionWithString, (uint32_t id, const char *text), (id, text), -1)           \
  X(int32_t, ACTT_SendActionWithNumber, (uint32_t id, uint32_t number), (id, number), -1)          \
  X(TVACTT_tagActionTrack *, ACTT_CreateActionTrackSession, (void), (), nullptr)                   \
  X(void, ACTT_ReleaseActionTrackSession, (TVACTT_tagActionTrack * s), (s), )                      \
  X(int32_t, ACTT_WakeUp, (TVACTT_tagActionTrack * s), (s), -1)                                    \
  X(URLC_tagConverter *, URLC_CreateURLConverter, (void), (), nullptr)                             \
  X(void, URLC_ReleaseURLConverter, (URLC_tagConverter * c), (c), )                                \
  X(int32_t, URLC_Convert, (URLC_tagConverter * c, const URLC_tagParams *params, char **url, char **post), \
    (c, params, url, post), -1)                                                                     \
  X(int32_t, URLC_ConvertToGet, (URLC_tagConverter * c, const URLC_tagParams *params, char **url),  \
    (c, params, url), -1)                                                                           \
  X(TVPD_tagSubscribEmail *, TVPD_CreateSubscribEmailSession, (void), (), nullptr)                      \
  X(void, TVPD_ReleaseSubscribEmailSession, (TVPD_tagSubscribEmail * s), (s), )                         \
  X(int32_t, TVPD_SubscribEmail, (TVPD_tagSubscribEmail * s, TVPD_Callback cb, void *ctx, const char *email), \
    (s, cb, ctx, email), -1)                                                                        \
  X(int32_t, TVPD_StopSubscribEmail, (TVPD_tagSubscribEmail * s), (s), -1)                              \
  X(int32_t, TVPD_GetResult, (TVPD_tagSubscribEmail * s), (s), 0)                                       \
  X(int32_t, TVPD_GetSubscribedEmail, (TVPD_tagSubscribEmail * s, char **out), (s, out), -1)

#define MOSKEL_DECLARE(result, name, params, args, fallback) MOSKEL_EXPORT result name params;
MOSKEL_FORWARDED(MOSKEL_DECLARE)
#undef MOSKEL_DECLARE

// Binding attempts made so far (each forwarded call on an unbound library makes one); for tests.
MOSKEL_EXPORT uint32_t MKIPM3_GetBindAttempts(void);

#ifdef __cplusplus
}
#endif

#endif  // MOSKEL_MOSKEL_H
