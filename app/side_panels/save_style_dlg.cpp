#include "save_style_dlg.h"

#include "custom_panel.h"

void RunSaveStyleDialog(CCustomPanel *) {}
