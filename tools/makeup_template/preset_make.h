// Shipped presets and colour panels from a compact description (see presets.desc): every preset
// is written complete by the program's own preset writer, so shipped files have exactly the form
// the program saves.
#pragma once

#include <string>
#include <vector>

namespace preset_make {

// Reads the description and writes its files under `resources_dir`; the files written go to
// `written` (relative paths). False with a message on the first failure.
bool MakePresets(const std::string &description, const std::string &resources_dir, std::vector<std::string> *written,
                 std::string *error);

}  // namespace preset_make
