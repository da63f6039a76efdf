// The program's own package key, built in.
#ifndef LUMETTA_UPDATE_PROGRAM_KEY
#include "update_program_key.h"
#endif
#include "update_signature.h"

namespace update {

std::optional<PublicKey> ProgramPublicKey() { return ParsePublicKey(LUMETTA_UPDATE_PROGRAM_KEY); }

}  // namespace update
