// The process log as the desktop program writes it: to a file, each line with one write(2)
// as it ends, so that it is there at a crash.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace avelin::bench {

class LineFileSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes `fd` over.
  explicit LineFileSink(int fd) : fd_(fd) {}
  ~LineFileSink() override { ::close(fd_); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (::write(fd_, line.data(), line.size()) < 0) std::abort();
  }
  void flush_() override {}

 private:
  int fd_;
};

}  // namespace avelin::bench
