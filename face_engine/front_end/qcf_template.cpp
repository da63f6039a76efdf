// The style-template reader: a stream of tagged records (feature bodies with levels, colours and
// makeup models; the style name) read into a fresh parameter block and the handle's model slots.
// Every count, size and name is checked against the bytes that remain and against the record it
// fills; a body that does not fit is a bad record (-1508).
#include <string.h>

#include "qcf_internal.h"
#include "qcf_param.h"
#include "qcf_template.h"

namespace {

// Slot 0 is a real model slot, so the absent value has to be negative.
constexpr int32_t kNoSlot = -1;

// What a tag fills; null members and kNoSlot mark the parts it does not have.
struct TagRule {
  uint32_t QCF_Param::*status;
  int32_t QCF_Param::*level;
  int32_t QCF_Param::*colour;  // the single colour word (count exactly 1)
  // Index into the handle's models array, where the body's model is stored.
  int32_t slot;
  // Receives a pointer to the slot, not a copy, so the parameter block refers to models owned by
  // the handle.
  QCF_Model *QCF_Param::*model;
  // Whether the decoder callback is passed on. Without it, a body holding encoded images is
  // rejected.
  bool decode;
  bool colour_list;  // the body's colour count is the feature's (else skipped)
  bool level_if_enabled;  // the level is kept only when the status is 1
};

// Builds the common rule: a colour list is read exactly when there is a single colour field to
// fill, and the level is kept whatever the status. Rules that differ, such as tags 11, 19, 20 and
// 22, are written out in full in the table.
constexpr TagRule R(uint32_t QCF_Param::*s, int32_t QCF_Param::*l = nullptr, int32_t QCF_Param::*c = nullptr,
                    int32_t slot = kNoSlot, QCF_Model *QCF_Param::*m = nullptr, bool decode = false) {
  return {s, l, c, slot, m, decode, c != nullptr, false};
}

// Tags 1 to 28 (index tag - 1). Tags 11 and 22 set a level only; 19 and 20 take colour lists.
const TagRule kTags[28] = {
    R(&QCF_Param::deblemish),
    R(&QCF_Param::depouch),
    R(&QCF_Param::eye_bright, &QCF_Param::eye_bright_level),
    R(&QCF_Param::teeth_white, &QCF_Param::teeth_white_level),
    R(&QCF_Param::remove_shine, &QCF_Param::remove_shine_level),
    R(&QCF_Param::skin_bright, &QCF_Param::skin_bright_level),
    R(&QCF_Param::foundation, &QCF_Param::foundation_level, &QCF_Param::foundation_color),
    R(&QCF_Param::skin_color, &QCF_Param::skin_color_level, nullptr, 0),
    R(&QCF_Param::skin_soften, &QCF_Param::skin_soften_level),
    R(&QCF_Param::eye_brow, &QCF_Param::eye_brow_darken, &QCF_Param::eye_brow_color, 1, &QCF_Param::eye_brow_model,
      true),
    {nullptr, &QCF_Param::eye_brow_thickness, nullptr, kNoSlot, nullptr, false, false, true},
    R(&QCF_Param::eye_color, &QCF_Param::eye_color_level, &QCF_Param::eye_color_color, 2,
      &QCF_Param::eye_color_model, true),
    R(&QCF_Param::contact_len, &QCF_Param::contact_len_level, nullptr, 3, &QCF_Param::contact_len_model, true),
    R(&QCF_Param::catch_light, &QCF_Param::catch_light_level, nullptr, 4, &QCF_Param::catch_light_shape, true),
    R(&QCF_Param::eye_liner, &QCF_Param::eye_liner_level, &QCF_Param::eye_liner_color, 5,
      &QCF_Param::eye_liner_upper, true),
    R(&QCF_Param::eye_lower_liner, nullptr, nullptr, 6, &QCF_Param::eye_liner_lower, true),
    R(&QCF_Param::eye_lash, &QCF_Param::eye_lash_level, &QCF_Param::eye_lash_color, 7, &QCF_Param::eye_lash_upper,
      true),
    R(&QCF_Param::eye_lower_lash, nullptr, nullptr, 8, &QCF_Param::eye_lash_lower, true),
    {&QCF_Param::eye_shadow, nullptr, nullptr, 9, &QCF_Param::eye_shadow_model, true, true, false},
    {&QCF_Param::blush, nullptr, nullptr, 12, &QCF_Param::blush_model, true, true, false},
    R(&QCF_Param::lipstick, &QCF_Param::lipstick_level, &QCF_Param::lipstick_color),
    {nullptr, &QCF_Param::lip_gloss_level, nullptr, kNoSlot, nullptr, false, false, true},
    R(&QCF_Param::lip_tattoos, &QCF_Param::lip_tattoos_level, nullptr, 13, &QCF_Param::lip_tattoos_model, false),
    R(&QCF_Param::nose_highlight, &QCF_Param::nose_highlight_level),
    R(&QCF_Param::eye_enlargement, &QCF_Param::eye_enlargement_level),
    R(&QCF_Param::smile_define, &QCF_Param::smile_define_level),
    R(&QCF_Param::cheek_lift, &QCF_Param::cheek_lift_level),
    R(&QCF_Param::slender_face, &QCF_Param::slender_face_level),
};

// A bounded little-endian reader over one body; any read past the end marks it bad.
struct Cursor {
  const uint8_t *p;
  int32_t left;
  int32_t used = 0;
  // Sticky: once set, further reads fail too, so a caller may read several words and test it once
  // afterwards.
  bool bad = false;

  // Takes a 64-bit count so that a size computed from the stream is compared with the remaining
  // bytes before it is narrowed.
  bool Take(int64_t n) {
    if (bad || n < 0 || n > left) return !(bad = true);
    p += n, left -= static_cast<int32_t>(n), used += static_cast<int32_t>(n);
    return true;
  }
  int32_t Word() {
    if (bad || left < 4) {
      bad = true;
      return 0;
    }
    int32_t v;
    // Copied bytewise because the position need not be aligned: the style name of tag 29 is not
    // padded.
    memcpy(&v, p, 4);
    Take(4);
    return v;
  }
  // Looks at the next word without consuming it. Too few bytes give -1 and do not mark the cursor
  // bad, since a body may end where an optional part could start.
  int32_t Peek() const {
    if (bad || left < 4) return -1;
    int32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  // n bytes padded to a multiple of 4; the start of the n bytes, or null when they do not fit.
  const uint8_t *Run(int64_t n) {
    const uint8_t *start = p;
    // The padding must fit as well: n = 5 takes 8 bytes, so with 6 bytes left the run is refused.
    // n = 0 takes nothing and still returns a non-null start, which callers rely on to tell an
    // empty run from a failed one.
    if (n < 0 || n > 0x7FFFFFF0 || !Take((n + 3) & ~int64_t{3})) return nullptr;
    return start;
  }
};

// The caller owns the returned block. Null means either an empty source or a failed allocation, so
// callers set their counts from the pointer.
uint8_t *CopyToPool(MMemMgrHandle pool, const uint8_t *src, int64_t n) {
  if (n <= 0) return nullptr;
  uint8_t *b = static_cast<uint8_t *>(qcfJMemAlloc(pool, static_cast<size_t>(n)));
  if (b) memcpy(b, src, static_cast<size_t>(n));
  return b;
}

// Kind 1: raw planes. False for a bad section.
bool ReadRawImage(MMemMgrHandle pool, Cursor *c, QCF_Model *m) {
  const int32_t format = c->Word();
  if (c->bad) return false;
  // Format 0 means no image: the section ends after this one word and the model stays empty.
  if (format == 0) return true;
  const int32_t width = c->Word(), height = c->Word();
  const bool rgb = format == 0x33, grey = format >= 0x11 && format <= 0x14;
  if (c->bad || (!rgb && !grey) || width < 1 || height < 1) return false;
  // The low four bits of a grey format give its plane count, so 0x13 has three planes of one byte
  // per pixel; 0x33 is one plane of three bytes per pixel.
  const int32_t planes = rgb ? 1 : (format & 0xF), bpp = rgb ? 3 : 1;
  for (int32_t i = 0; i < planes; ++i) {
    const int32_t pitch = c->Word();
    // The product is taken in 64 bits because a large width times 3 would overflow 32. A width of
    // 10 in format 0x33 needs a pitch of at least 30.
    if (c->bad || pitch < static_cast<int64_t>(width) * bpp) return false;
    const int64_t bytes = static_cast<int64_t>(pitch) * height;
    const uint8_t *data = c->Run(bytes);
    if (!data) return false;
    // Planes stored before a later one fails stay in m; the caller releases them.
    m->planes[i] = CopyToPool(pool, data, bytes);
    m->pitches[i] = pitch;
  }
  // Set last, so a section that fails part way never shows a format, which is what marks a model
  // as holding an image.
  m->format = format;
  m->width = width;
  m->height = height;
  return true;
}

// Kind 2: encoded images through the decoder; plane i from image i.
int32_t ReadEncodedImages(MMemMgrHandle pool, Cursor *c, QCF_Model *m, QCF_DecodeImage decode) {
  if (!decode) {
    JPrintf("Error!!! No decode function set!\n");
    return QCF_ERR_NULL_ENGINE;
  }
  const int32_t count = c->Word();
  // Four is the limit because image i fills plane i and the grey formats go up to 0x14.
  if (c->bad || count < 0 || count > 4) return QCF_ERR_TEMPLATE;
  int32_t bits0 = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t size = c->Word();
    const uint8_t *data = c->bad ? nullptr : c->Run(size);
    if (!data) return QCF_ERR_TEMPLATE;
    // Works on a copy because unscrambling happens in place and the template bytes belong to the
    // caller.
    uint8_t *block = CopyToPool(pool, data, size);
    if (!block) {
      qcfLogError("_CreateImgFromFile", QCF_ERR_NO_MEMORY);
      // An image that cannot be copied or decoded is logged and skipped, not treated as a bad
      // record. Its plane stays null while the cursor has already moved past its bytes, so the
      // next image is read from the right place.
      continue;
    }
    // A scrambled image is decoded from the s - 3 bytes it leaves; a plain one whole.
    int32_t length = size;
    if (qcfIsOvaScrambled(block, static_cast<size_t>(size))) {
      qcfOvaUnscramble(block, static_cast<size_t>(size));
      length = size - 3;
    }
    uint8_t *plane = nullptr;
    int32_t w = 0, h = 0, bits = 0;
    int32_t rc = decode(pool, block, length, &plane, &w, &h, &bits);
    qcfJMemFree(pool, block);
    // Every image must match the first one decoded: same size and depth.
    if (rc == 0 && (!plane || w < 1 || h < 1 || (bits != 24 && bits != 8) ||
                    (m->width != 0 && (w != m->width || h != m->height || bits != bits0))))
      rc = QCF_ERR_FORMAT;
    if (rc != 0) {
      // The plane is returned to the same pool that was given to the decoder, so the decoder must
      // allocate it there.
      if (plane) qcfJMemFree(pool, plane);
      qcfLogError("_CreateImgFromFile", rc);
      continue;
    }
    // A width of 0 means that no image has been accepted yet; the first accepted one sets the size
    // and depth the others are compared with.
    if (m->width == 0) m->width = w, m->height = h, bits0 = bits;
    m->planes[i] = plane;
    if (bits == 24) {
      m->format = 0x33;
      // The decoder reports no pitch, so rows are taken as padded to 4 bytes: a width of 5 gives
      // 16 at 24 bits and 8 at 8 bits.
      m->pitches[i] = (3 * w + 3) & ~3;
    } else {
      m->format = 0x11 + i;
      m->pitches[i] = (w + 3) & ~3;
    }
  }
  return 0;
}

}  // namespace

// Frees the buffers and clears their pointers, so a second call frees nothing twice. The name,
// format and sizes are left as they were; replacing a model relies on the name surviving.
void _ReleaseModel(MMemMgrHandle pool, QCF_Model *m) {
  for (uint8_t *&p : m->planes) {
    if (p) qcfJMemFree(pool, p);
    p = nullptr;
  }
  if (m->data) qcfJMemFree(pool, m->data);
  if (m->colour_entries) qcfJMemFree(pool, m->colour_entries);
  m->data = nullptr;
  m->colour_entries = nullptr;
}

// Reads one record body: status, level, model section, colours and an optional name. Returns the
// number of bytes used, by which the caller advances to the next tag, or a negative error. Null
// outputs mark parts the feature does not have.
int32_t _LoadCFModelFromBits(MMemMgrHandle pool, uint32_t *status, QCF_LevelRecord *levels, QCF_Model *slot,
                             QCF_ColourRecord *colours, const uint8_t *body, int32_t length,
                             QCF_DecodeImage decode) {
  Cursor c{body, length};
  const int32_t s = c.Word();
  const int32_t level = c.Word();
  if (c.bad) return QCF_ERR_TEMPLATE;
  // Status words 1 and 2 become the repeated-digit values; anything else counts as off.
  if (status) *status = s == 1 ? 0x11111111u : s == 2 ? 0x22222222u : 0u;
  // The stream carries one level, so the record gets it in the first word and a level count of 1
  // in the last.
  if (levels) *levels = QCF_LevelRecord{{level, 0, 0, 0, 1}};
  if (slot) {
    // The model is built in a local and moved into the slot only once its section has been read,
    // so a bad section leaves the slot's former model untouched.
    QCF_Model m;
    memset(&m, 0, sizeof m);
    auto fail = [&](int32_t rc) {
      _ReleaseModel(pool, &m);
      return rc;
    };
    const int32_t n = c.Word();
    const uint8_t *entries = c.bad || n < 0 ? nullptr : c.Run(static_cast<int64_t>(n) * 8);
    if (!entries) return fail(QCF_ERR_TEMPLATE);
    if (n > 0) {
      m.colour_entries = CopyToPool(pool, entries, static_cast<int64_t>(n) * 8);
      // The count follows the pointer, so a failed allocation gives no entries and not a count
      // without a buffer.
      m.colour_entry_count = m.colour_entries ? n : 0;
    }
    const int32_t kind = c.Word();
    if (c.bad) return fail(QCF_ERR_TEMPLATE);
    if (kind == 1) {
      if (!ReadRawImage(pool, &c, &m)) return fail(QCF_ERR_TEMPLATE);
    } else if (kind == 2) {
      const int32_t rc = ReadEncodedImages(pool, &c, &m, decode);
      if (rc != 0) return fail(rc);
    } else if (kind == 3) {
      const int32_t size = c.Word();
      const uint8_t *data = c.bad ? nullptr : c.Run(size);
      if (!data) return fail(QCF_ERR_TEMPLATE);
      m.data = CopyToPool(pool, data, size);
      m.data_size = m.data ? size : 0;
    } else if (kind != 0) {
      return fail(QCF_ERR_TEMPLATE);
    }
    // Only a model with an image or a data block replaces the slot. Otherwise the slot keeps what
    // it had and the new buffers, such as colour entries, are released.
    if (m.format != 0 || m.data_size != 0) {
      _ReleaseModel(pool, slot);
      // The slot's name is carried over because the assignment overwrites the whole struct; a name
      // later in this body still replaces it.
      memcpy(m.name, slot->name, sizeof m.name);
      *slot = m;
    } else {
      _ReleaseModel(pool, &m);
    }
  } else {
    // Without a slot, the entry count and the kind word are stepped over unread.
    c.Take(8);
  }
  const int32_t count = c.Word();
  if (c.bad) return QCF_ERR_TEMPLATE;
  if (colours) {
    // The colour record holds four colours.
    if (count < 0 || count > 4) return QCF_ERR_TEMPLATE;
    // Filled locally, so a list that is cut short never reaches the caller's record.
    QCF_ColourRecord rec{{0, 0, 0, 0}, count};
    for (int32_t i = 0; i < count; ++i) rec.colours[i] = c.Word();
    if (c.bad) return QCF_ERR_TEMPLATE;
    *colours = rec;
  }
  // The optional name belongs to the model: only bodies with a model slot look for it, so a
  // record of tag 4 after a body without one is never taken for a name.
  if (slot && c.Peek() == 4) {
    c.Word();
    const int32_t len = c.Word();
    const uint8_t *text = c.bad ? nullptr : c.Run(len);
    if (!text) return QCF_ERR_TEMPLATE;
    // A longer name is cut to 31 bytes and the zeroed array supplies the terminator. The cursor
    // has still moved past the full padded length.
    const int32_t kept = len < 31 ? len : 31;
    memset(slot->name, 0, sizeof slot->name);
    memcpy(slot->name, text, static_cast<size_t>(kept));
  }
  return c.used;
}

namespace {

// The byte stream of the scrambling: a 32-bit linear congruential generator's high bytes.
uint8_t StreamByte(uint32_t *state) {
  *state = *state * 1664525u + 1013904223u;
  return static_cast<uint8_t>(*state >> 24);
}
constexpr uint32_t kOvaSeed = 0x4F766131u;

}  // namespace

// Writes a three-byte mark followed by the image XORed with the byte stream, so out needs size + 3
// bytes. It must not be the image buffer itself, since each write lands three bytes ahead of the
// read.
void qcfOvaScramble(const uint8_t *image, size_t size, uint8_t *out) {
  out[0] = 'O', out[1] = 'v', out[2] = 'a';
  uint32_t state = kOvaSeed;
  for (size_t i = 0; i < size; ++i) out[i + 3] = static_cast<uint8_t>(image[i] ^ StreamByte(&state));
}

bool qcfIsOvaScrambled(const uint8_t *data, size_t size) {
  return size >= 3 && data[0] == 'O' && data[1] == 'v' && data[2] == 'a';
}

// XOR with the same stream restores the bytes. Each one moves down over the mark, which works in
// place because the write stays three bytes behind the read. The image is then size - 3 bytes
// long, and the last three bytes of the buffer are leftovers.
void qcfOvaUnscramble(uint8_t *data, size_t size) {
  uint32_t state = kOvaSeed;
  for (size_t i = 3; i < size; ++i) data[i - 3] = static_cast<uint8_t>(data[i] ^ StreamByte(&state));
}

extern "C" {

QCF_API QCF_Result QCF_LoadParamFromConfig(QCF_Handle h, QCF_Param *param, const void *bytes, int32_t length) {
  JPrintf("\n=============QCF_LoadParamFromConfig============\n");
  if (!h) return QCF_ERR_NULL_ENGINE;
  // An empty template is accepted before the pointers are checked, and param is left as it was.
  if (length <= 0) return QCF_OK;
  if (!param || !bytes) return QCF_ERR_PARAM;
  // The caller's block is cleared first and filled only at the end from work, so a bad record
  // leaves it zeroed. The style text and model slots are written as the records are read and are
  // not rolled back.
  memset(param, 0, sizeof *param);
  QCF_Param work;
  memset(&work, 0, sizeof work);
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  int32_t left = length;
  while (left > 0) {
    if (left < 4) return QCF_ERR_TEMPLATE;
    uint32_t tag;
    memcpy(&tag, p, 4);
    p += 4, left -= 4;
    if (tag == 29) {
      if (left < 4) return QCF_ERR_TEMPLATE;
      // Only the first of the four length bytes is used, so a name has at most 255 bytes; 63 of
      // them are kept, plus the terminator.
      const int32_t len = p[0];
      if (len > left - 4) return QCF_ERR_TEMPLATE;
      const int32_t kept = len < 63 ? len : 63;
      memcpy(h->style_text, p + 4, static_cast<size_t>(kept));
      h->style_text[kept] = '\0';
      JPrintf("Style(Template) - %s\n", h->style_text);
      // No padding is skipped here, unlike in feature bodies, so the next tag may start at an
      // unaligned address; that is why tags are read with memcpy.
      p += 4 + len, left -= 4 + len;
      continue;
    }
    // An unknown tag consumes only its own four bytes and reading goes on with the next word. Each
    // pass takes at least those four, so the loop ends.
    if (tag < 1 || tag > 28) continue;
    const TagRule &rule = kTags[tag - 1];
    uint32_t status = 0;
    QCF_LevelRecord levels;
    QCF_ColourRecord colours{{0, 0, 0, 0}, 0};
    QCF_Model *slot = rule.slot == kNoSlot ? nullptr : &h->models[rule.slot];
    const int32_t used = _LoadCFModelFromBits(h->pool, &status, &levels, slot, rule.colour_list ? &colours : nullptr, p,
                                              left, rule.decode ? h->config.decode_image : nullptr);
    // Every failure of a body, a missing decoder included, is reported as a bad record.
    if (used < 0) return QCF_ERR_TEMPLATE;
    p += used, left -= used;
    if (rule.status) work.*rule.status = status;
    // For tags 11 and 22 a level of 40 is kept with status word 1 but becomes 0 with status word
    // 2.
    if (rule.level) work.*rule.level = rule.level_if_enabled && status != 0x11111111u ? 0 : levels.words[0];
    // With no colour or several, the single colour field stays 0.
    if (rule.colour && colours.count == 1) work.*rule.colour = colours.colours[0];
    if (tag == 19 || tag == 20) {
      int32_t *lv = tag == 19 ? work.eye_shadow_levels : work.blush_levels;
      int32_t *cv = tag == 19 ? work.eye_shadow_colors : work.blush_colors;
      // All four entries are copied and the counts below say how many are valid; unused ones are
      // 0.
      for (int32_t i = 0; i < 4; ++i) lv[i] = levels.words[i], cv[i] = colours.colours[i];
      (tag == 19 ? work.eye_shadow_level_count : work.blush_level_count) = levels.words[4];
      (tag == 19 ? work.eye_shadow_color_count : work.blush_color_count) = colours.count;
    }
    // The format test leaves the pointer null for a slot that holds no image.
    if (rule.model && slot->format != 0) work.*rule.model = slot;
  }
  _FeatureParam2QCF(&work, param);
  return QCF_OK;
}

QCF_API const char *QCF_GetModelName(QCF_Handle, const QCF_Model *model) { return model ? model->name : nullptr; }

}  // extern "C"

// Frees the buffers of each model slot, so pointers to these models in a parameter block must not
// be used for image data afterwards.
void qcfReleaseModels(QCF_Engine *h) {
  for (QCF_Model &m : h->models) _ReleaseModel(h->pool, &m);
}
