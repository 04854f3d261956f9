// Rendered mails read back by this system's own parser, case by case, plus the rules that
// the parser cannot see (folding, header order, refusals).
// g++ 12 misreads the coroutine frame allocator of Asio awaitables here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "chat/chat.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "config/config.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "mimefactory/internal.hpp"
#include "mimefactory/mimefactory.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"
#include "tools/time_tools.hpp"


namespace avelin {
namespace {

using testing::MailAccount;

// Unwraps a Result. On failure it records a non-fatal failure with the error text and returns a
// default T, so the test runs on with an empty value; T must therefore be default constructible.
template <class T>
T must(Result<T> r) {
  EXPECT_TRUE(r) << r.error().to_string();
  return r ? std::move(*r) : T{};
}

// Alice is the sending account and Bob the reader. Alice knows the keys of Bob and Carol, and Bob
// knows Alice's. GoogleTest builds a new fixture for each test, so database changes such as
// deleted keys do not reach the next one.
struct Factory : ::testing::Test {
  void SetUp() override {
    rt.start();
    bob_id = key_contact(alice, bob, "Bob");
    carol_id = key_contact(alice, carol, "Carol");
    (void)key_contact(bob, alice, "Alice");
  }
  // A key-contact of `peer` in `of`'s account, with its key stored.
  ContactId key_contact(MailAccount& of, MailAccount& peer, std::string name) {
    // The hex fingerprint links the contact row to its row in public_keys. Tests that take a key
    // away delete by this same form, so it must match what store_peer_key writes.
    std::string fpr = key_fingerprint(peer.key.public_key).hex();
    // The origin written here is the one BuildingRaisesTheRecipientsOrigin reads back as
    // Origin::IncomingKnown for a contact that was not raised. Changing it breaks that test.
    auto id = of.ctx().sql.insert(
        "INSERT INTO contacts (name, authname, addr, origin, fingerprint) VALUES ('', ?, ?, "
        "0x100, ?)",
        {name, peer.addr, fpr});
    // Contact and key are stored separately, so a test can delete the key and keep a contact whose
    // fingerprint no longer leads to one.
    of.store_peer_key(peer.key.public_key);
    // The insert yields an optional row id inside a Result. A failed insert is reported by must
    // and ends up as id 0.
    return static_cast<ContactId>(must(std::move(id)).value_or(0));
  }
  Context& ctx() { return alice.ctx(); }
  // Takes the members by value because the own contact is appended before they are stored; callers
  // list the others only.
  ChatId group(std::vector<ContactId> members, std::string grpid = "groupid0000000000000") {
    ChatId id = must(create_group_ex(ctx(), grpid, "Friends", false));
    members.push_back(kSelfContactId);
    EXPECT_TRUE(add_to_chat_contacts_table(ctx(), 1000, id, members));
    return id;
  }
  // Writes the row straight into msgs instead of going through the sending code, so a test can
  // store parameter combinations of its choice. The param text holds one key=value pair per line.
  MsgId add_msg(ChatId chat, Viewtype type, std::string text, std::string param = "") {
    // Static, so the number keeps rising across all tests in the process and no two calls produce
    // the same Message-ID.
    static int n = 0;
    std::string mid = "mid" + std::to_string(++n) + "@localhost";
    auto id = ctx().sql.insert(
        "INSERT INTO msgs (rfc724_mid, chat_id, from_id, to_id, timestamp, type, state, txt, "
        "param) VALUES (?, ?, 1, 0, ?, ?, 20, ?, ?)",
        {mid, chat, unix_time_now(), static_cast<uint32_t>(type), text, param});
    return static_cast<MsgId>(must(std::move(id)).value_or(0));
  }
  // Stops before rendering, so a test can inspect the builder or change its fields. A load error
  // is returned early, and the coroutine is run to its end on the fixture's runtime.
  Result<OutgoingMimeBuilder> build(MsgId id) {
    AV_TRY(Message msg, Message::load_from_db(ctx(), id));
    return async::block_on(rt, OutgoingMimeBuilder::for_message(ctx(), std::move(msg)));
  }
  // Build and render in one go; an error from either step comes back the same way. The builder is
  // moved into render, so a test that wants to look at it has to call build instead.
  Result<RenderedMail> render(MsgId id) {
    AV_TRY(OutgoingMimeBuilder b, build(id));
    return async::block_on(rt, OutgoingMimeBuilder::render(std::move(b), ctx()));
  }
  // Writes the content into Alice's blob directory and returns the name in the $BLOBDIR form that
  // message parameters use. An existing file of that name is overwritten.
  std::string blob(std::string name, std::string content) {
    auto path = ctx().get_blobdir() / name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return "$BLOBDIR/" + name;
  }

  // Declared before the accounts, so it is destroyed after them.
  async::Runtime rt{{.worker_threads = 2}};
  MailAccount alice{"alice@example.org"};
  MailAccount bob{"bob@example.net"};
  MailAccount carol{"carol@example.com"};
  // Row ids in Alice's database, filled by SetUp. They mean nothing in Bob's or Carol's account.
  ContactId bob_id{}, carol_id{};
};

// The top-level header block of a rendered mail.
std::string outer_block(const std::string& mail) { return mail.substr(0, mail.find("\r\n\r\n")); }

// Compares only at line starts, so a header name inside another value does not count. For "A:
// 1\r\nB: 2" it tests position 0, finds the line end at 4 and goes on at 6. The last line has no
// line end, which stops the loop. The match is case-sensitive.
bool has_line_starting(const std::string& block, std::string_view prefix) {
  size_t pos = 0;
  while (pos < block.size()) {
    if (std::string_view(block).substr(pos).starts_with(prefix)) return true;
    pos = block.find("\r\n", pos);
    if (pos == std::string::npos) break;
    pos += 2;
  }
  return false;
}

// One row of the table below: what is stored in msgs, then what the receiver must read out of the
// rendered mail.
struct Case {
  std::string name;
  Viewtype type;
  std::string text;
  std::string param;  // may name "{file}" for a blob path
  bool in_group;
  // The command the receiver decodes, which need not follow from S in param: the sync message row
  // sends S=20 and still expects Unknown.
  SystemMessage cmd;
  std::vector<std::string> present;  // headers the receiver sees (lower case)
  std::vector<std::string> absent;
  // Looked up in the joined text of all parts, so it may be a fragment and does not say which part
  // carries it.
  std::string text_contains;
  // For the location and sync message rows this is 1 when the receiver parsed the location or the
  // sync items, since those do not show up as file parts.
  size_t files;  // parts with a file name
};

TEST_F(Factory, RenderedMailsReadBackAsSent) {
  const std::vector<Case> cases = {
      {"text", Viewtype::Text, "hello", "", false, SystemMessage::Unknown,
       {"chat-version", "autocrypt"},
       {"chat-group-id", "chat-content"}, "hello", 0},
      {"image", Viewtype::Image, "look", "f={file}\nm=image/png", false, SystemMessage::Unknown,
       {}, {"chat-content"}, "look", 1},
      {"file", Viewtype::File, "", "f={file}\nv=../../etc/report.pdf", false,
       SystemMessage::Unknown, {}, {}, "", 1},
      {"sticker", Viewtype::Sticker, "", "f={file}\nm=image/webp", false, SystemMessage::Unknown,
       {"chat-content"}, {}, "", 1},
      {"vcard", Viewtype::Vcard, "", "f={file}\nm=text/vcard\nv=bob.vcf", false,
       SystemMessage::Unknown, {}, {}, "", 1},
      {"location", Viewtype::Text, "here", "l=52.5\nn=13", false, SystemMessage::Unknown, {}, {},
       "here", 1},
      {"reaction", Viewtype::Text, "\xF0\x9F\x91\x8D", "x=1", false, SystemMessage::Unknown, {},
       {}, "\xF0\x9F\x91\x8D", 0},
      {"edit", Viewtype::Text, "fixed", "I=old@localhost", false, SystemMessage::Unknown,
       {"chat-edit"}, {"chat-delete"}, "fixed", 0},
      {"deletion", Viewtype::Text, "", "M=old@localhost", false, SystemMessage::Unknown,
       {"chat-delete"}, {"chat-edit"}, "", 0},
      {"group creation", Viewtype::Text, "hi all", "", true, SystemMessage::Unknown,
       {"chat-group-id", "chat-group-name", "chat-group-member-fpr",
        "chat-group-member-timestamps"},
       {}, "hi all", 0},
      {"member added", Viewtype::Text, "", "S=4\nE=carol@example.com", true,
       SystemMessage::MemberAddedToGroup, {"chat-group-member-added"}, {}, "I added member", 0},
      {"member removed", Viewtype::Text, "", "S=5\nE=carol@example.com", true,
       SystemMessage::MemberRemovedFromGroup, {"chat-group-member-removed"}, {},
       "I removed member", 0},
      {"name change", Viewtype::Text, "", "S=2\nE=Old name", true,
       SystemMessage::GroupNameChanged, {"chat-group-name-changed"}, {}, "", 0},
      {"avatar change", Viewtype::Text, "", "S=3\nE={file}", true,
       SystemMessage::GroupImageChanged, {"chat-content", "chat-group-avatar"}, {}, "", 0},
      {"timer change", Viewtype::Text, "", "S=10", false, SystemMessage::EphemeralTimerChanged,
       {"chat-content"}, {}, "", 0},
      {"sync message", Viewtype::Text, "", "S=20\nE={\"items\":[]}\nF=1,2", false,
       SystemMessage::Unknown, {"auto-submitted"}, {}, "", 1},
  };
  // Both chats serve every row, so the rows run in table order against the same two databases, and
  // what one row leaves behind is there for the next.
  ChatId single = must(create_chat_for_contact(ctx(), bob_id));
  ChatId grp = group({bob_id, carol_id});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows are const, so the placeholder is replaced in a copy; 6 is the length of "{file}".
    // Rows with the same file count share a blob name and overwrite it, which works because each
    // mail is rendered before the next row writes.
    std::string param = c.param;
    if (auto at = param.find("{file}"); at != std::string::npos)
      param.replace(at, 6, blob("f" + std::to_string(c.files) + ".bin", "content of " + c.name));
    MsgId id = add_msg(c.in_group ? grp : single, c.type, c.text, param);
    auto rendered = render(id);
    // An ASSERT leaves the whole test, not just this row, so the rows after a failing one are not
    // run. It has to stop here because rendered is dereferenced next.
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    EXPECT_TRUE(rendered->is_encrypted);
    std::string outer = outer_block(rendered->message);
    // The outer headers travel unencrypted, so they show only a placeholder subject and no key.
    // The text row checks the other half: Bob still finds the autocrypt header after decrypting.
    EXPECT_TRUE(has_line_starting(outer, "Subject: [...]"));
    EXPECT_FALSE(has_line_starting(outer, "Autocrypt:"));
    auto parsed = bob.parse(rendered->message);
    ASSERT_TRUE(parsed) << parsed.error().to_string();
    EXPECT_TRUE(parsed->signature_fingerprint.has_value());
    EXPECT_EQ(parsed->system_message, c.cmd);
    for (const auto& h : c.present) EXPECT_TRUE(parsed->headers.contains(h)) << h;
    for (const auto& h : c.absent) EXPECT_FALSE(parsed->headers.contains(h)) << h;
    std::string all_text;
    size_t files = 0;
    for (const auto& p : parsed->parts) {
      all_text += p.text;
      if (p.param.exists(Param::File)) ++files;
    }
    // These two kinds are taken out of the parts by the parser, so the file count is replaced by
    // whether their content was recognised.
    if (c.name == "sync message") files = parsed->sync_items ? 1 : 0;
    if (c.name == "location") files = parsed->message_kml ? 1 : 0;
    EXPECT_NE(all_text.find(c.text_contains), std::string::npos) << all_text;
    EXPECT_EQ(files, c.files);
    if (c.name == "text" || c.name == "reaction") {
      // Holds both ways: an ordinary text asks for a read receipt, a reaction must not.
      EXPECT_EQ(parsed->receipt_request_to.has_value(), c.name == "text");
      // The receiver reads one part, a reaction exactly when one was sent.
      ASSERT_EQ(parsed->parts.size(), 1u);
      EXPECT_EQ(parsed->parts[0].is_reaction, c.name == "reaction");
      EXPECT_EQ(parsed->parts[0].text, c.text);
    }
    if (c.name == "file") {
      ASSERT_FALSE(parsed->parts.empty());
      // The stored name was "../../etc/report.pdf"; the receiver must see only the last path
      // component.
      EXPECT_EQ(parsed->parts[0].param.get(Param::Filename).value_or(""), "report.pdf");
    }
    if (c.in_group) {
      // Members and fingerprints pair up as the receiver reads them.
      std::string fprs = parsed->headers["chat-group-member-fpr"];
      // The fingerprints are separated by single blanks, so their number is the blanks plus one.
      // Two people in the member lists need exactly one blank.
      EXPECT_EQ(std::ranges::count(fprs, ' ') + 1,
                static_cast<long>(parsed->recipients.size() + parsed->past_members.size()));
    }
  }
}

TEST_F(Factory, ReadReceiptsEncryptedToKeyContactsAndSignedWithoutKey) {
  // A receipt is built from a contact and message ids alone, without a chat or a msgs row.
  auto b = must(async::block_on(
      rt, OutgoingMimeBuilder::for_read_receipt(ctx(), bob_id, "m1@x", {" <m2@x> ", "m3@x"})));
  // A set peer_keys means the mail will be encrypted; an unset one means it goes out plain.
  ASSERT_TRUE(b.peer_keys);
  auto r = must(async::block_on(rt, OutgoingMimeBuilder::render(std::move(b), ctx())));
  EXPECT_TRUE(r.is_encrypted);
  EXPECT_EQ(r.subject, "Receipt Notification");
  auto parsed = bob.parse(r.message);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  EXPECT_FALSE(parsed->headers.contains("autocrypt-gossip"));
  ASSERT_EQ(parsed->read_receipts.size(), 1u);

  // The key of the contact is gone: a plain receipt, signed, readable by its recipient.
  ASSERT_TRUE(ctx().sql.execute("DELETE FROM public_keys WHERE fingerprint=?",
                                {key_fingerprint(bob.key.public_key).hex()}));
  // Only the key row is gone and the contact keeps its fingerprint. A receipt then falls back to
  // plain, while a chat message whose recipients all lack keys fails to build.
  auto plain = must(async::block_on(
      rt, OutgoingMimeBuilder::for_read_receipt(ctx(), bob_id, "m1@x", {})));
  EXPECT_FALSE(plain.peer_keys);
  // The contact is listed as skipped for want of a key, although the receipt is still rendered for
  // it in plain form.
  EXPECT_EQ(plain.skipped_recipients, std::vector<std::string>{"bob@example.net"});
  auto pr = must(async::block_on(rt, OutgoingMimeBuilder::render(std::move(plain), ctx())));
  EXPECT_FALSE(pr.is_encrypted);
  EXPECT_NE(pr.message.find("multipart/signed"), std::string::npos);
  EXPECT_NE(pr.message.find("Content-Type: message/disposition-notification; charset=\"utf-8\"\r\n"
                            "Content-Transfer-Encoding: 7bit"),
            std::string::npos);
}

// Rendering finds no own key pair in an account that has sent nothing yet (a receipt does
// not ask for the fingerprint first): it makes one and reads again, and the receipt goes out
// encrypted to its recipient as with a key.
TEST_F(Factory, RenderingWithoutOwnKeyMakesOne) {
  // A separate account is needed because this test starts from a context without a key pair, which
  // the assertion below confirms.
  testing::TestContext fresh;
  ASSERT_TRUE(fresh->set_config(Config::ConfiguredAddr, "dave@example.org"));
  ASSERT_FALSE(must(self_keypair_opt(*fresh)));
  std::string fpr = key_fingerprint(bob.key.public_key).hex();
  // The contact and key are inserted by hand because key_contact works on a MailAccount. Both rows
  // carry the same fingerprint, which is how the builder finds Bob's key.
  auto id = fresh->sql.insert(
      "INSERT INTO contacts (name, addr, origin, fingerprint) VALUES ('', ?, 0x100, ?)",
      {bob.addr, fpr});
  ASSERT_TRUE(fresh->sql.execute("INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?)",
                                 {fpr, key_to_bytes(bob.key.public_key)}));
  auto bob_in_dave = static_cast<ContactId>(must(std::move(id)).value_or(0));
  auto b = must(async::block_on(
      rt, OutgoingMimeBuilder::for_read_receipt(*fresh, bob_in_dave, "m1@x", {})));
  auto r = must(async::block_on(rt, OutgoingMimeBuilder::render(std::move(b), *fresh)));
  EXPECT_TRUE(r.is_encrypted);
  EXPECT_TRUE(must(self_keypair_opt(*fresh)));
  // Bob has stored no key for this sender, so the test checks that he can decrypt and read the
  // receipt and says nothing about the signature.
  auto parsed = bob.parse(r.message);
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  ASSERT_EQ(parsed->read_receipts.size(), 1u);
}

TEST_F(Factory, ReadReceiptBody) {
  // Filled by hand with just the payload and the own address, which is enough because
  // render_read_receipt is called directly rather than through render.
  OutgoingMimeBuilder b;
  b.payload = ReadReceiptPayload{"m1@x", {" <m2@x> ", "m3@x"}};
  b.own_address = "alice@example.org";
  // The additional ids come in untidy: m2 with brackets and blanks around it, m3 bare. Both must
  // be written in one form, each in brackets and separated by one blank.
  std::string body = must(render_read_receipt(b)).write();
  EXPECT_NE(body.find("Original-Recipient: rfc822;alice@example.org\r\n"
                      "Final-Recipient: rfc822;alice@example.org\r\n"
                      "Original-Message-ID: <m1@x>\r\n"
                      "Disposition: manual-action/MDN-sent-automatically; displayed\r\n"
                      "Additional-Message-IDs: <m2@x> <m3@x>\r\n"),
            std::string::npos)
      << body;
  // A builder that holds another kind of payload gets an error back.
  b.payload = ChatMessagePayload{};
  EXPECT_FALSE(render_read_receipt(b));
}

TEST_F(Factory, RecipientsWithoutUsableKeyAreSkippedAndReported) {
  ChatId grp = group({bob_id, carol_id});
  ASSERT_TRUE(ctx().sql.execute("DELETE FROM public_keys WHERE fingerprint=?",
                                {key_fingerprint(carol.key.public_key).hex()}));
  auto b = must(build(add_msg(grp, Viewtype::Text, "hi")));
  // A member without a key drops out of the delivery list as well, so nobody is sent a mail they
  // cannot decrypt.
  EXPECT_EQ(b.smtp_recipients, std::vector<std::string>{"bob@example.net"});
  EXPECT_EQ(b.skipped_recipients, std::vector<std::string>{"carol@example.com"});
  ASSERT_TRUE(b.peer_keys);
  // Only Bob's key is counted here; the own key is not part of peer_keys.
  EXPECT_EQ(b.peer_keys->size(), 1u);
  // No usable key left: the build fails instead of encrypting to the own key alone.
  ASSERT_TRUE(ctx().sql.execute("DELETE FROM public_keys WHERE fingerprint=?",
                                {key_fingerprint(bob.key.public_key).hex()}));
  auto none = build(add_msg(grp, Viewtype::Text, "hi"));
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().to_string().starts_with(
      "No recipient keys are available, cannot encrypt to "))
      << none.error().to_string();
}

// Building a mail raises its recipients to the origin of an outgoing recipient; a past
// member is no recipient, and a higher origin stays.
TEST_F(Factory, BuildingRaisesTheRecipientsOrigin) {
  ChatId grp = group({bob_id, carol_id});
  // Removed 100 seconds ago, Carol still counts as a past member of the group, but no longer as a
  // recipient.
  ASSERT_TRUE(ctx().sql.execute(
      "UPDATE chats_contacts SET remove_timestamp=? WHERE chat_id=? AND contact_id=?",
      {unix_time_now() - 100, grp, carol_id}));
  // Reads the row anew on each call, because building changes the database and not an object held
  // by the test.
  auto origin = [&](ContactId id) {
    return must(ctx().sql.query_value<int64_t>("SELECT origin FROM contacts WHERE id=?", {id}));
  };
  ASSERT_TRUE(build(add_msg(grp, Viewtype::Text, "hi")));
  EXPECT_EQ(origin(bob_id), static_cast<int64_t>(Origin::OutgoingRecipient));
  EXPECT_EQ(origin(carol_id), static_cast<int64_t>(Origin::IncomingKnown));
  // UserCreated ranks above OutgoingRecipient, so the second build must leave it alone; a plain
  // overwrite would lower it.
  ASSERT_TRUE(ctx().sql.execute("UPDATE contacts SET origin=? WHERE id=?",
                                {static_cast<uint32_t>(Origin::UserCreated), bob_id}));
  ASSERT_TRUE(build(add_msg(grp, Viewtype::Text, "hi")));
  EXPECT_EQ(origin(bob_id), static_cast<int64_t>(Origin::UserCreated));
}

TEST_F(Factory, PlainMailsRefuseSecureJoinSecretsAndParameterU) {
  ChatId single = must(create_chat_for_contact(ctx(), bob_id));
  // u on an ordinary message would strip the encryption.
  EXPECT_FALSE(build(add_msg(single, Viewtype::Text, "secret", "u=1")));
  // The first request may go plain.
  auto first = render(add_msg(single, Viewtype::Text, "", "S=7\nE=vc-request\nF=inv\nu=1"));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(first->is_encrypted);
  // The same u=1 that let the first request through is refused here, because this step carries the
  // authentication code.
  EXPECT_FALSE(build(add_msg(single, Viewtype::Text, "", "S=7\nE=vc-request-with-auth\nF=a\nu=1")));
  // A plain builder made by hand with the authentication code is refused at render.
  auto b = must(build(add_msg(single, Viewtype::Text, "", "S=7\nE=vc-request-with-auth\nF=auth")));
  // Without u the build succeeds with keys. Dropping them turns the builder into a plain one
  // behind the back of the build check, so render has to refuse by itself.
  b.peer_keys.reset();
  auto r = async::block_on(rt, OutgoingMimeBuilder::render(std::move(b), ctx()));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("secure-join"), std::string::npos);
}

TEST_F(Factory, PastMembersAndFingerprintsStayAligned) {
  ChatId grp = group({bob_id, carol_id});
  // A past member without a fingerprint (an address-contact) beside key-contacts.
  auto dave = ctx().sql.insert(
      "INSERT INTO contacts (name, addr, origin) VALUES ('', 'dave@example.org', 0x100)");
  ContactId dave_id = static_cast<ContactId>(must(std::move(dave)).value_or(0));
  int64_t now = unix_time_now();
  // The removal time lies after the add time of 10, which makes this contact a past member rather
  // than a current one.
  ASSERT_TRUE(ctx().sql.execute(
      "INSERT INTO chats_contacts (chat_id, contact_id, add_timestamp, remove_timestamp) "
      "VALUES (?, ?, 10, ?)",
      {grp, dave_id, now - 100}));
  auto b = build(add_msg(grp, Viewtype::Text, "hi"));
  // One member without a fingerprint fails the whole build: leaving it out would shift the
  // fingerprint list against the member list, which the receiver pairs by position.
  ASSERT_FALSE(b);
  EXPECT_NE(b.error().to_string().find("should be key-contacts too"), std::string::npos);
  // With a key-contact as the past member, the lists pair up at the receiver.
  ASSERT_TRUE(ctx().sql.execute("DELETE FROM chats_contacts WHERE contact_id=?", {dave_id}));
  ASSERT_TRUE(ctx().sql.execute(
      "UPDATE chats_contacts SET remove_timestamp=? WHERE chat_id=? AND contact_id=?",
      {now - 100, grp, carol_id}));
  auto r = render(add_msg(grp, Viewtype::Text, "hi"));
  ASSERT_TRUE(r) << r.error().to_string();
  auto parsed = must(bob.parse(r->message));
  ASSERT_EQ(parsed.past_members.size(), 1u);
  EXPECT_EQ(parsed.past_members[0].addr, "carol@example.com");
  std::string fprs = parsed.headers["chat-group-member-fpr"];
  std::vector<std::string> list;
  for (size_t p = 0; p <= fprs.size();) {
    // Splits at blanks. For "a b" the first round takes "a" and moves to 2, the second finds no
    // blank, takes "b" up to 3 and moves to 4, which ends the loop.
    size_t e = fprs.find(' ', p);
    if (e == std::string::npos) e = fprs.size();
    list.push_back(fprs.substr(p, e - p));
    p = e + 1;
  }
  // One more than the recipients, for the single past member.
  ASSERT_EQ(list.size(), parsed.recipients.size() + 1);
  // Past members come after the current ones, so Carol's fingerprint must be the last.
  EXPECT_EQ(list.back(), key_fingerprint(carol.key.public_key).hex());
}

TEST_F(Factory, LongHeadersAreFoldedOrRefused) {
  ChatId single = must(create_chat_for_contact(ctx(), bob_id));
  std::string offer(6000, 'x');
  // Every seventh character gets a changing letter (a, h, o, v, c and so on), so a lost or swapped
  // piece of the long value shows up in the comparison.
  for (size_t i = 0; i < offer.size(); i += 7) offer[i] = static_cast<char>('a' + i % 26);
  // A two-byte UTF-8 character makes the value non-ASCII, so it has to be carried as encoded
  // words.
  offer += "\xC3\xA4";
  auto r = render(add_msg(single, Viewtype::Call, "", "V=" + offer));
  ASSERT_TRUE(r) << r.error().to_string();
  auto parsed = must(bob.parse(r->message));
  EXPECT_EQ(parsed.headers["chat-webrtc-room"], offer);
  // The one-element list holds the returned value for as long as the loop runs, so w can view it.
  for (std::string_view w : {encode_header_b_word(offer)})
    for (size_t p = 0, e; p < w.size(); p = e + 1) {
      e = w.find(' ', p);
      if (e == std::string_view::npos) e = w.size();
      // 75 characters is the longest encoded word that RFC 2047 allows.
      EXPECT_LE(e - p, 75u);
    }
  // A Message-ID without blanks cannot be folded.
  MsgId id = add_msg(single, Viewtype::Text, "hi");
  // The id is changed after the insert because add_msg makes its own. At over 1200 characters it
  // exceeds the 998 that a mail line may hold.
  ASSERT_TRUE(ctx().sql.execute("UPDATE msgs SET rfc724_mid=? WHERE id=?",
                                {std::string(1200, 'a') + "@localhost", id}));
  auto refused = render(id);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("cannot be folded"), std::string::npos);
}

TEST_F(Factory, GossipIsRecordedOnlyWhenTheCallerSaysSent) {
  ChatId grp = group({bob_id, carol_id});
  auto r = must(render(add_msg(grp, Viewtype::Text, "hi")));
  EXPECT_EQ(r.gossip.fingerprints.size(), 2u);
  // Rendering must not write to the table. If it did, a mail that never went out would keep the
  // keys from being gossiped in the next one.
  EXPECT_EQ(must(ctx().sql.count("SELECT COUNT(*) FROM gossip_timestamp")), 0u);
  ASSERT_TRUE(record_gossip(ctx(), r.gossip));
  EXPECT_EQ(must(ctx().sql.count("SELECT COUNT(*) FROM gossip_timestamp")), 2u);
  // The keys were recorded a moment ago, so the next mail to the group leaves them out.
  auto again = must(render(add_msg(grp, Viewtype::Text, "hi")));
  EXPECT_TRUE(again.gossip.fingerprints.empty());
}

TEST_F(Factory, SignedPlainMailCarriesMicalgAndProtected) {
  ASSERT_TRUE(ctx().set_config_bool(Config::SignUnencrypted, true));
  ChatId classic = must(create_group_ex(ctx(), "", "Classic", false));
  auto plain_contact = ctx().sql.insert(
      "INSERT INTO contacts (name, addr, origin) VALUES ('', 'dave@example.org', 0x100)");
  // The only member added is a contact without a fingerprint, and the mail to this group goes out
  // unencrypted.
  ASSERT_TRUE(add_to_chat_contacts_table(
      ctx(), 1000, classic, {static_cast<ContactId>(must(std::move(plain_contact)).value_or(0))}));
  auto r = must(render(add_msg(classic, Viewtype::Text, "hi")));
  EXPECT_FALSE(r.is_encrypted);
  // The prefix spans several parameters, so it also fixes their order and requires that no fold
  // falls between them.
  EXPECT_TRUE(has_line_starting(
      outer_block(r.message),
      "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; "
      "micalg=pgp-sha256; protected;"))
      << outer_block(r.message);
  // The receiver walks into the signed part (GnuPG checks the signature in the itests).
  auto parsed = must(bob.parse(r.message));
  ASSERT_FALSE(parsed.parts.empty());
  EXPECT_EQ(parsed.parts[0].text, "hi");
}

// The rows fix the rule: one prefix is removed, and only if its colon follows at most four
// characters, leading blanks included. "  Re" is four and goes; "   Re" is five, so only the
// blanks are trimmed. Characters are counted, not bytes, and "Chat" stays in exactly that
// spelling.
TEST(FactoryText, SubjectPrefixesAndDashLines) {
  struct {
    std::string in, out;
  } cases[] = {{"Fwd: Re: Hello", "Re: Hello"}, {"AW:Hello", "Hello"},  {"Antw: Hallo", "Hallo"},
               {"Hello: World", "Hello: World"}, {":x", "x"},          {"Chat: Hello", "Chat: Hello"},
               {"chat: Hello", "Hello"},         {"  Re: x", "x"},     {"   Re: x", "Re: x"},
               {"R\xC3\xA9: x", "x"},            {"   ", ""}};
  for (const auto& c : cases) EXPECT_EQ(strip_subject_prefixes(c.in), c.out) << c.in;
  // A line starting with two or more dashes gets a zero-width space after the first, so it no
  // longer begins with "--". A single dash is left as it is.
  EXPECT_EQ(escape_dash_lines("--a\n---b\n-c"), "-\xE2\x80\x8B-a\n-\xE2\x80\x8B--b\n-c");
  // 57 bytes give 76 base64 characters, which still fit without a break.
  EXPECT_EQ(avatar_base64(std::string(57, 'a')).find(' '), std::string::npos);
  std::string sixty = avatar_base64(std::string(60, 'a'));
  // 60 bytes give 80 base64 characters plus one blank, which stands after the first 77 and leaves
  // 3 behind it. The blanks are where a long header can be folded.
  EXPECT_EQ(sixty.size(), 81u);
  EXPECT_EQ(sixty[77], ' ');
  // Besides the directories, the right-to-left override character is dropped, since it would
  // change how the name is displayed.
  EXPECT_EQ(attachment_filename("../../a/\xE2\x80\xAEx.exe"), "x.exe");
}

}  // namespace
}  // namespace avelin

namespace avelin {
namespace {

// What the builder takes from the chat, the settings and the members besides the
// recipients' keys: the sender's names, a mailing list's address, the read-receipt request,
// the status and avatar, and the window in which a removed member is still told.
TEST_F(Factory, BuilderTakesNamesListsReceiptsAndProfile) {
  ASSERT_TRUE(ctx().set_config(Config::Displayname, "Alice A."));
  ChatId single = must(create_chat_for_contact(ctx(), bob_id));
  // Sets parameters on the loaded message through the typed setters and builds from that copy; the
  // row in msgs keeps its old parameters.
  auto with_param = [&](MsgId id, auto&& set) {
    Message msg = must(Message::load_from_db(ctx(), id));
    set(msg.param);
    return async::block_on(rt, OutgoingMimeBuilder::for_message(ctx(), std::move(msg)));
  };

  auto plain = must(build(add_msg(single, Viewtype::Text, "hi")));
  EXPECT_EQ(plain.own_display_name, "Alice A.");
  EXPECT_FALSE(plain.sender_display_name);
  EXPECT_TRUE(plain.request_read_receipt);
  auto overridden = must(with_param(add_msg(single, Viewtype::Text, "hi"), [](Params& p) {
    p.set(Param::OverrideSenderName, "Relay bot");
  }));
  // An override takes the place of the own name, and the configured name moves to
  // sender_display_name, which is unset otherwise.
  EXPECT_EQ(overridden.own_display_name, "Relay bot");
  EXPECT_EQ(overridden.sender_display_name, "Alice A.");

  // Read receipts: not asked by a bot unless the setting says so, never for a system message.
  ASSERT_TRUE(ctx().set_config_bool(Config::Bot, true));
  EXPECT_FALSE(must(build(add_msg(single, Viewtype::Text, "hi"))).request_read_receipt);
  // Setting the option explicitly outweighs the bot default, although Bot is still on.
  ASSERT_TRUE(ctx().set_config_bool(Config::MdnsEnabled, true));
  EXPECT_TRUE(must(build(add_msg(single, Viewtype::Text, "hi"))).request_read_receipt);
  // With Bot off and receipts still enabled, the refusal below can only come from the system
  // command.
  ASSERT_TRUE(ctx().set_config_bool(Config::Bot, false));
  auto system = must(with_param(add_msg(single, Viewtype::Text, "hi"), [](Params& p) {
    p.set_cmd(SystemMessage::MemberAddedToGroup);
  }));
  EXPECT_FALSE(system.request_read_receipt);

  // A mailing list is written to at its posting address alone, and without one not at all.
  Params list_param;
  list_param.set(Param::ListPost, "list@example.net");
  ChatId list = must(create_chat_record(ctx(), Chattype::Mailinglist, "List", "list.example.net",
                                        Blocked::Not, list_param.to_string(), 100));
  auto to_list = must(build(add_msg(list, Viewtype::Text, "hi")));
  EXPECT_EQ(to_list.to, (std::vector<std::pair<std::string, std::string>>{{"", "list@example.net"}}));
  EXPECT_EQ(to_list.smtp_recipients, std::vector<std::string>{"list@example.net"});
  // The mail to a list is built without keys and so goes out unencrypted.
  EXPECT_FALSE(to_list.peer_keys);
  ChatId no_post = must(create_chat_record(ctx(), Chattype::Mailinglist, "L2", "l2", Blocked::Not,
                                           std::string(), 100));
  auto refused = build(add_msg(no_post, Viewtype::Text, "hi"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Can't write to mailinglist without ListPost param");

  // The status goes along; the avatar only while a member has not had it for two weeks.
  ASSERT_TRUE(ctx().set_config(Config::Selfstatus, "On the road"));
  ChatId grp = group({bob_id, carol_id});
  // Both members are marked as having just received the avatar, so neither makes it due.
  ASSERT_TRUE(ctx().sql.execute("UPDATE contacts SET selfavatar_sent=? WHERE id IN (?, ?)",
                                {unix_time_now(), bob_id, carol_id}));
  auto fresh = must(build(add_msg(grp, Viewtype::Text, "hi")));
  EXPECT_EQ(fresh.self_status, "On the road");
  EXPECT_FALSE(fresh.attach_self_avatar);
  // 15 days is just over the two weeks, and one such member is enough to attach the avatar for the
  // whole group.
  ASSERT_TRUE(ctx().sql.execute("UPDATE contacts SET selfavatar_sent=? WHERE id=?",
                                {unix_time_now() - 15 * 24 * 3600, carol_id}));
  EXPECT_TRUE(must(build(add_msg(grp, Viewtype::Text, "hi"))).attach_self_avatar);

  // A member removed within the last 60 days is a past member; one removed before is gone.
  ASSERT_TRUE(ctx().sql.execute(
      "UPDATE chats_contacts SET remove_timestamp=? WHERE chat_id=? AND contact_id=?",
      {unix_time_now() - 59 * 24 * 3600, grp, carol_id}));
  auto recent = must(build(add_msg(grp, Viewtype::Text, "hi")));
  EXPECT_EQ(recent.past_members,
            (std::vector<std::pair<std::string, std::string>>{{"Carol", "carol@example.com"}}));
  // One timestamp for each recipient and one for the past member, so the list covers both groups.
  EXPECT_EQ(recent.member_timestamps.size(), recent.to.size() + 1);
  // 59 and 61 days lie on either side of the limit. Carol's row is still in the table; only its
  // age keeps her out of the mail.
  ASSERT_TRUE(ctx().sql.execute(
      "UPDATE chats_contacts SET remove_timestamp=? WHERE chat_id=? AND contact_id=?",
      {unix_time_now() - 61 * 24 * 3600, grp, carol_id}));
  auto later = must(build(add_msg(grp, Viewtype::Text, "hi")));
  EXPECT_TRUE(later.past_members.empty());
  EXPECT_EQ(later.smtp_recipients, std::vector<std::string>{"bob@example.net"});
}

}  // namespace
}  // namespace avelin
