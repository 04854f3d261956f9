// Benchmarks that need a display: without one, the program starts again inside a desktop
// of its own (tests/desktop-env.sh: Xvfb and a session bus) with the same arguments.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace avelin::bench {

// True when there is a display; otherwise runs `desktop_env` over this program and does not
// return (false only when that could not start).
inline bool in_desktop(const char* desktop_env) {
  if (std::getenv("DISPLAY") || std::getenv("AVELIN_BENCH_IN_DESKTOP")) return true;
  setenv("AVELIN_BENCH_IN_DESKTOP", "1", 1);
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = 0;
  // The arguments again, from the kernel's copy (main may not have run yet).
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string a; std::getline(in, a, '\0');) args.push_back(a);
  std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>(desktop_env), self};
  for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
  argv.push_back(nullptr);
  execv("/bin/sh", argv.data());
  return false;
}

// Seconds from starting `program` until it writes a byte to a pipe whose writing end it finds
// in its environment, as `variable_prefix` followed by the descriptor's number (the rest of
// the environment is ours); none when it could not start or ended first. It is killed then.
inline std::optional<double> seconds_to_first_byte(std::string program, const std::string& variable_prefix) {
  int p[2];
  if (pipe(p) != 0) return std::nullopt;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(variable_prefix + std::to_string(p[1]));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const bool started = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) == 0;
  close(p[1]);
  std::optional<double> out;
  if (started) {
    pollfd pfd{p[0], POLLIN, 0};
    char c = 0;
    if (poll(&pfd, 1, 120000) == 1 && read(p[0], &c, 1) == 1)
      out = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(p[0]);
  return out;
}

}  // namespace avelin::bench
