// The makeup processor's passes, in their fixed order.
#include "makeup_processor.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "edit_operation.h"
#include "large_alloc.h"
#include "face_info.h"
#include "face_skin_hold.h"
#include "geometry.h"
#include "image_data.h"
#include "makeup_template.h"
#include "media_info.h"
#include "qas_shine.h"
#include "qdb_deblemish.h"
#include "qdp_pouch.h"
#include "qeb_eyes.h"
#include "qfn_foundation.h"
#include "qrt_conventions.h"
#include "qsw_whiten.h"
#include "qtw_teeth.h"
#include "rvy.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Accumulates the time of a scope into one of the stage counters.
struct StageTimer {
  explicit StageTimer(double *sink) : sink(sink), start(Clock::now()) {}
  // Adds to the counter, so the times of several faces sum up. Process zeroes the counters at its
  // start, while a direct ApplyFacePasses call adds to what is there.
  ~StageTimer() { *sink += MsSince(start); }
  double *sink;
  Clock::time_point start;
};

// Flags count by their lowest bit only: 2 reads as off and 3 as on.
uint8_t Bit0(uint8_t v) { return v & 1; }

// Describes the caller's pixels without owning them. Rows must lie 2 * w bytes apart, so a width
// of 1024 means a pitch of 2048.
RetouchImage YuyvRecord(uint8_t *pixels, int32_t w, int32_t h) {
  RetouchImage r{};
  r.width = w;
  r.height = h;
  r.format = kRetouchFormatYUYV;
  r.pitch[0] = 2 * w;
  r.plane[0] = pixels;
  return r;
}

// The planes and key points are borrowed from m, which has to outlive each use of the result. A
// null m gives a zero-filled record.
QBVModel ToEngineModel(const MakeupTemplateModel *m) {
  QBVModel model{};
  if (!m) return model;
  model.image.format = static_cast<uint32_t>(m->format);
  model.image.width = m->width;
  model.image.height = m->height;
  for (int i = 0; i < 4; ++i) {
    model.image.plane[i] = m->planes[i];
    model.image.pitch[i] = m->pitches[i];
  }
  model.points = reinterpret_cast<QBVPoint *>(m->key_points);
  model.pointCount = m->key_count;
  return model;
}

// Sets a model slot; a null model empties it.
template <class Setter>
void SetModel(Setter setter, QBVHandle *h, const MakeupTemplateModel *m) {
  const QBVModel model = ToEngineModel(m);
  // A null m has to reach the setter as a null pointer and not as the address of the zero-filled
  // record.
  setter(h, m ? &model : nullptr);
}

// Glitter and the lower eyeliner and eyelash flags are absent because they only modify a pass that
// has its own flag.
bool AnyMakeup(const MakeupFaceRecord &r) {
  return Bit0(r.blush) || Bit0(r.eyebrow) || Bit0(r.lipstick) || Bit0(r.lipTattoo) || Bit0(r.eyeShadow) ||
         Bit0(r.iris) || Bit0(r.eyeLiner) || Bit0(r.eyeLash) || Bit0(r.contactLens) || Bit0(r.catchLight);
}

// These are the five modes that Reshape runs, the nose highlight included, so this decides whether
// the shared copy buffer is allocated.
bool AnyReshape(const MakeupFaceRecord &r) {
  return Bit0(r.noseHighlight) || Bit0(r.eyeEnlarge) || Bit0(r.smile) || Bit0(r.cheekLift) || Bit0(r.slenderFace);
}

// The answer of an engine's create: its own code, or a failure when it gave no handle. The
// handle is read after the create has run.
template <class H>
int32_t Created(int32_t rc, const H &handle) {
  // The handle comes by reference because the order in which arguments are evaluated is
  // unspecified: by value it could be read as null before the create filled it. A code of 0 with a
  // null handle becomes E_FAIL.
  return rc != 0 ? rc : (handle ? 0 : E_FAIL);
}

}  // namespace

const char *MakeupPassName(MakeupPass pass) {
  switch (pass) {
    case MakeupPass::kDeblemish: return "blemish removal";
    case MakeupPass::kDepouch: return "eye-bag removal";
    case MakeupPass::kSkinWhiten: return "skin whitening";
    case MakeupPass::kFoundation: return "foundation";
    case MakeupPass::kTeeth: return "teeth whitening";
    case MakeupPass::kEyeBrighten: return "eye brightening";
    case MakeupPass::kAntiShine: return "shine removal";
    case MakeupPass::kMakeup: return "makeup";
    case MakeupPass::kReshape: return "reshaping";
  }
  return "pass";
}

void CMakeupProcessor::Record(MakeupPass pass, int32_t code) {
  // Any nonzero code is kept, positive ones too. The face index is the one Process stored last, so
  // it must be set before the passes of a face run.
  if (code != 0) m_failures.push_back(EditPassFailure{m_face, MakeupPassName(pass), code});
}

CMakeupProcessor::~CMakeupProcessor() { Uninit(); }

bool CMakeupProcessor::Init() {
  if (m_hEngine) return true;
  QBVHandle *h = nullptr;
  // A negative code or a null handle counts as failure, and the member is set only on success, so
  // Init can be tried again.
  if (QBV_InitialEngine(nullptr, &h) < 0 || !h) return false;
  m_hEngine = h;
  return true;
}

// Both members are cleared after their release, so the destructor's call after an explicit one
// finds no engine left to release. Init creates the engine again and Process the work buffer.
void CMakeupProcessor::Uninit() {
  if (m_hEngine) QBV_UnInitialEngine(m_hEngine);
  m_hEngine = nullptr;
  bigmem::LargeFree(m_pWork);
  m_pWork = nullptr;
}

void CMakeupProcessor::SetTemplateSource(std::string resource_root, TemplateLookup lookup) {
  m_resourceRoot = std::move(resource_root);
  m_lookup = std::move(lookup);
}

const MakeupTemplateModel *CMakeupProcessor::FindModel(const char *name, const char *sub_folder) const {
  // No name and no source both give null here; FillFaceRecord tells them apart by looking at the
  // name again.
  if (!name || !*name || !m_lookup || m_resourceRoot.empty()) return nullptr;
  // A name from a preset file never leaves its template folder.
  const std::string_view n(name);
  // The dots are searched for anywhere, so a name such as "a..b" is refused too. To the caller a
  // refused name looks like a template that was not found.
  if (n.find('/') != n.npos || n.find('\\') != n.npos || n.find("..") != n.npos) return nullptr;
  return m_lookup(m_resourceRoot + "/" + sub_folder + "/" + name);
}

void CMakeupProcessor::FillFaceRecord(const EffectParams *p, MakeupFaceRecord *r) const {
  // Cleared before the checks, so a null or other-typed effect leaves a record with every pass
  // off.
  std::memset(r, 0, sizeof(*r));
  if (!p || p->Type != 1) return;
  const bool clean = Bit0(p->EnableCleanup);
  const bool makeup = Bit0(p->EnableMakeup);
  // ShapeOff is inverted here and gates slender face, eye enlarging, cheek lift and smile. The
  // nose highlight does not depend on it, although it also runs through Reshape.
  const bool shape = p->ShapeOff == 0;
  // The result is exactly 0 or 1, whatever other bits the enable byte carries.
  auto on = [](bool group, uint8_t enable) -> uint8_t { return group && Bit0(enable) ? 1 : 0; };
  r->teeth = on(clean, p->TeethWhiten.Enable);
  r->skinWhiten = on(makeup, p->SkinWhiten.Enable);
  r->foundation = on(makeup, p->Fundation.Enable);
  r->slenderFace = on(clean && shape, p->SlenderFace.Enable);
  r->eyeEnlarge = on(clean && shape, p->EyeEnlarger.Enable);
  // Cheek lift belongs to the makeup group, unlike the other three shape effects, which follow the
  // cleanup group.
  r->cheekLift = on(makeup && shape, p->CheekUp.Enable);
  r->smile = on(clean && shape, p->Smile.Enable);
  r->blush = on(makeup, p->Blush.Enable);
  r->eyebrow = on(makeup, p->EyeBrow.Enable);
  r->lipstick = on(makeup, p->Lipstick.Enable);
  r->lipTattoo = on(makeup, p->LipTattoos.Enable);
  r->eyeShadow = on(makeup, p->EyeShadow.Enable);
  r->glitter = on(makeup, p->EyeShadow.FlashEnable);
  r->iris = on(makeup, p->Iris.Enable);
  r->noseHighlight = on(clean, p->TZone.Enable);
  r->eyeBrighten = on(clean, p->EyeBrighten.Enable);
  r->deblemish = on(clean, p->DeBlemish.Enable);
  r->depouch = on(clean, p->Depoush.Enable);
  r->antiShine = on(clean, p->AntiShine.Enable);
  r->eyeLiner = on(makeup, p->EyeLiner.Enable);
  // bDown only adds the lower line to the eyeliner pass; without EyeLiner.Enable nothing is drawn
  // for it.
  r->lowerEyeLiner = on(makeup, p->EyeLiner.bDown);
  r->eyeLash = on(makeup, p->EyeLash.Enable);
  r->lowerEyeLash = on(makeup, p->EyeLash.bDown);
  r->catchLight = on(makeup, p->CatchLight.Enable);
  r->contactLens = on(makeup, p->ContactLens.Enable);

  // Levels and colours are copied whether or not their effect is on; the passes look at the flags
  // first.
  r->teethLevel = p->TeethWhiten.nIntensity;
  r->skinWhitenLevel = p->SkinWhiten.nIntensity;
  r->slenderLevel = p->SlenderFace.nIntensity;
  r->eyeEnlargeLevel = p->EyeEnlarger.nIntensity;
  r->cheekLiftLevel = p->CheekUp.nIntensity;
  r->smileLevel = p->Smile.nIntensity;
  r->blushIntensity = p->Blush.nIntensity;
  r->eyebrowIntensity = p->EyeBrow.nIntensity;
  r->eyebrowThickness = p->EyeBrow.nThicknessIntensity;
  r->lipstickIntensity = p->Lipstick.nIntensity;
  r->eyeShadowIntensity = p->EyeShadow.nIntensity;
  r->glitterIntensity = p->EyeShadow.FlashIntensity;
  r->irisIntensity = p->Iris.nIntensity;
  r->contactLensIntensity = p->ContactLens.nIntensity;
  r->noseHighlightLevel = p->TZone.nIntensity;
  r->eyeBrightenLevel = p->EyeBrighten.nIntensity;
  // RunMakeup sends this value to the engine on each lipstick pass, so disabled gloss has to
  // become 0 here.
  r->lipGloss = Bit0(p->Lipstick.GlossEnable) ? p->Lipstick.nGlossIntensity : 0;
  r->shineLevel = p->AntiShine.nIntensity;
  r->eyeLinerIntensity = p->EyeLiner.nIntensity;
  r->eyeLashIntensity = p->EyeLash.nIntensity;
  r->foundationLevel = p->Fundation.nIntensity;
  r->foundationColor = p->Fundation.Color;
  r->blushColors[0] = p->Blush.Color_0;
  r->blushColors[1] = p->Blush.Color_1;
  r->blushColors[2] = p->Blush.Color_2;
  r->blushColors[3] = p->Blush.Color_3;
  r->blushCount = p->Blush.ColorNum;
  r->eyebrowColor = p->EyeBrow.Color;
  r->lipstickColor = p->Lipstick.Color;
  r->irisColor = p->Iris.Color;
  r->eyeLinerColor = p->EyeLiner.Color;
  r->eyeLashColor = p->EyeLash.Color;
  r->eyeShadowColors[0] = p->EyeShadow.Color_0;
  r->eyeShadowColors[1] = p->EyeShadow.Color_1;
  r->eyeShadowColors[2] = p->EyeShadow.Color_2;
  r->eyeShadowColors[3] = p->EyeShadow.Color_3;
  r->eyeShadowCount = p->EyeShadow.ColorNum;
  const char *lens = p->ContactLens.Template;
  // An empty name or "actual" gives 0 and any other name gives 1. The comparison is bounded by the
  // size of the name array.
  r->contactLensVariant = lens[0] && std::strncmp(lens, "actual", sizeof(p->ContactLens.Template)) != 0 ? 1 : 0;

  // The bit is set only when a name was given and no model came back. An empty name leaves it
  // clear, so that effect is still drawn, only without a template. Bits may be set for disabled
  // effects too, as RunMakeup checks the enable flag first.
  auto model = [&](const char *name, const char *folder, uint32_t bit) {
    const MakeupTemplateModel *m = FindModel(name, folder);
    if (!m && name && name[0]) r->unavailableModels |= bit;
    return m;
  };
  r->upperEyeLinerModel = model(p->EyeLiner.Template_Upper, "featuremodel/eyeline_upper", kModelUpperEyeLiner);
  r->lowerEyeLinerModel = model(p->EyeLiner.Template_Lower, "featuremodel/eyeline_lower", kModelLowerEyeLiner);
  r->upperEyeLashModel = model(p->EyeLash.Template_Upper, "featuremodel/eyelash_upper", kModelUpperEyeLash);
  r->lowerEyeLashModel = model(p->EyeLash.Template_Lower, "featuremodel/eyelash_lower", kModelLowerEyeLash);
  r->irisModel = model(p->Iris.Template, "featuremodel/iriscolor", kModelIris);
  r->contactLensModel = model(p->ContactLens.Template, "featuremodel/contactlens", kModelContactLens);
  r->catchLightModel = model(p->CatchLight.Template, "featuremodel/catchlight", kModelCatchLight);
  r->eyeShadowModel = model(p->EyeShadow.Template, "featuremodel/eyeshadow", kModelEyeShadow);
  r->blushModel = model(p->Blush.Template, "featuremodel/blush", kModelBlush);
  r->eyebrowModel = model(p->EyeBrow.Template, "featuremodel/eyebrow", kModelEyebrow);
}

int32_t CMakeupProcessor::SmileReshapeLevel(int32_t level, const int32_t *smile_value) {
  if (!smile_value) return level;
  double factor = 0.9;
  switch (*smile_value) {
    case 30: factor = 0.8; break;
    case 40: factor = 0.7; break;
    case 50: factor = 0.6; break;
    case 60: factor = 0.5; break;
    case 70: factor = 0.4; break;
    case 80: factor = 0.3; break;
    case 90: factor = 0.2; break;
    case 100: factor = 0.1; break;
    default: break;
  }
  return static_cast<int32_t>(level * factor);
}

// Reduces each brow to three points: two single points, with the midpoint of a pair between them.
// Midpoints use integer division, so 101 and 104 give 102.
void CMakeupProcessor::EyebrowPoints(const int32_t *pts, QBVPoint first[3], QBVPoint second[3]) {
  auto at = [pts](int i) { return QBVPoint{pts[2 * i], pts[2 * i + 1]}; };
  auto mid = [pts](int a, int b) { return QBVPoint{(pts[2 * a] + pts[2 * b]) / 2, (pts[2 * a + 1] + pts[2 * b + 1]) / 2}; };
  first[0] = at(19);
  first[1] = mid(21, 26);
  first[2] = at(24);
  second[0] = at(29);
  second[1] = mid(32, 37);
  second[2] = at(34);
}

int32_t CMakeupProcessor::ProcessImage(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op,
                                       CYUVImageData **out) {
  // The passes work on a copy, so the source keeps its pixels.
  return Process(photo, source, false, op, out);
}

int32_t CMakeupProcessor::ProcessHandedOver(CMediaInfo *photo, CYUVImageData *source, CEditOperation *op,
                                            CYUVImageData **out) {
  // The passes write into the source itself, and *out then is that same object with one more
  // reference.
  return Process(photo, source, true, op, out);
}

int32_t CMakeupProcessor::Process(CMediaInfo *photo, CYUVImageData *source, bool in_place, CEditOperation *op,
                                  CYUVImageData **out) {
  // Reset before the early returns, so a call that does nothing does not show the times and
  // failures of the previous one.
  m_times = MakeupStageTimes{};
  m_failures.clear();
  m_face = 0;
  // The arguments are checked before anything is copied.
  if (!photo || !source || !op || !out) return S_OK;
  CZBAutoPtr<CFaceInfoSet> faces;
  // Having nothing to do is not an error: the answer is S_OK and *out stays untouched, so callers
  // have to look at *out.
  if (!photo->GetFaceInfoSet(&faces) || !faces || faces->GetFaceCount() <= 0) return S_OK;

  CZBAutoPtr<CYUVImageData> copy = in_place ? source : new (std::nothrow) CYUVImageData;
  // Covers a failed allocation, a failed copy and a picture without pixels, in an order that never
  // uses a null object.
  if (!copy || (!in_place && !copy->CopyFrom(&source->GetYUVImage())) || !copy->GetYUVImage().plane[0]) return E_FAIL;
  const RetouchImage &img = copy->GetYUVImage();
  // Two neighbouring pixels share their chroma in YUYV, so the passes need an even width; 601 is
  // handled as 600.
  const int32_t w = img.width & ~1;
  const int32_t h = img.height;

  // Allocated on first use and kept until Uninit, for all faces and later calls. The buffer, the
  // engine and the failure list are shared by the whole object, so two runs on one processor must
  // not overlap.
  if (!m_pWork) m_pWork = bigmem::LargeAlloc(kWorkBufferBytes);
  void *const work = m_pWork;
  if (!work) return E_FAIL;
  // No output without a selected face.
  int32_t result = E_FAIL;
  const EffectParams *effect = op->GetEffectParams();
  for (int32_t i = 0; i < faces->GetFaceCount(); ++i) {
    CZBAutoPtr<CFaceInfo> face;
    if (!faces->GetFaceAt(i, &face) || !face) break;
    // Skipped faces leave result at E_FAIL; if none is selected, no picture is handed out.
    if (!face->m_bSelected) continue;
    CFaceFeaturePointsParam block;
    // The input below points at the smile, direction and roll inside this block, so it is valid
    // only within this turn of the loop.
    face->CopyFeaturePoints(&block);
    MakeupFaceInput input{};
    input.rect[0] = block.left;
    input.rect[1] = block.top;
    input.rect[2] = block.right;
    input.rect[3] = block.bottom;
    bool any_point = false;
    for (int k = 0; k < 95; ++k) {
      input.points[2 * k] = block.featurePoints.pt[k].x;
      input.points[2 * k + 1] = block.featurePoints.pt[k].y;
      // One nonzero coordinate among the 95 points is enough. HoldToFaceSkin is stricter and
      // refuses a face with even one point at (0, 0).
      any_point |= input.points[2 * k] != 0 || input.points[2 * k + 1] != 0;
    }
    input.pointsValid = any_point;
    input.smile = &block.smile;
    input.orientation = &block.direction;
    input.third = &block.roll;
    if (effect && IsAnyEffectEnabled(effect)) {
      MakeupFaceRecord record;
      FillFaceRecord(effect, &record);
      // Each face gets a new pool over the same buffer, so nothing an engine placed there is
      // carried to the next face.
      MMemMgrHandle pool = MMemMgrCreate(work, kWorkBufferBytes);
      // This is the index in the whole set, unselected faces included, and it labels the failures
      // recorded below.
      m_face = i;
      // A pass that fails costs this face that pass only.
      result = ApplyFacePasses(pool, img.plane[0], w, h, &input, 1, &record);
      MMemMgrDestroy(pool);
      if (result < 0) break;
    } else {
      // The effect is the same for all faces, so the remaining ones would end here as well. The
      // picture is handed out as it stands.
      result = S_OK;
      break;
    }
  }
  // The caller gets a reference of its own, added before the local pointer goes out of scope. The
  // function answers S_OK even if no picture was set.
  if (result >= 0) {
    copy->AddRef();
    *out = copy;
  }
  return S_OK;
}

int32_t CMakeupProcessor::ApplyFacePasses(MMemMgrHandle pool, uint8_t *pixels, int32_t w, int32_t h,
                                          const MakeupFaceInput *faces, int32_t n, const MakeupFaceRecord *records) {
  // The limit of 8 is the size of the arrays below, and a larger count would write past them.
  if (!faces || !records || n <= 0 || n > 8) return E_FAIL;
  int32_t points[8 * 190];
  RetouchFaceRect rects[8];
  int32_t orientations[8];
  for (int32_t i = 0; i < n; ++i) {
    // Faces are packed 190 values apart, the layout HoldToFaceSkin reads: point 0 of the second
    // face sits at 190 and 191.
    MMemCpy(points + 190 * i, faces[i].points, sizeof(faces[i].points));
    rects[i] = {faces[i].rect[0], faces[i].rect[1], faces[i].rect[2], faces[i].rect[3]};
    orientations[i] = faces[i].orientation ? *faces[i].orientation : 1;
  }
  RetouchImage image = YuyvRecord(pixels, w, h);
  // One engine run serves all faces, so a flag on a single face starts the pass with the
  // rectangles of all n.
  auto any = [&](uint8_t MakeupFaceRecord::*flag) {
    for (int32_t i = 0; i < n; ++i)
      if (Bit0(records[i].*flag)) return true;
    return false;
  };
  {
    StageTimer timer(&m_times.facePasses);
    // Each pass: the engine's create and process answers; a failure is recorded and the next
    // pass runs. The eye-bag engine's process answer is not used.
    if (any(&MakeupFaceRecord::deblemish)) {
      QDB_Handle hdb = nullptr;
      // A nonzero injected code takes the place of the create's answer: the engine is not created,
      // and the code is recorded like a real failure.
      int32_t rc = Injected(MakeupPass::kDeblemish);
      if (rc == 0) rc = Created(QDB_Create(pool, 33, &hdb), hdb);
      if (rc == 0) {
        QDB_SetFacePoints(hdb, points, 95, n);
        const RetouchFaceInfo info = qrt_makeFaceInfo(kQrtDeblemish, rects, orientations, n);
        // Input and output are the same image, so each pass works on the result of the one before
        // it.
        rc = QDB_Process(hdb, &image, &info, &image, 0, 0);
      }
      // Reached on each path, with a null handle when the create was skipped.
      QDB_Release(hdb);
      Record(MakeupPass::kDeblemish, rc);
    }
    if (any(&MakeupFaceRecord::depouch)) {
      QDP_Handle hdp = nullptr;
      int32_t rc = Injected(MakeupPass::kDepouch);
      if (rc == 0) rc = Created(QDP_Create(pool, &hdp), hdp);
      if (rc == 0) {
        QDP_SetFacePoints(hdp, points, 95, n);
        const RetouchFaceInfo info = qrt_makeFaceInfo(kQrtEyeBag, rects, orientations, n);
        QDP_Process(hdp, &image, &info, &image, 0, 0);
      }
      QDP_Release(hdp);
      Record(MakeupPass::kDepouch, rc);
    }
    // Whitening and foundation grow their masks over every skin-coloured pixel the face's colour
    // reaches (neck, arms, other faces); their change is held to the skin of the faces when every
    // face has its points.
    const bool whole_face_colour = any(&MakeupFaceRecord::skinWhiten) || any(&MakeupFaceRecord::foundation);
    // One face without points turns the hold off for the whole picture, because HoldToFaceSkin
    // keeps nothing for such a face and would take its whitening away.
    bool all_points = true;
    for (int32_t i = 0; i < n; ++i) all_points = all_points && faces[i].pointsValid;
    // The cast comes first so that the product is formed in size_t and not in 32 bits.
    const size_t image_bytes = static_cast<size_t>(w) * h * 2;
    uint8_t *before = whole_face_colour && all_points ? static_cast<uint8_t *>(bigmem::LargeAlloc(image_bytes)) : nullptr;
    // Copied after the blemish and eye-bag passes, so the hold does not undo them. Without the
    // copy both colour passes still run, only unheld.
    if (before) std::memcpy(before, pixels, image_bytes);
    if (any(&MakeupFaceRecord::skinWhiten)) {
      QSW_Handle hsw = nullptr;
      int32_t rc = Injected(MakeupPass::kSkinWhiten);
      if (rc == 0) rc = Created(QSW_Create(pool, &hsw), hsw);
      if (rc == 0) {
        // The engine takes one level for the whole picture, and it comes from the first face. If
        // only the second face has the flag, the pass runs at level 0.
        QSW_SetLevel(hsw, Bit0(records[0].skinWhiten) ? records[0].skinWhitenLevel : 0);
        QSW_SetMode(hsw, 0);
        const RetouchFaceInfo info = qrt_makeFaceInfo(kQrtSkinWhiten, rects, orientations, n);
        rc = QSW_Process(hsw, &image, &info, &image);
      }
      QSW_Release(hsw);
      Record(MakeupPass::kSkinWhiten, rc);
    }
    if (any(&MakeupFaceRecord::foundation)) {
      QFN_Handle hfn = nullptr;
      int32_t rc = Injected(MakeupPass::kFoundation);
      if (rc == 0) rc = Created(QFN_Create(pool, &hfn), hfn);
      if (rc == 0) {
        QFN_SetLevel(hfn, Bit0(records[0].foundation) ? records[0].foundationLevel : 0);
        // The colour is the first face's too, whether or not its own flag is set.
        QFN_SetModeAndColor(hfn, 0, records[0].foundationColor);
        const RetouchFaceInfo info = qrt_makeFaceInfo(kQrtFoundation, rects, orientations, n);
        rc = QFN_Process(hfn, &image, &info, &image);
      }
      QFN_Release(hfn);
      Record(MakeupPass::kFoundation, rc);
    }
    if (before) {
      // Held once after both passes, so the foundation engine sees the whitened picture in full. A
      // pixel keeps the weight of whichever face gives it the most, and a face with any point at
      // (0, 0) keeps none of the change.
      face_skin::HoldToFaceSkin(before, pixels, w, h, points, n);
      bigmem::LargeFree(before);
    }
  }
  // Faces whose points were set, wherever they lie (a face at the left edge has x 0).
  for (int32_t i = 0; i < n; ++i)
    if (faces[i].pointsValid) ApplyFeaturePasses(pool, pixels, w, h, faces[i], records[i]);
  // Past the argument check the answer is S_OK; what went wrong in single passes is found in
  // m_failures only.
  return S_OK;
}

int32_t CMakeupProcessor::ApplyFeaturePasses(MMemMgrHandle pool, uint8_t *pixels, int32_t w, int32_t h,
                                             const MakeupFaceInput &face, const MakeupFaceRecord &r) {
  RetouchImage image = YuyvRecord(pixels, w, h);
  const RetouchFaceRect rect{face.rect[0], face.rect[1], face.rect[2], face.rect[3]};
  int32_t orientation = face.orientation ? *face.orientation : 1;
  {
    StageTimer timer(&m_times.featurePasses);
    // A failed create skips that pass; the process answers of these engines are not used.
    if (Bit0(r.teeth)) {
      QTW_Handle htw = nullptr;
      // Injected is asked once and its answer stored, then used as the result in place of the
      // create.
      const int32_t injected = Injected(MakeupPass::kTeeth);
      const int32_t rc = injected ? injected : Created(QTW_Create(pool, &htw), htw);
      if (rc == 0) {
        QTW_SetLevel(htw, r.teethLevel);
        QTW_SetFacePoints(htw, face.points, 95, 1);
        const RetouchFaceInfo info = qrt_makeFaceInfo(kQrtTeeth, &rect, &orientation, 1);
        QTW_Process(htw, &image, &info, &image);
      }
      QTW_Release(htw);
      Record(MakeupPass::kTeeth, rc);
    }
    if (Bit0(r.eyeBrighten)) {
      QEB_Handle heb = nullptr;
      const int32_t injected = Injected(MakeupPass::kEyeBrighten);
      const int32_t rc = injected ? injected : Created(QEB_Create(pool, &heb), heb);
      if (rc == 0) {
        QEB_SetLevel(heb, r.eyeBrightenLevel);
        QEB_SetFacePoints(heb, face.points, 95, 1);
        const RetouchFaceInfo info = qrt_makeFaceInfo(kQrtEyeBrighten, &rect, &orientation, 1);
        QEB_Process(heb, &image, &info, &image);
      }
      QEB_Release(heb);
      Record(MakeupPass::kEyeBrighten, rc);
    }
    if (Bit0(r.antiShine)) {
      QAS_Handle has = nullptr;
      const int32_t injected = Injected(MakeupPass::kAntiShine);
      const int32_t rc = injected ? injected : Created(QAS_Create(pool, &has), has);
      if (rc == 0) {
        QAS_SetLevel(has, r.shineLevel);
        const RetouchFaceInfo info = qrt_makeFaceInfo(kQrtShine, &rect, nullptr, 1);
        // Its mask grows from the face over every skin-coloured pixel it reaches (walls, other
        // people): the change is held to this face's skin.
        const size_t image_bytes = static_cast<size_t>(w) * h * 2;
        // Without the copy the change could not be held to the skin, so the engine is not run at
        // all, unlike whitening and foundation above.
        auto *before = static_cast<uint8_t *>(bigmem::LargeAlloc(image_bytes));
        if (before) {
          std::memcpy(before, pixels, image_bytes);
          QAS_Process(has, &image, &info, &image);
          // The copy was taken just before this pass, so pixels outside this face return to what
          // the earlier passes and faces made of them.
          face_skin::HoldToFaceSkin(before, pixels, w, h, face.points, 1);
          bigmem::LargeFree(before);
        }
      } else {
        std::printf("AntiShining failed!\n");
      }
      QAS_Release(has);
      Record(MakeupPass::kAntiShine, rc);
    }
  }
  // Without a successful Init there is no engine and the makeup is left out; the other passes
  // create their own and still run.
  if (AnyMakeup(r) && m_hEngine) {
    StageTimer timer(&m_times.makeup);
    const int32_t injected = Injected(MakeupPass::kMakeup);
    Record(MakeupPass::kMakeup, injected ? injected : RunMakeup(pixels, w, h, face, r));
  }
  if (AnyReshape(r)) {
    StageTimer timer(&m_times.reshape);
    const int32_t injected = Injected(MakeupPass::kReshape);
    // One buffer serves all five modes, since each Reshape call fills it anew from the current
    // pixels.
    uint8_t *buffer = injected ? nullptr : static_cast<uint8_t *>(bigmem::LargeAlloc(static_cast<size_t>(w) * h * 2));
    // Without the copy no mode can run.
    if (!buffer) Record(MakeupPass::kReshape, injected ? injected : RVY_ERR_NO_MEMORY);
    const int32_t pitch = 2 * w;
    // The modes run one after another on the same pixels, so their order shapes the result. All of
    // them get the same points, whatever an earlier mode has moved.
    if (Bit0(r.noseHighlight))
      Reshape(buffer, pixels, w, h, pitch, pool, face.rect, RVY_MODE_NOSE_HIGHLIGHT, r.noseHighlightLevel,
              face.points, face.third);
    if (Bit0(r.eyeEnlarge))
      Reshape(buffer, pixels, w, h, pitch, pool, face.rect, RVY_MODE_EYE_ENLARGE, r.eyeEnlargeLevel, face.points,
              face.third);
    if (Bit0(r.smile))
      Reshape(buffer, pixels, w, h, pitch, pool, face.rect, RVY_MODE_SMILE, SmileReshapeLevel(r.smileLevel, face.smile),
              face.points, face.third);
    if (Bit0(r.cheekLift))
      Reshape(buffer, pixels, w, h, pitch, pool, face.rect, RVY_MODE_CHEEK_LIFT, r.cheekLiftLevel, face.points,
              face.third);
    if (Bit0(r.slenderFace))
      Reshape(buffer, pixels, w, h, pitch, pool, face.rect, RVY_MODE_SLENDER_FACE, r.slenderLevel, face.points,
              face.third);
    bigmem::LargeFree(buffer);
  }
  return S_OK;
}

int32_t CMakeupProcessor::RunMakeup(uint8_t *pixels, int32_t w, int32_t h, const MakeupFaceInput &face,
                                    const MakeupFaceRecord &r) {
  QBVHandle *e = m_hEngine;
  QBVImage image{};
  image.format = QBV_FMT_YUYV;
  image.width = w;
  image.height = h;
  image.plane[0] = pixels;
  image.pitch[0] = 2 * w;
  const QBVPoint *pts = reinterpret_cast<const QBVPoint *>(face.points);
  // The engine lives on between faces, so its inputs are set again on each call. Any nonzero
  // answer for the image, the outline or the eyes ends the pass before anything is drawn.
  if (const int32_t rc = QBV_SetInputImage(e, &image)) return rc;
  if (const int32_t rc = QBV_SetInputFaceOutline(e, pts, 95)) return rc;
  ZBRect eye1{}, eye2{};
  // The cast comes before the offset, so 39 counts points and not coordinates and lands on values
  // 78 and 79.
  GetPointsBoundingRect(&eye1, reinterpret_cast<const ZBPoint *>(face.points) + 39, 12);
  GetPointsBoundingRect(&eye2, reinterpret_cast<const ZBPoint *>(face.points) + 51, 12);
  const QBVRect r1{eye1.left, eye1.top, eye1.right, eye1.bottom};
  const QBVRect r2{eye2.left, eye2.top, eye2.right, eye2.bottom};
  if (const int32_t rc = QBV_SetInputEyeRect(e, &r1, &r2)) return rc;
  QBVIrisCircle c1{}, c2{};
  // The circles start at zero and the detection's answer is not looked at, so whatever it leaves
  // in them is passed on.
  QBV_IrisDetect(e, &c1, &c2);
  QBV_SetInputIrisCircle(e, &c1, &c2);
  // An effect whose template cannot be had is not drawn without it.
  bool left_out = false;
  // Asking has a side effect: a refusal marks the whole pass as incomplete. Callers must test the
  // effect's flag first, or the missing template of a disabled effect would be reported as a
  // failure.
  auto drawable = [&](uint32_t bits) {
    if (!(r.unavailableModels & bits)) return true;
    left_out = true;
    return false;
  };
  if (Bit0(r.blush) && drawable(kModelBlush)) {
    QBV_SetBlushMultiColor(e, r.blushColors, r.blushCount);
    if (r.blushModel) SetModel(QBV_SetBlushModel, e, r.blushModel);
    QBV_SetBlushIntensity(e, r.blushIntensity);
    QBV_Blush(e, &image, 0, 0);
  }
  if (Bit0(r.eyebrow) && drawable(kModelEyebrow)) {
    QBVPoint b1[3], b2[3];
    EyebrowPoints(face.points, b1, b2);
    // The lists only point at b1 and b2, so the arrays stay in scope until the brows are drawn.
    const QBVPointList l1{b1, 3}, l2{b2, 3};
    QBV_SetInputEyebrowPts(e, &l1, &l2);
    QBV_SetEyeBrowColor(e, r.eyebrowColor);
    QBV_SetEyebrowIntensity(e, r.eyebrowIntensity);
    QBV_SetEyebrowThickness(e, r.eyebrowThickness);
    // Called for a null model too, so that a brow template from an earlier face does not stay in
    // the engine.
    SetModel(QBV_SetEyeBrowModel, e, r.eyebrowModel);
    QBV_Eyebrow(e, &image, 0, 0);
  }
  if (Bit0(r.lipstick)) {
    QBV_SetLipStickColor(e, r.lipstickColor);
    QBV_SetLipStickIntensity(e, r.lipstickIntensity);
    QBV_SetLipGlossIntensity(e, r.lipGloss);
    // Smoothing follows the gloss value, so both are 0 when gloss is off.
    QBV_SetLipSmoothIntensity(e, r.lipGloss);
    QBV_LipStick(e, &image, 0, 0);
  }
  if (Bit0(r.eyeShadow) && drawable(kModelEyeShadow)) {
    QBV_SetEyeShadowMultiColor(e, r.eyeShadowColors, r.eyeShadowCount);
    if (r.eyeShadowModel) SetModel(QBV_SetEyeShadowModel, e, r.eyeShadowModel);
    QBV_SetEyeShadowIntensity(e, r.eyeShadowIntensity);
    // The engine keeps its settings, so glitter that is off has to be sent as 0 and not just left
    // out.
    QBV_SetEyeGlitterIntensity(e, Bit0(r.glitter) ? r.glitterIntensity : 0);
    QBV_EyeShadow(e, &image, 0, 0);
  }
  if (Bit0(r.iris) && drawable(kModelIris)) {
    QBV_SetIrisColor(e, r.irisColor);
    QBV_SetIrisIntensity(e, r.irisIntensity);
    SetModel(QBV_SetIrisModel, e, r.irisModel);
    QBV_IrisColor(e, &image, 0, 0);
  }
  if (Bit0(r.contactLens) && drawable(kModelContactLens)) {
    const QBVModel lens = ToEngineModel(r.contactLensModel);
    // This setter takes the variant along with the model, so SetModel, which passes a model alone,
    // does not fit.
    QBV_SetLenModel(e, r.contactLensModel ? &lens : nullptr, r.contactLensVariant);
    QBV_SetContactLenIntensity(e, r.contactLensIntensity);
    QBV_ContactLen(e, &image, 0, 0);
  }
  // The lower template matters only when the lower line is on. If one that is needed is missing,
  // the whole eyeliner is left out, not just that half.
  if (Bit0(r.eyeLiner) && drawable(kModelUpperEyeLiner | (Bit0(r.lowerEyeLiner) ? kModelLowerEyeLiner : 0u))) {
    SetModel(QBV_SetUpperEyeLineModel, e, r.upperEyeLinerModel);
    QBV_SetEyeLineColor(e, r.eyeLinerColor);
    QBV_SetEyeLineIntensity(e, r.eyeLinerIntensity);
    QBV_EnableLowerEyeLine(e, Bit0(r.lowerEyeLiner));
    SetModel(QBV_SetLowerEyeLineModel, e, r.lowerEyeLinerModel);
    QBV_EyeLine(e, &image, 0, 0);
  }
  // Same rule as for the eyeliner: a missing lower template blocks the lashes only when the lower
  // ones are wanted.
  if (Bit0(r.eyeLash) && drawable(kModelUpperEyeLash | (Bit0(r.lowerEyeLash) ? kModelLowerEyeLash : 0u))) {
    SetModel(QBV_SetUpperEyeLashModel, e, r.upperEyeLashModel);
    QBV_SetEyeLashColor(e, r.eyeLashColor);
    QBV_SetLashIntensity(e, r.eyeLashIntensity);
    QBV_EnableLowerEyeLash(e, Bit0(r.lowerEyeLash));
    SetModel(QBV_SetLowerEyeLashModel, e, r.lowerEyeLashModel);
    QBV_EyeLash(e, &image, 0, 0);
  }
  // A failure here does not mean an untouched picture: effects whose templates were found have
  // already been drawn.
  return left_out ? E_FAIL : 0;
}

int32_t CMakeupProcessor::Reshape(uint8_t *buffer, uint8_t *pixels, int32_t w, int32_t h, int32_t pitch,
                                  MMemMgrHandle pool, const int32_t *rect, int32_t mode, int32_t level,
                                  const int32_t *points, const int32_t *third) {
  if (!rect) return RVY_ERR_PARAM;
  RVY_Handle handle = nullptr;
  int32_t rc = RVY_Init(pool, mode, &handle);
  // No handle was obtained, so this path leaves without the release at the end.
  if (rc != 0) return rc;
  rc = RVY_SetIntensity(handle, level);
  if (rc == 0) {
    if (!buffer) {
      rc = RVY_ERR_NO_MEMORY;
    } else {
      // Copied row by row because the pixels may have another pitch, while the buffer is packed at
      // 2 * w.
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(buffer + static_cast<size_t>(y) * 2 * w, pixels + static_cast<size_t>(y) * pitch, 2 * w);
      RVY_Image src{};
      src.width = w;
      src.height = h;
      src.format = RVY_FMT_YUYV;
      src.pitch = 2 * w;
      src.data = buffer;
      // Source and target are separate memory, so the transform does not read pixels it has
      // already moved.
      RVY_Image dst = src;
      dst.pitch = pitch;
      dst.data = pixels;
      const RVY_Rect face_rect{rect[0], rect[1], rect[2], rect[3]};
      // The set only points at the local rectangle and the caller's arrays, all of which live past
      // the transform.
      const RVY_FaceSet set{&face_rect, third, 1, reinterpret_cast<const RVY_Point *>(points), 95};
      rc = RVY_Transform(handle, &src, &set, &dst);
    }
  }
  // Reached by each path after a successful RVY_Init, including a refused level and a missing
  // buffer.
  RVY_UnInit(handle);
  return rc;
}
