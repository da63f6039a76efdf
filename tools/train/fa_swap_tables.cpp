// Built-in tables of the alignment engine that a trainer or a measurement fills at run time, in
// place of the generated ones (link lumetta_alignment_code with this file instead of the
// generated tables). The engine reads them only through its create calls.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fa_swap_tables.h"
#include "fa_table_layout.h"

alignas(8) uint8_t kFaBuiltinTables[fa_layout::kBlob.total];
extern const size_t kFaBuiltinTablesBytes = fa_layout::kBlob.total;
extern const bool kFaBuiltinTablesTrained = false;
extern const uint32_t kFaTrainedParts = 0;
extern const uint64_t kFaConfigHash = 0;

namespace fa_swap {

bool Load(const std::vector<uint8_t> &blob) {
  if (blob.size() != fa_layout::kBlob.total) return false;
  std::memcpy(kFaBuiltinTables, blob.data(), blob.size());
  return true;
}

}  // namespace fa_swap
