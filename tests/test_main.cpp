// The entry of every test binary. A run where nothing failed but some tests skipped exits
// with 77, which CTest reports as skipped; a failure always exits with 1, so a skip can
// never hide one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (rc == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
  return rc;
}
