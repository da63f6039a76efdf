// The package key of the program's test build: the public half a window test made for itself,
// from LUMETTA_TEST_UPDATE_PUBLIC_KEY. Linked into test programs only, never into the program.
#include <cstdlib>

#include "update_signature.h"

namespace update {

std::optional<PublicKey> ProgramPublicKey() {
  const char *hex = std::getenv("LUMETTA_TEST_UPDATE_PUBLIC_KEY");
  return ParsePublicKey(hex ? hex : "");
}

}  // namespace update
