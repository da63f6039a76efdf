// Retouch engine conventions: format translation, the kit image record, the face list words and
// the opening checks of Process.
#include "qrt_conventions.h"

#include <initializer_list>

namespace {

// Kit format of each small code; 0 where a code has none.
constexpr uint32_t kKitFormat[16] = {0x10000011, 0x24000013, 0x20000013, 0x51000013, 0x52800013, 0x50000013,
                                     0x30000013, 0x23000013, 0x21000013, 0x35000013, 0x10000013, 0,
                                     0x13,       0x22000013, 0x500013,   0x400013};

// Bit c set when the engine translates code c.
constexpr uint32_t Codes(std::initializer_list<int> codes) {
  uint32_t m = 0;
  // Codes 1, 2 and 3 give 2 + 4 + 8 = 14. A code must stay below 32 to fit the mask.
  for (int c : codes) m |= 1u << c;
  return m;
}
// Indexed by the QrtEngine value, so the rows must keep the order of the enum. Code 11 is in no
// row, matching its 0 in kKitFormat.
constexpr uint32_t kRows[] = {
    Codes({1, 2, 3, 5, 6, 9, 10}),                                 // blemish removal
    Codes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13}),             // eye brightening
    Codes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13}),             // eye-bag removal
    Codes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13}),             // skin whitening
    Codes({0, 1, 2, 3, 4, 5, 6, 9, 10, 12}),                       // teeth whitening
    Codes({0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15}),            // foundation
    Codes({0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 13}),                    // shine removal
};

// Pitches and plane pointers are not compared.
bool SameShape(const RetouchImage *a, const RetouchImage *b) {
  return a->width == b->width && a->height == b->height && a->format == b->format;
}

}  // namespace

bool qrt_translates(QrtEngine engine, int32_t code) {
  // The range tests come first because they guard the index into kRows, the shift, and the
  // kKitFormat lookup in qrt_kitFormat.
  return engine >= kQrtDeblemish && engine <= kQrtShine && code >= 0 && code < 16 && ((kRows[engine] >> code) & 1);
}

uint32_t qrt_kitFormat(QrtEngine engine, int32_t code) {
  // A code the engine does not translate comes back unchanged: code 7 stays 7 for blemish removal
  // but becomes 0x23000013 for skin whitening.
  return qrt_translates(engine, code) ? kKitFormat[code] : uint32_t(code);
}

void qrt_toKitImage(QrtEngine engine, const RetouchImage *src, VS31Img *kit) {
  *kit = {};
  kit->width = src->width;
  kit->height = src->height;
  kit->format = qrt_kitFormat(engine, src->format);
  kit->pitch = src->pitch[0];
  // Only pointers are copied, so the kit works directly on the caller's pixels, which must outlive
  // the record.
  kit->data = src->plane[0];
  // Without a second plane the plane list stays null, and data with pitch alone describes the
  // image.
  if (src->plane[1]) {
    for (int i = 0; i < 4; ++i) {
      kit->pitches[i] = src->pitch[i];
      kit->planes[i] = src->plane[i];
    }
  }
}

RetouchFaceInfo qrt_makeFaceInfo(QrtEngine engine, const RetouchFaceRect *rects, const int32_t *orientations,
                                 int32_t count) {
  RetouchFaceInfo f{rects, 0, 0};
  // The pointer travels as an integer in one of the two words, so the orientation array must stay
  // alive as long as the record is used.
  const intptr_t o = reinterpret_cast<intptr_t>(orientations);
  switch (engine) {
    case kQrtDeblemish:
      f.word1 = o, f.word2 = count;
      break;
    case kQrtEyeBrighten:
    case kQrtShine:
      f.word1 = o, f.word2 = count;  // word 1 unread (eye brightening) or handed on unread (shine)
      break;
    case kQrtTeeth:
      f.word1 = count, f.word2 = o;
      break;
    default:  // eye-bag removal, skin whitening, foundation
      // The orientations are dropped here and word 2 stays 0.
      f.word1 = count;
      break;
  }
  return f;
}

int32_t qrt_faceCount(QrtEngine engine, const RetouchFaceInfo *faces) {
  // Must mirror the word order of qrt_makeFaceInfo; reading the wrong word would turn a pointer
  // into a count. The record must not be null.
  switch (engine) {
    case kQrtDeblemish:
    case kQrtEyeBrighten:
    case kQrtShine:
      return int32_t(faces->word2);
    default:
      return int32_t(faces->word1);
  }
}

const int32_t *qrt_faceOrientations(QrtEngine engine, const RetouchFaceInfo *faces) {
  switch (engine) {
    case kQrtDeblemish:
      return reinterpret_cast<const int32_t *>(faces->word1);
    case kQrtTeeth:
      return reinterpret_cast<const int32_t *>(faces->word2);
    // Eye brightening and shine removal get null even though their word 1 was filled.
    default:
      return nullptr;
  }
}

int32_t qrt_checkProcess(QrtEngine engine, const QrtProcessArgs &a) {
  // Errors return at once, so the order of the tests decides which code is reported. Having
  // nothing to do is only noted here.
  int32_t rc = kQrtOk;
  switch (engine) {
    case kQrtDeblemish:
      if (!a.handle || !a.src || !a.dst || !a.faces) return kQrtNullImage;
      if (a.src->height != a.dst->height || a.src->width != a.dst->width) return kQrtSizesDiffer;
      if (a.src->format != a.dst->format) return kQrtFormatsDiffer;
      // Every point set needs a face: two faces with three sets fail, three with three pass. The
      // null test above has to precede this read of the list.
      if (qrt_faceCount(engine, a.faces) < a.pointSets) return kQrtFaceList;
      if (a.src != a.dst) return kQrtNullImage;
      break;
    case kQrtEyeBrighten:
      if (!a.handle || !a.src || !a.dst) return kQrtBadArgument;
      // The engine works in place, so both arguments must be the same image record.
      if (!SameShape(a.src, a.dst) || a.src != a.dst) return kQrtBadArgument;
      if (a.level < 1) rc = kQrtNothingToDo;
      break;
    case kQrtEyeBag:
      // Separate source and target images are allowed, but at least one point set is required.
      if (!a.handle || !a.src || !a.dst || a.pointSets < 1) return kQrtBadArgument;
      break;
    case kQrtSkinWhiten:
      if (!a.handle) return kQrtNullHandle;
      if (!a.src || a.src != a.dst) return kQrtNotInPlace;
      break;
    case kQrtTeeth:
      if (!a.handle || !a.src || a.src != a.dst) return kQrtBadArgument;
      if (a.level < 1) rc = kQrtNothingToDo;
      break;
    case kQrtFoundation:
    case kQrtShine:
      // The target may be another image; of the two, only the source's format is checked below.
      if (!a.handle || !a.src || !a.dst) return kQrtBadArgument;
      break;
    default:
      return kQrtBadArgument;
  }
  // Every case reaching this point has ruled out a null source. With nothing to do the format is
  // not examined, so a level of 0 gives kQrtNothingToDo even for an unknown format.
  if (rc == kQrtOk && !qrt_translates(engine, a.src->format)) return kQrtFormatsDiffer;
  return rc;
}

int32_t qrt_reportCode(QrtEngine engine, int32_t code) {
  // For most engines having nothing to do counts as success; eye-bag and shine removal pass the
  // code on.
  if (code == kQrtNothingToDo && engine != kQrtEyeBag && engine != kQrtShine) return kQrtOk;
  if (code == kQrtFaceNotUsable && engine == kQrtEyeBrighten) return kQrtOk;
  return code;
}
