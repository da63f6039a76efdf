// CIPMMgr, the program's one front end to the online services: usage tracking through five
// functions looked up in the services bundle, and the update and upgrade check sessions made
// through moskel. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "moskel.h"

struct LumettaBundle;

// What the manager needs of the program: the version and language-set texts (empty when
// there is none) and the browser.
class IIpmHost {
 public:
  virtual ~IIpmHost() = default;
  virtual std::string GetVersion() = 0;
  virtual std::string GetSupportLanguageSet() = 0;
  // Opens a web address in the browser; false when nothing handled it.
  virtual bool OpenURL(const std::string &url) = 0;
};

// The program's identity record, registered with moskel by the program's module initialiser.
const MKIPM3_tagAppIdentity &LumettaAppIdentity();

class CMyBaseObject {
 public:
  virtual ~CMyBaseObject() = default;
};

class CIPMMgr : public CMyBaseObject {
 public:
  // Facade check kinds.
  static constexpr int kUpdate = 0, kUpgrade = 1;

  explicit CIPMMgr(IIpmHost *host);
  ~CIPMMgr() override;
  CIPMMgr(const CIPMMgr &) = delete;
  CIPMMgr &operator=(const CIPMMgr &) = delete;

  // Usage tracking.
  bool InitActionTrack();
  int ActionTrack(uint32_t type, uint32_t action_id, uint32_t length, const void *data);
  int UninitActionTrack();
  bool TrackingOn() const { return tracking_on_; }

  // Update offers.
  bool EnsureUpdateSession();
  bool EnsureUpgradeSession();
  bool IsUpdateAvailable();
  bool IsUpgradeAvailable();
  int32_t CheckUpdate(int kind, TVCU_CheckCallback callback, void *context);
  void StopCheck(int kind);
  // The value of `index` (1..8) of the existing session in `out` ("" for none).
  int32_t GetParam(int kind, int32_t index, std::string *out);
  // The offer's content URL; empty when there is none.
  std::string GetContentURL(int kind);
  void AgeAll();
  int IsNew(int kind);
  int32_t AgeIt(int kind);
  bool AgeUpdate();
  uint32_t GetImportance();
  int StopUpdateCheck();
  // Opens the update offer's page when its address is https or http; false otherwise.
  bool OpenOfferPage();
  int32_t GetSubscribedEmail(char **out);
  int32_t SubscribeEmail(TVPD_Callback callback, void *context, const char *email);

  uint32_t ApplicationId() const { return application_id_; }

 private:
  using TrackCreate = TVACTT_tagActionTrack *(*)();
  using TrackRelease = void (*)(TVACTT_tagActionTrack *);
  using TrackWakeUp = int32_t (*)(TVACTT_tagActionTrack *);
  using TrackAction = int32_t (*)(TVACTT_tagActionTrack *, uint32_t, const char *, uint32_t, uint32_t, uint32_t,
                                  const void *);
  using TrackFireOff = int32_t (*)(TVACTT_tagActionTrack *);

  TVCU_tagCuSession **SessionOf(int kind);
  bool EnsureSession(int kind);

  IIpmHost *host_;
  uint32_t reserved_ = 0;
  TVCU_tagCuSession *update_session_ = nullptr;
  TVCU_tagCuSession *upgrade_session_ = nullptr;
  TVPD_tagSubscribEmail *subscription_session_ = nullptr;
  uint32_t application_id_;
  TrackCreate track_create_ = nullptr;
  TrackRelease track_release_ = nullptr;
  TrackWakeUp wake_up_ = nullptr;
  TrackAction action_track_ = nullptr;
  TrackFireOff fire_off_ = nullptr;
  TVACTT_tagActionTrack *track_session_ = nullptr;
  bool tracking_on_ = false;
  LumettaBundle *bundle_ = nullptr;  // kept open for the life of the process
};

// The offer page: `url` with "fun=checkupdate" and "pul=<url>" attached, values percent-encoded;
// empty when `url` is not an http or https address.
std::string IpmOfferPageAddress(const std::string &url);
// RFC 3986 percent-encoding of everything but the unreserved characters.
std::string IpmPercentEncode(const std::string &text);
