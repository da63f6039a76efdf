// The makeup processor with the shipped template models from the resource loader: the blush
// and eyebrow passes against the engine calls written out here with the model handed over field
// by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "edit_operation.h"
#include "edit_res_loader.h"
#include "face_info.h"
#include "face_skin_hold.h"
#include "facedata.h"
#include "image_data.h"
#include "image_file.h"
#include "image_test_util.h"
#include "makeup_processor.h"
#include "makeup_template.h"
#include "media_info.h"
#include "qdb_deblemish.h"
#include "qdp_pouch.h"
#include "qfn_foundation.h"
#include "qsw_whiten.h"

namespace {

// Copies whole rows, pitch times height of plane 0, so two pictures compare equal only when any
// padding bytes agree as well.
std::vector<uint8_t> Bytes(const RetouchImage &img) {
  return std::vector<uint8_t>(img.plane[0], img.plane[0] + size_t(img.pitch[0]) * img.height);
}

TEST(MakeupModels, ShippedBlushAndBrowModelsReachTheEngine) {
  const std::string res = std::string(LUMETTA_APP_DIR) + "/Contents/Resources";
  const std::string support = (std::filesystem::temp_directory_path() / "makeup_models_test").string();
  CZBAutoPtr<CLumettaEditResLoader> loader = new CLumettaEditResLoader;
  loader->Init(res, support);
  const MakeupTemplateModel *blush = loader->GetMakeupTemplate((res + "/featuremodel/blush/blush_apple").c_str());
  ASSERT_NE(blush, nullptr);
  // ToEngineModel gives format 0 for a null model, so a format of 0 here could not be told from no
  // model in the comparison below.
  ASSERT_NE(blush->format, 0);

  const std::string dir = LUMETTA_TEST_DATA;
  files_test::ScopedFileExtService service("jpg;png", "");
  CZBAutoPtr<CImageData> image;
  ASSERT_EQ(LoadImageFile((dir + "/grace_hopper.jpg").c_str(), &image, 24), S_OK);
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->CreateFromImage(image));
  lumetta::facedata::PhotoLabel label;
  std::string error;
  ASSERT_TRUE(lumetta::facedata::ReadPhotoLabel(dir + "/grace_hopper.json", &label, &error));
  CFaceFeaturePointsParam block;
  const auto pts = lumetta::facedata::ToEnginePoints(label.faces[0].points);
  // The labelled points are flat x, y pairs: point 40 comes from pts[80] and pts[81].
  for (int i = 0; i < 95; ++i) block.featurePoints.pt[i] = {pts[2 * i], pts[2 * i + 1]};
  block.left = int32_t(label.faces[0].box[0]), block.top = int32_t(label.faces[0].box[1]);
  block.right = int32_t(label.faces[0].box[2]), block.bottom = int32_t(label.faces[0].box[3]);
  block.direction = 1;
  CZBAutoPtr<CMediaInfo> photo = new CMediaInfo((dir + "/grace_hopper.jpg").c_str(), kOwnerSample);
  CZBAutoPtr<CFaceInfoSet> faces = new CFaceInfoSet((dir + "/grace_hopper.jpg").c_str(), 0);
  CZBAutoPtr<CFaceInfo> face = new CFaceInfo;
  face->SetAllFeaturePoints(&block);
  faces->AddFace(face);
  photo->SetFaceInfoSet(faces);

  EffectParams e;
  // FillFaceRecord turns a pass on only when bit 0 of its group and of its own enable is set, so
  // zeroing leaves the blush as the one pass that runs. Type has to be 1, since other types give
  // an all-off record.
  std::memset(&e, 0, sizeof(e));
  e.Type = 1, e.EnableMakeup = 1;
  e.Blush.Enable = 1, e.Blush.Color_0 = 0x968CF0, e.Blush.ColorNum = 1, e.Blush.nIntensity = 80;
  // The processor joins this name to the root and the blush folder, which gives the same path as
  // the one loaded directly above.
  std::strcpy(e.Blush.Template, "blush_apple");
  CZBAutoPtr<CEditOperation> op = new CEditOperation;
  op->SetEffectParams(&e);

  CMakeupProcessor proc;
  ASSERT_TRUE(proc.Init());
  // The lambda holds the local loader by reference, and the models it returns go into the face
  // record as bare pointers. The loader therefore has to stay initialised through ProcessImage.
  proc.SetTemplateSource(res, [&](const std::string &path) { return loader->GetMakeupTemplate(path.c_str()); });
  CZBAutoPtr<CYUVImageData> with_model;
  ASSERT_EQ(proc.ProcessImage(photo, yuv, op, &with_model), S_OK);
  // ProcessImage also answers S_OK when it finds no face or no selected one and leaves the output
  // unset, so this check is what proves that a picture came out.
  ASSERT_TRUE(with_model);

  // The same pass by hand.
  CZBAutoPtr<CYUVImageData> ref = new CYUVImageData;
  // ProcessImage draws on its own copy, so yuv still holds the unpainted picture to start from.
  ASSERT_TRUE(ref->CopyFrom(&yuv->GetYUVImage()));
  const RetouchImage &r = ref->GetYUVImage();
  QBVHandle *h = nullptr;
  ASSERT_GE(QBV_InitialEngine(nullptr, &h), 0);
  QBVImage img{};
  // Uses the processor's geometry: an odd last column is dropped, so a width of 601 becomes 600
  // with a pitch of 1200.
  img.format = 0x23, img.width = r.width & ~1, img.height = r.height, img.plane[0] = r.plane[0];
  img.pitch[0] = 2 * img.width;
  int32_t p[190];
  for (int i = 0; i < 95; ++i) p[2 * i] = block.featurePoints.pt[i].x, p[2 * i + 1] = block.featurePoints.pt[i].y;
  ASSERT_EQ(QBV_SetInputImage(h, &img), 0);
  ASSERT_EQ(QBV_SetInputFaceOutline(h, reinterpret_cast<const QBVPoint *>(p), 95), 0);
  QBVRect eye[2];
  // Each eye's box starts as its first point and grows over its 12 points, 39 to 50 and then 51 to
  // 62. RunMakeup gets the same boxes from GetPointsBoundingRect.
  for (int k = 0; k < 2; ++k) {
    eye[k] = {p[2 * (39 + 12 * k)], p[2 * (39 + 12 * k) + 1], p[2 * (39 + 12 * k)], p[2 * (39 + 12 * k) + 1]};
    for (int i = 39 + 12 * k; i < 51 + 12 * k; ++i) {
      eye[k].left = std::min(eye[k].left, p[2 * i]), eye[k].right = std::max(eye[k].right, p[2 * i]);
      eye[k].top = std::min(eye[k].top, p[2 * i + 1]), eye[k].bottom = std::max(eye[k].bottom, p[2 * i + 1]);
    }
  }
  ASSERT_EQ(QBV_SetInputEyeRect(h, &eye[0], &eye[1]), 0);
  QBVIrisCircle c1{}, c2{};
  QBV_IrisDetect(h, &c1, &c2);
  QBV_SetInputIrisCircle(h, &c1, &c2);
  const uint32_t colours[4] = {0x968CF0, 0, 0, 0};
  QBV_SetBlushMultiColor(h, colours, 1);
  QBVModel model{};
  model.image.format = uint32_t(blush->format);
  model.image.width = blush->width;
  model.image.height = blush->height;
  for (int i = 0; i < 4; ++i) model.image.plane[i] = blush->planes[i], model.image.pitch[i] = blush->pitches[i];
  model.points = reinterpret_cast<QBVPoint *>(blush->key_points);
  model.pointCount = blush->key_count;
  QBV_SetBlushModel(h, &model);
  QBV_SetBlushIntensity(h, 80);
  // img points at ref's own plane, so the blush is drawn straight into the bytes that r exposes to
  // the comparison.
  QBV_Blush(h, &img, 0, 0);
  QBV_UnInitialEngine(h);
  EXPECT_EQ(Bytes(with_model->GetYUVImage()), Bytes(r));

  // Without the model the engine's own shape is drawn: another picture.
  CMakeupProcessor bare;
  // No template source is set here, so FindModel answers null, FillFaceRecord marks the blush
  // template unavailable and RunMakeup skips the blush. A picture still comes out, and it differs
  // from r by the missing blush.
  ASSERT_TRUE(bare.Init());
  CZBAutoPtr<CYUVImageData> without;
  ASSERT_EQ(bare.ProcessImage(photo, yuv, op, &without), S_OK);
  ASSERT_TRUE(without);
  EXPECT_NE(Bytes(without->GetYUVImage()), Bytes(r));
  loader->Uninit();
  // With an error code passed in, a failing removal is reported there and does not throw.
  std::error_code ec;
  std::filesystem::remove_all(support, ec);
}

// The whole-face passes (blemishes, eye bags, whitening, foundation) against the engines called
// here in that order on one face.
TEST(MakeupModels, WholeFacePassesMatchTheEnginesInOrder) {
  const std::string dir = LUMETTA_TEST_DATA;
  files_test::ScopedFileExtService service("jpg;png", "");
  CZBAutoPtr<CImageData> image;
  ASSERT_EQ(LoadImageFile((dir + "/grace_hopper.jpg").c_str(), &image, 24), S_OK);
  CZBAutoPtr<CYUVImageData> yuv = new CYUVImageData;
  ASSERT_TRUE(yuv->CreateFromImage(image));
  lumetta::facedata::PhotoLabel label;
  std::string error;
  ASSERT_TRUE(lumetta::facedata::ReadPhotoLabel(dir + "/grace_hopper.json", &label, &error));
  MakeupFaceInput face{};
  const auto pts = lumetta::facedata::ToEnginePoints(label.faces[0].points);
  for (int i = 0; i < 190; ++i) face.points[i] = pts[i];
  face.rect[0] = int32_t(label.faces[0].box[0]), face.rect[1] = int32_t(label.faces[0].box[1]);
  face.rect[2] = int32_t(label.faces[0].box[2]), face.rect[3] = int32_t(label.faces[0].box[3]);
  // MakeupFaceInput keeps only a pointer to the orientation, so this local has to outlive the
  // passes.
  int32_t orientation = 1;
  face.orientation = &orientation;
  face.pointsValid = true;
  MakeupFaceRecord rec;
  // The zeroed flags also turn off the feature, makeup and reshape passes, which pointsValid would
  // otherwise let run on this face.
  std::memset(&rec, 0, sizeof(rec));
  rec.deblemish = rec.depouch = rec.skinWhiten = rec.foundation = 1;
  rec.skinWhitenLevel = 70, rec.foundationLevel = 60, rec.foundationColor = 0x5080C0;

  std::vector<uint8_t> work(CMakeupProcessor::kWorkBufferBytes);
  // Init is not called: the engine handle it creates is used by the makeup pass alone, and no
  // makeup flag is set.
  CMakeupProcessor proc;
  CZBAutoPtr<CYUVImageData> a = new CYUVImageData;
  ASSERT_TRUE(a->CopyFrom(&yuv->GetYUVImage()));
  const RetouchImage &ra = a->GetYUVImage();
  MMemMgrHandle pool = MMemMgrCreate(work.data(), work.size());
  ASSERT_EQ(proc.ApplyFacePasses(pool, ra.plane[0], ra.width, ra.height, &face, 1, &rec), S_OK);
  MMemMgrDestroy(pool);

  CZBAutoPtr<CYUVImageData> b = new CYUVImageData;
  ASSERT_TRUE(b->CopyFrom(&yuv->GetYUVImage()));
  // This copies only the image record; its plane still points at b's pixels, so the engines below
  // change b.
  RetouchImage rb = b->GetYUVImage();
  // The same buffer backs a new pool, which is possible because the first pool was destroyed
  // above.
  pool = MMemMgrCreate(work.data(), work.size());
  const RetouchFaceRect rect{face.rect[0], face.rect[1], face.rect[2], face.rect[3]};
  QDB_Handle db = nullptr;
  ASSERT_EQ(QDB_Create(pool, 33, &db), 0);
  QDB_SetFacePoints(db, face.points, 95, 1);
  // The blemish engine gets the orientation's address in the second field and 1 in the third,
  // while fcount below carries 1 and 0. Both have to match what qrt_makeFaceInfo builds for the
  // engine in question.
  const RetouchFaceInfo fdb{&rect, reinterpret_cast<intptr_t>(&orientation), 1};
  ASSERT_EQ(QDB_Process(db, &rb, &fdb, &rb, 0, 0), 0);
  QDB_Release(db);
  QDP_Handle dp = nullptr;
  ASSERT_EQ(QDP_Create(pool, &dp), 0);
  QDP_SetFacePoints(dp, face.points, 95, 1);
  const RetouchFaceInfo fcount{&rect, 1, 0};
  QDP_Process(dp, &rb, &fcount, &rb, 0, 0);
  QDP_Release(dp);
  // Whitening and foundation keep their change on the face's skin.
  const RetouchImage &rb_image = b->GetYUVImage();
  // Taken after the blemish and eye-bag passes, so the hold returns pixels to their cleaned state
  // and not to the source. HoldToFaceSkin expects packed rows of twice the even width, hence this
  // size.
  const std::vector<uint8_t> unheld(rb_image.plane[0], rb_image.plane[0] + size_t(rb.width & ~1) * 2 * rb.height);
  QSW_Handle sw = nullptr;
  ASSERT_EQ(QSW_Create(pool, &sw), 0);
  QSW_SetLevel(sw, 70);
  QSW_SetMode(sw, 0);
  QSW_Process(sw, &rb, &fcount, &rb);
  QSW_Release(sw);
  QFN_Handle fn = nullptr;
  ASSERT_EQ(QFN_Create(pool, &fn), 0);
  QFN_SetLevel(fn, 60);
  QFN_SetModeAndColor(fn, 0, 0x5080C0);
  QFN_Process(fn, &rb, &fcount, &rb);
  QFN_Release(fn);
  MMemMgrDestroy(pool);
  // One hold follows both passes, as in ApplyFacePasses; a hold after each would hand the
  // foundation engine a different picture.
  face_skin::HoldToFaceSkin(unheld.data(), rb.plane[0], rb.width & ~1, rb.height, face.points, 1);
  EXPECT_EQ(Bytes(ra), Bytes(rb));
  // Guards against a match that only means that neither side changed anything.
  EXPECT_NE(Bytes(ra), Bytes(yuv->GetYUVImage()));
  // The first face's record decides the levels: without its flags they are 0.
  MakeupFaceRecord none = rec;
  // The second record still has both flags, so both engines run, but their levels are read from
  // this first record and become 0.
  none.skinWhiten = none.foundation = 0;
  MakeupFaceRecord two[2] = {none, rec};
  MakeupFaceInput faces2[2] = {face, face};
  // With no valid points on either face, the hold and the feature passes are left out.
  faces2[1].pointsValid = false;
  faces2[0].pointsValid = false;
  CZBAutoPtr<CYUVImageData> c = new CYUVImageData;
  ASSERT_TRUE(c->CopyFrom(&yuv->GetYUVImage()));
  const RetouchImage &rc = c->GetYUVImage();
  pool = MMemMgrCreate(work.data(), work.size());
  ASSERT_EQ(proc.ApplyFacePasses(pool, rc.plane[0], rc.width, rc.height, faces2, 2, two), S_OK);
  MMemMgrDestroy(pool);
  EXPECT_NE(Bytes(rc), Bytes(ra));
  // Counts of 0 and 9 are refused before the pool or the records are touched, so the null pool and
  // the two-element arrays are enough here.
  EXPECT_EQ(proc.ApplyFacePasses(nullptr, rc.plane[0], rc.width, rc.height, faces2, 0, two), E_FAIL);
  EXPECT_EQ(proc.ApplyFacePasses(nullptr, rc.plane[0], rc.width, rc.height, faces2, 9, two), E_FAIL);
}

}  // namespace
