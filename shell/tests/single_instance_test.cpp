// The single-instance hand-over on its Unix socket: the first start listens, a later one
// hands over its arguments and working folder; a stale socket is replaced; the folder must
// be private and ours; clients that connect and say nothing hold up no launch.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "single_instance.hpp"
#include "support/temp_dir.hpp"

using namespace avelin::shell;
namespace fs = std::filesystem;
using avelin::shell::testing::TempDir;

namespace {

// The launches a first instance was handed, as they come.
struct Launches {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SecondLaunch> got;
  void serve(SingleInstance& first) {
    first.serve([this](SecondLaunch l) {
      std::lock_guard lk(mu);
      got.push_back(std::move(l));
      cv.notify_all();
    });
  }
  SecondLaunch first_one() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return !got.empty(); });
    return got[0];
  }
};

TEST(SingleInstance, SecondLaunchIsHandedOver) {
  TempDir d{"avelin-shell-si"};
  auto folder = d.path / "org.avelin.KorvelDesktop";
  fs::create_directories(folder);
  std::ofstream(folder / "instance.sock") << "stale";  // left by a run that crashed
  std::unique_ptr<SingleInstance> first;
  auto a = SingleInstance::acquire(folder, {{"avelin"}, "/"}, first);
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_EQ(*a, SingleInstance::Outcome::First);
  Launches launches;
  launches.serve(*first);
  SecondLaunch second{{"/usr/bin/avelin", "rel/app.xdc", "--minimized", "ü \"q\""}, "/home/u/other place"};
  std::unique_ptr<SingleInstance> none;
  auto b = SingleInstance::acquire(folder, second, none);
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(*b, SingleInstance::Outcome::Forwarded);
  EXPECT_FALSE(none);
  auto got = launches.first_one();
  EXPECT_EQ(got.args, second.args);
  EXPECT_EQ(got.cwd, second.cwd);
}

TEST(SingleInstance, SilentClientsDoNotHoldUpALaunch) {
  TempDir d{"avelin-shell-si"};
  auto folder = d.path / "org.avelin.KorvelDesktop";
  std::unique_ptr<SingleInstance> first;
  auto a = SingleInstance::acquire(folder, {{"avelin"}, "/"}, first);
  ASSERT_TRUE(a && *a == SingleInstance::Outcome::First);
  Launches launches;
  launches.serve(*first);
  // Connected before the launch and silent for the whole test: served one after the other,
  // they kept the launch waiting past its own limit, and its link was lost.
  std::vector<int> silent;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = (folder / "instance.sock").string();
  std::memcpy(addr.sun_path, sock.c_str(), sock.size());
  for (int i = 0; i < 10; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    silent.push_back(fd);
  }
  SecondLaunch second{{"/usr/bin/avelin", "mailto:bob@example.org"}, "/home/u"};
  std::unique_ptr<SingleInstance> none;
  auto b = SingleInstance::acquire(folder, second, none);
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(*b, SingleInstance::Outcome::Forwarded);
  EXPECT_EQ(launches.first_one().args, second.args);
  for (int fd : silent) ::close(fd);
}

TEST(SingleInstance, FolderMustBePrivateAndOurs) {
  TempDir d{"avelin-shell-si"};
  auto open = d.path / "open";
  ::mkdir(open.c_str(), 0755);
  ASSERT_TRUE(ensure_private_folder(open));
  struct stat st {};
  ::stat(open.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto link = d.path / "link";
  fs::create_directory_symlink(open, link);
  EXPECT_FALSE(ensure_private_folder(link));
  std::ofstream(d.path / "file") << "x";
  EXPECT_FALSE(ensure_private_folder(d.path / "file"));
}

TEST(SingleInstance, HandOverRecordsOnly) {
  auto ok = decode_second_launch(R"({"args":["a","b"],"cwd":"/x"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->args.size(), 2u);
  for (auto bad : {"", "[]", R"({"args":"a","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})"})
    EXPECT_FALSE(decode_second_launch(bad)) << bad;
  auto round = decode_second_launch(encode_second_launch({{"x\ny"}, "/a\"b"}));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->args[0], "x\ny");
  EXPECT_EQ(round->cwd, "/a\"b");
}

}  // namespace
