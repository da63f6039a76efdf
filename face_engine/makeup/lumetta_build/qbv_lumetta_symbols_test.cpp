// The program's build and the face engine library in one process, as in the program: the
// program's copy exports nothing, and the library's functions keep to the library's own copy
// (they never call the program's functions of the same names).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbv_lumetta_engine.h"

namespace {

const std::string kLibrary = std::string(LUMETTA_APP_DIR) + "/Contents/Frameworks/libovantis_calyface.so";

struct Library {
  void *handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
  ~Library() {
    if (handle) dlclose(handle);
  }
  template <class F>
  F Get(const char *name) const {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
};

TEST(ProgramBuild, ExportsNothingAndTheLibraryKeepsToItsOwnCopy) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  // Nothing of this build is found from outside: not through the program's own symbol table.
  void *self = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(self, nullptr);
  for (const char *name : {"QBV_InitialEngine", "QBV_GetEyeMask", "QBV_SetInputFaceOutline", "QBV_GetCommonVersion",
                           "qbvLSQRT", "qbvImgColorByMask", "MMemAlloc", "MMemMgrCreate"})
    EXPECT_EQ(dlsym(self, name), nullptr) << name << " is visible outside the program";
  dlclose(self);

  // The library has its own functions of the same names...
  using Version = const QCF_Version *(*)();
  using Init = QBV_Result (*)(MMemMgrHandle, QBVHandle **);
  using Outline = QBV_Result (*)(QBVHandle *, const QBVPoint *, int32_t);
  using Release = QBV_Result (*)(QBVHandle *);
  const auto lib_version = lib.Get<Version>("QBV_GetCommonVersion");
  const auto lib_init = lib.Get<Init>("QBV_InitialEngine");
  const auto lib_outline = lib.Get<Outline>("QBV_SetInputFaceOutline");
  const auto lib_release = lib.Get<Release>("QBV_UnInitialEngine");
  ASSERT_TRUE(lib_version && lib_init && lib_outline && lib_release);
  EXPECT_NE(reinterpret_cast<void *>(lib_init), reinterpret_cast<void *>(&QBV_InitialEngine));
  // ...with the library's behaviour: its version, and 26-point outlines, which this build refuses.
  const QCF_Version *ours = QBV_GetCommonVersion();
  const QCF_Version *theirs = lib_version();
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(ours, theirs);
  EXPECT_FALSE(ours->build == theirs->build && ours->minor == theirs->minor && ours->major == theirs->major);
  std::vector<QBVPoint> pts(95);
  for (int i = 0; i < 95; ++i) pts[i] = QBVPoint{100 + (i * 37) % 200, 100 + (i * 53) % 150};
  QBVHandle *mine = nullptr, *lib_handle = nullptr;
  ASSERT_EQ(QBV_InitialEngine(nullptr, &mine), 0);
  ASSERT_EQ(lib_init(nullptr, &lib_handle), 0);
  EXPECT_EQ(QBV_SetInputFaceOutline(mine, pts.data(), 26), QBV_ERR_POINTS);
  EXPECT_EQ(lib_outline(lib_handle, pts.data(), 26), 0);
  lib_release(lib_handle);
  QBV_UnInitialEngine(mine);
}

}  // namespace
