// Run-time built-in tables for the alignment trainer and its measurement (fa_swap_tables.cpp).
#pragma once

#include <cstdint>
#include <vector>

namespace fa_swap {

// Copies a blob written by fatables::WriteBlob over the tables the create calls read; false
// (nothing copied) when its size is not the stored size. Models created before keep their copy.
bool Load(const std::vector<uint8_t> &blob);

}  // namespace fa_swap
