// Counts every heap allocation of the process: linking this replaces operator new and delete.
#pragma once

namespace quindle_test {

// Allocations through operator new (all forms) since the program started.
long AllocationCount();

}  // namespace quindle_test
