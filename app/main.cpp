#include <cstring>

#include "lib.hpp"

#ifdef QUORVANE_AUTOMATION
int main(int argc, char** argv) {
  quorvane::StartOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  quorvane::run(options);
}
#else
int main() {
  quorvane::run();
}
#endif
