// The module executable.
#include "os/host_main.h"

int main(int argc, char** argv) {
  const OsBootHooks hooks{};
  return osHostMain(argc, argv, hooks);
}
