#include "peer_shell/peer_shell.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace avelin::testing {

namespace fs = std::filesystem;

Proc sh(const std::string& cmd) {
  Proc r;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
  int st = pclose(f);
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string shell_quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

std::string read_file_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<uint8_t> read_file_bytes(const fs::path& p) {
  std::string s = read_file_text(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void write_file_text(const fs::path& p, std::string_view data) {
  std::ofstream(p, std::ios::binary) << data;
}

GpgHome::GpgHome(fs::path home, std::string extra_args)
    : home_(std::move(home)), extra_(std::move(extra_args)) {
  fs::create_directories(home_);
  chmod(home_.c_str(), 0700);
}

GpgHome::~GpgHome() {
  sh("gpgconf --homedir " + shell_quoted(home_) + " --kill all >/dev/null 2>&1");
}

Proc GpgHome::operator()(const std::string& args) const {
  return sh("gpg --homedir " + shell_quoted(home_) +
            " --batch --yes --no-tty --pinentry-mode loopback --passphrase '' "
            "--trust-model always " +
            extra_ + " " + args + " 2>&1");
}

std::string GpgHome::fingerprint(const std::string& uid) const {
  Proc r = (*this)("--with-colons --list-keys '" + uid + "'");
  size_t p = r.out.find("\nfpr:");
  if (p == std::string::npos) return "";
  size_t start = r.out.find_first_not_of(':', p + 5);
  return r.out.substr(start, 40);
}

}  // namespace avelin::testing
