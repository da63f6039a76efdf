// The built library with no model block from its caller: it finds the block shipped beside it,
// so lipstick, blush and eye shadow change the photo; a step that still cannot run shows in the
// call status.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <vector>

#include "qcf_param.h"
#include "qcf_test_photo.h"

namespace {

struct Library {
  void *lib = dlopen(CALYFACE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  template <class F>
  F Get(const char *name) {
    return reinterpret_cast<F>(lib ? dlsym(lib, name) : nullptr);
  }
  ~Library() {
    if (lib) dlclose(lib);
  }
};

// Changed pixels of a YUYV photo inside and outside a box.
struct Counts {
  int inside = 0, outside = 0;
};
Counts Changed(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w, int h, int x0, int y0, int x1,
               int y1) {
  Counts c;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * 2 * w + 2 * x;
      if (a[i] == b[i] && a[i + 1] == b[i + 1]) continue;
      (x >= x0 && x < x1 && y >= y0 && y < y1 ? c.inside : c.outside)++;
    }
  return c;
}

TEST(QcfShippedModels, LipstickBlushAndShadowPaintWithoutACallerBlock) {
  Library l;
  ASSERT_NE(l.lib, nullptr) << dlerror();
  auto pool_create = l.Get<MMemMgrHandle (*)(void *, size_t)>("MMemMgrCreate");
  auto pool_destroy = l.Get<void (*)(MMemMgrHandle)>("MMemMgrDestroy");
  auto create = l.Get<QCF_Result (*)(MMemMgrHandle, const QCF_CreateConfig *, QCF_Handle *)>("QCF_Create");
  auto release = l.Get<QCF_Result (*)(QCF_Handle)>("QCF_Release");
  auto reset = l.Get<decltype(&QCF_ResetFaceInImage)>("QCF_ResetFaceInImage");
  auto process = l.Get<decltype(&QCF_Process)>("QCF_Process");
  auto status_of = l.Get<decltype(&QCF_GetCallStatus)>("QCF_GetCallStatus");
  ASSERT_TRUE(pool_create && pool_destroy && create && release && reset && process && status_of);

  qcf_test::Photo photo;
  ASSERT_TRUE(qcf_test::LoadPhoto("grace_hopper.jpg", &photo));
  const auto &pt = photo.points[0];
  auto X = [&](int i) { return pt[2 * i]; };
  auto Y = [&](int i) { return pt[2 * i + 1]; };
  std::vector<uint8_t> block(48u << 20);
  MMemMgrHandle pool = pool_create(block.data(), block.size());
  QCF_Handle h = nullptr;
  ASSERT_EQ(create(pool, nullptr, &h), QCF_OK);
  EngineImage src = photo.Image();
  QCF_FeaturePoints fp = photo.Points();
  QCF_Param param{};
  QCF_FeatureSet set{};
  ASSERT_EQ(reset(h, &src, &photo.faces, &fp, &param, &set, 0), QCF_OK);
  std::vector<uint8_t> out(photo.yuyv.size());
  EngineImage dst = src;
  dst.planes[0] = out.data();

  struct Effect {
    const char *name;
    uint32_t QCF_Param::*status;
    int32_t *level;
    int x0, y0, x1, y1;  // the region the effect belongs in
  };
  const int face_w = X(14) - X(4);
  const Effect effects[] = {
      {"lipstick", &QCF_Param::lipstick, &param.lipstick_level, X(75) - 4, Y(78) - 6, X(81) + 4, Y(84) + 6},
      {"blush", &QCF_Param::blush, &param.blush_levels[0], X(2), Y(46), X(16), Y(84)},
      {"eye shadow", &QCF_Param::eye_shadow, &param.eye_shadow_levels[0], X(39) - face_w / 8, Y(22) - 4,
       X(57) + face_w / 8, Y(48) + 4},
  };
  const QCF_Param reset_param = param;
  for (const Effect &e : effects) {
    SCOPED_TRACE(e.name);
    param = reset_param;
    qcfSetStatus(&(param.*e.status), 0, QCF_STATUS_ENABLE);
    *e.level = 100;
    ASSERT_EQ(process(h, &src, &param, nullptr, &dst, nullptr, nullptr), QCF_OK);
    QCF_CallStatus cs;
    ASSERT_EQ(status_of(h, &cs), QCF_OK);
    EXPECT_EQ(cs.failures, 0) << cs.first_call << "=" << cs.first_code;
    const Counts c = Changed(photo.yuyv, out, photo.width, photo.height, e.x0, e.y0, e.x1, e.y1);
    std::printf("%s: %d pixels changed in its region, %d outside\n", e.name, c.inside, c.outside);
    EXPECT_GT(c.inside, 200);
    EXPECT_EQ(c.outside, 0);
  }

  // A step that cannot run as asked (blush with five colours, one more than the engine holds) is
  // reported with its step and code, and the call itself succeeds.
  param = reset_param;
  param.blush_color_count = 5;
  qcfSetStatus(&param.blush, 0, QCF_STATUS_ENABLE);
  ASSERT_EQ(process(h, &src, &param, nullptr, &dst, nullptr, nullptr), QCF_OK);
  QCF_CallStatus cs;
  ASSERT_EQ(status_of(h, &cs), QCF_OK);
  EXPECT_GE(cs.failures, 1);
  EXPECT_EQ(cs.failed_steps, 1u << 17);
  EXPECT_NE(cs.first_code, 0);
  std::printf("reported: %s=%d\n", cs.first_call, cs.first_code);
  EXPECT_EQ(release(h), QCF_OK);
  pool_destroy(pool);
}

}  // namespace
