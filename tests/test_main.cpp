// The entry of every test binary. A run where nothing failed but some tests skipped exits
// with 77, which CTest reports as skipped; a failure always exits with 1, so a skip can
// never hide one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
#ifdef AVELIN_BUILT_SOURCE_DIR
  // Started by hand rather than by CTest: the folders of the build this binary belongs to.
  setenv("AVELIN_SOURCE_DIR", AVELIN_BUILT_SOURCE_DIR, 0);
  setenv("AVELIN_BINARY_DIR", AVELIN_BUILT_BINARY_DIR, 0);
#endif
  testing::InitGoogleMock(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (rc == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
  return rc;
}
