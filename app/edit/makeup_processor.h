// The makeup processor: over the clean-up stage's output it runs, face by face, the whole-face
// retouch engines (blemishes, eye bags, skin whitening, foundation), teeth whitening, eye
// brightening, shine removal, the program's build of the makeup engine and face reshaping.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "belvane.h"
#include "edit_processor_base.h"
#include "edit_status.h"
#include "effect_params.h"
#include "mmem.h"

struct MakeupTemplateModel;

// The per-face working record: flags (bit 0 counts), levels, colours and template models.
struct MakeupFaceRecord {
  uint8_t teeth, skinWhiten, foundation, slenderFace, eyeEnlarge, cheekLift, smile, blush, eyebrow, lipstick,
      lipTattoo, eyeShadow, glitter, iris, noseHighlight, eyeBrighten, deblemish, depouch, antiShine, eyeLiner,
      lowerEyeLiner, eyeLash, lowerEyeLash, catchLight, contactLens;
  int32_t teethLevel, skinWhitenLevel, slenderLevel, eyeEnlargeLevel, cheekLiftLevel, smileLevel;
  int32_t blushIntensity, eyebrowIntensity, eyebrowThickness, lipstickIntensity, eyeShadowIntensity,
      glitterIntensity, irisIntensity, contactLensIntensity, noseHighlightLevel, eyeBrightenLevel, lipGloss,
      shineLevel, eyeLinerIntensity, eyeLashIntensity, foundationLevel;
  uint32_t foundationColor;
  uint32_t blushColors[4];
  int32_t blushCount;
  uint32_t eyebrowColor, lipstickColor, irisColor, eyeLinerColor, eyeLashColor;
  uint32_t eyeShadowColors[4];
  int32_t eyeShadowCount;
  int32_t contactLensVariant;
  const MakeupTemplateModel *upperEyeLinerModel, *lowerEyeLinerModel, *upperEyeLashModel, *lowerEyeLashModel,
      *irisModel, *contactLensModel, *catchLightModel, *eyeShadowModel, *blushModel, *eyebrowModel;
  // The models above that the effect names but that cannot be had (refused, or not in the
  // resources), as bits of MakeupModelBit.
  uint32_t unavailableModels;
};

// Bits of MakeupFaceRecord::unavailableModels.
enum MakeupModelBit : uint32_t {
  kModelUpperEyeLiner = 1u << 0,
  kModelLowerEyeLiner = 1u << 1,
  kModelUpperEyeLash = 1u << 2,
  kModelLowerEyeLash = 1u << 3,
  kModelIris = 1u << 4,
  kModelContactLens = 1u << 5,
  kModelCatchLight = 1u << 6,
  kModelEyeShadow = 1u << 7,
  kModelBlush = 1u << 8,
  kModelEyebrow = 1u << 9,
};

// One face as the passes see it. `pointsValid` says the 95 points were set (a face at the left
// edge may have points at x 0).
struct MakeupFaceInput {
  int32_t rect[4];  // left, top, right, bottom
  int32_t points[190];
  const int32_t *smile;        // the face's smile value
  const int32_t *orientation;  // orientation code 1 to 12
  const int32_t *third;        // handed to the reshaping engine only
  bool pointsValid;
};

// The passes of one face, in their order.
enum class MakeupPass : int32_t {
  kDeblemish,
  kDepouch,
  kSkinWhiten,
  kFoundation,
  kTeeth,
  kEyeBrighten,
  kAntiShine,
  kMakeup,
  kReshape,
};
const char *MakeupPassName(MakeupPass pass);

// Wall-clock milliseconds of the last ProcessImage, by group of passes.
struct MakeupStageTimes {
  double facePasses = 0;     // deblemish, eye bags, skin whitening, foundation
  double featurePasses = 0;  // teeth, eyes, shine
  double makeup = 0;         // the makeup engine
  double reshape = 0;        // face reshaping
};

class CMakeupProcessor : public CEditProcessorBase {
 public:
  // Finds the cached model of a template file path (inside the resources); null for none or for
  // a template whose description was refused.
  using TemplateLookup = std::function<const MakeupTemplateModel *(const std::string &path)>;

  ~CMakeupProcessor() override;

  // Creates the makeup engine on the plain heap; true when that succeeded.
  bool Init() override;
  void Uninit() override;
  // 0 or 0x80000008. *out gets a new image with a reference, or nothing: for a null argument, a
  // photo without faces or selected faces, or a failed copy or work buffer (0x80000008). A pass
  // that fails on a face is skipped for that face alone and listed in LastFailures().
  int32_t ProcessImage(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CYUVImageData **out) override;
  // The same for a source the caller hands over (nothing reads it afterwards): it is worked in
  // place instead of a copy of it, the same pixels out.
  int32_t ProcessHandedOver(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op, CYUVImageData **out);

  // Where template models come from: the resource folder and the loader's cache. Without it,
  // effects run without models.
  void SetTemplateSource(std::string resource_root, TemplateLookup lookup);
  bool HasEngine() const { return m_hEngine != nullptr; }
  const MakeupStageTimes &LastStageTimes() const { return m_times; }
  // The passes that failed in the last ProcessImage, by face, in the order they ran.
  const std::vector<EditPassFailure> &LastFailures() const { return m_failures; }
  // Tests only: a non-zero answer for (face, pass) is taken as that pass's engine answer, and
  // the engine is not run.
  using PassFault = std::function<int32_t(int32_t face, MakeupPass pass)>;
  void SetPassFaultForTesting(PassFault fault) { m_fault = std::move(fault); }

  // The record of one face; all zero unless params->Type is 1.
  void FillFaceRecord(const EffectParams *params, MakeupFaceRecord *record) const;
  // The smile reshaping level for the face's smile value (null: the level itself).
  static int32_t SmileReshapeLevel(int32_t level, const int32_t *smile_value);
  // The two three-point eyebrow lists taken from 95 points (x, y pairs).
  static void EyebrowPoints(const int32_t *points, QBVPoint first[3], QBVPoint second[3]);

  // The passes over a packed YUYV image of even width w; each changes the pixels in place.
  // Whole-face passes of n faces, then the feature passes of each face with valid points. A
  // failed pass is recorded for the face being processed and the next pass runs.
  int32_t ApplyFacePasses(MMemMgrHandle pool, uint8_t *pixels, int32_t w, int32_t h, const MakeupFaceInput *faces,
                          int32_t n, const MakeupFaceRecord *records);
  int32_t ApplyFeaturePasses(MMemMgrHandle pool, uint8_t *pixels, int32_t w, int32_t h, const MakeupFaceInput &face,
                             const MakeupFaceRecord &record);
  // One reshaping mode over the face, from a copy of the image in `buffer` (w x h x 2 bytes).
  static int32_t Reshape(uint8_t *buffer, uint8_t *pixels, int32_t w, int32_t h, int32_t pitch, MMemMgrHandle pool,
                         const int32_t *rect, int32_t mode, int32_t level, const int32_t *points, const int32_t *third);

  static constexpr size_t kWorkBufferBytes = 62914560;

 private:
  int32_t Process(CMediaInfo *photo, CYUVImageData *source, bool in_place, CEditOperation *op, CYUVImageData **out);

  const MakeupTemplateModel *FindModel(const char *name, const char *sub_folder) const;
  // 0, or the answer of the makeup engine's input step that failed; E_FAIL when an effect's
  // template cannot be had (that effect is left out, the others are drawn).
  int32_t RunMakeup(uint8_t *pixels, int32_t w, int32_t h, const MakeupFaceInput &face, const MakeupFaceRecord &record);
  // The injected answer of the pass on the current face, or 0.
  int32_t Injected(MakeupPass pass) const { return m_fault ? m_fault(m_face, pass) : 0; }
  // Records a non-zero answer of the pass on the current face.
  void Record(MakeupPass pass, int32_t code);

  QBVHandle *m_hEngine = nullptr;
  void *m_pWork = nullptr;  // the passes' pool block, made at the first edit, freed by Uninit
  std::string m_resourceRoot;
  TemplateLookup m_lookup;
  MakeupStageTimes m_times;
  std::vector<EditPassFailure> m_failures;
  int32_t m_face = 0;  // the face being processed, for the failure list
  PassFault m_fault;
};
