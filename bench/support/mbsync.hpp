// Debian's mbsync, the peer of the IMAP benchmarks: one pull of a folder from the loopback
// Dovecot into a fresh Maildir.
#pragma once

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace avelin::bench {

// Empties `dir` and writes there the configuration of a pull of `folder` over the plain
// port; returns its path.
inline std::filesystem::path mbsync_config(const std::filesystem::path& dir, uint16_t port,
                                           const std::string& user, const std::string& password,
                                           const std::string& folder) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "mail");
  auto cfg = dir / "mbsyncrc";
  std::ofstream(cfg) << fmt::format(
      // No fsync per message: the comparison is about the protocol side, not the disk.
      "FSync no\n\n"
      "IMAPAccount bench\nHost 127.0.0.1\nPort {}\nUser {}\nPass {}\nSSLType None\n"
      "AuthMechs LOGIN\n\nIMAPStore remote\nAccount bench\n\n"
      "MaildirStore local\nPath {}/\nInbox {}/INBOX\n\n"
      "Channel bench\nFar :remote:{}\nNear :local:{}\nCreate Near\nSync Pull\nSyncState *\n",
      port, user, password, (dir / "mail").string(), (dir / "mail").string(), folder, folder);
  return cfg;
}

// Runs the pull that `config` describes; true when mbsync succeeded.
inline bool run_mbsync(const std::filesystem::path& config) {
  pid_t pid = fork();
  if (pid == 0) {
    // Its warning about plain-text passwords.
    if (!freopen("/dev/null", "w", stderr)) _exit(126);
    execlp("mbsync", "mbsync", "-q", "-c", config.c_str(), "bench", nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace avelin::bench
