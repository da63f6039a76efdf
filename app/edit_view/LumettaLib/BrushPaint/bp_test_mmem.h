// The pool functions the brush-paint tests link instead of the face engine's: heap memory
// whose allocations can be made to fail, and a count of the blocks still live.
#ifndef LUMETTA_BP_TEST_MMEM_H
#define LUMETTA_BP_TEST_MMEM_H

#include <cstdint>

namespace bp_test {

// The n-th allocation from now fails (1 = the next one); 0 lets every allocation succeed.
void FailAllocation(int64_t n);
// Allocations made since the last FailAllocation call.
int64_t AllocationsMade();
// Blocks allocated and not yet freed.
int64_t LiveBlocks();

}  // namespace bp_test

#endif  // LUMETTA_BP_TEST_MMEM_H
