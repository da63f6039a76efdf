/*
 * Opens the skin-area dialog through the shared ToolWindowController template, passing its layout
 * file, title, fallback title and window kind.
 */
#include "skin_select_window_ctrl.h"

#include "SkinSelectDlg.h"
#include "tool_window_ctrl.h"

void ShowSkinSelWindow(CAppFramework *framework, GtkWidget *main_window) {
  ToolWindowController<CSkinSelectDlg>::Show(
      framework, main_window, {"LE_SkinSelectDlg.xml", "IDS_AdjustSkinArea_Title", "Adjust Skin Area", true, FrontKind::kSkinSel,
                                  "SelectSkinViewController"});
}
