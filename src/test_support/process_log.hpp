// The process log written to a file for the length of a test, to check what reaches it.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "base/log.hpp"
#include "test_support/test_context.hpp"

namespace avelin::testing {

class ProcessLogFile {
 public:
  explicit ProcessLogFile(plog::Level level) : file_(dir_.path() / "process.log") {
    auto r = plog::log_to_file(file_, level, false);
    if (!r) throw std::runtime_error(r.error().to_string());
  }
  ~ProcessLogFile() { plog::log_to_console(plog::Level::Info); }
  ProcessLogFile(const ProcessLogFile&) = delete;
  ProcessLogFile& operator=(const ProcessLogFile&) = delete;

  // Everything written so far.
  std::string text() const {
    plog::flush();
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  TempDir dir_;
  std::filesystem::path file_;
};

}  // namespace avelin::testing
