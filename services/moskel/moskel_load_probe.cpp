// Loads the moskel at argv[1] by its path, makes three forwarded calls and prints what they
// answered and how many bindings were tried: "<check> <available> <attempts>".
#include <dlfcn.h>

#include <cstdio>

#include "moskel.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 3;
  auto check = reinterpret_cast<decltype(&TVCU_Check)>(dlsym(lib, "TVCU_Check"));
  auto available = reinterpret_cast<decltype(&TVCU_IsUpdateAvailable)>(dlsym(lib, "TVCU_IsUpdateAvailable"));
  auto attempts = reinterpret_cast<decltype(&MKIPM3_GetBindAttempts)>(dlsym(lib, "MKIPM3_GetBindAttempts"));
  if (!check || !available || !attempts) return 4;
  const int c = check(nullptr, nullptr, nullptr);
  check(nullptr, nullptr, nullptr);
  const int a = available(nullptr);
  std::printf("%d %d %u\n", c, a, attempts());
  return 0;
}
