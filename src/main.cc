// Process entry of the desktop application.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", VELKOR_VERSION);
    return 0;
  }
  std::fprintf(stderr, "[velkor] the desktop window is not available in this build\n");
  return 1;
}
