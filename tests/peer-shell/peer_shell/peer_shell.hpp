// Running real peers from tests: a shell command with its output, GnuPG in a private home
// folder whose agent is stopped at the end, and the reading of QR code images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace avelin::testing {

struct Proc {
  int rc = -1;  // the exit code; -1 when the command did not run or did not exit
  std::string out;
};

// Runs `cmd` with /bin/sh; its standard output (redirect stderr in `cmd` to keep it).
Proc sh(const std::string& cmd);
// The path in single quotes, for a command line (test paths hold no quote).
std::string shell_quoted(const std::filesystem::path& p);

std::string read_file_text(const std::filesystem::path& p);
std::vector<uint8_t> read_file_bytes(const std::filesystem::path& p);
void write_file_text(const std::filesystem::path& p, std::string_view data);

// The text of the QR code in an SVG image, as rsvg-convert draws it and zbarimg reads it.
// Pictures and circles over the symbol (an avatar) are left out: zbar gives up on some
// symbols of version 7 and up whose central alignment pattern lies under them, depending on
// the random tokens, where phones recover it by error correction.
std::string qr_text_in_svg(std::string svg);

// One GnuPG home folder (created with mode 0700); the agent it starts is stopped at the
// end. Commands run in batch mode without passphrases and trust every key.
class GpgHome {
 public:
  explicit GpgHome(std::filesystem::path home, std::string extra_args = "");
  ~GpgHome();
  GpgHome(const GpgHome&) = delete;
  GpgHome& operator=(const GpgHome&) = delete;

  // gpg with these arguments; stderr is part of the output.
  Proc operator()(const std::string& args) const;
  // The primary fingerprint of the first key matching `uid`; empty when there is none.
  std::string fingerprint(const std::string& uid) const;
  const std::filesystem::path& home() const { return home_; }

 private:
  std::filesystem::path home_;
  std::string extra_;
};

}  // namespace avelin::testing
