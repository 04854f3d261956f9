// The process log as the desktop program writes it: to a file, each line with one write(2)
// as it ends, so that it is there at a crash, and a thread's held lines in one write.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <mutex>

#include "base/line_file.hpp"

namespace avelin::bench {

class LineFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes `fd` over.
  explicit LineFileSink(int fd) : file_(fd) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    file_.write_line(std::string_view(line.data(), line.size()));
  }
  void flush_() override { file_.write_held(); }

 private:
  plog::LineFile file_;
};

}  // namespace avelin::bench
