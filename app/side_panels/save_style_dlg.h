// Saving user styles and makeup sets: the name dialogs "LE_SaveStyle.xml" and
// "LE_SaveMakeup.xml", their name rules and the numbered preset files. Main thread only.
#pragma once

#include <optional>
#include <string>

#include "app_logic.h"

class CCustomPanel;

// Opens the save-style dialog for the custom panel, modally; returns when it closed.
void RunSaveStyleDialog(CCustomPanel *panel);
