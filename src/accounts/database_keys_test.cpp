// Account databases under a key store: conversion of a plain database without loss, its
// resumption after a crash, new accounts, and the refusal to show an encrypted database
// whose key is missing as an empty account. The desktop's real store is tested with the
// shell; here a store in memory stands in.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>

#include "accounts/accounts.hpp"
#include "accounts/test_support/file_ops.hpp"
#include "async/runtime.hpp"
#include "async/task.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct MemoryKeys : DatabaseKeyStore {
  bool up = true;
  // A keyring whose unlocking was refused: it answers, but neither gives nor takes keys.
  bool refuses = false;
  std::map<std::string, Item> items;
  bool available() override { return up; }
  Result<std::optional<Item>> lookup(const std::string& account) override {
    if (refuses) return fail("the keyring stays locked");
    auto it = items.find(account);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  Result<void> store(const std::string& account, const std::string& label,
                     const std::string& key) override {
    if (refuses) return fail("the keyring stays locked");
    items[account] = {key, label};
    return ok();
  }
  Result<void> remove(const std::string& account) override {
    items.erase(account);
    return ok();
  }
};

using testing::quick_ops;

// A plain account as the program left it before keys: configured, with a row that only
// the write-ahead log holds (a process that ended without its last checkpoint).
struct PlainAccount {
  explicit PlainAccount(const fs::path& dir) : dir(dir) {
    auto acc = *Accounts::create_or_open(dir, true, quick_ops());
    id = *acc.add_account();
    auto ctx = acc.get_account(id);
    EXPECT_TRUE(ctx->set_config(Config::ConfiguredAddr, "alice@example.org"));
    EXPECT_TRUE(ctx->set_config(Config::Displayname, "Alice"));
    db = ctx->sql.dbfile();
    uuid = uuid_text(acc.config().get_account(id)->uuid);
    ctx->sql.close();
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    EXPECT_EQ(sqlite3_db_config(h, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(h,
                           "PRAGMA wal_autocheckpoint=0;"
                           "INSERT INTO config (keyname, value) VALUES ('only_in_log', 'kept');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    EXPECT_GT(fs::file_size(fs::path(db.string() + "-wal")), 0u);
  }
  fs::path dir, db;
  uint32_t id = 0;
  std::string uuid;
};

TEST(AccountDatabaseKeys, PlainAccountIsEncryptedInPlaceWithoutLoss) {
  TempDir tmp;
  PlainAccount plain(tmp.path() / "acc");
  auto keys = std::make_shared<MemoryKeys>();
  {
    auto acc = Accounts::open(plain.dir, true, quick_ops(), keys);
    ASSERT_TRUE(acc) << acc.error().to_string();
    auto ctx = acc->get_account(plain.id);
    ASSERT_TRUE(ctx && ctx->sql.is_open());
    EXPECT_EQ(ctx->sql.is_encrypted(), true);
    EXPECT_EQ(*ctx->get_config(Config::Displayname), "Alice");
    EXPECT_EQ(*ctx->sql.get_raw_config("only_in_log"), "kept");
  }
  EXPECT_FALSE(database_file_is_plain(plain.db));
  EXPECT_FALSE(fs::exists(encrypting_path(plain.db)));
  ASSERT_EQ(keys->items.size(), 1u);
  const auto& item = keys->items.at(plain.uuid);
  EXPECT_EQ(item.label, "alice@example.org");
  EXPECT_EQ(item.key.size(), 67u);  // x'…' around 32 bytes in hex

  // Opened again, the same key serves and nothing is converted twice.
  auto again = Accounts::open(plain.dir, true, quick_ops(), keys);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again->get_account(plain.id)->sql.get_raw_config("only_in_log"), "kept");
  EXPECT_EQ(keys->items.at(plain.uuid).key, item.key);
}

TEST(AccountDatabaseKeys, AnEncryptedDatabaseWithoutItsKeyIsAnErrorNotAnEmptyAccount) {
  TempDir tmp;
  PlainAccount plain(tmp.path() / "acc");
  auto keys = std::make_shared<MemoryKeys>();
  ASSERT_TRUE(Accounts::open(plain.dir, true, quick_ops(), keys));
  const std::string key = keys->items.at(plain.uuid).key;

  struct Case {
    const char* name;
    // What differs from the store that holds the key; none: no store at all.
    std::function<void(MemoryKeys&)> change;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"no store", nullptr, "none answers"},
      {"store down", [](MemoryKeys& k) { k.up = false; }, "none answers"},
      {"item gone", [](MemoryKeys& k) { k.items.clear(); }, "holds no key"},
      {"keyring locked", [](MemoryKeys& k) { k.refuses = true; },
       "cannot be read from the Secret Service: the keyring stays locked"},
      {"wrong key", [&](MemoryKeys& k) { k.items[plain.uuid].key = "x'" + std::string(64, '0') + "'"; },
       "does not fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<MemoryKeys> store;
    if (c.change) {
      store = std::make_shared<MemoryKeys>(*keys);
      c.change(*store);
    }
    auto acc = Accounts::open(plain.dir, true, quick_ops(), store);
    ASSERT_FALSE(acc);
    const std::string text = acc.error().to_string();
    EXPECT_NE(text.find("is encrypted and cannot be opened"), std::string::npos) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
  }
  // Nothing of that touched the database or its key.
  auto acc = Accounts::open(plain.dir, true, quick_ops(), keys);
  ASSERT_TRUE(acc) << acc.error().to_string();
  EXPECT_EQ(*acc->get_account(plain.id)->get_config(Config::Displayname), "Alice");
  EXPECT_EQ(keys->items.at(plain.uuid).key, key);
}

// No store that answers, or a keyring whose unlocking was refused: the accounts open plain
// as before, new ones too, and are converted once the store serves.
TEST(AccountDatabaseKeys, WithoutAUsableStoreAccountsStayPlainAndConvertWhenOneServes) {
  for (bool answers : {false, true}) {
    SCOPED_TRACE(answers ? "keyring locked" : "no store answers");
    TempDir tmp;
    PlainAccount plain(tmp.path() / "acc");
    auto keys = std::make_shared<MemoryKeys>();
    keys->up = answers;
    keys->refuses = answers;
    {
      auto acc = Accounts::open(plain.dir, true, quick_ops(), keys);
      ASSERT_TRUE(acc) << acc.error().to_string();
      EXPECT_EQ(*acc->get_account(plain.id)->sql.get_raw_config("only_in_log"), "kept");
      auto added = acc->add_account();
      ASSERT_TRUE(added) << added.error().to_string();
      for (uint32_t id : acc->get_all()) {
        EXPECT_EQ(acc->get_account(id)->sql.is_encrypted(), false);
        EXPECT_TRUE(database_file_is_plain(acc->get_account(id)->sql.dbfile()));
      }
    }
    EXPECT_TRUE(keys->items.empty());

    keys->up = true;
    keys->refuses = false;
    auto acc = Accounts::open(plain.dir, true, quick_ops(), keys);
    ASSERT_TRUE(acc) << acc.error().to_string();
    EXPECT_EQ(keys->items.size(), 2u);
    for (uint32_t id : acc->get_all()) EXPECT_EQ(acc->get_account(id)->sql.is_encrypted(), true);
    EXPECT_EQ(*acc->get_account(plain.id)->sql.get_raw_config("only_in_log"), "kept");
  }
}

TEST(AccountDatabaseKeys, AConversionCutShortIsDoneAgainWithTheKeyItStored) {
  TempDir tmp;
  PlainAccount plain(tmp.path() / "acc");
  // The key was stored and the copy begun when the process died.
  auto keys = std::make_shared<MemoryKeys>();
  const std::string key = *new_database_key();
  keys->items[plain.uuid] = {key, "Avelin account (not configured yet)"};
  std::ofstream(encrypting_path(plain.db)) << "half a copy";

  auto acc = Accounts::open(plain.dir, true, quick_ops(), keys);
  ASSERT_TRUE(acc) << acc.error().to_string();
  EXPECT_EQ(*acc->get_account(plain.id)->sql.get_raw_config("only_in_log"), "kept");
  EXPECT_FALSE(database_file_is_plain(plain.db));
  EXPECT_FALSE(fs::exists(encrypting_path(plain.db)));
  EXPECT_EQ(keys->items.at(plain.uuid).key, key);
  // The label caught up with the address.
  EXPECT_EQ(keys->items.at(plain.uuid).label, "alice@example.org");
}

TEST(AccountDatabaseKeys, NewAccountsAreEncryptedFromTheStartAndTakeTheirKeyAlong) {
  TempDir tmp;
  auto keys = std::make_shared<MemoryKeys>();
  auto acc = *Accounts::create_or_open(tmp.path() / "acc", true, quick_ops(), keys);
  auto id = acc.add_account();
  ASSERT_TRUE(id) << id.error().to_string();
  auto ctx = acc.get_account(*id);
  EXPECT_EQ(ctx->sql.is_encrypted(), true);
  EXPECT_TRUE(ctx->set_config(Config::Displayname, "Bob"));
  EXPECT_FALSE(database_file_is_plain(ctx->sql.dbfile()));
  const std::string uuid = uuid_text(acc.config().get_account(*id)->uuid);
  EXPECT_EQ(keys->items.at(uuid).label, "Avelin account (not configured yet)");
  // Configured meanwhile, it is labelled with its address.
  EXPECT_TRUE(ctx->set_config(Config::ConfiguredAddr, "bob@example.org"));
  acc.refresh_key_labels();
  EXPECT_EQ(keys->items.at(uuid).label, "bob@example.org");
  ctx.reset();

  async::Runtime rt{{.worker_threads = 1}};
  rt.start();
  auto removed = async::block_on(rt, acc.remove_account(*id));
  rt.stop();
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_TRUE(keys->items.empty());
}

}  // namespace
}  // namespace avelin
