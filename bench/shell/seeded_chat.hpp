// What the benchmarks of the running program share: an account on the loopback servers made
// before the program starts, chats written straight into its database, and waits on the page.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "accounts/accounts.hpp"
#include "config/config.hpp"
#include "loopback/loopback.hpp"
#include "mailserver/mailserver.hpp"
#include "support/program.hpp"

namespace avelin::bench::seeded {

namespace t = avelin::shell::testing;

// One number from the account's database, read beside the running program.
inline std::optional<int64_t> db_value(const std::filesystem::path& db, const std::string& sql) {
  sqlite3* h = nullptr;
  std::optional<int64_t> out;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(h, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

// Polls a page condition (a script body returning a boolean) until it holds.
inline bool page_until(const t::Folders& f, const std::string& cond, std::chrono::seconds limit = std::chrono::seconds(300)) {
  return t::eventually(
      [&] {
        try {
          return t::page_eval(f, cond).as_bool();
        } catch (const std::exception&) {
          return false;  // the page still loads
        }
      },
      limit);
}

// Whether the open list of `chat` is loaded and lists message `last` as its newest (shown
// or, when the chat opened on its first unread message, further down).
inline std::string list_holds(int64_t chat, int64_t last) {
  return "const s = window.avelinHarness?.services?.messageListStore?.getState(); const items = s?.messageListItems ?? [];"
         "return !!document.querySelector('.message-list-slot[data-chat-id=\"" + std::to_string(chat) +
         "\"] #message-list[data-loaded=\"true\"]') && items.length > 0 && items[items.length - 1].msg_id === " +
         std::to_string(last) + ";";
}

// Opens `chat` with a click on its row and waits until its list is loaded up to message `last`.
inline bool open_chat(const t::Folders& f, int64_t chat, int64_t last) {
  const std::string row = "document.querySelector('.chat-list-item[data-chat-id=\"" + std::to_string(chat) + "\"]')";
  if (!page_until(f, "const r = " + row + "; if (!r) return false; r.click(); return true;")) return false;
  return page_until(f, list_holds(chat, last));
}

// The program's account on the loopback servers, made before it starts; its database file.
inline std::optional<std::filesystem::path> account(benchmark::State& state, const t::Folders& folders,
                                                    mailserver::MailServer& servers, const mailserver::User& user) {
  auto accounts = Accounts::create_or_open(folders.app_data() / "accounts", true);
  if (!accounts) return state.SkipWithError("no accounts folder"), std::nullopt;
  auto id = accounts->add_account();
  if (!id) return state.SkipWithError("no account"), std::nullopt;
  auto ctx = accounts->get_account(*id);
  if (!loopback::configure(*ctx, servers.host, servers.ports.imap, servers.ports.smtp_plain, user) ||
      !ctx->set_config(Config::MvboxMove, "0"))
    return state.SkipWithError("the account was not configured"), std::nullopt;
  return ctx->sql.dbfile();
}

// `n` seen messages of the peer into a one-to-one chat with them, and a small chat of 20
// beside it; the two chat ids.
inline std::optional<std::pair<int64_t, int64_t>> chats(benchmark::State& state, const t::Folders& folders,
                                                        mailserver::MailServer& servers, const std::string& tag, int n) {
  auto user = servers.add_user(tag + "a");
  if (!user) return state.SkipWithError("no user"), std::nullopt;
  auto db = account(state, folders, servers, *user);
  if (!db) return std::nullopt;
  sqlite3* h = nullptr;
  if (sqlite3_open(db->c_str(), &h) != SQLITE_OK) return state.SkipWithError("no database"), std::nullopt;
  const std::string sql =
      "BEGIN;"
      "INSERT INTO contacts (id, name, addr, origin) VALUES (100, 'Sam', 'sam@example.org', 16777216), "
      "(101, 'Kim', 'kim@example.org', 16777216);"
      "INSERT INTO chats (id, type, name, param) VALUES (100, 100, 'Sam', ''), (101, 100, 'Kim', '');"
      "INSERT INTO chats_contacts (chat_id, contact_id) VALUES (100, 100), (101, 101);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(n) + ") "
      "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, timestamp_sent, timestamp_rcvd, type, state, txt, param) "
      "SELECT 'seed-' || i || '@example.org', 100, 100, 1, 1600000000 + i * 600, 1600000000 + i * 600, 1600000000 + i * 600, "
      "10, 16, 'message ' || i || ' about the weather, the trains and the weekend', '' FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
      "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, timestamp_sent, timestamp_rcvd, type, state, txt, param) "
      "SELECT 'kim-' || i || '@example.org', 101, 101, 1, 1700000000 + i * 600, 1700000000 + i * 600, 1700000000 + i * 600, "
      "10, 16, 'short chat ' || i, '' FROM n;"
      "COMMIT;";
  char* err = nullptr;
  const bool done = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
  if (!done) state.SkipWithError(err ? err : "the rows were not written");
  sqlite3_free(err);
  sqlite3_close(h);
  if (!done) return std::nullopt;
  return std::pair<int64_t, int64_t>{100, 101};
}

// The newest message of `chat` in the program's account.
inline std::optional<int64_t> last_of(const t::Folders& folders, int64_t chat) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(folders.app_data() / "accounts"))
    if (e.path().filename() == "av.db") return db_value(e.path(), "SELECT MAX(id) FROM msgs WHERE chat_id=" + std::to_string(chat));
  return std::nullopt;
}

}  // namespace avelin::bench::seeded
