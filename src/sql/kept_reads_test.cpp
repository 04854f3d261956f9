// Reads kept inside one write transaction: answered again until something they read may have
// changed, and never where a change could have come unseen.
#include "sql/kept_reads.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sql/sql.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using testing::TestContext;

// A contact's name and its chat's name, read through kept reads that count their statements.
struct Reader {
  Sql& sql;
  int contact_id, chat_id;
  int statements = 0;
  KeptReads<int, std::string> contacts{Pool::kKeptContacts};
  KeptReads<int, std::string> chats{Pool::kKeptChats | Pool::kKeptChatsContacts};

  std::string contact_name() {
    return *contacts.get(sql, contact_id, [&] {
      ++statements;
      return sql.query_row("SELECT name FROM contacts WHERE id=?", {contact_id},
                           [](const Row& r) { return r.get<std::string>(0); });
    });
  }
  // The chat's name by its member, across both chat tables.
  std::string chat_name() {
    return *chats.get(sql, contact_id, [&] {
      ++statements;
      return sql.query_row(
          "SELECT IFNULL((SELECT c.name FROM chats c JOIN chats_contacts j ON c.id=j.chat_id "
          "WHERE j.contact_id=?), '')",
          {contact_id}, [](const Row& r) { return r.get<std::string>(0); });
    });
  }
};

struct Case {
  const char* what;
  std::function<Result<void>(Sql&, Reader&)> between;
  int statements;              // of the two reads made twice
  const char* contact, *chat;  // read the second time
};

TEST(KeptReads, AnswerAgainUntilWhatTheyReadMayHaveChanged) {
  const Case cases[] = {
      {"nothing", [](Sql&, Reader&) -> Result<void> { return ok(); }, 2, "Ann", "Ann's chat"},
      {"a message stored in the chat (its trigger keeps the chat's newest message)",
       [](Sql& sql, Reader& r) -> Result<void> {
         AV_CHECK(sql.execute("INSERT INTO msgs (rfc724_mid, chat_id, from_id, timestamp, hidden) "
                              "VALUES ('m@x', ?, ?, 5, 0)",
                              {r.chat_id, r.contact_id}));
         return ok();
       },
       2, "Ann", "Ann's chat"},
      {"the contact renamed", [](Sql& sql, Reader& r) -> Result<void> {
         AV_CHECK(sql.execute("UPDATE contacts SET name='Anna' WHERE id=?", {r.contact_id}));
         return ok();
       },
       3, "Anna", "Ann's chat"},
      {"the chat renamed", [](Sql& sql, Reader& r) -> Result<void> {
         AV_CHECK(sql.execute("UPDATE chats SET name='Trip' WHERE id=?", {r.chat_id}));
         return ok();
       },
       3, "Ann", "Trip"},
      // SQLite would clear the table without telling the update hook.
      {"every membership deleted", [](Sql& sql, Reader&) -> Result<void> {
         AV_CHECK(sql.execute("DELETE FROM chats_contacts"));
         return ok();
       },
       3, "Ann", ""},
      // The rollback undoes rows without the update hook hearing of it.
      {"a rename rolled back to its savepoint, read inside it",
       [](Sql& sql, Reader& r) -> Result<void> {
         Reader inner{sql, r.contact_id, r.chat_id};
         auto failed = sql.transaction([&](Connection& c) -> Result<void> {
           AV_CHECK(c.execute("UPDATE contacts SET name='Bea' WHERE id=?", {r.contact_id}));
           EXPECT_EQ(inner.contact_name(), "Bea");
           return fail("given up");
         });
         EXPECT_FALSE(failed);
         EXPECT_EQ(inner.contact_name(), "Ann");
         return ok();
       },
       4, "Ann", "Ann's chat"},
      // A statement prepared before a trigger was made writes what the trigger writes too.
      {"a message stored by a statement prepared before a trigger that renames the chat",
       [](Sql& sql, Reader& r) -> Result<void> {
         auto store = [&](std::string_view mid) {
           return sql.execute("INSERT INTO msgs (rfc724_mid, chat_id, from_id, timestamp, hidden) "
                              "VALUES (?, ?, ?, 5, 0)",
                              {mid, r.chat_id, r.contact_id});
         };
         AV_CHECK(store("m1@x"));
         AV_CHECK(sql.execute("CREATE TRIGGER renames AFTER INSERT ON msgs BEGIN "
                              "UPDATE chats SET name='By trigger' WHERE id=NEW.chat_id; END"));
         EXPECT_EQ(r.chat_name(), "Ann's chat");
         AV_CHECK(store("m2@x"));
         return ok();
       },
       5, "Ann", "By trigger"},
      // A write to the settings commits at once (their cache reads committed rows only), and
      // other connections may write before the next transaction.
      {"a commit", [](Sql& sql, Reader&) -> Result<void> {
         AV_CHECK(sql.execute("INSERT INTO config (keyname, value) VALUES ('kept', '1')"));
         return ok();
       },
       4, "Ann", "Ann's chat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestContext t;
    Sql& sql = t->sql;
    ASSERT_TRUE(sql.execute("INSERT INTO contacts (name, addr) VALUES ('Ann', 'ann@example.org')"));
    const int contact = *sql.query_value<int>("SELECT id FROM contacts WHERE addr='ann@example.org'").value();
    ASSERT_TRUE(sql.execute("INSERT INTO chats (type, name) VALUES (100, 'Ann''s chat')"));
    const int chat = *sql.query_value<int>("SELECT MAX(id) FROM chats").value();
    ASSERT_TRUE(sql.execute("INSERT INTO chats_contacts (chat_id, contact_id) VALUES (?, ?)", {chat, contact}));
    Reader r{sql, contact, chat};
    std::string contact_name, chat_name;
    ASSERT_TRUE(sql.with_write_transaction([&]() -> Result<void> {
      EXPECT_EQ(r.contact_name(), "Ann");
      EXPECT_EQ(r.chat_name(), "Ann's chat");
      AV_CHECK(c.between(sql, r));
      contact_name = r.contact_name();
      chat_name = r.chat_name();
      return ok();
    }));
    EXPECT_EQ(contact_name, c.contact);
    EXPECT_EQ(chat_name, c.chat);
    EXPECT_EQ(r.statements, c.statements);
  }
}

TEST(KeptReads, NothingIsKeptOutsideAWriteTransaction) {
  TestContext t;
  Sql& sql = t->sql;
  ASSERT_TRUE(sql.execute("INSERT INTO contacts (name, addr) VALUES ('Ann', 'ann@example.org')"));
  const int contact = *sql.query_value<int>("SELECT id FROM contacts WHERE addr='ann@example.org'").value();
  Reader r{sql, contact, 0};
  r.contact_name();
  // Another connection's write comes between the reads unseen by this one's hooks.
  ASSERT_TRUE(sql.execute("UPDATE contacts SET name='Anna' WHERE id=?", {contact}));
  EXPECT_EQ(r.contact_name(), "Anna");
  ASSERT_TRUE(sql.with_shared_read([&]() -> Result<void> {
    r.contact_name();
    r.contact_name();
    return ok();
  }));
  EXPECT_EQ(r.statements, 4);
}

}  // namespace
}  // namespace avelin
