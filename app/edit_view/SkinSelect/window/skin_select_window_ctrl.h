// The skin-area window in the program (window tag 10): a modal child of the main window over the
// current photo, the view controller on "LE_SkinSelectDlg.xml" with its dialog, and the tool
// environment over the application framework object. Main thread only.
#pragma once

#include "despot_window_ctrl.h"

// The coordinator's skin-area window: one at a time, released after its run.
void ShowSkinSelWindow(CAppFramework *framework, GtkWidget *main_window);
