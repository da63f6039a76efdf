/*
 * Offers the image types in a GTK combo box and passes the chosen type's file extensions to the
 * save panel. The combo's signal, prepareSavePanel and direct callers all go through setSaveType,
 * which keeps the stored type, the combo and the panel in step. The view is built once and handed
 * to each panel in turn.
 */
#include "ol_save_view_controller.h"

#include <gtk/gtk.h>

#include "app_framework.h"

namespace {
const char *const kSaveTypes[] = {"public.tiff", "public.jpeg"};
}

std::vector<std::string> SaveTypeExtensions(const std::string &uti) {
  if (uti == "public.jpeg") return {"jpeg", "jpg", "jpe"};
  if (uti == "public.tiff") return {"tiff", "tif"};
  return {};
}

OLSaveViewController::OLSaveViewController(CAppFramework *framework) : framework_(framework) {
  label_ = "Format:";
  if (framework_) {
    std::string text = framework_->Text("IDS_SAVE_FORMAT");
    if (!text.empty()) label_ = text;
  }
  if (gdk_display_get_default()) buildView();
}

OLSaveViewController::~OLSaveViewController() {
  if (view_) {
    gtk_widget_destroy(view_);
    g_object_unref(view_);
  }
}

void OLSaveViewController::buildView() {
  view_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  // Takes over the floating reference, so the view survives being removed from a panel's
  // container.
  g_object_ref_sink(view_);
  gtk_widget_set_size_request(view_, 346, -1);
  gtk_widget_set_halign(view_, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(view_), gtk_label_new(label_.c_str()), FALSE, FALSE, 0);
  popup_ = gtk_combo_box_text_new();
  for (const SaveTypeEntry &type : saveTypes())
    gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(popup_), type.uti.c_str(), type.localized.c_str());
  // Selected before the signal is connected, so this first choice does not call back into
  // setSaveType.
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(popup_), saveType().c_str());
  g_signal_connect(popup_, "changed", G_CALLBACK(+[](GtkComboBox *box, gpointer self) {
                     if (const char *id = gtk_combo_box_get_active_id(box))
                       static_cast<OLSaveViewController *>(self)->setSaveType(id);
                   }),
                   this);
  gtk_box_pack_start(GTK_BOX(view_), popup_, FALSE, FALSE, 0);
  gtk_widget_show_all(view_);
}

bool OLSaveViewController::prepareSavePanel(shellui::SavePanel *panel) {
  if (panel) panel->SetAccessoryView(view_);
  mSavePanel = panel;
  // Sent again after the panel is stored, because a new panel has not yet been given the
  // extensions.
  setSaveType(saveType());
  return true;
}

const std::string &OLSaveViewController::saveType() {
  if (mSaveUTI.empty()) mSaveUTI = "public.jpeg";
  return mSaveUTI;
}

void OLSaveViewController::setSaveType(const std::string &uti) {
  mSaveUTI = uti;
  if (popup_) {
    const char *shown = gtk_combo_box_get_active_id(GTK_COMBO_BOX(popup_));
    // Changing the combo emits "changed", which calls this method again; the comparison ends that
    // second call's update.
    if (!shown || uti != shown) gtk_combo_box_set_active_id(GTK_COMBO_BOX(popup_), uti.c_str());
  }
  if (!mSavePanel) return;
  std::vector<std::string> extensions = SaveTypeExtensions(uti);
  // An unknown type has no extensions and leaves the panel's list as it was.
  if (!extensions.empty()) mSavePanel->SetAllowedFileTypes(extensions);
}

std::vector<SaveTypeEntry> OLSaveViewController::saveTypes() const {
  std::vector<SaveTypeEntry> out;
  for (const char *uti : kSaveTypes) {
    std::string name = framework_ ? framework_->Text(uti) : std::string();
    out.push_back({uti, name.empty() ? uti : name});
  }
  return out;
}
