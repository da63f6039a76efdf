// Stage models: each create call joins the built-in tables (feature boxes, learner bounds,
// shape models, slot and cascade thresholds) with the learner responses of "config.dat" in the
// caller's pool; the release calls free every block again.
#include <cstring>
#include <initializer_list>

#include "fa_internal.h"
#include "fa_table_layout.h"

namespace {

using fa_layout::kBlob;
using fa_layout::kBins;

// Copies the bytes because an offset into a byte table need not be aligned for a float. The value
// is taken in the machine's own byte order.
float ReadFloat(const uint8_t *p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Assembles the value low byte first whatever the machine's byte order, then reinterprets the 16
// bits as signed: bytes FE FF give 0xFFFE, which is -2.
int16_t ReadI16(const uint8_t *p) { return int16_t(uint16_t(p[0]) | uint16_t(p[1]) << 8); }

// Reads one family's learners in build order: its feature boxes and bounds from the built-in
// blob, its responses from "config.dat".
struct LearnerReader {
  // The three pointers are cursors that only move forward. A family's classifiers must therefore
  // be filled in exactly the order their records are stored, through one reader.
  const uint8_t *features;
  const uint8_t *bounds;
  const uint8_t *responses;

  // No lengths are kept here. Staying inside the config buffer rests on the exact size check in
  // NewModel, which has to come first.
  LearnerReader(const fa_layout::LearnerSection &s, const uint8_t *config, size_t configOffset)
      : features(kFaBuiltinTables + s.features), bounds(kFaBuiltinTables + s.bounds),
        responses(config + configOffset) {}

  // Takes one record from each cursor per learner, so the classifier must already be initialised
  // with its learner and bin counts. A classifier with 50 learners leaves every cursor 50 records
  // further on, ready for the next one.
  void Fill(FaClassifier *c) {
    for (int32_t j = 0; j < c->learnerCount; ++j) {
      FaLearner *l = c->learners[j];
      fa_setFeatureType(l->feature, features[0]);
      l->feature->x = features[1];
      l->feature->y = features[2];
      l->feature->width = features[3];
      l->feature->height = features[4];
      features += fa_layout::kFeatureBoxBytes;
      const float low = ReadFloat(bounds), high = ReadFloat(bounds + 4);
      bounds += fa_layout::kBoundsBytes;
      fa_learnerBounds(low, high, l);
      // Each bin takes two bytes, but the cursor then moves by the fixed record size. Classifiers
      // passed here must therefore use the bin count the records were stored with, which is why
      // the callers carve with kBins.
      for (int32_t b = 0; b < c->binCount; ++b) l->responses[b] = ReadI16(responses + 2 * b);
      responses += fa_layout::kLearnerResponseBytes;
    }
  }
};

// Carves classifiers one after another out of one block.
struct Carver {
  // Next free byte of the block. There is no end marker, so the block must have been sized with
  // the same fa_classifierBytes sums as the later Next calls.
  uint8_t *at;
  FaClassifier *Next(int32_t learners, int32_t ww, int32_t wh) {
    FaClassifier *c = fa_classifierInit(at, learners, kBins, ww, wh);
    at += fa_classifierBytes(learners, kBins);
    return c;
  }
};

// Tries all three allocations before reporting failure and stores whichever succeeded, so the
// caller can release a partly built level. The level must be zeroed beforehand. The two sum images
// have one more row and column than the picture: side 200 gives 201 by 201.
bool MakeLevel(MMemMgrHandle pool, FaLevelImages *level, int32_t side) {
  void *img = MMemAlloc(pool, fa_byteImageBytes(side, side));
  void *sums = MMemAlloc(pool, fa_sumImageBytes(side + 1, side + 1));
  void *squares = MMemAlloc(pool, fa_sumImageBytes(side + 1, side + 1));
  if (img) level->image = fa_byteImageInit(img, side, side);
  if (sums) level->sums = fa_sumImageInit(sums, side + 1, side + 1);
  if (squares) level->squares = fa_sumImageInit(squares, side + 1, side + 1);
  return img && sums && squares;
}

// The pointers freed are those the init calls returned, so each of those must be the start of its
// block. Some can be null when creation stopped part-way.
void FreeLevel(MMemMgrHandle pool, FaLevelImages *level) {
  MMemFree(pool, level->image);
  MMemFree(pool, level->sums);
  MMemFree(pool, level->squares);
  *level = {};
}

// A shape model from its stored table: mean, eigenvalues with their limits, eigenvector rows.
FaShapeModel *MakeShapeModel(MMemMgrHandle pool, const fa_layout::ShapeDims &d, size_t offset) {
  void *block = MMemAlloc(pool, fa_shapeModelBytes(d.points, d.modes));
  if (!block) return nullptr;
  FaShapeModel *m = fa_shapeModelInit(block, d.points, d.modes, 0.95f);
  const uint8_t *p = kFaBuiltinTables + offset;
  for (int32_t i = 0; i < d.points; ++i) {
    m->mean->points[i].x = ReadFloat(p + 8 * i);
    m->mean->points[i].y = ReadFloat(p + 8 * i + 4);
  }
  // The three parts of the table lie back to back. Two floats per point make the mean 8 bytes a
  // point, so with 12 points the eigenvalues begin 96 bytes in.
  p += 8 * d.points;
  for (int32_t k = 0; k < d.modes; ++k) {
    const float lambda = ReadFloat(p + 4 * k);
    m->eigenvalues[k] = lambda;
    // The limits are symmetric around zero and grow with the square root of the eigenvalue: a
    // limit of 3 and an eigenvalue of 4 give roughly -6 to 6.
    m->upper[k] = d.limit * fa_fastSqrt(lambda);
    m->lower[k] = -m->upper[k];
  }
  p += 4 * d.modes;
  // There are two rows per point, stored row by row with one float per mode. With 10 modes, row 2
  // and mode 3 is float 23, at byte 92.
  for (int32_t r = 0; r < 2 * d.points; ++r)
    for (int32_t k = 0; k < d.modes; ++k) m->rows[r][k] = ReadFloat(p + 4 * (size_t(r) * d.modes + k));
  return m;
}

// Shape l is the mean scaled by 1 / 2^l, matching the level images, whose side is 200 >> l. A
// coordinate of 120 becomes 60 at level 1 and 30 at level 2.
FaShapeSet *MakeLevelMeans(MMemMgrHandle pool, const FaShape *mean) {
  FaShapeSet *set = fa_shapeSetCreate(pool, 3, mean->count);
  if (!set) return nullptr;
  fa_shapeScale(mean, set->shapes[0], 1.0f);
  fa_shapeScale(mean, set->shapes[1], 0.5f);
  fa_shapeScale(mean, set->shapes[2], 0.25f);
  return set;
}

FaStageConfig *MakeConfig(MMemMgrHandle pool, int32_t which) {
  auto *c = static_cast<FaStageConfig *>(MMemAlloc(pool, sizeof(FaStageConfig)));
  if (!c) return nullptr;
  // Needed because fa_fillStageConfig writes only the flags that are on; the others must already
  // be zero.
  std::memset(c, 0, sizeof *c);
  fa_fillStageConfig(c, which);
  return c;
}

void FreeSearch(MMemMgrHandle pool, FaSearchSection *s) {
  // The slots point into this one block, so classifiers are not freed singly. The reset at the end
  // clears those slot pointers too.
  MMemFree(pool, s->classifierBlock);
  for (auto &level : s->levels) FreeLevel(pool, &level);
  MMemFree(pool, s->shapeModel);
  fa_shapeFree(pool, &s->levelShape);
  fa_shapeFree(pool, &s->current);
  fa_shapeSetFree(pool, &s->levelMeans);
  MMemFree(pool, s->config);
  *s = {};
}

void FreeMouth(MMemMgrHandle pool, FaMouthSection *s) {
  // This block holds the three sets and the cascade; the final pass has its own block.
  MMemFree(pool, s->setBlock);
  MMemFree(pool, s->finalBlock);
  for (auto &level : s->levels) FreeLevel(pool, &level);
  FreeLevel(pool, &s->extra);
  for (auto &m : s->models) MMemFree(pool, m);
  for (auto &shape : s->shapes) fa_shapeFree(pool, &shape);
  fa_shapeSetFree(pool, &s->levelMeans);
  fa_shapeSetFree(pool, &s->finalMean);
  MMemFree(pool, s->mainConfig);
  MMemFree(pool, s->finalConfig);
  *s = {};
}

// Serves every stage and also half-built models. Sections a stage does not use are still zero from
// NewModel, so the same path covers them. Clearing the caller's pointer makes a second call do
// nothing.
void ReleaseModel(FaModel **model, MMemMgrHandle pool) {
  if (!model || !*model) return;
  FaModel *m = *model;
  FreeSearch(pool, &m->stage1);
  FreeSearch(pool, &m->stage2);
  FreeSearch(pool, &m->stage3);
  FreeMouth(pool, &m->stage4);
  // Creation leaves this null, so whatever it holds by now must come from the same pool.
  MMemFree(pool, m->grey);
  MMemFree(pool, m);
  *model = nullptr;
}

FaModel *NewModel(MMemMgrHandle pool, const uint8_t *config, size_t configBytes, int32_t stage) {
  // The blob is read at fixed offsets: anything but the exact length is refused.
  if (!config || configBytes != fa_layout::kConfigBytes || kFaBuiltinTablesBytes != kBlob.total) return nullptr;
  auto *m = static_cast<FaModel *>(MMemAlloc(pool, sizeof(FaModel)));
  if (!m) return nullptr;
  // Every failure path after this hands the model to ReleaseModel, which reads all sections.
  // Without the zeroing it would free garbage pointers.
  std::memset(m, 0, sizeof *m);
  m->stage = stage;
  return m;
}

const uint8_t *FlagsOf(const FaStageConfig &c, int32_t stage, int32_t level) {
  switch (stage) {
    case 1:
      return c.stage1Flags[level];
    case 2:
      return c.stage2Flags[level];
    default:
      return c.stage3Flags[level];
  }
}

// Stages 1 to 3: 50-learner classifiers on flagged (level, point) slots, level images, the
// shape model, two shapes, the level means and the configuration record.
FaModel *CreateSearchStage(MMemMgrHandle pool, const uint8_t *config, size_t configBytes, int32_t stage) {
  FaModel *model = NewModel(pool, config, configBytes, stage);
  if (!model) return nullptr;
  // The three stages share one build path and differ only in section, dimensions, window and
  // offsets. All of these selections must agree on the stage, or learners would be read from
  // another stage's tables.
  FaSearchSection &s = stage == 1 ? model->stage1 : stage == 2 ? model->stage2 : model->stage3;
  const fa_layout::ShapeDims dims = stage == 1 ? fa_layout::kStage1Shape : fa_layout::kEyeShape;
  const int32_t window = stage == 1 ? 8 : 10;
  const fa_layout::LearnerSection &section = stage == 1 ? kBlob.stage1 : stage == 2 ? kBlob.stage2 : kBlob.stage3;
  const size_t configOffset =
      stage == 1 ? fa_layout::kConfigStage1 : stage == 2 ? fa_layout::kConfigStage2 : fa_layout::kConfigStage3;
  const size_t shapeOffset = stage == 1 ? kBlob.stage1Shape : stage == 2 ? kBlob.stage2Shape : kBlob.stage3Shape;
  s.points = dims.points;

  // The flags decide how many classifiers are needed, so the record has to exist before the block
  // is sized.
  s.config = MakeConfig(pool, stage);
  // The comma expression releases everything built so far and then yields null as the return
  // value.
  if (!s.config) return ReleaseModel(&model, pool), nullptr;
  int32_t slots = 0;
  for (int32_t l = 0; l < 3; ++l)
    for (int32_t p = 0; p < dims.points; ++p) slots += FlagsOf(*s.config, stage, l)[p] ? 1 : 0;
  s.classifierBlock = MMemAlloc(pool, size_t(slots) * fa_classifierBytes(fa_layout::kSearchLearners, kBins));
  if (!s.classifierBlock) return ReleaseModel(&model, pool), nullptr;
  Carver carver{static_cast<uint8_t *>(s.classifierBlock)};
  LearnerReader reader(section, config, configOffset);
  // Walks levels and points in the order used for counting. Only flagged slots consume a record
  // and space in the block; the others stay null. Changing a flag therefore shifts the record of
  // every later slot and must go with matching tables.
  for (int32_t l = 0; l < 3; ++l) {
    for (int32_t p = 0; p < dims.points; ++p) {
      if (!FlagsOf(*s.config, stage, l)[p]) continue;
      s.slots[l][p] = carver.Next(fa_layout::kSearchLearners, window, window);
      reader.Fill(s.slots[l][p]);
    }
  }
  for (int32_t l = 0; l < 3; ++l)
    if (!MakeLevel(pool, &s.levels[l], 200 >> l)) return ReleaseModel(&model, pool), nullptr;
  s.shapeModel = MakeShapeModel(pool, dims, shapeOffset);
  if (!s.shapeModel) return ReleaseModel(&model, pool), nullptr;
  s.levelShape = fa_shapeCreate(pool, dims.points);
  s.current = fa_shapeCreate(pool, dims.points);
  // Needs the finished shape model, as the level means are scaled copies of its mean.
  s.levelMeans = MakeLevelMeans(pool, s.shapeModel->mean);
  if (!s.levelShape || !s.current || !s.levelMeans) return ReleaseModel(&model, pool), nullptr;
  return model;
}

FaModel *CreateMouthStage(MMemMgrHandle pool, const uint8_t *config, size_t configBytes) {
  FaModel *model = NewModel(pool, config, configBytes, 4);
  if (!model) return nullptr;
  FaMouthSection &s = model->stage4;
  size_t setBytes = 0;
  for (int32_t n : fa_layout::kSetStepLearners) setBytes += fa_classifierBytes(n, kBins);
  // So far the sum covers the steps of one slot; it is multiplied by 3 sets, 3 levels and the
  // points. The cascade is added afterwards because it exists only once.
  setBytes *= 3 * 3 * fa_layout::kMouthPoints;
  for (int32_t n : fa_layout::kCascadeStepLearners) setBytes += fa_classifierBytes(n, kBins);
  s.setBlock = MMemAlloc(pool, setBytes);
  s.finalBlock =
      MMemAlloc(pool, size_t(fa_layout::kMouthPoints) * fa_classifierBytes(fa_layout::kSearchLearners, kBins));
  if (!s.setBlock || !s.finalBlock) return ReleaseModel(&model, pool), nullptr;

  Carver carver{static_cast<uint8_t *>(s.setBlock)};
  static constexpr size_t kSetConfig[3] = {fa_layout::kConfigCentre, fa_layout::kConfigLeft,
                                           fa_layout::kConfigRight};
  // Each set starts its own reader at its own offsets, while the carver runs on through all sets.
  // Records are consumed by level, then point, then step.
  for (int32_t set = 0; set < 3; ++set) {
    LearnerReader reader(kBlob.sets[set], config, kSetConfig[set]);
    for (int32_t l = 0; l < 3; ++l)
      for (int32_t p = 0; p < fa_layout::kMouthPoints; ++p)
        for (int32_t k = 0; k < fa_layout::kSetSteps; ++k) {
          FaClassifier *c = carver.Next(fa_layout::kSetStepLearners[k], 16, 16);
          reader.Fill(c);
          s.sets[set][l][p][k] = c;
        }
  }
  LearnerReader cascade(kBlob.cascade, config, fa_layout::kConfigCascade);
  for (int32_t k = 0; k < fa_layout::kCascadeSteps; ++k) {
    // Continues with the carver of the sets, so the cascade occupies the tail of setBlock.
    s.cascade[k] = carver.Next(fa_layout::kCascadeStepLearners[k], 24, 16);
    cascade.Fill(s.cascade[k]);
  }
  Carver finalCarver{static_cast<uint8_t *>(s.finalBlock)};
  LearnerReader finalPass(kBlob.finalPass, config, fa_layout::kConfigFinal);
  for (int32_t p = 0; p < fa_layout::kMouthPoints; ++p) {
    s.finalPass[p] = finalCarver.Next(fa_layout::kSearchLearners, 12, 12);
    finalPass.Fill(s.finalPass[p]);
  }
  // Every slot of the main search is flagged, so each takes the next three floats of its set.
  for (int32_t set = 0; set < 3; ++set) {
    const uint8_t *t = kFaBuiltinTables + kBlob.slotThresholds[set];
    for (int32_t l = 0; l < 3; ++l)
      for (int32_t p = 0; p < fa_layout::kMouthPoints; ++p)
        for (int32_t k = 0; k < 3; ++k, t += 4) s.slotThresholds[set][l][p][k] = ReadFloat(t);
  }
  for (int32_t k = 0; k < 6; ++k)
    s.cascadeThresholds[k] = ReadFloat(kFaBuiltinTables + kBlob.cascadeThresholds + 4 * k);
  for (int32_t l = 0; l < 3; ++l)
    if (!MakeLevel(pool, &s.levels[l], 200 >> l)) return ReleaseModel(&model, pool), nullptr;
  if (!MakeLevel(pool, &s.extra, 200)) return ReleaseModel(&model, pool), nullptr;
  for (int32_t k = 0; k < 5; ++k) {
    s.models[k] = MakeShapeModel(pool, fa_layout::kMouthShapes[k], kBlob.mouthShapes[k]);
    if (!s.models[k]) return ReleaseModel(&model, pool), nullptr;
  }
  for (auto &shape : s.shapes) {
    shape = fa_shapeCreate(pool, fa_layout::kMouthPoints);
    if (!shape) return ReleaseModel(&model, pool), nullptr;
  }
  // The level means come from model 0, while the final pass uses model 4's mean at full size only,
  // because its configuration stays on level 0.
  s.levelMeans = MakeLevelMeans(pool, s.models[0]->mean);
  s.finalMean = fa_shapeSetCreate(pool, 1, fa_layout::kMouthPoints);
  if (!s.levelMeans || !s.finalMean) return ReleaseModel(&model, pool), nullptr;
  fa_shapeScale(s.models[4]->mean, s.finalMean->shapes[0], 1.0f);
  // The arguments are fa_fillStageConfig cases, not stage numbers: 4 is the main search and 5
  // falls to the default case, the final pass.
  s.mainConfig = MakeConfig(pool, 4);
  s.finalConfig = MakeConfig(pool, 5);
  if (!s.mainConfig || !s.finalConfig) return ReleaseModel(&model, pool), nullptr;
  return model;
}

}  // namespace

void fa_learnerBounds(float low, float high, FaLearner *l) {
  // 16.16 bounds and the bin scale, each in float and truncated towards zero.
  l->lower = fa_truncToInt32(low * 65536.0f);
  l->upper = fa_truncToInt32(high * 65536.0f);
  // The bounds must differ, since their distance is the divisor. Bounds of -0.5 and 1.5 give lower
  // -32768, upper 98304 and scale 16384. The 16.16 distance times the scale is then 131072 * 16384
  // = 2^31, about the same for any range and just beyond a signed 32-bit integer.
  l->scale = fa_truncToInt32(32768.0f / (high - low));
}

// Expects a zeroed record, since flags are only ever switched on. For stages 1 to 3 these flags
// also fix how many classifiers are built and which stored record each one gets.
void fa_fillStageConfig(FaStageConfig *c, int32_t which) {
  c->useShapeModel = 1;
  c->firstLevel = 2;
  c->lastLevel = 0;
  switch (which) {
    case 1: {
      c->searchRadius = 8;
      c->shapeModes = 24;
      for (int32_t p = 0; p < 95; ++p) c->stage1Flags[0][p] = 1;
      // Level 1 gets the 31 odd points up to 61 plus the 8 listed next, and level 2 gets 14. With
      // the 95 of level 0 that makes 148 flagged slots.
      for (int32_t p = 1; p <= 61; p += 2) c->stage1Flags[1][p] = 1;
      for (int32_t p : {66, 68, 69, 71, 75, 78, 81, 84}) c->stage1Flags[1][p] = 1;
      for (int32_t p : {39, 42, 45, 48, 51, 54, 57, 60, 66, 71, 75, 78, 81, 84}) c->stage1Flags[2][p] = 1;
      break;
    }
    case 2:
    case 3: {
      c->searchRadius = 10;
      c->shapeModes = 12;
      // Points at the rows of the chosen stage, so both stages receive the same pattern.
      uint8_t(*flags)[12] = which == 2 ? c->stage2Flags : c->stage3Flags;
      for (int32_t p = 0; p < 12; ++p) flags[0][p] = 1;
      // The levels flag 12, 6 and 4 points, 22 in all. The coarser sets are not nested: point 0 is
      // on at levels 0 and 2 but off at level 1.
      for (int32_t p = 1; p < 12; p += 2) flags[1][p] = 1;
      for (int32_t p = 0; p < 12; p += 3) flags[2][p] = 1;
      break;
    }
    case 4:
      c->searchRadius = 16;
      c->shapeModes = 13;
      for (auto &level : c->stage4Flags)
        for (uint8_t &f : level) f = 1;
      break;
    default:  // stage 4's final pass: level 0 only
      c->firstLevel = 0;
      c->searchRadius = 12;
      c->shapeModes = 13;
      for (uint8_t &f : c->stage4Flags[0]) f = 1;
      break;
  }
}

// Like the other create calls, returns null on a wrong config size or a failed allocation, with
// nothing left allocated. The config bytes are copied into the learners, so the buffer is not
// needed afterwards.
FaModel *FA_CreateStage1Model(MMemMgrHandle pool, const uint8_t *config, size_t configBytes) {
  return CreateSearchStage(pool, config, configBytes, 1);
}
FaModel *FA_CreateStage2Model(MMemMgrHandle pool, const uint8_t *config, size_t configBytes) {
  return CreateSearchStage(pool, config, configBytes, 2);
}
FaModel *FA_CreateStage3Model(MMemMgrHandle pool, const uint8_t *config, size_t configBytes) {
  return CreateSearchStage(pool, config, configBytes, 3);
}
FaModel *FA_CreateStage4Model(MMemMgrHandle pool, const uint8_t *config, size_t configBytes) {
  return CreateMouthStage(pool, config, configBytes);
}

// The release calls are interchangeable. What matters is passing the pool the model was created
// from.
void FA_ReleaseStage1Model(FaModel **model, MMemMgrHandle pool) { ReleaseModel(model, pool); }
void FA_ReleaseStage2Model(FaModel **model, MMemMgrHandle pool) { ReleaseModel(model, pool); }
void FA_ReleaseStage3Model(FaModel **model, MMemMgrHandle pool) { ReleaseModel(model, pool); }
void FA_ReleaseStage4Model(FaModel **model, MMemMgrHandle pool) { ReleaseModel(model, pool); }

char *FA_GetVersion(char *buffer) {
  // Copies eight characters and the terminator, so the buffer needs room for at least 9 bytes. A
  // null buffer is simply returned.
  if (buffer) std::memcpy(buffer, "1.2.0.15", 9);
  return buffer;
}

// Creation does not consult this flag; a caller who cares must ask separately.
int32_t FA_TablesTrained(void) { return kFaBuiltinTablesTrained ? 1 : 0; }
