/*
 * Builds a style template in memory as a sequence of records appended to one byte buffer. Numbers
 * go through Put and variable-length data mostly through PutRun, which keeps runs at multiples of
 * four bytes. The tag decides which sections a feature record has, so HasModel and HasColours
 * shape the layout, and calls must be made in the order the records should appear.
 */
#include "template_writer.h"

#include "qcf_template.h"

namespace lumetta::style_template {

bool HasModel(int32_t tag) { return tag == 8 || tag == 10 || (tag >= 12 && tag <= 20) || tag == 23; }
bool HasColours(int32_t tag) {
  return tag == 7 || tag == 10 || tag == 12 || tag == 15 || tag == 17 || tag == 19 || tag == 20 || tag == 21;
}

// Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void Writer::Put(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Padding depends on the run's length, not on the buffer position: 5 bytes get three zeros, 8 get
// none. Callers write the unpadded length beforehand.
void Writer::PutRun(const uint8_t *data, size_t n) {
  bytes_.insert(bytes_.end(), data, data + n);
  while (n++ % 4) bytes_.push_back(0);
}

void Writer::Word(uint32_t value) { Put(value); }

void Writer::StyleName(const std::string &name) {
  const size_t n = name.size() > 255 ? 255 : name.size();
  Put(29);
  Put(static_cast<uint32_t>(n));
  bytes_.insert(bytes_.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n));
}

void Writer::Feature(int32_t tag, int32_t status, int32_t level, const std::vector<uint32_t> &colours,
                     const Model *model, const std::string &model_name) {
  Put(static_cast<uint32_t>(tag));
  Put(static_cast<uint32_t>(status));
  Put(static_cast<uint32_t>(level));
  if (HasModel(tag)) {
    const Model none;
    const Model &m = model ? *model : none;
    Put(static_cast<uint32_t>(m.colour_entries.size() / 8));
    // Entries are 8 bytes each and an incomplete one is dropped: 20 bytes give a count of 2 and 16
    // bytes of data.
    PutRun(m.colour_entries.data(), m.colour_entries.size() / 8 * 8);
    Put(static_cast<uint32_t>(m.kind));
    if (m.kind == Model::kRaw) {
      Put(static_cast<uint32_t>(m.format));
      if (m.format != 0) {
        Put(static_cast<uint32_t>(m.width));
        Put(static_cast<uint32_t>(m.height));
        for (size_t i = 0; i < m.planes.size(); ++i) {
          // pitches needs at least as many elements as planes.
          Put(static_cast<uint32_t>(m.pitches[i]));
          PutRun(m.planes[i].data(), m.planes[i].size());
        }
      }
    } else if (m.kind == Model::kEncoded) {
      Put(static_cast<uint32_t>(m.images.size()));
      for (size_t i = 0; i < m.images.size(); ++i) {
        // The flag list may be shorter than the image list; images without a flag are stored
        // plain.
        const bool scramble = i < m.scrambled.size() && m.scrambled[i];
        const std::vector<uint8_t> stored = scramble ? Scramble(m.images[i]) : m.images[i];
        // The size is that of the stored bytes, three more than the image when scrambled.
        Put(static_cast<uint32_t>(stored.size()));
        PutRun(stored.data(), stored.size());
      }
    } else if (m.kind == Model::kData) {
      Put(static_cast<uint32_t>(m.data.size()));
      PutRun(m.data.data(), m.data.size());
    }
  } else {
    // These zeros take the places of the entry count and the kind.
    Put(0);
    Put(0);
  }
  Put(static_cast<uint32_t>(HasColours(tag) ? colours.size() : 0));
  if (HasColours(tag))
    for (uint32_t c : colours) Put(c);
  if (HasModel(tag)) {
    Put(4);
    Put(static_cast<uint32_t>(model_name.size()));
    PutRun(reinterpret_cast<const uint8_t *>(model_name.data()), model_name.size());
  }
}

std::vector<uint8_t> Scramble(const std::vector<uint8_t> &image) {
  // The scrambled form is three bytes longer than its input.
  std::vector<uint8_t> out(image.size() + 3);
  qcfOvaScramble(image.data(), image.size(), out.data());
  return out;
}

}  // namespace lumetta::style_template
