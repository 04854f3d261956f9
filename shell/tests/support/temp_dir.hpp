// A folder under /tmp for one test, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>

namespace avelin::shell::testing {

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& name = "avelin-shell") {
    std::string tmpl = "/tmp/" + name + ".XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A folder for an environment that lives for the whole test process (its runtime is never
// stopped, so it is never destroyed): removed when the process exits.
inline std::filesystem::path process_temp_dir(const std::string& name) {
  static std::deque<TempDir> dirs;
  return dirs.emplace_back(name).path;
}

}  // namespace avelin::shell::testing
