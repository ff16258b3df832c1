// Loads each shared library named on the command line with dlopen
// (RTLD_NOW: every symbol resolved, every library it needs found), and
// says which one failed and why.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    void* library = ::dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "cannot load %s: %s\n", argv[i], ::dlerror());
      return 1;
    }
    std::printf("loaded %s\n", argv[i]);
  }
  return 0;
}
