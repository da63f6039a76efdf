// Preset files: the effect table that maps the two records to sections and keys.
#include "preset_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pixel_format.h"

namespace {

// Decides how a table row is turned into text and back. The reader and the writer each switch over
// these values, so a new form needs a case in both, or its rows are skipped in one direction.
enum class Form {
  // A 32-bit number that is clamped to the intensity range on reading, so a value with another
  // range cannot use this form.
  kInt,
  // One byte in the record, unlike the four bytes of numbers and colours. Reading stores 0 or 1.
  kFlag,
  kColor,
  kTemplate,     // a 32-byte text field
  kColorFamily,  // "ColorNum" at the offset, "Color_%d" from `extra` on
  kFixedText,    // written as `text`, never read
};

// Tells which of the two records a row's offset counts from.
enum class Record { kEffect, kCleanup };

// Ties one key of the file to one place in a record. Reading and writing walk the same rows, so a
// setting added to the table is handled in both directions.
struct Row {
  const char *section;
  const char *key;
  Form form;
  Record record;
  // Byte offset from the start of the record. Nothing checks that the field there has the size its
  // form expects.
  size_t offset;
  // Used for numbers, flags and colour counts; colours and templates take no default from here.
  // Flags turn any non-zero value into 1, so the 50 in the bDown rows means that a missing key
  // reads as on.
  int missing;  // the value read for a missing key
  // Offset of Color_0 for a colour family. The slots must follow each other without gaps, 4 bytes
  // apart, because slot i is reached as extra + 4 * i; the fourth lies at extra + 12.
  size_t extra = 0;
  const char *text = nullptr;
};

// The four colour slots of a family.
constexpr int kMaxColors = 4;

// Each macro fills two neighbouring members of Row, the record and the offset, so those two must
// stay together and in this order. The pairing also keeps an offset from being used with the wrong
// record.
#define E(field) Record::kEffect, offsetof(EffectParams, field)
#define C(field) Record::kCleanup, offsetof(CleanupParams, field)
// The order in which WriteEffectParams writes them.
const Row kRows[] = {
    {"Depoush", "Enable", Form::kFlag, E(Depoush.Enable), 0},
    {"DeBlemish", "Enable", Form::kFlag, E(DeBlemish.Enable), 0},
    {"SkinWhiten", "Enable", Form::kFlag, E(SkinWhiten.Enable), 0},
    {"SkinWhiten", "nIntensity", Form::kInt, E(SkinWhiten.nIntensity), 50},
    {"Fundation", "Enable", Form::kFlag, E(Fundation.Enable), 0},
    {"Fundation", "nIntensity", Form::kInt, E(Fundation.nIntensity), 50},
    {"Fundation", "Color", Form::kColor, E(Fundation.Color), 0},
    {"SkinSoften", "Enable", Form::kFlag, E(SkinSoften.Enable), 0},
    {"SkinSoften", "nIntensity", Form::kInt, E(SkinSoften.nIntensity), 50},
    {"SkinColor", "Enable", Form::kFlag, E(SkinColor.Enable), 0},
    {"SkinColor", "nIntensity", Form::kInt, E(SkinColor.nIntensity), 50},
    {"AntiShine", "Enable", Form::kFlag, E(AntiShine.Enable), 0},
    {"AntiShine", "nIntensity", Form::kInt, E(AntiShine.nIntensity), 50},
    {"Blush", "Enable", Form::kFlag, E(Blush.Enable), 0},
    {"Blush", "nIntensity", Form::kInt, E(Blush.nIntensity), 50},
    {"Blush", "ColorNum", Form::kColorFamily, E(Blush.ColorNum), 0, offsetof(EffectParams, Blush.Color_0)},
    {"Blush", "Template", Form::kTemplate, E(Blush.Template), 0},
    {"TeethWhiten", "Enable", Form::kFlag, E(TeethWhiten.Enable), 0},
    {"TeethWhiten", "nIntensity", Form::kInt, E(TeethWhiten.nIntensity), 50},
    {"Lipstick", "Enable", Form::kFlag, E(Lipstick.Enable), 0},
    {"Lipstick", "nIntensity", Form::kInt, E(Lipstick.nIntensity), 50},
    {"Lipstick", "Color", Form::kColor, E(Lipstick.Color), 0},
    {"Lipstick", "GlossEnable", Form::kFlag, E(Lipstick.GlossEnable), 1},
    {"Lipstick", "nGlossIntensity", Form::kInt, E(Lipstick.nGlossIntensity), 50},
    {"Lipstick", "Template", Form::kFixedText, E(Lipstick), 0, 0, "lip_default.jpg"},
    {"LipTattoos", "Enable", Form::kFlag, E(LipTattoos.Enable), 0},
    {"LipTattoos", "nIntensity", Form::kInt, E(LipTattoos.nIntensity), 50},
    {"LipTattoos", "Template", Form::kTemplate, E(LipTattoos.Template), 0},
    {"Smile", "Enable", Form::kFlag, E(Smile.Enable), 0},
    {"Smile", "nIntensity", Form::kInt, E(Smile.nIntensity), 50},
    {"EyeBrow", "Enable", Form::kFlag, E(EyeBrow.Enable), 0},
    {"EyeBrow", "nIntensity", Form::kInt, E(EyeBrow.nIntensity), 50},
    {"EyeBrow", "Color", Form::kColor, E(EyeBrow.Color), 0},
    {"EyeBrow", "Template", Form::kTemplate, E(EyeBrow.Template), 0},
    {"EyeBrow", "ThicknessEnable", Form::kFlag, E(EyeBrow.ThicknessEnable), 1},
    {"EyeBrow", "nThicknessIntensity", Form::kInt, E(EyeBrow.nThicknessIntensity), 50},
    {"EyeBrighten", "Enable", Form::kFlag, E(EyeBrighten.Enable), 0},
    {"EyeBrighten", "nIntensity", Form::kInt, E(EyeBrighten.nIntensity), 50},
    {"Iris", "Enable", Form::kFlag, E(Iris.Enable), 0},
    {"Iris", "nIntensity", Form::kInt, E(Iris.nIntensity), 50},
    {"Iris", "Color", Form::kColor, E(Iris.Color), 0},
    {"Iris", "Template", Form::kTemplate, E(Iris.Template), 0},
    {"CatchLight", "Enable", Form::kFlag, E(CatchLight.Enable), 0},
    {"CatchLight", "nIntensity", Form::kInt, E(CatchLight.nIntensity), 50},
    {"CatchLight", "Template", Form::kTemplate, E(CatchLight.Template), 0},
    {"ContactLens", "Enable", Form::kFlag, E(ContactLens.Enable), 0},
    {"ContactLens", "nIntensity", Form::kInt, E(ContactLens.nIntensity), 50},
    {"ContactLens", "Template", Form::kTemplate, E(ContactLens.Template), 0},
    {"EyeLash", "Enable", Form::kFlag, E(EyeLash.Enable), 0},
    {"EyeLash", "nIntensity", Form::kInt, E(EyeLash.nIntensity), 50},
    {"EyeLash", "bDown", Form::kFlag, E(EyeLash.bDown), 50},
    {"EyeLash", "Color", Form::kColor, E(EyeLash.Color), 0},
    {"EyeLash", "Template_Upper", Form::kTemplate, E(EyeLash.Template_Upper), 0},
    {"EyeLash", "Template_Lower", Form::kTemplate, E(EyeLash.Template_Lower), 0},
    {"EyeLiner", "Enable", Form::kFlag, E(EyeLiner.Enable), 0},
    {"EyeLiner", "nIntensity", Form::kInt, E(EyeLiner.nIntensity), 50},
    {"EyeLiner", "bDown", Form::kFlag, E(EyeLiner.bDown), 50},
    {"EyeLiner", "Color", Form::kColor, E(EyeLiner.Color), 0},
    {"EyeLiner", "Template_Upper", Form::kTemplate, E(EyeLiner.Template_Upper), 0},
    {"EyeLiner", "Template_Lower", Form::kTemplate, E(EyeLiner.Template_Lower), 0},
    {"EyeShadow", "Enable", Form::kFlag, E(EyeShadow.Enable), 0},
    {"EyeShadow", "nIntensity", Form::kInt, E(EyeShadow.nIntensity), 50},
    {"EyeShadow", "ColorNum", Form::kColorFamily, E(EyeShadow.ColorNum), 0, offsetof(EffectParams, EyeShadow.Color_0)},
    {"EyeShadow", "FlashIntensity", Form::kInt, E(EyeShadow.FlashIntensity), 50},
    {"EyeShadow", "FlashEnable", Form::kFlag, E(EyeShadow.FlashEnable), 1},
    {"EyeShadow", "Template", Form::kTemplate, E(EyeShadow.Template), 0},
    {"EyeEnlarger", "Enable", Form::kFlag, E(EyeEnlarger.Enable), 0},
    {"EyeEnlarger", "nIntensity", Form::kInt, E(EyeEnlarger.nIntensity), 50},
    {"TZone", "Enable", Form::kFlag, E(TZone.Enable), 0},
    {"TZone", "nIntensity", Form::kInt, E(TZone.nIntensity), 50},
    {"SlenderFace", "Enable", Form::kFlag, E(SlenderFace.Enable), 0},
    {"SlenderFace", "nIntensity", Form::kInt, E(SlenderFace.nIntensity), 50},
    {"CheekUp", "Enable", Form::kFlag, E(CheekUp.Enable), 0},
    {"CheekUp", "nIntensity", Form::kInt, E(CheekUp.nIntensity), 50},
    {"ManualFaceCleanup", "Enable", Form::kFlag, C(ManualFaceCleanup.Enable), 0},
    {"ManualFaceCleanup", "nIntensity", Form::kInt, C(ManualFaceCleanup.nIntensity), 50},
    {"MakeupTotalEnable", "EnableCleanup", Form::kFlag, E(EnableCleanup), 1},
    {"MakeupTotalEnable", "EnableMakeup", Form::kFlag, E(EnableMakeup), 1},
    {"CleanupTotalEnable", "EnableCleanup", Form::kFlag, C(EnableCleanup), 1},
};
#undef E
#undef C

// Every template field in the records needs this many bytes, since CopyUtf8Cut clears the whole
// length even for a short name.
constexpr size_t kTemplateSize = 32;

// Picks the record the row belongs to and adds the offset. The offset is a parameter of its own so
// that the later slots of a colour family can be reached with the same row.
uint8_t *Field(const Row &row, CleanupParams *cleanup, EffectParams *effect, size_t offset) {
  uint8_t *base = row.record == Record::kEffect ? reinterpret_cast<uint8_t *>(effect) : reinterpret_cast<uint8_t *>(cleanup);
  return base + offset;
}

// Copies the bytes instead of casting the pointer, so the same helper serves signed numbers and
// unsigned colours without breaking the aliasing rules.
void Put32(uint8_t *p, int32_t v) { std::memcpy(p, &v, 4); }
int32_t Get32(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Keeps the slot loops inside the record: -1 becomes 0 and 7 becomes 4. Both directions use it,
// because a count may come from a hand-edited file or from a badly filled record.
int32_t ClampColorCount(int32_t n) { return n < 0 ? 0 : (n > kMaxColors ? kMaxColors : n); }
int32_t ClampIntensity(int32_t n) { return n < kPresetIntensityMin ? kPresetIntensityMin : (n > kPresetIntensityMax ? kPresetIntensityMax : n); }

// Reads the colour as text and converts it. A missing key goes through the same conversion with
// the default text, so the row's missing value plays no part.
uint32_t ReadColor(const CIniDocument &doc, const char *section, const char *key) {
  char text[260];
  doc.ReadText(section, key, "", text, sizeof(text));
  return ColorStringToInt(text);
}

}  // namespace

// Copies as much of text as fits with a terminator. With size 32 and 30 ASCII letters followed by
// a three-byte character, n starts at 31, inside the character, and steps back to 30, so the
// character is dropped whole. The text must not lie in the field itself, which is cleared before
// the copy.
void CopyUtf8Cut(char *field, size_t size, std::string_view text) {
  if (!field || size == 0) return;
  // One byte is held back for the terminating zero.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  // Step back over continuation bytes so a cut never splits a character.
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  // Clearing the whole field supplies the terminator and removes the tail of a longer earlier
  // name. It has to come before the copy.
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), n);
}

void ReadEffectParams(const CIniDocument &doc, CleanupParams *cleanup, EffectParams *effect) {
  // A file that does not name its type is taken as type 1 and read in full.
  effect->Type = doc.ReadInt("ParamType", "Type", 1);
  // For another type only Type has been set; all other fields of both records keep what the caller
  // had in them.
  if (effect->Type != 1) return;
  for (const Row &row : kRows) {
    uint8_t *field = Field(row, cleanup, effect, row.offset);
    switch (row.form) {
      case Form::kInt:
        // A hand-edited value outside the panels' range is brought into it.
        Put32(field, ClampIntensity(doc.ReadInt(row.section, row.key, row.missing)));
        break;
      case Form::kFlag:
        *field = doc.ReadInt(row.section, row.key, row.missing) != 0 ? 1 : 0;
        break;
      case Form::kColor:
        Put32(field, static_cast<int32_t>(ReadColor(doc, row.section, row.key)));
        break;
      case Form::kTemplate: {
        std::string value;
        doc.ReadString(row.section, row.key, &value);
        // A name longer than 31 bytes is shortened without any report to the caller.
        CopyUtf8Cut(reinterpret_cast<char *>(field), kTemplateSize, value);
        break;
      }
      case Form::kColorFamily: {
        // Counts beyond the four colour slots are clamped.
        const int32_t count = ClampColorCount(doc.ReadInt(row.section, row.key, row.missing));
        Put32(field, count);
        // Only the first count slots are written. The slots after them keep their earlier content,
        // so a reader of the record must go by the count.
        for (int i = 0; i < count; ++i) {
          char key[16];
          std::snprintf(key, sizeof(key), "Color_%d", i);
          Put32(Field(row, cleanup, effect, row.extra + 4 * static_cast<size_t>(i)),
                static_cast<int32_t>(ReadColor(doc, row.section, key)));
        }
        break;
      }
      // Nothing is stored for these rows; the offset in the table is just a placeholder.
      case Form::kFixedText:
        break;
    }
  }
}

// The 1 says that all arguments were given and the read was run, not that the settings were
// filled. A caller has to look at effect->Type to know that.
int ReadEffectParams(const char *path, CleanupParams *cleanup, EffectParams *effect) {
  if (!path || !cleanup || !effect) return 0;
  const CIniDocument doc(path);
  ReadEffectParams(doc, cleanup, effect);
  return 1;
}

// Writes the records into the document without committing it; the overload that takes a path does
// that.
bool WriteEffectParams(CIniDocument *doc, const CleanupParams *cleanup, const EffectParams *effect) {
  if (!doc || !cleanup || !effect) return false;
  bool ok = doc->WriteInt("ParamType", "Type", effect->Type);
  // Mirrors the reader: for another type nothing but the type itself is written.
  if (effect->Type != 1) return ok;
  // The constness is dropped just so that Field can serve both directions. The records are not
  // changed, as the loop reads them through a pointer to const.
  auto *c = const_cast<CleanupParams *>(cleanup);
  auto *e = const_cast<EffectParams *>(effect);
  for (const Row &row : kRows) {
    const uint8_t *field = Field(row, c, e, row.offset);
    switch (row.form) {
      case Form::kInt:
        // Written as it stands in the record. The range is enforced when the file is read back.
        ok &= doc->WriteInt(row.section, row.key, Get32(field));
        break;
      case Form::kFlag:
        // Looks at the lowest bit of the byte, which is enough for the 0 and 1 that the reader
        // stores.
        ok &= doc->WriteString(row.section, row.key, (*field & 1) ? "1" : "0");
        break;
      case Form::kColor: {
        char text[16];
        IntToColorString(text, static_cast<uint32_t>(Get32(field)), true);
        ok &= doc->WriteString(row.section, row.key, text);
        break;
      }
      case Form::kTemplate:
        // The length search stops at 32 bytes, so a field filled to its end without a terminator
        // is not read past.
        ok &= doc->WriteString(row.section, row.key,
                               std::string_view(reinterpret_cast<const char *>(field), strnlen(reinterpret_cast<const char *>(field), kTemplateSize)));
        break;
      case Form::kColorFamily: {
        // The clamped count is used for the key and for the loop, so ColorNum agrees with the
        // colours written. No key is removed here: a Color_3 already in the document stays when
        // the count drops to 2, and the reader does not look at it.
        const int32_t count = ClampColorCount(Get32(field));
        ok &= doc->WriteInt(row.section, row.key, count);
        for (int i = 0; i < count; ++i) {
          char key[16], text[16];
          std::snprintf(key, sizeof(key), "Color_%d", i);
          IntToColorString(text, static_cast<uint32_t>(Get32(Field(row, c, e, row.extra + 4 * static_cast<size_t>(i)))), true);
          ok &= doc->WriteString(row.section, key, text);
        }
        break;
      }
      case Form::kFixedText:
        ok &= doc->WriteString(row.section, row.key, row.text);
        break;
    }
  }
  // A failed row does not stop the loop, since &= still evaluates its right side. The result is
  // false if any single write failed, although the others were made.
  return ok;
}

int WriteEffectParams(const char *path, const CleanupParams *cleanup, const EffectParams *effect) {
  if (!path || !cleanup || !effect) return 0;
  CIniDocument doc(path);
  // A failed write returns before Commit, so a partly filled document is not committed.
  if (!WriteEffectParams(&doc, cleanup, effect)) return 0;
  return doc.Commit() ? 1 : 0;
}
