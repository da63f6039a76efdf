/*
 * Puts a markup layout on screen inside a GTK box, with the language and skin it needs merged into
 * the application's resources beforehand. The first call of view() drives everything: loadView
 * lists the available folders, settles which names to use, merges both dictionaries and opens the
 * layout last, so that its resources are already in place. Each dictionary is built from a
 * folder's files and replaced as a whole when loaded again. The controller owns one reference to
 * the window and to each dictionary, and the destructor gives them up in that order.
 */
#include "my_qui_view_controller.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <filesystem>

#include "app_framework.h"
#include "common_controller.h"
#include "quindle/QuindleView.h"

namespace fs = std::filesystem;
using PubQuindle::Resources;

// Without a framework object the application stays null and the language and skin empty; the UI
// folder is filled in either way.
QuiViewEnv DefaultQuiViewEnv() {
  QuiViewEnv env;
  CAppFramework *framework = CommonController::sharedInstance().GetAppFramework();
  if (framework) {
    env.app = framework->GetApplication();
    if (const char *language = framework->GetLanguage()) env.language = language;
    if (const char *skin = framework->GetSkinName()) env.skin = skin;
  }
  env.ui_folder = CommonController::GetFolderPathByFolderName("UI");
  return env;
}

// A titled frame of 500.9 by 400.5 gives 500 by 378. A titled frame lower than the title bar gives
// height 0, never a negative one.
void QuiContentSize(double frame_width, double frame_height, bool has_title_bar, int *width, int *height) {
  constexpr double kTitleBar = 22;
  *width = int(std::trunc(frame_width));
  *height = int(std::trunc(has_title_bar ? std::max(0.0, frame_height - kTitleBar) : frame_height));
}

namespace {

bool Skipped(const std::string &name) { return name.empty() || name[0] == '.' || name[0] == '_'; }

// The error_code overloads keep a missing or unreadable folder from throwing; it simply lists as
// empty. Sorting matters because directory order is unspecified, and both the fallback to the
// first folder and the order of merging depend on it.
std::vector<std::string> ListFolder(const fs::path &folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Case-sensitive, and a file named just ".xml" does not count.
bool EndsWithXml(const std::string &name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0;
}

}  // namespace

std::vector<std::string> ListKindFolder(const std::string &folder, const std::string &kind) {
  const char *resource_file = kind == "Language" ? "Lang-Resource.xml" : "Skin-Resource.xml";
  std::vector<std::string> out;
  std::error_code ec;
  for (const std::string &name : ListFolder(folder))
    if (!Skipped(name) && fs::is_regular_file(fs::path(folder) / name / resource_file, ec)) out.push_back(name);
  return out;
}

MyQuiViewController::MyQuiViewController(const std::string &xml_name, const QuiHostWindow &host, QuiViewEnv env)
    : xmlName_(xml_name), host_(host), env_(std::move(env)), UIFolderName_(env_.ui_folder) {}

MyQuiViewController::~MyQuiViewController() {
  // The window goes first, while the dictionaries its elements may use are still merged.
  setQuiWindow(nullptr);
  // Our dictionaries leave the application's list with us, so windows opened again and again
  // do not grow it.
  Resources *app_res = m_pQuiApp ? m_pQuiApp->RetainResource() : nullptr;
  // std::ref makes the loop work on the members themselves, so setting dict to null clears the
  // member and not a copy. The references are released even when there is no application list to
  // leave.
  for (Resources *&dict : {std::ref(m_pResSkin), std::ref(m_pResLang)}) {
    if (!dict) continue;
    if (app_res) app_res->RemoveMergedResource(dict, 0);
    dict->Release();
    dict = nullptr;
  }
  if (app_res) app_res->Release();
}

GtkWidget *MyQuiViewController::view() {
  if (!loaded_) {
    // Set before loading, so a call to view() from within an overridden loadView returns instead
    // of recursing, and a null view is not tried again.
    loaded_ = true;
    loadView();
  }
  return view_;
}

void MyQuiViewController::loadView() {
  // Without a display the view stays null and openXMLFile gives up early, but the resources are
  // still loaded.
  if (gdk_display_get_default()) view_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  _quiWindow = nullptr;
  m_pQuiApp = env_.app;
  loadResouce();
  validateLangSkin();
  loadResIn("Language", selLangStr_);
  loadResIn("Skin", selSkinStr_);
  if (!UIFolderName_.empty()) openXMLFile((fs::path(UIFolderName_) / xmlName_).string());
}

void MyQuiViewController::loadResouce() {
  if (UIFolderName_.empty()) return;
  langArray_ = ListKindFolder((fs::path(UIFolderName_) / "Language").string(), "Language");
  skinArray_ = ListKindFolder((fs::path(UIFolderName_) / "Skin").string(), "Skin");
}

// A chosen name is kept if it is listed; otherwise the first folder is taken. With "de" and "en"
// listed, nothing chosen and "fr" current, the result is "de". With no folders the name ends up
// empty, and loadResIn then merges nothing.
void MyQuiViewController::validateLangSkin() {
  auto validate = [](std::string &chosen, const std::vector<std::string> &listed, const std::string &current) {
    if (!chosen.empty()) {
      if (std::find(listed.begin(), listed.end(), chosen) == listed.end())
        chosen = listed.empty() ? std::string() : listed.front();
    } else if (!listed.empty()) {
      chosen = current;
      // A current name no longer listed falls back to the first folder.
      if (std::find(listed.begin(), listed.end(), chosen) == listed.end()) chosen = listed.front();
    }
  };
  validate(selLangStr_, langArray_, env_.language);
  validate(selSkinStr_, skinArray_, env_.skin);
}

Resources *&MyQuiViewController::KindDictionary(const std::string &kind) {
  if (kind == "Language") return m_pResLang;
  if (kind == "Skin") return m_pResSkin;
  // An unknown kind gets a spare slot, emptied each time, so the returned reference is valid and
  // writing to it touches neither dictionary.
  no_kind_ = nullptr;
  return no_kind_;
}

void MyQuiViewController::loadResIn(const std::string &kind, const std::string &name) {
  Resources *app_res = m_pQuiApp ? m_pQuiApp->RetainResource() : nullptr;
  assert(app_res && "UIManager/MyQuiViewController: no application resources");
  if (!app_res) return;
  if (kind != "Language" && kind != "Skin") {
    app_res->Release();
    return;
  }
  Resources *&dict = KindDictionary(kind);
  // The old dictionary leaves the application's list before our reference goes. This happens for
  // an empty name too, so that call just unloads the kind.
  if (dict) {
    app_res->RemoveMergedResource(dict, 0);
    dict->Release();
    dict = nullptr;
  }
  if (!UIFolderName_.empty() && !name.empty()) {
    fs::path folder = fs::path(UIFolderName_) / kind / name;
    for (const std::string &entry : ListFolder(folder)) {
      if (!EndsWithXml(entry)) continue;
      Resources *loaded = nullptr;
      // A file that fails to load is skipped and the rest still count.
      if (!m_pQuiApp->LoadAbsResource((folder / entry).c_str(), &loaded) || !loaded) continue;
      // The first file loaded becomes the dictionary and keeps its reference; later ones are
      // merged into it. With a.xml, b.xml and c.xml, a.xml holds the other two, and only a.xml
      // goes into the application's list.
      if (!dict) {
        dict = loaded;
      } else {
        dict->InsertMergedResource(0, loaded);
        loaded->Release();
      }
    }
  }
  if (dict) app_res->InsertMergedResource(0, dict);
  app_res->Release();
}

void MyQuiViewController::setQuiWindow(PubQuindle::Window *window) {
  // Setting the same window again must do nothing, or the code below would destroy the window it
  // is meant to keep.
  if (_quiWindow == window) return;
  if (window) window->AddRef();
  PubQuindle::Window *old = _quiWindow;
  _quiWindow = window;
  if (old) old->Destroy();  // releases our reference
}

void MyQuiViewController::openXMLFile(const std::string &path) {
  int width = 0, height = 0;
  QuiContentSize(host_.frame_width, host_.frame_height, host_.has_title_bar, &width, &height);
  PubQuindle::Window *window = nullptr;
  // Any failure here returns before setQuiWindow, so an earlier window stays in use.
  if (!m_pQuiApp || !view_ || !m_pQuiApp->CreateQuiWindow(0, 0, nullptr, 0, 0, width, height, nullptr, &window) ||
      !window)
    return;
  setQuiWindow(window);
  auto *hosted = static_cast<PubQuindle::HostWindow *>(window);
  GtkWidget *native = hosted->GetWindow();
  gtk_widget_set_size_request(native, width, height);
  gtk_box_pack_start(GTK_BOX(view_), native, TRUE, TRUE, 0);
  PubQuindle::Element *root = nullptr;
  // If the layout cannot be loaded, the window stays open without a root.
  if (m_pQuiApp->LoadUIByAbsolutePath(path.c_str(), &root, nullptr) && root) {
    window->SetRoot(root, 1);
    root->Release();  // the window holds it
    pRootElement_ = root;
  }
  window->MakeFirstResponder();
  // Drops the reference from creation; setQuiWindow took the controller's own.
  window->Release();
  if (host_.window) gtk_widget_queue_draw(host_.window);
}
