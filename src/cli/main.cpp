// Entry point of tessaly-installer-cli.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "build_settings.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-V") {
      std::printf("tessaly-installer-cli %.*s\n",
                  static_cast<int>(tessaly::settings::k_version.size()),
                  tessaly::settings::k_version.data());
      return 0;
    }
  }
  std::printf("Usage: tessaly-installer-cli [OPTIONS]\n");
  return 0;
}
