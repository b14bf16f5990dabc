// Process entry of the desktop application.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/startup.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", VELKOR_VERSION);
    return 0;
  }
  int code = velkor::run_app(argc, argv);
  // Command tasks are detached threads that may still run: end without running static
  // destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
