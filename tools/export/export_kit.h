// What the export command and the export benchmark share: shipped presets as styles by file
// title, and the photo reader's file types.
#pragma once

#include <string>

#include "style_resource.h"

namespace exportkit {

// The shipped preset "<title>.txt" of the resources' "PresetStyle" or "MakeupStyle" (title any
// case) as a style named `title`, handed out with a reference; false when there is none.
bool PresetStyleByTitle(const std::string &resources, const std::string &title, CStyleResource **out);
// The file types the photo reader accepts, as the program's settings give them.
void InstallPhotoFileTypes();

}  // namespace exportkit
