// Helpers the benchmarks of the core share: temporary folders and accounts, keys, mail
// texts.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "stock_str/stock_str.hpp"

namespace avelin::bench {

// A fresh temporary folder (in the system's temporary folder unless `base` is given),
// removed with its contents at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir() : TempDir(std::filesystem::temp_directory_path()) {}
  explicit TempDir(const std::filesystem::path& base) {
    std::string tmpl = (base / "avelin-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A key pair for `addr` with a fixed creation time.
inline KeyPair keypair(std::string_view addr) {
  auto pair = build_new_keypair(*EmailAddress::parse(addr), 1700000000);
  if (!pair) std::abort();
  return std::move(*pair);
}

// An opened account in a temporary folder, with `addr` configured and `key` as its own key.
struct TempAccount {
  TempDir dir;
  ContextRef ctx;
  TempAccount(std::string_view addr, const KeyPair& key) {
    auto c = Context::new_opened(dir.path / "acc" / "av.db", 1, {}, {});
    if (!c) std::abort();
    ctx = *c;
    if (!ctx->set_config(Config::ConfiguredAddr, std::string(addr))) std::abort();
    if (!save_self_keypair(*ctx, key)) std::abort();
  }
  ~TempAccount() { ctx.reset(); }  // before the folder goes
};

// The text with LF line ends as CRLF.
inline std::string crlf(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

inline std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A multipart/encrypted mail: `headers` (LF line ends, each ended), then `armor` as its
// encrypted part.
inline std::string encrypted_mail(std::string_view headers, std::string_view armor) {
  return crlf(std::string(headers) +
              "MIME-Version: 1.0\nContent-Type: multipart/encrypted; "
              "protocol=\"application/pgp-encrypted\"; boundary=\"b\"\n\n"
              "--b\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n"
              "--b\nContent-Type: application/octet-stream\n\n") +
         std::string(armor) + crlf("\n--b--\n");
}

}  // namespace avelin::bench
