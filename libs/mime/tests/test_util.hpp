/*
 * Locates test data, in the environment's directory or a relative default, and reads files whole.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace avelin::mime::testing {

inline std::filesystem::path testdata(const std::string& name) {
  const char* dir = std::getenv("AVELIN_MIME_TESTDATA");
  return std::filesystem::path(dir ? dir : "libs/mime/tests/testdata") / name;
}

// Binary mode keeps CRLF bytes; an unreadable file gives an empty string.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace avelin::mime::testing
