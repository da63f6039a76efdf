// Model data blocks of the makeup engine: building them from PNG pictures and a key-point
// manifest, and dumping them as text. The block layout is described in
// face_engine/makeup/README.md; this code writes and reads it on its own, so the engine's reader
// is checked against an independent writer.
#ifndef LUMETTA_TOOLS_MODEL_PACK_H
#define LUMETTA_TOOLS_MODEL_PACK_H

#include <cstdint>
#include <string>
#include <vector>

namespace makeup_pack {

// One model entry as it goes into a block.
struct ModelEntry {
  uint32_t kind = 0;
  std::vector<std::pair<int32_t, int32_t>> points;
  std::vector<uint32_t> colors;  // 0x00BBGGRR
  int32_t width = 0;
  int32_t height = 0;
  uint32_t format = 0;  // API format code: 0x11..0x14 plain planes, 0x33 BGR
  std::vector<int32_t> pitches;
  std::vector<std::vector<uint8_t>> planes;  // pitch * height bytes each
};

// The kind of a manifest name ("blush", "eye_shadow"...) or number; false when unknown.
bool KindFromName(const std::string &name, uint32_t *kind);
const char *KindName(uint32_t kind);  // "unknown" beyond 15

// Reads the manifest at `path`; pictures are named relative to its folder. On failure `error`
// says which line and why.
bool ReadManifest(const std::string &path, std::vector<ModelEntry> *entries, std::string *error);

// Reads an 8-bit PNG as one gray plane (grayscale pictures only) or as B, G, R bytes; rows are
// padded to 4 bytes. Alpha is dropped.
bool ReadPng(const std::string &path, bool bgr, int32_t *width, int32_t *height, int32_t *pitch,
             std::vector<uint8_t> *pixels, std::string *error);

// The block of the entries, in order.
std::vector<uint8_t> WriteBlock(const std::vector<ModelEntry> &entries);

// Parses a block into entries, checking every field against its length.
bool ReadBlock(const uint8_t *data, size_t size, std::vector<ModelEntry> *entries, std::string *error);

// A text listing of a block: one line per entry, then its points, colours and planes (pitch,
// bytes and an FNV-1a checksum of the pixels).
bool DumpBlock(const uint8_t *data, size_t size, std::string *text, std::string *error);

// Writes bytes to a temporary file beside `path` and renames it into place.
bool WriteFileAtomically(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error);
bool ReadFile(const std::string &path, std::vector<uint8_t> *bytes, std::string *error);

}  // namespace makeup_pack

#endif  // LUMETTA_TOOLS_MODEL_PACK_H
