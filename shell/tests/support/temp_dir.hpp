// A folder under /tmp for one test, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace avelin::shell::testing {

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& name = "avelin-shell") {
    std::string tmpl = "/tmp/" + name + ".XXXXXX";
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace avelin::shell::testing
