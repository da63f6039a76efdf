// The style-template reader's internals: one feature body into a parameter block and a model
// slot, model release, and the reversible scrambling of model images that start with "Ova".
// Internal to the face engine.
#ifndef OVANTIS_QCF_TEMPLATE_H
#define OVANTIS_QCF_TEMPLATE_H

#include <stddef.h>
#include <stdint.h>

#include "calyface.h"

// Level record {level, 0, 0, 0, 1} and colour record {colours 0-3, count}.
struct QCF_LevelRecord {
  int32_t words[5];
};
struct QCF_ColourRecord {
  int32_t colours[4];
  int32_t count;
};

// Reads one feature body of at most `length` bytes. Null status, levels, slot or colours skip
// that part (a null slot skips the two words that stand for the model section). Returns the
// bytes read; -4 for an encoded model without a decoder; QCF_ERR_TEMPLATE for a body whose
// counts, sizes or names run past `length` or past their records. Allocation and decode
// failures leave the affected model parts empty.
int32_t _LoadCFModelFromBits(MMemMgrHandle pool, uint32_t *status, QCF_LevelRecord *levels, QCF_Model *slot,
                             QCF_ColourRecord *colours, const uint8_t *body, int32_t length,
                             QCF_DecodeImage decode);
// Frees the model's planes, data block and colour entries and clears those pointers.
void _ReleaseModel(MMemMgrHandle pool, QCF_Model *model);

// "Ova" followed by the image bytes, each XORed with a byte stream of ours: `out` receives
// size + 3 bytes. Unscrambling in place leaves the image in the first size - 3 bytes.
void qcfOvaScramble(const uint8_t *image, size_t size, uint8_t *out);
bool qcfIsOvaScrambled(const uint8_t *data, size_t size);
void qcfOvaUnscramble(uint8_t *data, size_t size);

#endif  // OVANTIS_QCF_TEMPLATE_H
