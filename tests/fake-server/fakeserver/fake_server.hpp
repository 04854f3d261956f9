// A scripted fake server on loopback for protocol tests: it plays a script of expected
// client lines and canned replies, for what Dovecot and Postfix cannot be made to do
// (odd greetings, out-of-order or duplicate responses, bytes after a STARTTLS reply, a
// connection cut in the middle of a transfer).
//
//   Script s;
//   s.send("220 fake ESMTP\r\n").expect("EHLO *").send("250 fake\r\n").close();
//   FakeServer server({s});
//   ... connect a client to 127.0.0.1:server.port() ...
//   EXPECT_TRUE(server.finish());   // every step ran and every line matched
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"

namespace avelin::fakeserver {

// A self-signed certificate for 127.0.0.1 and localhost, in PEM files of a private folder
// that lives as long as the object.
struct TestCertificate {
  std::filesystem::path dir;
  std::filesystem::path cert_file;  // also the file a client trusts
  std::filesystem::path key_file;
  std::string cert_pem;
  ~TestCertificate();
};
Result<std::shared_ptr<TestCertificate>> make_test_certificate();

class Script {
 public:
  struct Step {
    enum Kind { Send, Expect, ExpectAny, ReadUntil, StartTls, Pause, Close, ExpectClosed };
    Kind kind;
    std::string text;
    std::chrono::milliseconds delay{0};
  };

  // Writes bytes as they are; "{tag}" is replaced by the first word of the last line read
  // (the IMAP tag of the client's last command).
  Script& send(std::string bytes);
  // Reads one line (its CR LF not included) and checks it; '*' in the pattern matches any
  // run of characters.
  Script& expect(std::string pattern);
  Script& expect_any();
  // Reads lines until one equals `line` exactly (the "." that ends SMTP DATA).
  Script& read_until(std::string line);
  // Runs the server side of a TLS handshake (needs the certificate of the options).
  Script& starttls();
  Script& pause(std::chrono::milliseconds d);
  // Closes the connection at once (also in the middle of a transfer).
  Script& close();
  // Reads until the client closes the connection.
  Script& expect_closed();

  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

struct Options {
  std::shared_ptr<TestCertificate> certificate;  // for starttls() and implicit_tls
  bool implicit_tls = false;                     // TLS handshake right after accepting
  std::chrono::milliseconds read_timeout{10000};
};

class FakeServer {
 public:
  // The n-th accepted connection plays the n-th script.
  explicit FakeServer(std::vector<Script> scripts, Options options = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  uint16_t port() const { return port_; }
  // Waits until every script has run; fails with the first mismatch or I/O error.
  Result<void> finish(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Every line the server read, in order, without CR LF.
  std::vector<std::string> received() const;

 private:
  void run();
  void play(int fd, const Script& script);

  std::vector<Script> scripts_;
  Options options_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::string error_;
};

// True when `text` matches `pattern`, where '*' matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace avelin::fakeserver
