/*
 * Runs vCards through import and export against temporary accounts and checks what lands in the
 * database. Cards are built as text by small helpers, so broken keys, photos and addresses can be
 * put in by hand. The tests cover partly unusable input, contacts that already exist, a key
 * presented under another address, a full round trip into a second account and an avatar file that
 * has vanished.
 */
#include <gtest/gtest.h>

#include "contact/contact.hpp"
#include "contact/test_support/contact_fixture.hpp"
#include "base/base64.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::ContactTest;

using testing::kPngBase64;

// Plain Base64 on one line, as it follows the "base64," of a KEY line.
std::string key_text(const PublicKey& k) {
  auto bytes = key_to_bytes(k);
  return base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

PublicKey new_key(std::string_view addr) {
  auto p = build_new_keypair(*EmailAddress::parse(addr), unix_time_now());
  EXPECT_TRUE(p);
  return p->public_key;
}

// Each line in `extra` must end with its own CRLF, since END:VCARD follows directly.
std::string card(std::string_view addr, std::string_view extra = "") {
  return "BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:" + std::string(addr) + "\r\n" + std::string(extra) + "END:VCARD\r\n";
}

class VcardIo : public ContactTest {
 protected:
  // Taking the events empties the queue, so a second call sees only newer warnings. An empty
  // `text` matches every warning.
  size_t warnings_with(std::string_view text) {
    size_t n = 0;
    for (const auto& e : t.take_events())
      if (e.starts_with("W: ") && e.find(text) != std::string::npos) ++n;
    return n;
  }
};

TEST_F(VcardIo, ImportSkipsWhatItCannotUse) {
  // The middle card has no valid address and is dropped, so ids[0] is Ann and ids[1] is Bob, the
  // third card. Bob's key and photo are both unusable, yet his note must still arrive.
  const std::string text = card("ann@x.org", "FN:Ann\r\n") + card("not an address") +
                           card("bob@x.org", "KEY:data:application/pgp-keys;base64,QUJD\r\n"
                                             "PHOTO:data:image/jpeg;base64,%%%\r\nNOTE:hi\r\n");
  auto ids = import_vcard(ctx(), text);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(warnings_with("import_vcard_contact() failed for not an address: Invalid address: invalid address"), 1u);
  Contact ann = get(ids[0]), bob = get(ids[1]);
  EXPECT_EQ(ann.authname, "Ann");
  EXPECT_EQ(ann.origin, Origin::ChatCreated);
  EXPECT_FALSE(bob.fingerprint);  // the key did not decode: an address-contact
  EXPECT_FALSE(bob.param.exists(Param::ProfileImage));
  EXPECT_EQ(bob.status, "hi");
  EXPECT_TRUE(import_vcard(ctx(), "no card at all").empty());

  // Once the account has an address, a card with that address in other letter case resolves to the
  // account itself, and its note is ignored.
  configure("me@example.org");
  EXPECT_EQ(import_vcard(ctx(), card("Me@Example.org", "NOTE:changed\r\n")), std::vector<ContactId>{contact_id::SELF});
  EXPECT_EQ(get(contact_id::SELF).status, "");
}

TEST_F(VcardIo, ExistingContactsKeepAvatarAndStatus) {
  ContactId ann = add("Ann", "ann@x.org");
  ASSERT_TRUE(Contact::set_status(ctx(), ann, "mine"));
  drain();
  // The contact already exists, so only its origin may change, from IncomingFrom up to
  // ChatCreated; the card's note and photo are left aside.
  auto ids = import_vcard(ctx(), card("ann@x.org", "FN:Ann\r\nNOTE:theirs\r\nPHOTO:data:image/jpeg;base64," +
                                                       std::string(kPngBase64) + "\r\n"));
  EXPECT_EQ(ids, std::vector<ContactId>{ann});
  Contact c = get(ann);
  EXPECT_EQ(c.status, "mine");
  EXPECT_FALSE(c.param.exists(Param::ProfileImage));
  EXPECT_EQ(c.origin, Origin::ChatCreated);
  EXPECT_EQ(events_of<event::ContactsChanged>().size(), 1u);  // the origin rose
  // Now the origin is already ChatCreated and the name is the same, so nothing is modified and no
  // event comes.
  import_vcard(ctx(), card("ann@x.org", "FN:Ann\r\n"));
  EXPECT_TRUE(events_of<event::ContactsChanged>().empty());
}

// Carrying someone's key used to be enough for a vCard to move that key-contact to
// another address.
TEST_F(VcardIo, ImportCannotMoveAKeyContact) {
  PublicKey k = new_key("ann@x.org");
  auto ids = import_vcard(ctx(), card("ann@x.org", "KEY:data:application/pgp-keys;base64," + key_text(k) + "\r\n"));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(get(ids[0]).fingerprint, key_fingerprint(k).hex());
  // The same key under a new address finds the existing contact: its id is returned, but its
  // address stays.
  auto again = import_vcard(ctx(), card("eve@evil.org", "FN:Ann\r\nKEY:data:application/pgp-keys;base64," +
                                                            key_text(k) + "\r\n"));
  EXPECT_EQ(again, ids);
  EXPECT_EQ(get(ids[0]).addr, "ann@x.org");
}

TEST_F(VcardIo, RoundTripBetweenAccounts) {
  PublicKey k = new_key("ann@x.org");
  // The comma in the name and the line break in the note (a backslash and an "n" in the card) must
  // survive being parsed, written and parsed again.
  auto ids = import_vcard(ctx(), card("ann@x.org", "FN:Ann, the first\r\nKEY:data:application/pgp-keys;base64," +
                                                       key_text(k) + "\r\nPHOTO:data:image/jpeg;base64," +
                                                       std::string(kPngBase64) + "\r\nNOTE:line one\\nline two\r\n"));
  ASSERT_EQ(ids.size(), 1u);
  ContactId plain = add("Bob", "bob@x.org");
  ASSERT_TRUE(Contact::set_name_ex(ctx(), false, plain, "My Bob"));  // local names stay local
  std::vector<ContactId> both = {ids[0], plain};
  auto text = run(make_vcard(ctx(), both));
  ASSERT_TRUE(text) << text.error().to_string();
  // Ann's card has three lines more than Bob's, for key, photo and note. The 15 lines hold only 14
  // line feeds because none follows the last one.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 14);  // 9 + 6 lines
  EXPECT_EQ(run(make_vcard(ctx(), {})).value(), "");
  // One unknown id is enough to fail the export.
  EXPECT_FALSE(run(make_vcard(ctx(), {ContactId{999}})));

  // A separate account with its own database, so whatever is found there came through the vCard
  // text.
  testing::TestContext other;
  auto back = import_vcard(*other, *text);
  ASSERT_EQ(back.size(), 2u);
  auto a = Contact::get_by_id(*other, back[0]);
  EXPECT_EQ(a->authname, "Ann, the first");
  EXPECT_EQ(a->fingerprint, key_fingerprint(k).hex());
  EXPECT_EQ(a->status, "line one\nline two");
  auto key = a->peer_public_key(*other);
  ASSERT_TRUE(key && *key);
  EXPECT_EQ(key_to_bytes(**key), key_to_bytes(k));
  auto avatar = a->get_profile_image(*other);
  ASSERT_TRUE(avatar && *avatar);
  // Compares file contents and not paths, since each account keeps its own blob folder.
  EXPECT_EQ(*read_file(*other, **avatar), *read_file(ctx(), **get(ids[0]).get_profile_image(ctx())));
  auto b = Contact::get_by_id(*other, back[1]);
  EXPECT_EQ(b->authname, "Bob");
  // The local name "My Bob" did not travel; only the name Bob goes by did.
  EXPECT_EQ(b->name, "");
}

TEST_F(VcardIo, ExportWithoutItsAvatarFile) {
  auto ids = import_vcard(ctx(), card("ann@x.org", "PHOTO:data:image/jpeg;base64," + std::string(kPngBase64) + "\r\n"));
  ASSERT_EQ(ids.size(), 1u);
  auto path = get(ids[0]).get_profile_image_ex(ctx(), false);
  ASSERT_TRUE(path && *path);
  // The contact still refers to the avatar, but its file is gone; the export must succeed without
  // a PHOTO line and leave a warning.
  std::filesystem::remove(**path);
  (void)t.take_events();
  auto text = run(make_vcard(ctx(), ids));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("PHOTO"), std::string::npos);
  EXPECT_GE(warnings_with(""), 1u);
}

}  // namespace
}  // namespace avelin
