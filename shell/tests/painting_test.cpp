/*
 * Builds throwaway device folders, then checks GPU detection over them and the environment
 * variable that the painting choice leaves behind. The second test works on the process's real
 * environment, so it clears the variable before its first case and after its last. Its cases run
 * in order: the one with a GPU expects the variable unset, so it must come before the case that
 * sets it.
 */
#include "painting.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace avelin::shell {
namespace {
namespace fs = std::filesystem;

// A /dev holding the given files (paths below it), removed at the end.
struct FakeDev {
  fs::path root;
  explicit FakeDev(const std::vector<std::string>& files) {
    // The process id keeps test processes running side by side apart. Within one process every
    // instance gets this same path, so only one may live at a time.
    root = fs::temp_directory_path() / ("avelin-painting-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& f : files) {
      fs::create_directories((root / f).parent_path());
      std::ofstream(root / f).put('\0');
    }
  }
  ~FakeDev() { fs::remove_all(root); }
};

TEST(Painting, GpuDevicesAsATable) {
  struct C {
    std::vector<std::string> files;
    bool gpu;
  };
  const C cases[] = {
      {{}, false},
      {{"dri/card0"}, false},  // a display without a renderer (simpledrm)
      {{"dri/card0", "dri/renderD128"}, true},
      {{"dri/by-path/pci-0000:00:02.0-render"}, false},
      {{"nvidiactl", "nvidia0"}, true},
  };
  for (const auto& c : cases) {
    FakeDev dev(c.files);
    SCOPED_TRACE(::testing::PrintToString(c.files));
    EXPECT_EQ(has_gpu_device(dev.root), c.gpu);
  }
  EXPECT_FALSE(has_gpu_device("/nonexistent-dev"));
}

TEST(Painting, CpuPaintingOnlyWithoutAGpuAndNeverOverAChoiceMade) {
  const char* var = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  unsetenv(var);
  {
    FakeDev dev({"dri/renderD128"});
    choose_painting(dev.root);
    EXPECT_EQ(std::getenv(var), nullptr);
  }
  {
    FakeDev dev({});
    choose_painting(dev.root);
    ASSERT_NE(std::getenv(var), nullptr);
    EXPECT_STREQ(std::getenv(var), "1");
  }
  {
    setenv(var, "0", 1);
    FakeDev dev({});
    choose_painting(dev.root);
    EXPECT_STREQ(std::getenv(var), "0");
  }
  unsetenv(var);
}

}  // namespace
}  // namespace avelin::shell
