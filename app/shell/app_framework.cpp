/*
 * Builds the program's long-lived parts in a fixed order, takes them apart again, and links the
 * windows with the background workers. Init makes the parts step by step and installs this object
 * as the receiver of worker results, which ThreadEvent then brings to Deliver on the main thread.
 * Photos come in through the open panel or a drop, and both ways meet in ImportFiles, which adds
 * them to the imported set and starts parsing. Uninit releases most parts while the object lives
 * on, so the methods test their members for null before using them.
 */
#include "app_framework.h"

#include <unistd.h>

#include <thread>

#include "bundle.h"
#include "common_controller.h"
#include "file_ext_service.h"
#include "image_file.h"
#include "platform_utils.h"
#include "profile_helper.h"
#include "quindle/Application.h"
#include "quindle/QuiValue.h"
#include "quindle/Resources.h"
#include "shell_logic.h"

namespace {

// Gives "/photos" for "/photos/a.jpg", "/" for "/a.jpg", where the slash itself is the folder, and
// an empty string for a bare "a.jpg".
std::string FolderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : path.substr(0, slash);
}
}  // namespace

CAppFramework::CAppFramework(shellui::ShellUI *ui, std::function<bool()> reachable)
    : ui_(ui), reachable_(std::move(reachable)) {}

CAppFramework::~CAppFramework() {
  if (notices_) notices_->Detach();
  // The global hooks are cleared only if Init got far enough to set them, so an object that failed
  // earlier leaves them alone.
  if (installed_) {
    ThreadEvent::SetReceivers(nullptr);
    SetAppFramework(nullptr);
    SetFileExtServiceProvider({});
  }
}

// step_ is set before each step's work, so after kShellFail it names the step that stopped, and 13
// means all went through. The profile, file service, photo sets and image tools are kept if they
// exist already, but an existing detector, edit processor or loader makes the call fail. A second
// Init without Uninit therefore stops at step 9.
HRESULT CAppFramework::Init() {
  step_ = 1;
  if (!MayMake(1) || !(app_ = PubQuindle::CreateApplication())) return kShellFail;
  step_ = 2;
  if (!profile_) {
    if (!MayMake(2)) return kShellFail;
    profile_ = new CZBProfileHelper;
    profile_->Init();
  }
  step_ = 3;
  if (!ext_) {
    if (MayMake(3)) ext_ = new CFileExtService(profile_.get());
    if (!ext_) return kShellFail;
    CZBAutoPtr<CFileExtService> service = ext_;
    // The provider captures its own reference, so the service stays alive until the destructor
    // replaces the provider, whatever happens to ext_.
    SetFileExtServiceProvider([service] { return service; });
  }
  // The workers reach the framework from here on.
  SetAppFramework(this);
  ThreadEvent::SetReceivers(this);
  installed_ = true;
  step_ = 4;
  // Online services are optional: if they are refused or not made, Init goes on and TrackAction
  // does nothing.
  if (!online_ && MayMake(4)) {
    online_ = MakeOnlineServices(this);
    if (online_) online_->InitActionTrack();
  }
  step_ = 5;
  std::string ui_folder = GetFolderPathByFolderName("UI");
  style_ = std::make_unique<CQIStyleParser>(ui_folder);
  style_->Init();
  language_ = std::make_unique<CQILanguageParser>(ui_folder, profile_.get(), GetPreferredLanguage());
  language_->Init();
  step_ = 6;
  if (!imported_) {
    if (!MayMake(6)) return kShellFail;
    imported_ = new CMediaFileSetMgr(0, this);
    if (!imported_->Init()) return kShellFail;
  }
  // The notices get callbacks instead of finished texts because strings_ is not filled until step
  // 12. Both callbacks use this object, so the notices must be detached before it goes.
  if (!notices_) {
    notices_ = new CStoreNotices(
        ui_, [this](const char *id) { return Text(id); }, [this] { return GetAppTitle().value_or(""); });
    notices_->Attach(imported_.get());
  }
  step_ = 7;
  if (!samples_) {
    if (!MayMake(7)) return kShellFail;
    samples_ = new CModelFileSetMgr(1, this);
    if (!samples_->Init()) return kShellFail;
    std::string samples = GetFolderPathByFolderName("SampleFolder");
    // Without a sample folder the set is still made, but nothing is loaded into it.
    if (!samples.empty()) samples_->StartLoading(samples.c_str());
  }
  step_ = 8;
  if (!image_tools_) {
    if (!MayMake(8)) return kShellFail;
    image_tools_ = true;
  }
  step_ = 9;
  if (detector_ || !MayMake(9)) return kShellFail;
  detector_ = new CFaceDetetor(this);
  if (!detector_->Init()) return kShellFail;
  detector_->PrepareAhead();  // while the program starts
  step_ = 10;
  if (edit_ || !MayMake(10)) return kShellFail;
  edit_ = new CEditProcessorMgr(this);
  if (!edit_->Init(false)) return kShellFail;
  step_ = 11;
  if (loader_ || !MayMake(11)) return kShellFail;
  loader_ = new CLumettaEditResLoader;
  // Usage reports go through TrackAction, so they are dropped quietly when there are no online
  // services.
  loader_->SetUsageReporter([this](int code, const void *value, size_t size) {
    TrackAction(uint32_t(code), uint32_t(size), static_cast<const uint8_t *>(value));
  });
  if (!loader_->Init()) return kShellFail;
  // The makeup engines take their templates from the loader's cache.
  if (CMakeupProcessor *makeup = edit_->GetMakeupProcessor())
    makeup->SetTemplateSource(bundle::ResourcesDir(), [loader = CZBAutoPtr<CLumettaEditResLoader>(loader_.get())](
                                                          const std::string &path) { return loader->GetMakeupTemplate(path.c_str()); });
  step_ = 12;
  // This step comes last because it needs the application from step 1 and the current skin and
  // language from step 5.
  if (app_ && style_) {
    module_res_ = std::make_unique<CQuiModuleResHelp>(app_);
    module_res_->SetUIFolder(ui_folder);
    const char *skin = style_->GetCurrentSkin();
    const char *lang = language_ ? language_->GetCurrentLanguage() : nullptr;
    module_res_->AddResource(CQuiModuleResHelp::ResSkin, skin, nullptr);
    module_res_->AddResource(CQuiModuleResHelp::ResAnimation, skin, nullptr);
    module_res_->AddResource(CQuiModuleResHelp::ResLanguage, lang, nullptr);
    strings_ = std::make_unique<CQuiStringResHelp>(app_);
    strings_->Init("App_String.xml", lang, ui_folder.c_str());
    if (PubQuindle::Resources *merged = module_res_->GetMergedResource()) {
      // The application may have no dictionary yet, in which case a new one is installed first.
      // The Release at the end of the block gives back the reference held here.
      PubQuindle::Resources *resources = app_->RetainResource();
      if (!resources) {
        resources = PubQuindle::Application::CreateResource();
        PubQuindle::Resources *old = app_->SetResourceRetain(resources);
        if (old) old->Release();
      }
      // The current count as index puts the dictionary behind those already merged.
      resources->InsertMergedResource(resources->GetMergedResourceCount(), merged);
      resources->Release();
    }
  }
  step_ = 13;
  return S_OK;
}

// The order matters: users of a part stop before the part itself goes, and the profile is written
// before its own Uninit. The imported set is not released here.
HRESULT CAppFramework::Uninit(float x, float y, float width, float height) {
  // The closing save that follows tells nobody: the windows are gone.
  if (notices_) notices_->Detach();
  no_thumb_ = nullptr;
  if (style_) style_->Uninit();
  style_.reset();
  if (language_) language_->Uninit();
  language_.reset();
  if (detector_) detector_->Uninit();
  detector_ = nullptr;
  if (samples_) samples_->Uninit();
  samples_ = nullptr;
  image_tools_ = false;
  // The edit thread reads the loader's makeup templates: it stops first.
  if (edit_) edit_->Uninit();
  edit_ = nullptr;
  if (loader_) loader_->Uninit();
  loader_ = nullptr;
  // Tracking ends after the loader, whose usage reporter leads to online_.
  if (online_) online_->UninitActionTrack();
  online_.reset();
  if (profile_) {
    // The casts cut off fractions, so an origin of 120.9 is stored as 120.
    profile_->SetUserProfileInt("App", "WindowOriginX", static_cast<int>(x));
    profile_->SetUserProfileInt("App", "WindowOriginY", static_cast<int>(y));
    profile_->SetUserProfileInt("App", "WindowWidth", static_cast<int>(width));
    profile_->SetUserProfileInt("App", "WindowHeight", static_cast<int>(height));
    profile_->SetUserProfileString("ExportSetting", "ExportPath", "");
    profile_->Uninit();
  }
  // Results already handed to the main thread may still reach Deliver, which returns false for the
  // edit processor, the loader and the samples, as their pointers are null by now.
  ThreadEvent::releaseInstance();
  // The application outlives the framework: take back the dictionary Init merged into it.
  if (app_ && module_res_ && module_res_->GetMergedResource()) {
    if (PubQuindle::Resources *resources = app_->RetainResource()) {
      resources->RemoveMergedResource(module_res_->GetMergedResource(), 0);
      resources->Release();
    }
  }
  app_ = nullptr;
  return kShellFail;
}

void CAppFramework::TrackAction(uint32_t action, uint32_t length, const uint8_t *value) {
  if (online_) online_->ActionTrack(103, static_cast<int>(action), length, value);
}

// The picture is loaded on first use and kept; a failed load is tried again on the next call. The
// result is 1 either way and *out is left untouched without a picture, so callers must preset *out
// to null and test it. A picture handed out carries a reference that the caller must release.
int CAppFramework::GetNoThumbImage(CImageData **out) {
  if (!no_thumb_) {
    std::string ui = GetFolderPathByFolderName("UI");
    std::optional<std::string> path = ui.empty() ? std::nullopt : bundle::ResolveCaseInsensitive(ui, "Icons/IconNoThumb.png");
    if (path) LoadImageFile(path->c_str(), &no_thumb_, 24);
  }
  if (out && no_thumb_) {
    no_thumb_->AddRef();
    *out = no_thumb_.get();
  }
  return 1;
}

// The program's own table first, then the markup windows' texts the application has loaded.
std::string CAppFramework::Text(const char *id) const {
  // A text found in the program's table ends the search even if it is empty.
  std::optional<std::string> text = strings_ ? strings_->GetString(id) : std::nullopt;
  if (text) return *text;
  std::string result;
  PubQuindle::Resources *merged = app_ && id ? app_->RetainResource() : nullptr;
  PubQuindle::QuiValue *value = merged ? merged->RetainResValue(id) : nullptr;
  const char *found = nullptr;
  // The text is copied before the value is released, so the result does not depend on the value's
  // lifetime.
  if (value && value->GetType() == PubQuindle::VT_Str && value->GetStr(&found) && found) result = found;
  if (value) value->Release();
  if (merged) merged->Release();
  return result;
}

// Text reports a missing entry as an empty string, which becomes nullopt here.
std::optional<std::string> CAppFramework::GetAppTitle() const {
  std::string title = Text("IDS_APPTITLE");
  if (title.empty()) return std::nullopt;
  return title;
}

// Missing and empty names both give null. The pointer is passed on uncopied from the parser, which
// Uninit destroys, so don't keep it.
const char *CAppFramework::GetSkinName() const {
  const char *name = style_ ? style_->GetCurrentSkin() : nullptr;
  return name && *name ? name : nullptr;
}

const char *CAppFramework::GetLanguage() const {
  const char *name = language_ ? language_->GetCurrentLanguage() : nullptr;
  return name && *name ? name : nullptr;
}

bool CAppFramework::MayQuit() { return !notices_ || notices_->MayQuit(); }

// Being offline only brings up a warning: the first button goes on to the panel, and any other
// answer counts as a normal end, S_OK.
HRESULT CAppFramework::SelectPhotos() {
  if (!IsNetworkReachable() && ui_) {
    shellui::AlertSpec spec;
    spec.style = shellui::AlertStyle::kCritical;
    spec.message = Text("IDS_CheckInternet");
    spec.title = GetAppTitle().value_or("");
    spec.buttons = {Text("IDS_OK")};
    if (ui_->RunAlert(spec).result != shellui::kAlertFirstButton) return S_OK;
  }
  return ShowOpenPanel();
}

HRESULT CAppFramework::ShowOpenPanel() {
  if (!profile_ || !ui_) return kShellFail;
  shellui::OpenPanelSpec spec;
  spec.folder = profile_->GetUserProfileString("OpenFolder", "HistoryFolders", bundle::PicturesDir().c_str());
  spec.extensions = OpenPanelExtensions();
  spec.multiple = true;
  spec.title = Text("IDS_OPENPANEL_TITLE");
  // The flag is set just while the panel is open.
  alert_view_shown_ = true;
  std::optional<std::vector<std::string>> chosen = ui_->RunOpenPanel(spec);
  alert_view_shown_ = false;
  if (!chosen || !imported_) return S_OK;
  std::vector<std::string> paths;
  for (const std::string &path : *chosen) {
    paths.push_back(path);
    uint8_t kind = OpenedFileKind(path);
    // Tracking comes before the import, so chosen files that AddFiles does not add are reported as
    // well.
    TrackAction(2307u, 1u, &kind);
  }
  if (paths.empty()) return S_OK;
  // The first file's folder is remembered even if the import then adds nothing.
  profile_->SetUserProfileString("OpenFolder", "HistoryFolders", FolderOf(paths.front()).c_str());
  return ImportFiles(paths, 1);
}

// kShellFail means that nothing was added, which need not be an error. If the first path exists on
// disk and is already in the set, that photo becomes the current one and the result is still
// kShellFail.
HRESULT CAppFramework::ImportFiles(const std::vector<std::string> &paths, char flag) {
  if (!imported_) return kShellFail;
  std::this_thread::yield();
  std::vector<CZBAutoPtr<CMediaInfo>> added;
  imported_->AddFiles(paths, &added);
  if (added.empty()) {
    if (!paths.empty() && ::access(paths.front().c_str(), F_OK) == 0) {
      CZBAutoPtr<CMediaInfo> photo;
      int32_t index = -1;
      if (imported_->FindByPath(paths.front().c_str(), &photo, &index)) imported_->SetCurrentIndex(index, 0, false);
    }
    return kShellFail;
  }
  CZBAutoPtr<CMediaInfo> first = added.front();
  std::string first_path = first->GetPath().value_or("");
  // Just the newly added photos are parsed, and the first of them is named by its path.
  imported_->StartParsing(added, flag, first_path.c_str());
  return S_OK;
}

void CAppFramework::ImportDroppedFiles(const std::vector<std::string> &paths) {
  if (!imported_ || paths.empty()) return;
  ImportFiles(paths, 1);
}

// On success the caller owns a reference and must release it; on failure *out is not written.
HRESULT CAppFramework::GetProfileHelper(CZBProfileHelper **out) {
  if (!out || !profile_) return kShellFail;
  profile_->AddRef();
  *out = profile_.get();
  return S_OK;
}

std::string CAppFramework::GetFolderPathByFolderName(const char *name) {
  return CommonController::GetFolderPathByFolderName(name);
}

// The payload is borrowed: the dispatcher drops its reference after this call, so a receiver that
// keeps it must add its own.
bool CAppFramework::Deliver(ThreadEventRoute route, uint32_t event_id, Vistrama3::IZBEventParam *payload) {
  switch (route) {
    case ThreadEventRoute::kFaceDetectorStart:
    case ThreadEventRoute::kFaceDetector:
      return DeliverToFaceDetector(detector_.get(), route, event_id, payload);
    case ThreadEventRoute::kEditProcessor:
      if (!edit_ || !edit_->GetThreadCallback()) return false;
      edit_->GetThreadCallback()->OnThreadEvent(event_id, 0, 0, payload);
      return true;
    case ThreadEventRoute::kExportProcessor:
    case ThreadEventRoute::kExportResultThumbLoader:  // the export window's result set
      // Event 0x1000011C, the thumbnail base plus 3, ends up here together with the export
      // progress ids. Without a sink the event is dropped.
      return export_sink_ ? export_sink_(event_id, payload) : false;
    case ThreadEventRoute::kStyleResLoader:
    case ThreadEventRoute::kCustomPanel:  // the style list and the makeup sets, through the loader's hooks
      if (!loader_) return false;
      // Only the id is passed on, since both routes have rows without a payload.
      loader_->OnLoadedEvent(event_id);
      return true;
    case ThreadEventRoute::kSamplePhotos:
      if (!samples_) return false;
      samples_->OnThreadEvent(event_id, 0, 0, payload);
      return true;
    default:
      // Photo information and the remaining image and thumbnail routes, those of set 2 included,
      // go this way.
      return DeliverToImportedSet(imported_.get(), route, event_id, payload);
  }
}

bool CAppFramework::GetCurrentMediaInfo(CMediaInfo **photo) {
  // The set answers with a number, and a negative one means there is no current photo.
  return imported_ && imported_->GetCurrentMediaInfo(photo) >= 0;
}

bool CAppFramework::GetCurrentFace(CMediaInfo **photo, CFaceInfo **face, int32_t *index) {
  return imported_ && imported_->GetCurrentFace(photo, face, index);
}
