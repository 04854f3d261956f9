// The relay program in a child process of a test: started with a configuration file, its
// port read from the line it prints, stopped with SIGTERM or killed, and started again on
// the same port.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace avelin::relay::testing {

// Writes `dir`/relay.conf for a relay on a free loopback port with the certificate and key
// given (written beside it), no periodic counts; returns its path.
inline std::filesystem::path write_relay_config(const std::filesystem::path& dir, const std::string& cert_pem,
                                                const std::string& key_pem) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "cert.pem") << cert_pem;
  std::ofstream(dir / "key.pem") << key_pem;
  std::ofstream(dir / "relay.conf") << "listen = \"127.0.0.1:0\"\ncert = \"" << (dir / "cert.pem").string()
                                    << "\"\nkey = \"" << (dir / "key.pem").string() << "\"\nstats-interval = 0\n";
  return dir / "relay.conf";
}

class RelayProcess {
 public:
  // `conf` is the configuration file; `listen` overrides its address when not empty.
  // Returns false when the program did not say where it listens.
  bool start(const std::filesystem::path& conf, const std::filesystem::path& log, const std::string& listen = "") {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 2);
      close(out[0]);
      if (listen.empty())
        execl(AVELIN_RELAY_PROGRAM, AVELIN_RELAY_PROGRAM, "--config", conf.c_str(), nullptr);
      else
        execl(AVELIN_RELAY_PROGRAM, AVELIN_RELAY_PROGRAM, "--config", conf.c_str(), "--listen", listen.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(out[0]);
    if (!line.starts_with("listening on ")) return false;
    address_ = line.substr(13);
    port_ = uint16_t(std::stoi(line.substr(line.rfind(':') + 1)));
    return true;
  }
  // Sends `sig` and returns the exit status.
  int stop(int sig = SIGTERM) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }
  ~RelayProcess() { stop(SIGKILL); }
  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = 0;
  uint16_t port_ = 0;
  std::string address_;
};

}  // namespace avelin::relay::testing
