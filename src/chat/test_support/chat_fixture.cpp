/*
 * Fills a fresh test account with contacts and chats and keeps their ids in the fixture's fields.
 * Contacts are made before chats, because the chats take their ids as members. A setup step
 * wrapped in must() that fails is reported as a test failure and leaves a default value, so the
 * constructor runs to its end. Its last step takes the change events of the setup, so that
 * chat_events() in a test starts after them.
 */
#include "chat/test_support/chat_fixture.hpp"

#include <gtest/gtest.h>

#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "config/config.hpp"
#include "contact-tools/address.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"

namespace avelin::testing {

namespace {
// A real key, so that mails to key-contacts can be encrypted; made once per test binary.
const std::vector<uint8_t>& peer_key_bytes() {
  // If making the pair fails, the failure is reported once, in the first test that needs the key,
  // and the empty vector is kept for the rest of the run.
  static const std::vector<uint8_t> bytes = [] {
    auto pair = build_new_keypair(*contact_tools::EmailAddress::parse("peer@example.org"),
                                  1'700'000'000);
    if (!pair) ADD_FAILURE() << pair.error().to_string();
    return pair ? key_to_bytes(pair->public_key) : std::vector<uint8_t>{};
  }();
  return bytes;
}

// Unwraps a result where ASSERT_ macros can't be used, since those need a function returning void
// and can't stand in a constructor. T must be default-constructible for the error case.
template <class T>
T must(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().to_string();
    return T{};
  }
  return std::move(*r);
}
void must(Result<void> r) {
  if (!r) ADD_FAILURE() << r.error().to_string();
}

}  // namespace

// A fingerprint with with_key false gives a key-contact whose key is missing, like bob. The two
// value_or calls cover a failed insert and a missing row id; both give contact id 0.
ContactId ChatFixture::add_contact(std::string addr, std::string fingerprint, bool with_key) {
  auto row = ctx().sql.insert(
      "INSERT INTO contacts (name, addr, origin, fingerprint) VALUES ('', ?, 0x100, ?)",
      {addr, fingerprint});
  if (with_key)
    (void)ctx().sql.execute("INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?)",
                            {fingerprint, peer_key_bytes()});
  return static_cast<ContactId>(row.value_or(0).value_or(0));
}

ChatFixture::ChatFixture() {
  must(ctx().set_config(Config::ConfiguredAddr, "me@example.org"));
  alice = add_contact("alice@example.org", std::string(kAliceFp), true);
  bob = add_contact("bob@example.net", std::string(kBobFp), false);
  carol = add_contact("carol@example.com", "", false);
  single = must(create_chat_for_contact(ctx(), alice));
  promoted = must(create_group_ex(ctx(), "promotedgroupid000000000", "Promoted", false));
  must(add_to_chat_contacts_table(ctx(), 100, promoted, {alice, bob}));
  (void)ctx().sql.execute("UPDATE chats SET param='' WHERE id=?", {promoted});
  // Created like the promoted group, but it keeps the param text that create_group_ex stored,
  // which was cleared above for the promoted one.
  unpromoted = must(create_group_ex(ctx(), "unpromotedgroupid0000000", "Unpromoted", false));
  must(add_to_chat_contacts_table(ctx(), 100, unpromoted, {alice}));
  unencrypted = must(create_group_ex(ctx(), "", "Classic", false));
  must(add_to_chat_contacts_table(ctx(), 100, unencrypted, {carol}));
  broadcast = must(create_out_broadcast_ex(ctx(), "broadcastid0000000000000", "Channel",
                                           "secret", false));
  must(add_to_chat_contacts_table(ctx(), 100, broadcast, {alice}));
  in_broadcast = must(create_chat_record(ctx(), Chattype::InBroadcast, "News",
                                         "inbroadcastid00000000000", Blocked::Not, std::nullopt,
                                         100));
  // Self is listed here explicitly, while the groups above pass only their other members.
  must(add_to_chat_contacts_table(ctx(), 100, in_broadcast, {kSelfContactId, alice}));
  mailing_list = must(create_chat_record(ctx(), Chattype::Mailinglist, "List",
                                         "list.example.org", Blocked::Not,
                                         std::string("p=list@example.org"), 100));
  chat_events();
}

std::vector<std::string> ChatFixture::chat_events() { return t.take_change_events(); }

// A failing query returns 0 but also fails the test, so a test that expects 0 can't pass by
// accident.
int64_t ChatFixture::count(std::string_view sql) {
  auto r = ctx().sql.count(sql);
  if (!r) ADD_FAILURE() << r.error().to_string();
  return static_cast<int64_t>(r.value_or(0));
}

}  // namespace avelin::testing
