// The bridge between a platform window and a markup layout: when its view loads it merges the
// chosen language and skin folders' ".xml" files into the framework application's resources,
// makes a framework window of the platform window's content size inside its own view and loads
// the layout as the window's root. Its own dictionaries leave the merged list when it goes.
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "quindle/Application.h"

typedef struct _GtkWidget GtkWidget;
namespace shellui {
struct ShellEvent;
}

// Where a view controller takes its resources from; by default the framework object's
// application, language and skin and the application folder's "UI".
struct QuiViewEnv {
  PubQuindle::Application *app = nullptr;
  std::string ui_folder;
  std::string language;  // the framework's current language, "" for none
  std::string skin;
};
QuiViewEnv DefaultQuiViewEnv();

// The size of the framework window for a platform window of that frame: the content size for a
// titled window (the title bar is 22 points high), else the frame size; truncated.
void QuiContentSize(double frame_width, double frame_height, bool has_title_bar, int *width, int *height);

// The entries of a "Language" or "Skin" folder that count: not beginning "." or "_", folders
// holding the kind's resource file ("Lang-Resource.xml", "Skin-Resource.xml"); sorted by name.
std::vector<std::string> ListKindFolder(const std::string &folder, const std::string &kind);

// The platform side a view controller sits in: the window, the box that hosts the view, the
// frame size and whether the window has a title bar.
struct QuiHostWindow {
  GtkWidget *window = nullptr;
  GtkWidget *view_host = nullptr;
  double frame_width = 0, frame_height = 0;
  bool has_title_bar = true;
};

class MyQuiViewController {
 public:
  MyQuiViewController(const std::string &xml_name, const QuiHostWindow &host, QuiViewEnv env = DefaultQuiViewEnv());
  virtual ~MyQuiViewController();
  MyQuiViewController(const MyQuiViewController &) = delete;
  MyQuiViewController &operator=(const MyQuiViewController &) = delete;

  // Loads the view on first access; the native view (null without a display).
  GtkWidget *view();
  bool isViewLoaded() const { return loaded_; }
  virtual void loadView();
  // Native events from the window controller.
  virtual void getSysEvent(const shellui::ShellEvent & /*event*/) {}

  void loadResouce();
  void validateLangSkin();
  void loadResIn(const std::string &kind, const std::string &name);
  void openXMLFile(const std::string &path);

  void setQuiWindow(PubQuindle::Window *window);
  PubQuindle::Window *getQuiWindow() const { return _quiWindow; }
  void setRootElement(PubQuindle::Element *root) { pRootElement_ = root; }
  PubQuindle::Element *getRootElement() const { return pRootElement_; }
  PubQuindle::Resources *resLang() const { return m_pResLang; }
  PubQuindle::Resources *resSkin() const { return m_pResSkin; }
  const std::vector<std::string> &langArray() const { return langArray_; }
  const std::vector<std::string> &skinArray() const { return skinArray_; }
  const std::string &selLang() const { return selLangStr_; }
  const std::string &selSkin() const { return selSkinStr_; }
  void setSelLang(const std::string &name) { selLangStr_ = name; }
  void setSelSkin(const std::string &name) { selSkinStr_ = name; }
  const QuiHostWindow &host() const { return host_; }

 private:
  PubQuindle::Resources *&KindDictionary(const std::string &kind);

  std::string xmlName_;
  QuiHostWindow host_;
  QuiViewEnv env_;
  PubQuindle::Application *m_pQuiApp = nullptr;
  PubQuindle::Resources *m_pResLang = nullptr;  // one reference
  PubQuindle::Resources *m_pResSkin = nullptr;  // one reference
  PubQuindle::Resources *no_kind_ = nullptr;
  std::string UIFolderName_;
  std::vector<std::string> langArray_, skinArray_;
  std::string selLangStr_, selSkinStr_;
  PubQuindle::Window *_quiWindow = nullptr;  // one reference
  PubQuindle::Element *pRootElement_ = nullptr;  // the window holds it
  GtkWidget *view_ = nullptr;
  bool loaded_ = false;
};
