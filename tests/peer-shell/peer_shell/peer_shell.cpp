/*
 * Runs command lines through the shell and builds on that the QR code reading and the GnuPG calls.
 * Every command goes through sh(), which hands back output and exit code and leaves the judging to
 * its caller. Paths enter a command line through shell_quoted(). A GpgHome passes its folder to
 * each gpg call and, when destroyed, to the gpgconf call that stops the agent.
 */
#include "peer_shell/peer_shell.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <unistd.h>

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
  // WEXITSTATUS holds only for a normal exit: "exit 3" gives 3, while a shell killed by a signal
  // gives -1.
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

std::string qr_text_in_svg(std::string svg) {
  for (std::string_view open : {"<circle ", "<image "}) {
    // Each search resumes at p, because the erase moves the following text there. The elements
    // must close themselves with "/>", whose two characters the +2 takes in.
    for (size_t p = svg.find(open); p != std::string::npos; p = svg.find(open, p)) {
      size_t end = svg.find("/>", p);
      svg.erase(p, end + 2 - p);
    }
  }
  if (size_t d = svg.find("<defs"); d != std::string::npos) svg.erase(d, svg.find("</defs>", d) + 7 - d);
  // An array and not a pointer to a literal, as mkdtemp writes the final name into it.
  char tmpl[] = "/tmp/avelin-qr-XXXXXX";
  if (!mkdtemp(tmpl)) {
    ADD_FAILURE() << "no temporary folder";
    return "";
  }
  const fs::path dir(tmpl), svg_path = dir / "code.svg", png = dir / "code.png";
  write_file_text(svg_path, svg);
  Proc drawn = sh("rsvg-convert -w 1030 -o " + shell_quoted(png) + " " + shell_quoted(svg_path) + " 2>&1");
  EXPECT_EQ(drawn.rc, 0) << drawn.out;
  // Here stdout is the result, so stderr is dropped; the drawing above keeps it to explain a
  // failure. Both checks let the function go on, so the folder is still removed.
  Proc read = sh("zbarimg --raw -q " + shell_quoted(png) + " 2>/dev/null");
  EXPECT_EQ(read.rc, 0) << read.out;
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::string text = read.out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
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
  // The empty passphrase with loopback pinentry keeps gpg from prompting. extra_ stands before
  // args, so its options come ahead of the command.
  return sh("gpg --homedir " + shell_quoted(home_) +
            " --batch --yes --no-tty --pinentry-mode loopback --passphrase '' "
            "--trust-model always " +
            extra_ + " " + args + " 2>&1");
}

std::string GpgHome::fingerprint(const std::string& uid) const {
  Proc r = (*this)("--with-colons --list-keys '" + uid + "'");
  // The first fpr record belongs to the primary key, subkeys follow it. In
  // "\nfpr:::::::::AB12...:" p + 5 is just past the first colon, the search skips the empty
  // fields, and 40 hex digits are taken.
  size_t p = r.out.find("\nfpr:");
  if (p == std::string::npos) return "";
  size_t start = r.out.find_first_not_of(':', p + 5);
  return r.out.substr(start, 40);
}

}  // namespace avelin::testing
