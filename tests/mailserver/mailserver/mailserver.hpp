// A private Dovecot and Postfix on loopback for integration tests.
//
//   class MyTest : public avelin::mailserver::MailServerTest {};
//   TEST_F(MyTest, Sends) { auto& s = server(); s.ports.submission; s.user("alice"); }
//
// One instance serves every test of a suite: it starts before the first test, stops after
// the last, and is stopped by a watcher process if the test binary dies. The tests are
// skipped when not run as root (the servers need it to drop privileges).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace avelin::mailserver {

struct User {
  std::string name;      // "alice"
  std::string address;   // "alice@example.test"
  std::string login;     // the login name for IMAP and SMTP (the address)
  std::string password;  // UTF-8
};

struct Ports {
  uint16_t imap = 0;         // plain IMAP with STARTTLS, every extension
  uint16_t imaps = 0;        // IMAP over implicit TLS, every extension
  uint16_t imap_basic = 0;   // on `imap_basic_host`: no MOVE, IDLE, CONDSTORE, COMPRESS
  uint16_t lmtp = 0;         // Dovecot's LMTP (Postfix delivers into it)
  uint16_t sasl = 0;         // Dovecot's authentication service for Postfix
  uint16_t submission = 0;   // SMTP with STARTTLS required before AUTH
  uint16_t submissions = 0;  // SMTP over implicit TLS
  uint16_t smtp_plain = 0;   // SMTP without TLS, AUTH offered in the clear
  uint16_t smtp_relay = 0;   // SMTP without TLS or AUTH that accepts mail from loopback
};

class MailServer {
 public:
  // Starts an instance (a few seconds). Needs root.
  static Result<std::unique_ptr<MailServer>> start();
  ~MailServer();
  MailServer(const MailServer&) = delete;
  MailServer& operator=(const MailServer&) = delete;

  Result<void> stop();

  // Adds a user; without a password a random one is chosen. The name may be an address.
  // `storage` ("200M") gives the user's mailbox that room instead of the 10 MB of the others.
  Result<User> add_user(std::string_view name, std::optional<std::string> password = {},
                        std::optional<std::string> storage = {});
  // A user by name ("alice") or address; aborts the test when absent.
  const User& user(std::string_view name) const;

  // The raw messages delivered to a user's folder ("INBOX" or a subfolder such as "Sent"),
  // oldest first.
  std::vector<std::string> messages(const User& user, std::string_view folder = "INBOX") const;
  // Waits until the folder holds at least `count` messages; returns them (maybe fewer).
  std::vector<std::string> wait_for_messages(
      const User& user, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10),
      std::string_view folder = "INBOX") const;

  std::filesystem::path dir;       // the instance's private folder
  std::filesystem::path ca_file;   // PEM file of the test CA that signed the servers
  std::string host = "127.0.0.1";  // every listener except imap_basic
  std::string imap_basic_host;     // 127.0.0.2
  std::string domain;              // example.test
  std::string hostname;            // mail.example.test, in the certificate
  Ports ports;
  std::vector<User> users;  // alice, bob and special (password with ", \ and non-ASCII)
  // Recipients refused at RCPT time, with their reply codes.
  std::string rejected_recipient;     // 550 5.1.1
  std::string deferred_recipient;     // 450 4.2.1
  std::string unavailable_recipient;  // 550 5.5.0

 private:
  MailServer() = default;
  bool running_ = false;
};

// The path of mailserver.py (for tests that drive it themselves).
std::filesystem::path script_path();
// Runs a program with arguments (no shell); returns its standard output, or an error
// with its standard error when it exits with a non-zero code.
Result<std::string> run_program(const std::vector<std::string>& argv);

// A GoogleTest fixture with one shared instance per suite.
class MailServerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  // After a failed test, the last lines the servers logged (their folder goes with the suite).
  void TearDown() override;
  static MailServer& server() { return *server_; }

 private:
  static std::unique_ptr<MailServer> server_;
  static std::string start_error_;
};

}  // namespace avelin::mailserver
