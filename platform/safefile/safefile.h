// Temporary files for replacing a file atomically: made beside the target under a name of fixed
// length, so any target name the file system allows has one, and recognisable afterwards, so the
// ones a killed writer left behind can be removed at the next start.
//
// A temporary name is ".lumetta-tmp-<pid>-<16 hex digits>": 43 bytes whatever the target's name.
#pragma once

#include <string>

namespace safefile {

// Creates a new, empty temporary file in the folder of `path` (exclusively: no existing file is
// ever opened) with mode `mode` (less the umask). On success `*temp_path` names it, `*fd` is open
// for writing and the result is 0; otherwise the result is the errno of the failure.
int CreateTempBeside(const std::string &path, unsigned mode, std::string *temp_path, int *fd);

// True when `name` (a last path component) has the form of our temporary names.
bool IsTempName(const std::string &name);

// Removes the temporary files of ours in `folder` that no running writer owns: those whose
// process is gone, and any older than a day. Returns how many were removed; a missing folder
// gives 0.
int RemoveLeftoverTempFiles(const std::string &folder);

}  // namespace safefile
