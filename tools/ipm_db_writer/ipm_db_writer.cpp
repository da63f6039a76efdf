// Writes keys into an item database file, one save a key, as a second process would.
//
//   ipm_db_writer FILE PREFIX COUNT [ROUNDS] [--no-flush]
//
// Each round registers the items PREFIX0 .. PREFIX<COUNT-1>, each holding the round's number
// (rounds count from 1). Exits 0 when every save succeeded, 1 otherwise, 2 on bad arguments.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "ipm_db_manager.h"

int main(int argc, char **argv) {
  if (argc < 4) {
    std::cerr << "usage: ipm_db_writer FILE PREFIX COUNT [ROUNDS] [--no-flush]\n";
    return 2;
  }
  const int count = std::atoi(argv[3]);
  int rounds = 1;
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-flush") == 0) {
      CIpmDBManager::SetFlushForBenchmark(false);
    } else {
      rounds = std::atoi(argv[i]);
    }
  }
  if (count <= 0 || rounds <= 0 || std::strlen(argv[2]) > 50) {
    std::cerr << "ipm_db_writer: COUNT and ROUNDS must be positive, PREFIX at most 50 bytes\n";
    return 2;
  }
  int failed = 0;
  for (int32_t r = 1; r <= rounds; ++r) {
    for (int k = 0; k < count; ++k) {
      const std::string name = std::string(argv[2]) + std::to_string(k);
      tagBaseDBItem *item = DBItemCreate(name.c_str(), &r, sizeof r);
      CIpmDBManager db(argv[1], 0x52494E49, 0600);
      if (!item || !db.RegisterItem(item)) ++failed;
      std::free(item);
    }
  }
  if (failed) std::cerr << "ipm_db_writer: " << failed << " saves failed\n";
  return failed ? 1 : 0;
}
