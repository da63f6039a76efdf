/*
 * Posts one block of bytes at a time over HTTPS on a worker thread and builds an e-mail
 * subscription on top of it. A subscription call checks the address, signs the request text with
 * MD5, wraps it in XML and hands it to TVPD_PostBinary, which starts PostThread. That thread
 * stores the answer first and then runs FinishProc, which reads the result code, may remember the
 * address and calls the user's callback. The busy flag admits one post per handle, and the done
 * flag lets stop and release wait for the worker's end.
 */
#include "tv_post_data.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <thread>

#include "tv_digest.h"
#include "tv_identity.h"
#include "tv_local_data.h"
#include "tv_text.h"
#include "tv_transfer.h"

constexpr int32_t kTVPDFail = static_cast<int32_t>(0x80000008u);

// While busy is 1 the worker reads url, body and context without a lock, so only the caller that
// set busy may write them.
struct TVPD_tagPostData {
  std::string url;
  void *bundle = nullptr;
  std::string body;
  std::atomic<int32_t> busy{0};
  // Atomic because TVPD_StopPost clears it while the worker may be about to read it.
  std::atomic<TVPD_PostCallback> callback{nullptr};
  void *context = nullptr;
  std::mutex done_lock;
  std::condition_variable done_cv;
  bool done = true;  // under done_lock
  std::thread thread;
  std::mutex region;
  // Non-null only around t.process, so a stop finds either a live request or nothing.
  HttpRequestHandle current = nullptr;  // under region
  std::mutex answer_lock;
  std::string answer;
};

// Owns its post handle and is itself the context FinishProc receives, so it has to outlive the
// worker.
struct TVPD_tagSubscribEmail {
  TVPD_tagPostData *post = nullptr;
  uint32_t product = 0;
  std::atomic<TVPD_Callback> callback{nullptr};
  void *context = nullptr;
  std::string email;
  std::string language = "EN";
};

namespace {

void PostThread(TVPD_tagPostData *p) {
  const TVTransfer t = TVTransferFunctions(p->bundle);
  std::wstring host, path;
  unsigned port = 0;
  std::wstring url = SysCFStringRefToWide(p->url);
  const size_t scheme = url.find(L"://");
  if (scheme != std::wstring::npos) url = url.substr(scheme + 3);
  const size_t slash = url.find(L'/');
  const std::wstring host_part = slash == std::wstring::npos ? url : url.substr(0, slash);
  const std::wstring object = slash == std::wstring::npos ? L"/" : url.substr(slash);
  if (t.complete() && TVTransferTarget(host_part, object, &host, &port, &path)) {
    // Over HTTPS always: the address travels in the body.
    HttpRequestHandle request = t.create(host.c_str(), path.c_str(), 1, port, kHttpPost, 7, 7, nullptr, nullptr, 0, 1);
    if (request) {
      t.content(request, p->body.data(), static_cast<int64_t>(p->body.size()));
      {
        std::lock_guard<std::mutex> hold(p->region);
        p->current = request;
      }
      HttpRequestHandle response = t.process(request);
      {
        std::lock_guard<std::mutex> hold(p->region);
        // Withdrawn under the lock before the request is closed below, so TVPD_StopPost cannot
        // pick up a closed handle.
        p->current = nullptr;
      }
      if (response) {
        int64_t length = 0;
        const void *bytes = t.body(response, &length);
        if (bytes && length > 0) {
          std::lock_guard<std::mutex> hold(p->answer_lock);
          p->answer.assign(static_cast<const char *>(bytes), static_cast<size_t>(length));
        }
        t.close(response);
      }
      std::lock_guard<std::mutex> hold(p->region);
      t.close(request);
    }
  }
  // Runs on the worker, after failed posts too, and after the answer is stored so the callback can
  // read it. Busy is still 1 here, so a new post on this handle from inside the callback is
  // refused.
  if (TVPD_PostCallback cb = p->callback.load()) cb(p->context, p);
  int32_t running = 1;
  p->busy.compare_exchange_strong(running, 0);
  std::lock_guard<std::mutex> hold(p->done_lock);
  p->done = true;
  p->done_cv.notify_all();
}

void WaitDone(TVPD_tagPostData *p) {
  {
    std::unique_lock<std::mutex> lock(p->done_lock);
    p->done_cv.wait(lock, [p] { return p->done; });
  }
  // Done is set shortly before the worker returns; the join makes sure it no longer touches the
  // handle. A thread cannot join itself, hence the id check.
  if (p->thread.joinable() && p->thread.get_id() != std::this_thread::get_id()) p->thread.join();
}

const xmlChar *X(const char *s) { return reinterpret_cast<const xmlChar *>(s); }

// Depth first, names compared without regard to case (cut to 99 bytes).
xmlNode *FirstByName(xmlNode *node, const char *name) {
  for (xmlNode *n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    const std::string own(reinterpret_cast<const char *>(n->name), std::min<size_t>(99, xmlStrlen(n->name)));
    if (strcasecmp(own.c_str(), name) == 0) return n;
    // Children are searched before the next sibling, so the first match in document order wins.
    if (xmlNode *found = FirstByName(n->children, name)) return found;
  }
  return nullptr;
}

std::string Md5Hex(const std::string &text) {
  MD5Encode md5;
  char *hex = md5.MD5String(text.data(), text.size());
  const std::string out = hex ? hex : "";
  free(hex);
  return out;
}

// Reads the INI on every call, so a changed signing constant counts from the next subscription on.
std::string Setting(const wchar_t *key, const wchar_t *def) {
  wchar_t value[1040] = {};
  vGetUserINIString(L"Account", key, def, value, 1040);
  return SysWideToCFStringRef(value);
}

void FinishProc(void *context, TVPD_tagPostData *) {
  auto *s = static_cast<TVPD_tagSubscribEmail *>(context);
  const TVPD_Callback cb = s->callback.load();
  // Without a callback the answer is not examined and no address is remembered.
  if (!cb) return;
  const int32_t code = TVPD_GetResult(s);
  // The address is stored under the product number before the user's callback runs, so that
  // callback can already read it back.
  if (code >= 1 && code <= 3) {
    const std::wstring key = std::to_wstring(s->product);
    vWriteUserINIString(L"SubEmail", key.c_str(), SysCFStringRefToWide(s->email).c_str());
  }
  cb(s->context, s);
}

}  // namespace

std::string TVPDAnswerForTest(TVPD_tagPostData *post) {
  std::lock_guard<std::mutex> hold(post->answer_lock);
  return post->answer;
}

// Order and spelling of the pairs enter the digest, so any change here changes the signature.
std::string TVPDSignedPairs(const std::string &language, uint32_t product, const std::string &email) {
  return "language_code=" + language + "&action_flag=SUBSCRIBE_BASIC&ovantis_app_id=" + std::to_string(product) +
         "&email_address=" + email + "&subscribe1=1";
}

// CDATA has no escape for "]]>", so the address must have passed TVPDAddressUsable first.
std::string TVPDDocument(uint32_t product, const std::string &email, const std::string &signature) {
  auto cdata = [](const std::string &v) { return "<![CDATA[" + v + "]]>"; };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><data_wrapper><language_code>" + cdata("EN") +
         "</language_code><action_flag>" + cdata("SUBSCRIBE_BASIC") + "</action_flag><ovantis_entry>" + cdata("") +
         "</ovantis_entry><ovantis_app_id>" + std::to_string(product) + "</ovantis_app_id><email_address>" +
         cdata(email) + "</email_address><subscribe1>1</subscribe1><mobile_number>" + cdata("") +
         "</mobile_number><md5_sign>" + signature + "</md5_sign></data_wrapper></root>";
}

bool TVPDAddressUsable(const std::string &email) {
  if (email.empty() || email.size() > 254) return false;
  if (email.find("]]>") != std::string::npos || email.find('<') != std::string::npos) return false;
  // Unsigned, so that bytes from 0x80 up are not taken for negative values and refused as control
  // characters.
  for (unsigned char c : email)
    if (c < 0x20 || c == 0x7f || c == ' ' || c == '&' || c == '>' || c == '"') return false;
  const size_t at = email.find('@');
  if (at == 0 || at == std::string::npos || email.find('@', at + 1) != std::string::npos) return false;
  const size_t dot = email.find('.', at + 2);
  return dot != std::string::npos && dot + 1 < email.size();
}

int32_t TVPDResultOf(const std::string &answer) {
  // The limit of 1048576 bytes also keeps the size within the int that libxml2 takes.
  if (answer.empty() || answer.size() > (1u << 20)) return 0;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return 0;
  xmlDoc *doc = xmlCtxtReadMemory(ctxt, answer.data(), static_cast<int>(answer.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlFreeParserCtxt(ctxt);
  if (!doc) return 0;
  int32_t code = 0;
  xmlNode *wrapper = FirstByName(xmlDocGetRootElement(doc), "data_wrapper");
  // Searches only below the wrapper, so an action_flag elsewhere in the answer does not count.
  xmlNode *flag = wrapper ? FirstByName(wrapper->children, "action_flag") : nullptr;
  if (flag) {
    // Only the first plain text node is read; a CDATA section is another node type and leaves the
    // code at 0.
    for (xmlNode *c = flag->children; c; c = c->next)
      if (c->type == XML_TEXT_NODE) {
        const std::string text(reinterpret_cast<const char *>(c->content),
                               std::min<size_t>(99, xmlStrlen(c->content)));
        // Takes the leading number: "17 and more" gives 17, text without one gives 0.
        code = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
        break;
      }
  }
  xmlFreeDoc(doc);
  return code;
}

extern "C" {

TVPD_tagPostData *TVPD_CreatePostDataSession(const char *url) {
  if (!url) return nullptr;
  auto *p = new (std::nothrow) TVPD_tagPostData;
  if (!p) return nullptr;
  p->url = url;
  p->bundle = TVOpenTransferBundle();
  return p;
}

void TVPD_ReleasePostDataSession(TVPD_tagPostData *post) {
  if (!post) return;
  // Waits without stopping, so release lasts as long as a running post and its callback. Call
  // TVPD_StopPost first to cut that short.
  WaitDone(post);
  TVCloseTransferBundle(post->bundle);
  delete post;
}

int32_t TVPD_PostBinary(TVPD_tagPostData *post, TVPD_PostCallback callback, void *context, const void *data,
                        uint32_t length) {
  if (!post || !data || length == 0) return kTVPDFail;
  int32_t idle = 0;
  if (!post->busy.compare_exchange_strong(idle, 1)) return kTVPDFail;
  // Assigning to a std::thread that is still joinable would terminate the program.
  if (post->thread.joinable()) post->thread.join();  // the last post has ended
  // Copied, so the caller's block may go as soon as this returns.
  post->body.assign(static_cast<const char *>(data), length);
  post->callback = callback;
  post->context = context;
  {
    // Each post starts without the previous answer, so a failed one never reports it.
    std::lock_guard<std::mutex> hold(post->answer_lock);
    post->answer.clear();
  }
  {
    // Must precede the thread's start; set later, it could overwrite the worker's true and leave
    // waiters hanging.
    std::lock_guard<std::mutex> hold(post->done_lock);
    post->done = false;
  }
  try {
    post->thread = std::thread(PostThread, post);
  } catch (const std::system_error &) {
    std::lock_guard<std::mutex> hold(post->done_lock);
    // No worker will do it, so done and busy are put back here and the handle stays usable.
    post->done = true;
    post->busy = 0;
    return kTVPDFail;
  }
  return 0;
}

int32_t TVPD_PostForm(void) { return 1; }

int32_t TVPD_StopPost(TVPD_tagPostData *post) {
  if (!post) return kTVPDFail;
  post->callback = nullptr;
  {
    // Held across the stop call: the worker needs this lock to withdraw the request before closing
    // it.
    std::lock_guard<std::mutex> hold(post->region);
    if (post->current) {
      if (auto stop = reinterpret_cast<decltype(&StopProcess)>(TVTransferLookup(post->bundle, "StopProcess")))
        stop(post->current);
    }
  }
  WaitDone(post);
  return 0;
}

TVPD_tagSubscribEmail *TVPD_CreateSubscribEmailSession(void) {
  auto *s = new (std::nothrow) TVPD_tagSubscribEmail;
  if (!s) return nullptr;
  const char *pid = TVACT_GetAppIDInfo("pid");
  s->product = pid ? static_cast<uint32_t>(std::strtoul(pid, nullptr, 10)) : 0;
  const char *lst = TVACT_GetAppIDInfo("lst");
  if (lst && *lst) s->language = lst;
  // The URL is read once, here; a later change of the setting reaches new sessions only.
  s->post = TVPD_CreatePostDataSession(Setting(L"URL", SysCFStringRefToWide(kTVPDDefaultAccountURL).c_str()).c_str());
  return s;
}

void TVPD_ReleaseSubscribEmailSession(TVPD_tagSubscribEmail *s) {
  if (!s) return;
  // First the post, because its worker may still be using s through FinishProc.
  TVPD_ReleasePostDataSession(s->post);
  delete s;
}

int32_t TVPD_SubscribEmail(TVPD_tagSubscribEmail *s, TVPD_Callback cb, void *ctx, const char *email) {
  if (!s || !email || !s->post) return kTVPDFail;
  // Only addresses the document can carry as they are; never a built-in constant.
  const std::string constant = Setting(L"SignKey", L"");
  if (!TVPDAddressUsable(email) || constant.size() != 32) return kTVPDFail;
  s->callback = cb;
  s->context = ctx;
  s->email = email;
  // The constant goes last into the digest and is not itself sent.
  const std::string signed_text = TVPDSignedPairs(s->language, s->product, s->email) + constant;
  const std::string document = TVPDDocument(s->product, s->email, Md5Hex(signed_text));
  return TVPD_PostBinary(s->post, &FinishProc, s, document.data(), static_cast<uint32_t>(document.size()));
}

int32_t TVPD_StopSubscribEmail(TVPD_tagSubscribEmail *s) {
  if (!s || !s->post) return kTVPDFail;
  return TVPD_StopPost(s->post);
}

// Gives 0 while a post is running, after a failed one and for an unreadable answer, just as for a
// service code of 0.
int32_t TVPD_GetResult(TVPD_tagSubscribEmail *s) {
  if (!s || !s->post) return 0;
  return TVPDResultOf(TVPDAnswerForTest(s->post));
}

// On success the caller owns the text and releases it with free. An empty stored value counts as
// none.
int32_t TVPD_GetSubscribedEmail(TVPD_tagSubscribEmail *s, char **out) {
  if (!s || !out) return kTVPDFail;
  wchar_t value[520] = {};
  vGetUserINIString(L"SubEmail", std::to_wstring(s->product).c_str(), L"", value, 520);
  if (!*value) return kTVPDFail;
  *out = strdup(SysWideToCFStringRef(value).c_str());
  return *out ? 0 : kTVPDFail;
}

}  // extern "C"
