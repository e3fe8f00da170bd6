#include <cstdlib>

// Every test program knows where the build and the sources are, whether ctest
// or a developer runs it; a value already in the environment wins.
namespace {
const bool kTestEnvironment = [] {
  ::setenv("VANTREL_BUILD_DIR", VANTREL_BUILD_DIR_DEFAULT, 0);
  ::setenv("VANTREL_SOURCE_DIR", VANTREL_SOURCE_DIR_DEFAULT, 0);
  return true;
}();
}  // namespace
