// The fuzz targets' one way of reporting a finding, for targets of the core and of the
// libraries alike, and the folder a target keeps for its whole run.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace avelin::fuzz {

// A finding: libFuzzer reports the abort with the input.
inline void check(bool ok) {
  if (!ok) std::abort();
}

// A fresh temporary folder for state a target keeps until the process ends, removed then.
// Held as a static created before that state, so that it goes after it.
struct RunFolder {
  std::filesystem::path path;
  explicit RunFolder(const std::string& name) {
    std::string dir = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    check(::mkdtemp(dir.data()) != nullptr);
    path = dir;
  }
  ~RunFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
};

}  // namespace avelin::fuzz
