// Preset files: one style or makeup set as INI-style text, a whole EffectParams record and the
// stored part of a CleanupParams record, plus the identity keys that the resource loader writes
// after them. Colours are "#" and six lower-case hexadecimal digits red, green, blue.
//
// Reading and writing go through one CIniDocument: a preset is read with one load of its file
// and written with one replacement, so a killed save leaves the old file whole.
#pragma once

#include "cleanup_params.h"
#include "effect_params.h"
#include "ini_helper.h"

// Identity keys.
inline constexpr char kPresetSectionAppCustom[] = "appcustom";
inline constexpr char kPresetKeyStyleType[] = "styletype";
inline constexpr char kPresetKeyCustomName[] = "customname";
inline constexpr char kPresetKeyResId[] = "RESID";
inline constexpr char kPresetKeyActionId[] = "ActionID";
inline constexpr char kPresetSectionMakeupTemplate[] = "MakeupTemplate";
inline constexpr char kPresetKeyTemplate[] = "Template";

// Style types.
inline constexpr int kStyleTypeUser = 0;
inline constexpr int kStyleTypeShipped = 1;
inline constexpr int kStyleTypeShippedMakeup = 2;
inline constexpr int kStyleTypeUserMakeup = 3;

// Every integer key of a preset is an intensity the side panels set; read values are clamped
// into this range.
inline constexpr int kPresetIntensityMin = 0;
inline constexpr int kPresetIntensityMax = 100;

// Fills both records (which come in at their defaults, ResetEffectParams and
// ResetCleanupParams) from the preset file, intensities clamped to 0-100 and colour counts to
// 0-4. 0 only for a null argument; 1 also when the file is
// missing or unreadable (the records then hold the table defaults).
int ReadEffectParams(const char *path, CleanupParams *cleanup, EffectParams *effect);
void ReadEffectParams(const CIniDocument &doc, CleanupParams *cleanup, EffectParams *effect);

// Writes every effect key into the file (created when missing). 1 when the file holds them;
// 0 for a null argument, a refused value (a template name with a line break) or a failed write,
// the file then as it was.
int WriteEffectParams(const char *path, const CleanupParams *cleanup, const EffectParams *effect);
// The same into a document, without committing it. False when a value was refused.
bool WriteEffectParams(CIniDocument *doc, const CleanupParams *cleanup, const EffectParams *effect);

// Copies `text` into a field of `size` bytes, cut at a UTF-8 character boundary so that at most
// size - 1 bytes are kept; the rest of the field is zeroed.
void CopyUtf8Cut(char *field, size_t size, std::string_view text);
