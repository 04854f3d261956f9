// What the main window may open through the desktop: paths inside the scope only, never a
// program or a launcher, judged as the desktop judges the file it is handed.
#include <gtest/gtest.h>

#include <fstream>

#include "runtime_capabilities.hpp"
#include "support/temp_dir.hpp"

namespace avelin::shell {
namespace {

namespace fs = std::filesystem;

TEST(OpenablePaths, ProgramsAndLaunchersAreRefusedWhateverTheirName) {
  testing::TempDir dir("open-paths");
  const fs::path tmp = dir.path / "tmp";
  fs::create_directories(tmp / "id");
  const std::vector<std::string> scope{fs::canonical(tmp).string() + "/**/*"};
  const std::string elf("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0", 20);
  struct Case {
    const char* name;
    std::string content;
    bool openable;
  } cases[] = {
      {"photo.png", "\x89PNG\r\n\x1a\n", true},
      {"notes.txt", "just text\n", true},
      {"report", "just text, no extension\n", true},
      {"run.sh", "#!/bin/sh\necho hi\n", false},
      {"app.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n", false},
      // a received file without an extension: the desktop tells its type from its bytes
      {"invoice", elf, false},
      {"notes", "#!/bin/sh\necho hi\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tmp / "id" / c.name;
    std::ofstream(file, std::ios::binary) << c.content;
    EXPECT_EQ(bool(check_openable_path(file, scope)), c.openable);
  }
  EXPECT_FALSE(check_openable_path(dir.path / "outside", scope));
  // a link inside the scope is judged by its target
  std::ofstream(dir.path / "outside") << "text\n";
  fs::create_symlink(dir.path / "outside", tmp / "id" / "link");
  EXPECT_FALSE(check_openable_path(tmp / "id" / "link", scope));
}

}  // namespace
}  // namespace avelin::shell
