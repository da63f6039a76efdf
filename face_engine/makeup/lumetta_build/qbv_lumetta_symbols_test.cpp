// The program's build and the face engine library in one process, as in the program: the
// program's copy exports nothing, and the library's functions keep to the library's own copy
// (they never call the program's functions of the same names).
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qbv_lumetta_engine.h"

// A name of the engine's kind that this test exports on purpose: the scan below must find it.
extern "C" __attribute__((visibility("default"), used)) int qbvProbeExported() { return 1; }

namespace {

// The names of the defined symbols in this program's dynamic symbol table (what another module
// loaded into the process can bind to), demangled. The program is linked to export every symbol
// of default visibility, so a symbol of the makeup build that is not hidden would be here.
std::vector<std::string> ExportedNames() {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr eh;
  std::memcpy(&eh, file.data(), sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return names;
  auto section = [&](size_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, file.data() + eh.e_shoff + i * eh.e_shentsize, sizeof sh);
    return sh;
  };
  for (size_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr sh = section(i);
    if (sh.sh_type != SHT_DYNSYM) continue;
    const Elf64_Shdr strtab = section(sh.sh_link);
    for (size_t k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym sym;
      std::memcpy(&sym, file.data() + sh.sh_offset + k * sizeof sym, sizeof sym);
      if (sym.st_shndx == SHN_UNDEF || ELF64_ST_BIND(sym.st_info) == STB_LOCAL) continue;
      const char *raw = file.data() + strtab.sh_offset + sym.st_name;
      int status = 0;
      char *plain = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
      names.push_back(status == 0 && plain ? plain : raw);
      std::free(plain);
    }
  }
  return names;
}

// Whether a (demangled) name is one of the makeup build's: its C interface, kit, pool and the
// iris internals, in the forms they take in this build's sources.
bool EngineName(const std::string &n) {
  if (n.compare(0, 10, "qbv_test::") == 0) return false;  // the tests' own helpers
  for (const char *prefix : {"QBV", "qbv", "MMem", "Pos_", "Rect_", "_Get", "_Create", "_Load", "_Change", "_Is",
                             "CreateBSpline", "CreateBoth", "ReleaseBoth", "DetectBothIris", "UpdateBothIris",
                             "PostProcessMask", "ComputeLumWhite", "IrisColor", "ContactLens", "GetEye", "SetMinMax"})
    if (n.compare(0, std::strlen(prefix), prefix) == 0) return true;
  return false;
}

TEST(ProgramBuild, NoSymbolOfTheBuildIsInTheProgramsDynamicTable) {
  const std::vector<std::string> names = ExportedNames();
  ASSERT_FALSE(names.empty()) << "the table was read";
  std::vector<std::string> engine;
  for (const std::string &n : names)
    if (EngineName(n)) engine.push_back(n);
  // Only the probe: it shows that the table holds what default visibility exports.
  ASSERT_FALSE(engine.empty());
  for (const std::string &n : engine) EXPECT_EQ(n, "qbvProbeExported") << n << " is visible outside the program";
  EXPECT_EQ(qbvProbeExported(), 1);
}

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
