// A peer program that a benchmark drives line by line: its standard input and output are
// pipes, its standard error stays the benchmark's.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace avelin::bench {

class PeerProcess {
 public:
  // Starts `argv`; none when it cannot be started.
  static std::unique_ptr<PeerProcess> start(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe(in) != 0) return nullptr;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return nullptr;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
      close(in[1]);
      close(out[0]);
      return nullptr;
    }
    auto p = std::unique_ptr<PeerProcess>(new PeerProcess);
    p->pid_ = pid;
    p->to_ = fdopen(in[1], "w");
    p->from_ = fdopen(out[0], "r");
    return p;
  }

  ~PeerProcess() {
    if (to_) fclose(to_);  // end of input: the peer stops
    if (from_) fclose(from_);
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) < 0) kill(pid_, SIGKILL);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool send_line(std::string_view line) {
    return fwrite(line.data(), 1, line.size(), to_) == line.size() && fputc('\n', to_) != EOF &&
           fflush(to_) == 0;
  }

  // The next line without its newline; none at end of output.
  std::optional<std::string> read_line() {
    std::string line;
    for (int c; (c = fgetc(from_)) != EOF;) {
      if (c == '\n') return line;
      line.push_back(static_cast<char>(c));
    }
    return std::nullopt;
  }

 private:
  PeerProcess() = default;
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace avelin::bench
