// The markup viewer's command line (see viewer.h for the options).
#include "viewer.h"

int main(int argc, char **argv) { return quindle_viewer::RunViewer(argc, argv); }
