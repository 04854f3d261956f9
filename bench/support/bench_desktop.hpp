// Benchmarks that need a display: without one, the program starts again inside a desktop
// of its own (tests/desktop-env.sh: Xvfb and a session bus) with the same arguments.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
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

}  // namespace avelin::bench
