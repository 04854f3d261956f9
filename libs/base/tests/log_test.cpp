#include "base/log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace avelin::plog {
namespace {

TEST(Log, LocationsAreRelativeToTheTree) {
  auto here = std::source_location::current();
  EXPECT_EQ(source_path(here), "libs/base/tests/log_test.cpp");
  EXPECT_EQ(location_prefix(here), "libs/base/tests/log_test.cpp:" + std::to_string(here.line()) + ": ");
  EXPECT_EQ(target_of(here), "base::tests");
}

TEST(Log, FileIsPrivateAndReceivesRecords) {
  auto path = std::filesystem::temp_directory_path() / ("avelin-log-" + std::to_string(::getpid()));
  ASSERT_TRUE(log_to_file(path, Level::Info, false).has_value());
  write(Level::Debug, "avelin::test", "dropped");
  write(Level::Warn, "avelin::test", "kept", 7);
  flush();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::ifstream f(path);
  std::string all((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(all.find("dropped"), std::string::npos);
  EXPECT_NE(all.find("avelin::test: account_id=7 kept"), std::string::npos) << all;
  log_to_console(Level::Info);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace avelin::plog
