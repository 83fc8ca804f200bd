#include <cstdio>

#include "app/platform.h"
#include "observe/observer.h"

int main(int argc, char** argv) {
  if (!corvanel::operating_system_supported()) {
    std::fputs("corvanel-observe runs on macOS only.\n", stderr);
    return 1;
  }
  return corvanel::run_observer(argc, argv, corvanel::COREFOUNDATION_PATH);
}
