// The online-services manager of the program: CIPMMgr over the framework.
#include "online_services.h"

#include "app_framework.h"
#include "ipm_mgr.h"
#include "shell_ui.h"

namespace {

// Answers CIPMMgr's questions from the framework, which is borrowed and must outlive this host. A
// null version or language becomes an empty string, since a std::string cannot be built from a
// null pointer.
class FrameworkIpmHost : public IIpmHost {
 public:
  explicit FrameworkIpmHost(CAppFramework *framework) : framework_(framework) {}
  std::string GetVersion() override { return LumettaAppIdentity().version ? LumettaAppIdentity().version : ""; }
  std::string GetSupportLanguageSet() override {
    const char *language = framework_->GetLanguage();
    return language ? language : "";
  }
  bool OpenURL(const std::string &url) override { return framework_->GetUI() && framework_->GetUI()->OpenURL(url); }

 private:
  CAppFramework *framework_;
};

class IpmOnlineServices : public IOnlineServices {
 public:
  explicit IpmOnlineServices(CAppFramework *framework) : host_(framework), mgr_(&host_) {}
  void InitActionTrack() override { mgr_.InitActionTrack(); }
  void UninitActionTrack() override { mgr_.UninitActionTrack(); }
  void ActionTrack(int type, int code, uint32_t length, const void *value) override {
    mgr_.ActionTrack(static_cast<uint32_t>(type), static_cast<uint32_t>(code), length, value);
  }

 private:
  // Declared before mgr_, because mgr_ is constructed with its address: members are built in this
  // order and destroyed in reverse, so the host outlives the manager.
  FrameworkIpmHost host_;
  CIPMMgr mgr_;
};

}  // namespace

std::unique_ptr<IOnlineServices> MakeOnlineServices(CAppFramework *framework) {
  if (!framework || !framework->GetProfile()) return nullptr;
  // The value must be exactly 1: a missing entry reads as 0, and a stored 2 also gives no service.
  if (framework->GetProfile()->GetUserProfileInt(kUsageUploadSection, kUsageUploadKey, 0) != 1) return nullptr;
  return std::make_unique<IpmOnlineServices>(framework);
}
