// Shared state of the store's files. Internal to app/foundation/store.
#pragma once

#include <mutex>

namespace store {

// Serialises the read-modify-write of property-list files in this process, so two setters on
// different threads never lose each other's change.
std::mutex &PlistFileMutex();

}  // namespace store
