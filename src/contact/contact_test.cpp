/*
 * Tests contact ids, contact records, blocking, deletion, origins and the contact list. The
 * fixture supplies the account, adds contacts and chats and collects events; raw SQL sets up rows
 * that the fixture's helpers do not produce. Results are read back through Contact or straight
 * from the tables. ContactRecord, Blocking and ContactList are aliases of the same fixture and
 * serve to group the tests by name.
 */
#include "contact/contact.hpp"

#include <gtest/gtest.h>

#include "contact/test_support/contact_fixture.hpp"

namespace avelin {
namespace {

using testing::ContactTest;

using testing::kFpr;

// Ids up to 9 are special: 1, 2 and 5 have names, while 3 and 9 show their number. 10 is the first
// ordinary id.
TEST(ContactIds, DisplayForms) {
  struct {
    ContactId id;
    const char* display;
  } cases[] = {{ContactId{}, "Contact#Undefined"}, {ContactId{1}, "Contact#Self"},
               {ContactId{2}, "Contact#Info"},     {ContactId{5}, "Contact#Device"},
               {ContactId{3}, "Contact#Special3"}, {ContactId{9}, "Contact#Special9"},
               {ContactId{17}, "Contact#17"}};
  for (const auto& c : cases) EXPECT_EQ(contact_id::display(c.id), c.display);
  EXPECT_EQ(contact_id::debug(ContactId{1}), "ContactId(1)");
  EXPECT_TRUE(contact_id::is_special(ContactId{9}));
  EXPECT_FALSE(contact_id::is_special(ContactId{10}));
}

using ContactRecord = ContactTest;

// SELF is put together from the account's settings. Before configuration it has the stock name and
// an empty address; afterwards it shows the configured address, the display name as authname and
// the own fingerprint.
TEST_F(ContactRecord, SelfAndDeviceComeFromTheAccount) {
  Contact self = get(contact_id::SELF);
  EXPECT_EQ(self.name, "Me");
  EXPECT_EQ(self.addr, "");
  EXPECT_EQ(self.authname, "");
  EXPECT_FALSE(self.fingerprint);

  ASSERT_TRUE(ctx().set_config(Config::Displayname, "Alice"));
  configure("alice@example.org");
  auto fpr = run(self_fingerprint(ctx()));
  ASSERT_TRUE(fpr);
  self = get(contact_id::SELF);
  EXPECT_EQ(self.authname, "Alice");
  EXPECT_EQ(self.addr, "alice@example.org");
  EXPECT_EQ(self.fingerprint, *fpr);

  // The address in the device row is overwritten to show that it is not used: the record still
  // gives device@localhost.
  ASSERT_TRUE(ctx().sql.execute("UPDATE contacts SET addr='x@y' WHERE id=5"));
  EXPECT_EQ(get(contact_id::DEVICE).addr, "device@localhost");
  EXPECT_EQ(get(contact_id::DEVICE).name, "Device messages");

  EXPECT_EQ(Contact::get_by_id(ctx(), contact_id::UNDEFINED).error().to_string(),
            "contact Contact#Undefined not found");
}

TEST_F(ContactRecord, RowsThatDoNotReadCleanly) {
  ContactId ann = add("Ann", "ann@x.org");
  // Unreadable parameters load as an empty set and a NULL status as an empty string, so one
  // damaged column does not make the contact unloadable.
  ASSERT_TRUE(ctx().sql.execute("UPDATE contacts SET param='garbage without equals', status=NULL WHERE id=?", {ann}));
  Contact c = get(ann);
  EXPECT_TRUE(c.param.empty());
  EXPECT_EQ(c.status, "");
  // An origin of 3, in contrast, fails the whole load.
  ASSERT_TRUE(ctx().sql.execute("UPDATE contacts SET origin=3 WHERE id=?", {ann}));
  EXPECT_FALSE(Contact::get_by_id(ctx(), ann));

  // SELF and DEVICE can be loaded but do not count as existing contacts here; nor does an id one
  // above the newest row.
  EXPECT_FALSE(*Contact::real_exists_by_id(ctx(), contact_id::SELF));
  EXPECT_FALSE(*Contact::real_exists_by_id(ctx(), contact_id::DEVICE));
  EXPECT_TRUE(*Contact::real_exists_by_id(ctx(), ann));
  EXPECT_FALSE(*Contact::real_exists_by_id(ctx(), ContactId{id_value(ann) + 1}));

  // The fields are filled from the weakest to the strongest: the address shows until an authname
  // is set, and a name given by the user wins over both.
  Contact names;
  names.addr = "a@b";
  EXPECT_EQ(names.get_display_name(), "a@b");
  names.authname = "Auth";
  EXPECT_EQ(names.get_display_name(), "Auth");
  names.name = "Mine";
  EXPECT_EQ(names.get_display_name(), "Mine");
}

using Blocking = ContactTest;

// Blocking a contact closes its one-to-one chat but leaves a shared group open. Its messages are
// moved from state 10 to 13 in both chats, which is why the count is 2 and not 1.
TEST_F(Blocking, BlocksChatsAndQuietsMessages) {
  ContactId ann = add("Ann", "ann@x.org");
  ChatId single = add_chat(ann);
  ChatId group = add_chat(ann, "Group", 120);
  ASSERT_TRUE(ctx().sql.execute("INSERT INTO msgs (chat_id, from_id, state) VALUES (?, ?, 10), (?, ?, 10)",
                                {single, ann, group, ann}));
  // Clears the events of the setup, so that the single ContactsChanged below belongs to the block.
  drain();
  auto chat_blocked = [&](ChatId c) { return *ctx().sql.query_value<int64_t>("SELECT blocked FROM chats WHERE id=?", {c}); };

  ASSERT_TRUE(block_contact(ctx(), false, ann, true));
  EXPECT_TRUE(get(ann).blocked);
  EXPECT_EQ(chat_blocked(single), 1);
  EXPECT_EQ(chat_blocked(group), 0);
  EXPECT_EQ(*ctx().sql.count("SELECT COUNT(*) FROM msgs WHERE state=13"), 2u);
  EXPECT_EQ(events_of<event::ContactsChanged>().size(), 1u);

  ASSERT_TRUE(block_contact(ctx(), false, ann, true));  // already blocked
  EXPECT_TRUE(events_of<event::ContactsChanged>().empty());

  // Unblocking opens the one-to-one chat again.
  ASSERT_TRUE(block_contact(ctx(), false, ann, false));
  EXPECT_EQ(chat_blocked(single), 0);

  EXPECT_EQ(block_contact(ctx(), false, contact_id::SELF, true).error().to_string(),
            "Can't block special contact Contact#Self");
  EXPECT_EQ(block_contact(ctx(), false, contact_id::DEVICE, true).error().to_string(),
            "Can't block special contact Contact#Device");
}

// A failing step used to be dropped: the contact stayed blocked with its chat open and the
// call reported success.
TEST_F(Blocking, AFailingStepChangesNothingAndIsReported) {
  ContactId ann = add("Ann", "ann@x.org");
  ChatId single = add_chat(ann);
  // The trigger aborts updates of chats and leaves contacts writable. Whichever of the two is
  // written first, the block on the contact must not remain once the chat update fails.
  ASSERT_TRUE(ctx().sql.execute(
      "CREATE TRIGGER no_chat_updates BEFORE UPDATE ON chats BEGIN SELECT RAISE(ABORT, 'chats are read-only'); END"));
  auto r = block_contact(ctx(), false, ann, true);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("chats are read-only"), std::string::npos);
  EXPECT_FALSE(get(ann).blocked);
  EXPECT_EQ(*ctx().sql.query_value<int64_t>("SELECT blocked FROM chats WHERE id=?", {single}), 0);
}

// Deleting removes the row of a contact that is in no chat. A group member keeps its row, which
// the group still refers to, and gets Origin::Hidden instead.
TEST_F(Blocking, DeleteAndBlockedLists) {
  ContactId lone = add("Lone", "lone@x.org");
  ContactId member = add("Member", "member@x.org");
  add_chat(member, "Group", 120);
  ASSERT_TRUE(delete_contact(ctx(), lone));
  ASSERT_TRUE(delete_contact(ctx(), member));
  EXPECT_FALSE(*Contact::load_from_db(ctx(), lone));
  EXPECT_EQ(get(member).origin, Origin::Hidden);
  EXPECT_EQ(delete_contact(ctx(), contact_id::SELF).error().to_string(), "Can not delete special contact");

  // Blocked mailing lists (type 140) and channels (type 165) appear among the blocked contacts
  // through rows made for them. The count of 3 is the list, the channel and contact B.
  ASSERT_TRUE(ctx().sql.execute(
      "INSERT INTO chats (type, name, grpid, blocked) VALUES (140, '', 'list@x.org', 1), (165, 'Chan', 'chan-id', 1)"));
  ContactId blocked = add("B", "b@x.org");
  ASSERT_TRUE(block_contact(ctx(), false, blocked, true));
  auto all = Contact::get_all_blocked(ctx());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  auto again = Contact::get_all_blocked(ctx());  // no second list row
  EXPECT_EQ(again->size(), 3u);
  // The row for a blocked chat is found by the chat's grpid, stored as its address. The list's row
  // has no fingerprint, whereas the channel's row holds a marker text there.
  auto list = *Contact::lookup_id_by_addr(ctx(), "list@x.org", Origin::Undefined, std::nullopt);
  ASSERT_TRUE(list);
  Contact l = get(*list);
  EXPECT_EQ(l.origin, Origin::ListAddress);
  EXPECT_EQ(l.name, "");
  EXPECT_FALSE(l.fingerprint);
  auto chan = *Contact::lookup_id_by_addr(ctx(), "chan-id", Origin::Undefined, std::nullopt);
  EXPECT_EQ(get(*chan).fingerprint, "Blocked_broadcast");

  // The way back works by the same link: unblocking the contact opens the chat whose grpid is its
  // address.
  ASSERT_TRUE(block_contact(ctx(), false, *list, false));  // unblocks the list's chat
  EXPECT_EQ(*ctx().sql.query_value<int64_t>("SELECT blocked FROM chats WHERE grpid='list@x.org'"), 0);
}

// Origins are only raised. The first contact moves from IncomingFrom to ChatCreated, while the
// other keeps OutgoingRecipient.
TEST_F(Blocking, OriginScaleUp) {
  ContactId low = add("", "low@x.org", Origin::IncomingFrom);
  ContactId high = add("", "high@x.org", Origin::OutgoingRecipient);
  const ContactId ids[] = {low, high};
  ASSERT_TRUE(scaleup_origin(ctx(), ids, Origin::ChatCreated));
  EXPECT_EQ(get(low).origin, Origin::ChatCreated);
  EXPECT_EQ(get(high).origin, Origin::OutgoingRecipient);
  // A contact below the origin behind one at it is still raised.
  ContactId later = add("", "later@x.org", Origin::IncomingFrom);
  const ContactId high_first[] = {high, later};
  ASSERT_TRUE(scaleup_origin(ctx(), high_first, Origin::ChatCreated));
  EXPECT_EQ(get(later).origin, Origin::ChatCreated);
  // An empty list of ids is accepted as nothing to do.
  ASSERT_TRUE(scaleup_origin(ctx(), {}, Origin::ChatCreated));
  EXPECT_FALSE(Contact::is_blocked_load(ctx(), ContactId{999}));
}

using ContactList = ContactTest;

// One set of contacts serves all the cases below; each row is there to tell a filter or an
// ordering rule apart.
TEST_F(ContactList, FlagsAndSearch) {
  configure("me@example.org");
  auto seen = [&](ContactId id, int64_t t) {
    ASSERT_TRUE(ctx().sql.execute("UPDATE contacts SET last_seen=? WHERE id=?", {t, id}));
  };
  ContactId ann = add("Ann", "ann@x.org", Origin::ChatCreated, kFpr);
  // Uses the test fingerprint with its first two characters replaced, to get a second key-contact.
  ContactId mel = add("Mel", "mel@x.org", Origin::ChatCreated, "AB" + std::string(kFpr.substr(2)));
  ContactId emerson = add("Emerson", "e@x.org", Origin::IncomingToKnownSender);
  // IncomingFrom lies below the origin that ordinary accounts list, so this contact shows up only
  // after Bot is set.
  ContactId stranger = add("Stranger", "s@x.org", Origin::IncomingFrom);
  ContactId pct = add("100% Ann", "pct@x.org", Origin::ChatCreated);
  ContactId under = add("a_b", "u@x.org", Origin::ChatCreated);
  ContactId axb = add("axb", "axb@x.org", Origin::ChatCreated);
  // Rows of the own address as older versions stored them: the exact text is left out,
  // another letter case is not.
  ASSERT_TRUE(ctx().sql.execute("INSERT INTO contacts (addr, origin) VALUES ('me@example.org', 2048)"));
  // insert returns a Result around an optional row id, hence the double check and the double
  // dereference.
  auto own_row = ctx().sql.insert("INSERT INTO contacts (addr, origin) VALUES ('Me@Example.org', 2048)");
  ASSERT_TRUE(own_row && *own_row);
  const auto own_case = static_cast<ContactId>(**own_row);
  // Equal times for both key-contacts leave the order to the id: mel was added later and comes
  // first.
  seen(ann, 5);
  seen(mel, 5);
  (void)stranger;
  auto list = [&](uint32_t flags, std::optional<std::string_view> q) { return *get_contacts(ctx(), flags, q); };
  using V = std::vector<ContactId>;
  // 0x04 selects contacts without a fingerprint and 0x02 asks for SELF. "ME" finds Emerson by name
  // and own_case by address. "ann" without flags leaves out "100% Ann", which has no fingerprint.
  // Unescaped, "%" and "_" would match the other rows as well.
  struct {
    uint32_t flags;
    std::optional<std::string> query;
    V want;
  } cases[] = {
      {0, std::nullopt, {mel, ann}},                  // key-contacts, ties by the higher id
      {0x01, std::nullopt, {mel, ann}},               // unknown bits change nothing
      {0x06, std::nullopt, {own_case, axb, under, pct, emerson, contact_id::SELF}},
      {0x04, "ME", {own_case, emerson}},              // lower-cased for the table...
      {0x06, "ME", {own_case, emerson}},              // ...but "Me" does not contain "ME"
      {0x06, "Me", {own_case, emerson, contact_id::SELF}},
      {0x06, "", {own_case, axb, under, pct, emerson, contact_id::SELF}},
      {0x04, "%", {pct}},                             // matched literally
      {0x04, "_", {under}},
      {0, "ann", {ann}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query.value_or("(none)") + " flags " + std::to_string(c.flags));
    // The view points into the case's own string, which outlives the call.
    std::optional<std::string_view> q;
    if (c.query) q = *c.query;
    EXPECT_EQ(list(c.flags, q), c.want);
  }
  ASSERT_TRUE(ctx().set_config_bool(Config::Bot, true));
  auto bot = list(0x04, std::nullopt);
  EXPECT_NE(std::find(bot.begin(), bot.end(), stranger), bot.end());
}

}  // namespace
}  // namespace avelin
