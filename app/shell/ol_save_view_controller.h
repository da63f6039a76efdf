// The save panel's accessory: a choice of the image type (TIFF or JPEG) that keeps the panel's
// file-name extensions in step and tells the save command the chosen type. JPEG until the user
// picks another; the choice lasts as long as the controller. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "shell_ui.h"

typedef struct _GtkWidget GtkWidget;
class CAppFramework;

struct SaveTypeEntry {
  std::string uti;        // "public.tiff"
  std::string localized;  // its name in the user's language
};

// The file-name extensions of a save type from our type table; empty for an unknown type.
std::vector<std::string> SaveTypeExtensions(const std::string &uti);

class OLSaveViewController {
 public:
  // The type names and the label come from the framework's texts (null: the identifiers and
  // the layout's label).
  explicit OLSaveViewController(CAppFramework *framework);
  ~OLSaveViewController();
  OLSaveViewController(const OLSaveViewController &) = delete;
  OLSaveViewController &operator=(const OLSaveViewController &) = delete;

  bool prepareSavePanel(shellui::SavePanel *panel);
  // The panel has gone; nothing more is sent to it.
  void panelClosed() { mSavePanel = nullptr; }
  const std::string &saveType();
  void setSaveType(const std::string &uti);
  std::vector<SaveTypeEntry> saveTypes() const;
  GtkWidget *mSavePanelView() const { return view_; }
  const std::string &formatLabel() const { return label_; }

 private:
  void buildView();
  CAppFramework *framework_;
  shellui::SavePanel *mSavePanel = nullptr;
  std::string mSaveUTI;
  std::string label_;
  GtkWidget *view_ = nullptr;  // one reference
  GtkWidget *popup_ = nullptr;
};
