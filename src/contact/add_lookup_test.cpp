/*
 * Checks how a name, address, fingerprint and origin are merged into the contacts table, how a
 * rename reaches the one-to-one chat, how a contact is made by hand and how an address is looked
 * up. The merge rules are a table: a case may put a row in place first, makes one call and
 * compares the result and the row read back. The other tests walk through one database step by
 * step, so their later expectations rest on the rows, chats and blocks left by the lines before
 * them.
 */
#include <gtest/gtest.h>

#include "contact/contact.hpp"
#include "contact/test_support/contact_fixture.hpp"

namespace avelin {
namespace {

using testing::ContactTest;

using testing::kFpr;

// The contact row that exists before the call. It is written as given, so a case can start from a
// state without relying on the merge rules under test.
struct Stored {
  std::string name, authname, addr, fpr;
  Origin origin;
};

struct Call {
  std::string name, addr, fpr;
  Origin origin;
  AddrAuth auth = AddrAuth::Unauthenticated;
};

struct Want {
  ContactModifier modifier;
  std::string name, authname, addr;
  Origin origin;
  // Compared only when the case has a stored row. A case without one passes false, and nothing
  // reads it.
  bool same_row = true;  // the call found the stored row
};

struct Case {
  const char* what;
  std::optional<Stored> stored;
  Call call;
  Want want;
};

// 7 + 40 + 18 = 65 characters, with a plus sign in the part before the @.
std::string long_plus_addr() { return "notify+" + std::string(40, 'x') + "@lists.example.org"; }

class AddOrLookup : public ContactTest {
 protected:
  // Inserts with plain SQL instead of add_or_lookup_ex, which would clean, hide or reassign the
  // values before the case begins.
  ContactId store(const Stored& s) {
    auto id = ctx().sql.insert(
        "INSERT INTO contacts (name, authname, addr, fingerprint, origin) VALUES (?, ?, ?, ?, ?)",
        {s.name, s.authname, s.addr, s.fpr, static_cast<uint32_t>(s.origin)});
    // Both layers are checked, the result of the call and the id inside it, since the return
    // unwraps both. It is EXPECT_TRUE because ASSERT_TRUE can only be used in a function returning
    // void.
    EXPECT_TRUE(id && *id);
    return static_cast<ContactId>(**id);
  }
};

// The merge rules of names, addresses and origins, one story per row.
TEST_F(AddOrLookup, MergeRules) {
  const Origin In = Origin::IncomingFrom, User = Origin::UserCreated, Out = Origin::OutgoingRecipient;
  using M = ContactModifier;
  // The modifier tells whether anything in the row changed, not which field. In the row where
  // IncomingFrom meets a higher origin, the stored 0x4000000 outranks the 0x10 of the call, so the
  // origin stays and Modified comes from the authname alone. In the last row it is the reverse:
  // the address is refused, but the origin rises from 0x10 to 0x800. Hiding drops both names and
  // spares UserCreated but not QrScan, although both count as manual. In the cleaning row the
  // quotes and U+202E vanish while CR and LF each become a space, hence two spaces in the result.
  const Case cases[] = {
      {"new sender: the name is its authname", std::nullopt, {"Ann", "ann@x.org", "", In},
       {M::Created, "", "Ann", "ann@x.org", In, false}},
      {"manual origin writes name", std::nullopt, {"Annie", "ann@x.org", "", Origin::QrScan},
       {M::Created, "Annie", "", "ann@x.org", Origin::QrScan, false}},
      {"IncomingFrom overrides authname under a higher origin", Stored{"", "Old", "ann@x.org", "", User},
       {"New", "ann@x.org", "", In}, {M::Modified, "", "New", "ann@x.org", User}},
      {"a recipient's name does not replace a better authname", Stored{"", "Old", "ann@x.org", "", Out},
       {"New", "ann@x.org", "", Origin::IncomingToKnownSender}, {M::Unchanged, "", "Old", "ann@x.org", Out}},
      {"a recipient's name fills an empty authname", Stored{"", "", "ann@x.org", "", Out},
       {"New", "ann@x.org", "", Origin::IncomingToKnownSender}, {M::Modified, "", "New", "ann@x.org", Out}},
      {"an empty name never clears", Stored{"", "Ann", "ann@x.org", "", In}, {"", "ann@x.org", "", In},
       {M::Unchanged, "", "Ann", "ann@x.org", In}},
      {"origin rises", Stored{"", "Ann", "ann@x.org", "", In}, {"", "ann@x.org", "", Out},
       {M::Modified, "", "Ann", "ann@x.org", Out}},
      {"address case rewritten at equal origin", Stored{"", "", "ann@x.org", "", In}, {"", "Ann@X.org", "", In},
       {M::Modified, "", "", "Ann@X.org", In}},
      {"address case kept under a higher origin", Stored{"", "", "ann@x.org", "", User},
       {"", "Ann@X.org", "", In}, {M::Unchanged, "", "", "ann@x.org", User}},
      {"no-reply sender hidden without name", std::nullopt, {"Bot", "noreply@x.org", "", In},
       {M::Created, "", "", "noreply@x.org", Origin::Hidden, false}},
      {"long address with + hidden", std::nullopt, {"List", long_plus_addr(), "", Out},
       {M::Created, "", "", long_plus_addr(), Origin::Hidden, false}},
      {"no-reply created by the user stays", std::nullopt, {"Bot", "no-reply@x.org", "", User},
       {M::Created, "Bot", "", "no-reply@x.org", User, false}},
      {"hiding comes before the manual test", std::nullopt, {"Bot", "noreply@x.org", "", Origin::QrScan},
       {M::Created, "", "", "noreply@x.org", Origin::Hidden, false}},
      {"names are cleaned", std::nullopt, {"\"An\u202En\r\nB\"", "ann@x.org", "", In},
       {M::Created, "", "Ann  B", "ann@x.org", In, false}},
      {"a key-contact is not the address-contact", Stored{"", "Ann", "ann@x.org", "", In},
       {"Ann", "ann@x.org", std::string(kFpr), In}, {M::Created, "", "Ann", "ann@x.org", In, false}},
      {"an address-contact is not the key-contact", Stored{"", "Ann", "ann@x.org", std::string(kFpr), In},
       {"Ann", "ann@x.org", "", In}, {M::Created, "", "Ann", "ann@x.org", In, false}},
      {"a key-contact is found by key whatever the address", Stored{"", "Ann", "ann@x.org", std::string(kFpr), In},
       {"Ann", "ann@new.org", std::string(kFpr), In, AddrAuth::Authenticated},
       {M::Modified, "", "Ann", "ann@new.org", In}},
      {"an unauthenticated source cannot move a key-contact",
       Stored{"", "Ann", "ann@x.org", std::string(kFpr), In},
       {"Ann", "eve@evil.org", std::string(kFpr), Origin::ChatCreated},
       {M::Modified, "", "Ann", "ann@x.org", Origin::ChatCreated}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestContext fresh;
    std::swap(t.ctx, fresh.ctx);
    std::swap(t.emitter, fresh.emitter);
    std::optional<ContactId> stored;
    if (c.stored) stored = store(*c.stored);
    auto r = Contact::add_or_lookup_ex(ctx(), c.call.name, c.call.addr, c.call.fpr, c.call.origin, c.call.auth);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->modifier, c.want.modifier);
    EXPECT_EQ(r->self_match, SelfMatch::NotSelf);
    // With a stored row the id shows whether the call found it or made another. Both rows may
    // carry the same address when one has a key and the other has none.
    if (stored) {
      EXPECT_EQ(r->id == *stored, c.want.same_row);
    }
    Contact got = get(r->id);
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.authname, c.want.authname);
    EXPECT_EQ(got.addr, c.want.addr);
    EXPECT_EQ(got.origin, c.want.origin);
    // Hands the fixture its own context back before the one of this case is destroyed at the end
    // of the loop body.
    std::swap(t.ctx, fresh.ctx);
    std::swap(t.emitter, fresh.emitter);
  }
}

TEST_F(AddOrLookup, RefusalsAndOwnAddress) {
  // Name alone is not enough: address and fingerprint are both empty here, so there is nothing to
  // look up by.
  auto empty = Contact::add_or_lookup_ex(ctx(), "x", "", "", Origin::IncomingFrom);
  EXPECT_EQ(empty.error().to_string(), "Can not add_or_lookup empty address");
  auto undefined = Contact::add_or_lookup_ex(ctx(), "x", "a@b", "", Origin::Undefined);
  EXPECT_EQ(undefined.error().to_string(), "Missing valid origin");

  // Not configured: the address is an ordinary contact.
  EXPECT_GT(add("Me", "me@example.org"), contact_id::LAST_SPECIAL);

  configure("me@example.org");
  auto own = run(self_fingerprint(ctx()));
  ASSERT_TRUE(own);
  // Ids 0 to 9 are special, so the count covers ordinary contacts only.
  auto count = [&] { return *ctx().sql.count("SELECT COUNT(*) FROM contacts WHERE id>9"); };
  // Taken after configure, so the contact added above for the same address belongs to the
  // baseline.
  const size_t before = count();
  // The own key decides first: with it the answer is OwnKey, whether the address is the user's or
  // a foreign one. Without it an own address gives OwnAddress, even next to another key. Letter
  // case and a mailto: prefix do not hide an own address.
  struct {
    std::string addr, fpr;
    SelfMatch want;
  } self_cases[] = {
      {"ME@example.org", "", SelfMatch::OwnAddress},
      {"mailto:me@example.org", std::string(kFpr), SelfMatch::OwnAddress},  // a stranger's key
      {"me@example.org", *own, SelfMatch::OwnKey},
      {"other@example.org", *own, SelfMatch::OwnKey},
  };
  for (const auto& c : self_cases) {
    auto r = Contact::add_or_lookup_ex(ctx(), "", c.addr, c.fpr, Origin::IncomingFrom);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, contact_id::SELF) << c.addr;
    EXPECT_EQ(r->self_match, c.want) << c.addr;
  }
  // Matching SELF must not leave a new row behind.
  EXPECT_EQ(count(), before);
}

TEST_F(AddOrLookup, RenameKeepsTheChatNameInStep) {
  ContactId ann = add("Ann", "ann@x.org");
  ChatId chat = add_chat(ann, "Ann");
  // Clears the events of adding the contact and the chat, so that the one ChatModified counted
  // below stems from the rename.
  drain();
  auto chat_name = [&] {
    return *ctx().sql.query_value<std::string>("SELECT name FROM chats WHERE id=?", {chat});
  };

  // The spaces around the name are kept, in the contact and in its chat alike.
  ASSERT_TRUE(Contact::set_name_ex(ctx(), false, ann, " Annie "));
  EXPECT_EQ(get(ann).name, " Annie ");
  EXPECT_EQ(chat_name(), " Annie ");
  EXPECT_EQ(events_of<event::ChatModified>().size(), 1u);

  ASSERT_TRUE(Contact::set_name_ex(ctx(), false, ann, " Annie "));  // same name: nothing
  EXPECT_TRUE(events_of<event::ContactsChanged>().empty());

  ASSERT_TRUE(Contact::set_name_ex(ctx(), false, ann, "\u202EAnn"));  // never stored with overrides
  EXPECT_EQ(get(ann).name, "Ann");

  // An empty name takes back the user's own name, so the display name falls through to the
  // authname. Only then can the incoming "Ann B." below show up in the chat, because a name set by
  // the user would still cover it.
  ASSERT_TRUE(Contact::set_name_ex(ctx(), false, ann, ""));
  EXPECT_EQ(chat_name(), "Ann");  // the authname again
  ASSERT_TRUE(Contact::add_or_lookup_ex(ctx(), "Ann B.", "ann@x.org", "", Origin::IncomingFrom));
  EXPECT_EQ(chat_name(), "Ann B.");

  ContactId bob = add("", "bob@x.org");  // no chat: the rename alone
  ASSERT_TRUE(Contact::set_name_ex(ctx(), false, bob, "Bob"));
  EXPECT_EQ(get(bob).get_display_name(), "Bob");
}

TEST_F(AddOrLookup, CreateByHand) {
  // With no name given, the name is taken from the address text. It lands in name rather than
  // authname because the origin is UserCreated, and the address is stored in lower case.
  auto id = Contact::create_ex(ctx(), false, "", "\"Ann\" <Ann@X.org>");
  ASSERT_TRUE(id);
  Contact c = get(*id);
  EXPECT_EQ(c.name, "Ann");
  EXPECT_EQ(c.addr, "ann@x.org");
  EXPECT_EQ(c.origin, Origin::UserCreated);
  EXPECT_EQ(Contact::create_ex(ctx(), false, "x", "not an address").error().to_string(),
            "invalid address not an address");

  // Blocked on purpose: creating the same address again must find this contact, not add a second
  // one, and lift the block.
  ASSERT_TRUE(block_contact(ctx(), false, *id, true));
  ASSERT_TRUE(Contact::create_ex(ctx(), false, "Ann", "ann@x.org"));  // unblocks
  EXPECT_FALSE(get(*id).blocked);
}

TEST_F(AddOrLookup, LookupByAddress) {
  EXPECT_EQ(Contact::lookup_id_by_addr(ctx(), "", Origin::IncomingKnown, std::nullopt).error().to_string(),
            "lookup_id_by_addr: empty address");
  // Three candidates for a minimum origin of IncomingKnown (0x100): two share an address and pass
  // with 0x800, the third has 0x10 and is never returned.
  ContactId plain = add("Ann", "ann@x.org", Origin::ChatCreated);
  ContactId keyed = add("Ann", "ann@x.org", Origin::ChatCreated, kFpr);
  ContactId low = add("Low", "low@x.org", Origin::IncomingFrom);
  // Puts plain ahead of keyed, so the next lookup is decided by last_seen while neither has a
  // chat.
  ASSERT_TRUE(ctx().sql.execute("UPDATE contacts SET last_seen=100 WHERE id=?", {plain}));
  auto find = [&](std::string_view addr, std::optional<Blocked> b = Blocked::Not) {
    return *Contact::lookup_id_by_addr(ctx(), addr, Origin::IncomingKnown, b);
  };
  EXPECT_EQ(find("ANN@x.org"), plain);  // seen more recently
  add_chat(keyed);
  EXPECT_EQ(find("ann@x.org"), keyed);  // the one with a chat wins
  EXPECT_EQ(find("low@x.org"), std::nullopt);
  (void)low;
  ASSERT_TRUE(block_contact(ctx(), false, plain, true));
  ASSERT_TRUE(block_contact(ctx(), false, keyed, true));
  EXPECT_EQ(find("ann@x.org"), std::nullopt);
  // Without a blocked filter the two blocked contacts are found again; which of them is left open.
  EXPECT_EQ(find("ann@x.org", std::nullopt).has_value(), true);
  configure("me@example.org");
  EXPECT_EQ(find("Me@Example.org"), contact_id::SELF);
}

}  // namespace
}  // namespace avelin
