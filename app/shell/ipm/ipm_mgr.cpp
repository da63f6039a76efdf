// The online-services manager.
#include "ipm_mgr.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform_utils.h"

namespace {

// Passed to each service call that hands back text; the buffer itself comes from the service and
// is released through Take.
constexpr int32_t kTextSize = 260;
constexpr char kBundle[] = "dylib/tervane.bundle";

// Takes a string the services made and frees it.
std::string Take(char *text) {
  // The copy has to come before the free. A null pointer gives "" and free ignores it, so callers
  // can pass on whatever a failed call left.
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

bool StartsWithNoCase(const std::string &s, const char *prefix) {
  const size_t n = std::strlen(prefix);
  // The length test comes first, so a string shorter than the prefix never matches.
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

}  // namespace

std::string IpmPercentEncode(const std::string &text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reading each byte as unsigned keeps values from 0x80 up positive; as negative numbers they
  // would index outside kHex. A two-byte UTF-8 character becomes two escapes.
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High four bits first: '?' is 0x3F, so this adds '3' and the next line 'F', giving "%3F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string IpmOfferPageAddress(const std::string &url) {
  if (!StartsWithNoCase(url, "https://") && !StartsWithNoCase(url, "http://")) return {};
  // A space, control character or DEL anywhere rejects the whole address instead of being encoded;
  // bytes above 0x7f pass.
  for (const unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return {};
  const size_t scheme_end = url.find("://") + 3;
  if (scheme_end >= url.size() || url[scheme_end] == '/') return {};  // no host
  // Parameters added behind a '#' would belong to the fragment and not reach the server, so they
  // are attached to the part before it. Without a '#', substr takes the whole string.
  const size_t hash = url.find('#');
  const std::string base = url.substr(0, hash);
  // An address that already has a query is extended with '&', otherwise '?' starts one. The "pul"
  // value is the full original address, fragment included.
  return base + (base.find('?') == std::string::npos ? "?" : "&") + "fun=checkupdate&pul=" + IpmPercentEncode(url);
}

CIPMMgr::CIPMMgr(IIpmHost *host) : host_(host), application_id_(LumettaAppIdentity().application_id) {}

CIPMMgr::~CIPMMgr() { reserved_ = 0; }

// The services bundle stays loaded for the life of the process: a tracking thread may outlive
// its manager's last call.
LumettaBundle *KeepBundle(LumettaBundle *bundle) {
  static std::mutex lock;
  static auto *kept = new std::vector<LumettaBundle *>();  // never destroyed
  if (bundle) {
    std::lock_guard<std::mutex> hold(lock);
    kept->push_back(bundle);
  }
  return bundle;
}

bool CIPMMgr::InitActionTrack() {
  // A later call reuses the loaded bundle and only repeats the lookups.
  if (!bundle_) bundle_ = KeepBundle(LoadBundle(kBundle));
  if (!bundle_) return false;
  track_create_ = reinterpret_cast<TrackCreate>(GetBundleFunction(bundle_, "ACTT_CreateActionTrackSession"));
  track_release_ = reinterpret_cast<TrackRelease>(GetBundleFunction(bundle_, "ACTT_ReleaseActionTrackSession"));
  wake_up_ = reinterpret_cast<TrackWakeUp>(GetBundleFunction(bundle_, "ACTT_WakeUp"));
  action_track_ = reinterpret_cast<TrackAction>(GetBundleFunction(bundle_, "ACTT_ActionTrack"));
  fire_off_ = reinterpret_cast<TrackFireOff>(GetBundleFunction(bundle_, "ACTT_FireOffActionTrack"));
  // A bundle lacking even one of the five functions is refused here, before a session is made.
  if (!track_create_ || !track_release_ || !wake_up_ || !action_track_ || !fire_off_) return false;
  if (TVACTT_tagActionTrack *session = track_create_()) {
    track_session_ = session;
    tracking_on_ = true;
    return true;
  }
  return tracking_on_;
}

int CIPMMgr::ActionTrack(uint32_t type, uint32_t action_id, uint32_t length, const void *data) {
  // 0 means tracking was never turned on. The 1 below does not report delivery, since the
  // service's own result is dropped.
  if (!tracking_on_) return 0;
  const std::string version = host_ ? host_->GetVersion() : std::string();
  if (action_track_ && track_session_)
    action_track_(track_session_, application_id_, version.c_str(), type, action_id, length, data);
  return 1;
}

int CIPMMgr::UninitActionTrack() {
  // The fire-off needs a live session, so it comes before the release. Clearing the pointer then
  // makes a second call do nothing, and ActionTrack sends nothing more.
  if (fire_off_ && track_session_) fire_off_(track_session_);
  if (track_release_ && track_session_) track_release_(track_session_);
  track_session_ = nullptr;
  return 1;
}

// Returns the address of the member, so that EnsureSession and StopCheck can fill or clear it in
// place. Kinds other than the two give null.
TVCU_tagCuSession **CIPMMgr::SessionOf(int kind) {
  if (kind == kUpdate) return &update_session_;
  if (kind == kUpgrade) return &upgrade_session_;
  return nullptr;
}

bool CIPMMgr::EnsureSession(int kind) {
  TVCU_tagCuSession **session = SessionOf(kind);
  if (!session) return false;
  // An existing session is reused, so the host's version and language set are read only when one
  // is made. Both must be non-empty. The service numbers the kinds from 1: kUpdate (0) is passed
  // as 1, kUpgrade (1) as 2.
  if (*session) return true;
  if (!host_) return false;
  const std::string language_set = host_->GetSupportLanguageSet();
  const std::string version = host_->GetVersion();
  if (language_set.empty() || version.empty()) return false;
  *session = TVCU_CreateCuSession(application_id_, language_set.c_str(), version.c_str(), kind == kUpdate ? 1 : 2);
  return *session != nullptr;
}

bool CIPMMgr::EnsureUpdateSession() { return EnsureSession(kUpdate); }
bool CIPMMgr::EnsureUpgradeSession() { return EnsureSession(kUpgrade); }

bool CIPMMgr::IsUpdateAvailable() { return EnsureSession(kUpdate) && TVCU_IsUpdateAvailable(update_session_) != 0; }
bool CIPMMgr::IsUpgradeAvailable() { return EnsureSession(kUpgrade) && TVCU_IsUpdateAvailable(upgrade_session_) != 0; }

int32_t CIPMMgr::CheckUpdate(int kind, TVCU_CheckCallback callback, void *context) {
  // 1 stands for an unknown kind or a session that could not be made; otherwise the service's
  // result is returned as it is.
  if (!EnsureSession(kind)) return 1;
  return TVCU_Check(*SessionOf(kind), callback, context);
}

void CIPMMgr::StopCheck(int kind) {
  TVCU_tagCuSession **session = SessionOf(kind);
  // Nothing is created just to be stopped. After the release the pointer must be cleared, so that
  // the next EnsureSession makes a fresh session.
  if (!session || !*session) return;
  TVCU_StopCheck(*session);
  TVCU_ReleaseCuSession(*session);
  *session = nullptr;
}

int32_t CIPMMgr::GetParam(int kind, int32_t index, std::string *out) {
  TVCU_tagCuSession **session = SessionOf(kind);
  // Cleared before the kind is checked, so an unknown kind leaves "" and not the caller's old
  // text.
  if (out) out->clear();
  if (!session) return 0;
  char *text = nullptr;
  // EnsureSession is not called here: with no session yet, null goes to the service.
  const int32_t result = TVCU_GetParam(*session, index, &text, kTextSize);
  const std::string value = Take(text);
  if (out) *out = value;
  return result;
}

std::string CIPMMgr::GetContentURL(int kind) {
  if (!EnsureSession(kind)) return {};
  char *text = nullptr;
  const int32_t result = TVCU_GetContentURL(*SessionOf(kind), &text, kTextSize);
  const std::string url = Take(text);
  // Nonzero means success for this call, unlike TVCU_AgeIt, where AgeUpdate takes 0 as success.
  // The text is freed either way.
  return result != 0 ? url : std::string();
}

void CIPMMgr::AgeAll() {
  if (update_session_) TVCU_AgeIt(update_session_);
  if (upgrade_session_) TVCU_AgeIt(upgrade_session_);
}

int CIPMMgr::IsNew(int kind) {
  if (!EnsureSession(kind)) return 1;
  // Only the answer 2 counts as new; a missing session also gives 1, from the line above.
  return TVCU_IsNew(*SessionOf(kind)) == 2 ? 1 : 0;
}

int32_t CIPMMgr::AgeIt(int kind) {
  if (!EnsureSession(kind)) return 1;
  return TVCU_AgeIt(*SessionOf(kind));
}

bool CIPMMgr::AgeUpdate() { return EnsureSession(kUpdate) && TVCU_AgeIt(update_session_) == 0; }

uint32_t CIPMMgr::GetImportance() {
  // A session that cannot be made counts as 0, so the other one decides; 3 and 9 give 9.
  uint32_t update = 0, upgrade = 0;
  if (EnsureSession(kUpdate)) update = static_cast<uint32_t>(TVCU_GetImportance(update_session_));
  if (EnsureSession(kUpgrade)) upgrade = static_cast<uint32_t>(TVCU_GetImportance(upgrade_session_));
  return update > upgrade ? update : upgrade;
}

int CIPMMgr::StopUpdateCheck() {
  StopCheck(kUpdate);
  return 1;
}

bool CIPMMgr::OpenOfferPage() {
  // Works only on an update session that already exists; unlike GetContentURL, it never makes one.
  if (!update_session_ || !host_) return false;
  char *text = nullptr;
  const int32_t result = TVCU_GetContentURL(update_session_, &text, kTextSize);
  const std::string url = Take(text);
  if (result == 0) return false;
  const std::string page = IpmOfferPageAddress(url);
  return !page.empty() && host_->OpenURL(page);
}

int32_t CIPMMgr::GetSubscribedEmail(char **out) { return TVPD_GetSubscribedEmail(subscription_session_, out); }

int32_t CIPMMgr::SubscribeEmail(TVPD_Callback callback, void *context, const char *email) {
  return TVPD_SubscribEmail(subscription_session_, callback, context, email);
}
