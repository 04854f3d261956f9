// The process log's file as the programs write it: a line at a time, each with one write(2)
// as it ends, so that a line is there when the process is killed; and the lines a thread
// holds (`HoldLines`) in one write.
#pragma once

#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace avelin::plog {

// While one lives on a thread, a `LineFile` keeps the lines this thread logs and writes them
// in one write when the outermost one ends (through `plog::flush`), or at once should the
// process get a crash signal meanwhile. For a stretch of work that logs a line or two per
// item, where a write per line costs a good part of the item (a run of received mail stored
// in one transaction); a hold is meant to be short. Holds nest.
class HoldLines {
 public:
  HoldLines();
  ~HoldLines();
  HoldLines(const HoldLines&) = delete;
  HoldLines& operator=(const HoldLines&) = delete;
};

// Used under its sink's lock.
class LineFile {
 public:
  // Takes `fd` over.
  explicit LineFile(int fd);
  ~LineFile();
  LineFile(const LineFile&) = delete;
  LineFile& operator=(const LineFile&) = delete;

  // `line` with its line end: written now, or kept while this thread holds its lines.
  void write_line(std::string_view line);
  // Writes the lines this thread kept, once its hold has ended (a sink's flush).
  void write_held();

 private:
  int fd_;
  std::unordered_map<std::thread::id, std::string> held_;
};

}  // namespace avelin::plog
