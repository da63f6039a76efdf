// The reference-counted base.
#include "zb_unknown.h"

namespace Vistrama3 {

// Out of line on purpose: inlined into an interface class, where this base sits at an offset,
// the compiler takes `delete this` for a free of a pointer into the middle of a block. The
// virtual deleting destructor frees the whole object.
ULONG CZBUnknown::Release() {
  const int32_t left = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

}  // namespace Vistrama3
