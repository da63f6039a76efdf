// The program's edit view for the main frame: the view manager on "np_Viewer" with its hold on
// the running program. Installed by the program before the main window opens.
#pragma once

// Makes the main frame create the view manager on its first show of the edit view.
void InstallMainFrameViewer();
