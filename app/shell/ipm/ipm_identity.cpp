// The program's identity record and the module initialiser that registers it with moskel
// before any service call.
#include "ipm_mgr.h"

namespace {

const MKIPM3_tagAppIdentity kLumettaIdentity = {
    {0x4c, 0x75, 0x6d, 0x65, 0x74, 0x74, 0x61, 0x2b, 0x23, 0x30, 0x21, 0x03, 0x8e, 0x3d, 0x00, 0x01},
    233021,
    0,
    "com.ovantis.lumetta",
    LUMETTA_VERSION,
    "en"};

struct RegisterIdentity {
  RegisterIdentity() { MKIPM3_InitIpmLib(&kLumettaIdentity); }
} g_register_identity;

}  // namespace

const MKIPM3_tagAppIdentity &LumettaAppIdentity() { return kLumettaIdentity; }
