// The entry of every test binary. A run where nothing failed but some tests skipped exits
// with 77, which CTest reports as skipped; a failure always exits with 1, so a skip can
// never hide one. A test that crashes the program (an abort, a bad access) gets its name
// and a backtrace written to stderr first: under --gtest_brief nothing else would say
// which test it was.
#include <execinfo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Written by the listener, read by the signal handler: a fixed buffer, no allocation there.
char g_current_test[512];

void write_err(const char* s) {
  ssize_t ignored = ::write(STDERR_FILENO, s, std::strlen(s));
  (void)ignored;
}

void on_fatal_signal(int sig) {
  write_err("\n*** fatal signal ");
  write_err(sig == SIGABRT   ? "SIGABRT"
            : sig == SIGSEGV ? "SIGSEGV"
            : sig == SIGBUS  ? "SIGBUS"
                             : "SIGFPE");
  write_err(" in test ");
  write_err(g_current_test[0] != '\0' ? g_current_test : "(none running)");
  write_err("\n");
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  signal(sig, SIG_DFL);
  raise(sig);
}

class CurrentTestName : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override {
    std::snprintf(g_current_test, sizeof g_current_test, "%s.%s", info.test_suite_name(),
                  info.name());
  }
  void OnTestEnd(const testing::TestInfo&) override { g_current_test[0] = '\0'; }
};

// One program may hold the tests of several folders, each folder a CTest entry of its own:
// AVELIN_TEST_FILES lists the source files (as the build names them, comma-separated) whose
// tests run. A filter given by hand, and a death test's own run of the program, keep theirs.
void select_files(std::string_view files) {
  if (GTEST_FLAG_GET(filter) != "*" || !GTEST_FLAG_GET(internal_run_death_test).empty()) return;
  auto listed = [files](std::string_view file) {
    for (std::string_view rest = files; !rest.empty();) {
      const size_t comma = rest.find(',');
      if (rest.substr(0, comma) == file) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
  };
  std::string filter;
  const testing::UnitTest& all = *testing::UnitTest::GetInstance();
  for (int i = 0; i < all.total_test_suite_count(); ++i) {
    const testing::TestSuite& suite = *all.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const testing::TestInfo& info = *suite.GetTestInfo(j);
      if (!listed(info.file())) continue;
      if (!filter.empty()) filter += ':';
      filter += std::string(info.test_suite_name()) + '.' + info.name();
    }
  }
  // files without a test run none rather than all
  GTEST_FLAG_SET(filter, filter.empty() ? std::string("-*") : filter);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef AVELIN_BUILT_SOURCE_DIR
  // Started by hand rather than by CTest: the folders of the build this binary belongs to.
  setenv("AVELIN_SOURCE_DIR", AVELIN_BUILT_SOURCE_DIR, 0);
  setenv("AVELIN_BINARY_DIR", AVELIN_BUILT_BINARY_DIR, 0);
#endif
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new CurrentTestName);
  // Death tests fork and expect the child's own signal; ASan installs its own handlers.
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_DFL) signal(sig, on_fatal_signal);
  }
  if (const char* files = std::getenv("AVELIN_TEST_FILES"); files && *files) select_files(files);
  int rc = RUN_ALL_TESTS();
  if (rc == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
  return rc;
}
