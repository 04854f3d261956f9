// Webxdc archives written at test time by three independent zip writers, and app
// instances placed into chats of a test account.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "chat/test_support/chat_fixture.hpp"
#include "message/message.hpp"
#include "test_support/test_context.hpp"

namespace avelin::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = true;
};

// Python's zipfile (duplicate names are written as given).
void write_zip_python(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);
// libzip's writer (it refuses duplicate names).
void write_zip_libzip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);
// Debian's zip command over a folder of the entries (no duplicates possible); `store`
// packs without compression.
void write_zip_debian(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                      bool store = false);

// A small app: index.html and, when given, a manifest.
std::vector<ZipEntry> app_entries(std::string manifest = "");

// An app message of `chat`, sent by the user (state OutDelivered) unless `state` says
// otherwise, with the archive as its file.
Message add_app_message(Context& ctx, ChatId chat, const std::filesystem::path& archive,
                        MessageState state = MessageState::OutDelivered,
                        ContactId from = kSelfContactId);

// The chat fixture's account with a small app archive at hand.
class AppChats : public ::testing::Test {
 protected:
  void SetUp() override;
  ChatFixture f;
  std::filesystem::path archive;
};

// Lower-case hex SHA-256.
std::string sha256_hex(std::string_view bytes);

// Drains the account's events; the number of WebxdcStatusUpdate among them.
size_t take_status_update_events(TestContext& t);

}  // namespace avelin::testing
