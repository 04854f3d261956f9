// The whole way of a message from send_msg to its queued rows, with the real renderer.
#include <gtest/gtest.h>

#include "chat/chat.hpp"
#include "chat/groups.hpp"
#include "chat/members.hpp"
#include "config/config.hpp"
#include "contact-tools/address.hpp"
#include "context/context.hpp"
#include "context/info/msg_info.hpp"
#include "e2ee/decrypt.hpp"
#include "e2ee/key.hpp"
#include "image/image.hpp"
#include "scheduler/scheduler.hpp"
#include "send/forward.hpp"
#include "send/send_msg.hpp"
#include "send/test_support/send_fixture.hpp"
#include "tools/text_tools.hpp"

namespace avelin {
namespace {

using testing::SendFixture;

// Runs the real key handling and rendering, so the tests can read the finished mail in the queue
// rows. The own key is made in the constructor, ahead of the first encrypted mail.
struct PipelineTest : SendFixture {
  PipelineTest() {
    EXPECT_TRUE(run(ensure_self_key_exists(ctx())));
    ctx().scheduler().set_started(true);
  }
  // A contact with a real key, or an address contact when `with_key` is false.
  ContactId contact(const std::string& addr, bool with_key) {
    // Stays empty for an address contact. Otherwise the same hex fingerprint goes into both
    // `public_keys` and `contacts`, and that links the contact to its key.
    std::string fp;
    if (with_key) {
      auto pair = build_new_keypair(*contact_tools::EmailAddress::parse(addr), 1'700'000'000);
      EXPECT_TRUE(pair);
      fp = key_fingerprint(pair->public_key).hex();
      EXPECT_TRUE(ctx().sql.execute("INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?)",
                                    {fp, key_to_bytes(pair->public_key)}));
    }
    auto id = ctx().sql.insert(
        "INSERT INTO contacts (name, addr, origin, fingerprint) VALUES ('', ?, 0x100, ?)",
        {addr, fp});
    return static_cast<ContactId>(id.value_or(0).value_or(0));
  }
  ChatId group(std::vector<ContactId> members, bool encrypted) {
    // A random group id makes the group encrypted; an empty one makes it unencrypted.
    auto g = create_group_ex(ctx(), encrypted ? create_random_id() : "", "Group", false);
    EXPECT_TRUE(g);
    EXPECT_TRUE(add_to_chat_contacts_table(ctx(), 100, *g, members));
    // Throws away the events of creating the group, so that a test's next call sees only those of
    // sending.
    send_events();
    return *g;
  }
  struct Job {
    std::string mid, recipients, mime;
  };
  // The queued SMTP rows of one message, in the order of their ids. A failed query is reported and
  // gives an empty list.
  std::vector<Job> jobs(MsgId id) {
    auto r = ctx().sql.query_list(
        "SELECT rfc724_mid, recipients, mime FROM smtp WHERE msg_id=? ORDER BY id", {id},
        [](const Row& row) -> Result<Job> {
          Job j;
          AV_TRY(j.mid, row.get<std::string>(0));
          AV_TRY(j.recipients, row.get<std::string>(1));
          AV_TRY(j.mime, row.get<std::string>(2));
          return j;
        });
    EXPECT_TRUE(r);
    return r.value_or(std::vector<Job>{});
  }
  Result<MsgId> send(ChatId chat_id, Message& msg) { return run(send_msg(ctx(), chat_id, msg)); }
};

TEST_F(PipelineTest, TextGoesOutEncryptedWithItsEventsInOrder) {
  ContactId dave = contact("dave@example.net", true);
  ChatId g = group({dave}, true);
  // The counter keeps growing, so the test compares with the value from before the send.
  const auto wakeups = ctx().scheduler().smtp_interrupts.load();
  Message msg = Message::new_text("hello");
  // The position in the message is what brings the LocationChanged event at the end of the list.
  msg.param.set_float(Param::Latitude, 1.5);
  msg.param.set_float(Param::Longitude, 2.5);
  auto id = send(g, msg);
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(*id, msg.id);
  auto stored = load(*id);
  EXPECT_EQ(stored.state, MessageState::OutPending);
  // The message was composed without this flag; sending to the encrypted group set and stored it.
  EXPECT_EQ(stored.param.get_int(Param::GuaranteeE2ee), 1);
  auto rows = jobs(*id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].recipients, "dave@example.net");
  EXPECT_EQ(rows[0].mid, stored.rfc724_mid);
  EXPECT_NE(rows[0].mime.find("-----BEGIN PGP MESSAGE-----"), std::string::npos);
  const std::string c = std::to_string(id_value(g));
  EXPECT_EQ(send_events(),
            (std::vector<std::string>{"MsgsChanged(" + c + ",m)", "ChatlistChanged",
                                      "ChatlistItemChanged(" + c + ")", "LocationChanged(1)"}));
  EXPECT_EQ(ctx().scheduler().smtp_interrupts.load(), wakeups + 1);
}

TEST_F(PipelineTest, ChunksALargeGroupIntoRowsOfTheSameMail) {
  std::vector<ContactId> members;
  // 120 members need three rows: the last holds 20, which leaves 100 for the first two.
  for (int i = 0; i < 120; ++i)
    members.push_back(contact("m" + std::to_string(i) + "@example.com", false));
  ChatId g = group(members, false);
  Message msg = Message::new_text("to everyone");
  auto id = send(g, msg);
  ASSERT_TRUE(id) << id.error().to_string();
  auto rows = jobs(*id);
  ASSERT_EQ(rows.size(), 3u);
  size_t total = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(r.mime, rows[0].mime);
    EXPECT_EQ(r.mid, rows[0].mid);
    // Addresses are separated by one space, so two spaces mean three recipients.
    total += std::count(r.recipients.begin(), r.recipients.end(), ' ') + 1;
  }
  EXPECT_EQ(total, 120u);
  EXPECT_EQ(std::count(rows[2].recipients.begin(), rows[2].recipients.end(), ' ') + 1, 20);
}

TEST_F(PipelineTest, MembersWithoutKeyAreLeftOutVisibly) {
  ContactId dave = contact("dave@example.net", true);
  // `bob` has no key here, so the encrypted mail goes to one of two members and the send still
  // succeeds.
  ChatId g = group({dave, bob}, true);
  Message msg = Message::new_text("secret");
  auto id = send(g, msg);
  ASSERT_TRUE(id) << id.error().to_string();
  auto rows = jobs(*id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].recipients, "dave@example.net");
  // The address left out must show up in the message's info text, or the user would not learn of
  // it.
  auto info = get_msg_info(ctx(), *id);
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("bob@example.net"), std::string::npos) << *info;
}

TEST_F(PipelineTest, NoRecipientMeansDeliveredWithoutJobOrAnnouncement) {
  auto self = chat_id_for_contact(ctx(), kSelfContactId);
  ASSERT_TRUE(self);
  // Clears the events of getting the self chat.
  send_events();
  const auto wakeups = ctx().scheduler().smtp_interrupts.load();
  Message msg = Message::new_text("note to self");
  auto id = send(*self, msg);
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(load(*id).state, MessageState::OutDelivered);
  EXPECT_EQ(load(*id).param.get_int(Param::GuaranteeE2ee), 1);
  EXPECT_TRUE(jobs(*id).empty());
  const std::string c = std::to_string(id_value(*self));
  // With nobody to send to there is no pending phase: no MsgsChanged, just the delivery and the
  // chat's list entry.
  EXPECT_EQ(send_events(),
            (std::vector<std::string>{"MsgDelivered(" + c + ",m)", "ChatlistItemChanged(" + c + ")"}));
  EXPECT_EQ(ctx().scheduler().smtp_interrupts.load(), wakeups);
}

TEST_F(PipelineTest, SyncMessageGoesToTheImapQueueWithoutRecipient) {
  auto self = chat_id_for_contact(ctx(), kSelfContactId);
  ASSERT_TRUE(self);
  // In a fresh table these two rows get the ids 1 and 2, which Arg2 names below; sending deletes
  // them.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(ctx().sql.execute("INSERT INTO multi_device_sync (item) VALUES ('{}')"));
  Message msg = Message::new_text("");
  msg.hidden = true;
  msg.param.set_cmd(SystemMessage::MultiDeviceSync);
  msg.param.set(Param::Arg, "{\"items\":[]}");
  msg.param.set(Param::Arg2, "1,2");
  msg.param.set_int(Param::GuaranteeE2ee, 1);
  // Every value the row's parameters ever take: the items (passwords among them) travel
  // only in the encrypted mail, never through the row.
  ASSERT_TRUE(ctx().sql.execute("CREATE TABLE seen_params (param TEXT)"));
  // A look at the final row would miss a value that was written and then replaced, so triggers
  // record each write.
  for (const char* when : {"INSERT", "UPDATE"})
    ASSERT_TRUE(ctx().sql.execute(std::string("CREATE TRIGGER seen_") + when + " AFTER " + when +
                                  " ON msgs BEGIN INSERT INTO seen_params VALUES (NEW.param); END"));
  auto id = send(*self, msg);
  ASSERT_TRUE(id) << id.error().to_string();
  // Proves that the triggers fired; without it the zero count that follows could mean that nothing
  // was recorded.
  EXPECT_GE(count("SELECT COUNT(*) FROM seen_params"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM seen_params WHERE param LIKE '%items%'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM imap_send WHERE msg_id=" + std::to_string(id_value(*id))),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM multi_device_sync"), 0);
  EXPECT_TRUE(jobs(*id).empty());
}

// Parsed keys are kept between mails: once a member's key changes, the next mail is for the
// new key alone, never for the one kept from before.
TEST_F(PipelineTest, AChangedMemberKeyTakesEffectWithTheNextMail) {
  // Starts without a fingerprint; each round of the loop gives it a new one.
  ContactId dave = contact("dave@example.net", false);
  ChatId g = group({dave}, true);
  std::vector<KeyPair> keys;
  std::vector<std::string> mails;
  for (int i = 0; i < 2; ++i) {
    auto pair = build_new_keypair(*contact_tools::EmailAddress::parse("dave@example.net"),
                                  1'700'000'000 + i);
    ASSERT_TRUE(pair);
    std::string fp = key_fingerprint(pair->public_key).hex();
    ASSERT_TRUE(ctx().sql.execute("INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?)",
                                  {fp, key_to_bytes(pair->public_key)}));
    // The older key keeps its row in `public_keys`; only the contact's fingerprint moves on to the
    // new key.
    ASSERT_TRUE(ctx().sql.execute("UPDATE contacts SET fingerprint=? WHERE id=?", {fp, dave}));
    keys.push_back(std::move(*pair));
    Message msg = Message::new_text("mail " + std::to_string(i));
    auto id = send(g, msg);
    ASSERT_TRUE(id) << id.error().to_string();
    auto rows = jobs(*id);
    ASSERT_EQ(rows.size(), 1u);
    mails.push_back(rows[0].mime);
  }
  // False when the mail does not parse, when decryption fails and when it gives no result.
  auto readable = [](const std::string& mail, const KeyPair& key) {
    auto parsed = mime::parse(mail);
    if (!parsed) return false;
    auto d = decrypt_message_part(*parsed, {key.secret}, {});
    return d && d->has_value();
  };
  EXPECT_TRUE(readable(mails[0], keys[0]));
  EXPECT_TRUE(readable(mails[1], keys[1]));
  // The decisive check: a key kept from the first mail would make the second one readable with the
  // old secret.
  EXPECT_FALSE(readable(mails[1], keys[0]));
}

TEST_F(PipelineTest, RepliesCarryThreadingHeaders) {
  ContactId erin = contact("erin@example.com", false);
  // Unencrypted, so the headers can be read straight from the queued mail.
  ChatId g = group({erin}, false);
  Message first = Message::new_text("first");
  ASSERT_TRUE(send(g, first));
  // No quote and no in_reply_to are set; the threading comes from the earlier message in the chat.
  Message second = Message::new_text("second");
  auto id = send(g, second);
  ASSERT_TRUE(id);
  auto rows = jobs(*id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].mime.find("In-Reply-To: <" + first.rfc724_mid + ">"), std::string::npos);
  EXPECT_NE(rows[0].mime.find("References: <" + first.rfc724_mid + ">"), std::string::npos);
  EXPECT_EQ(rows[0].mime.find("<>"), std::string::npos);
}

TEST_F(PipelineTest, ForwardingKeepsSourceOrderAndTheWholeText) {
  ContactId erin = contact("erin@example.com", false);
  ChatId from = group({erin}, false);
  ChatId to = group({erin}, false);
  std::string long_text;
  // The marker follows 45 lines of text, so a copy made from a shortened text would lose it.
  for (int i = 0; i < 45; ++i) long_text += "line " + std::to_string(i) + "\n";
  long_text += "the-very-end";
  Message earlier = Message::new_text(long_text);
  ASSERT_TRUE(send(from, earlier));
  Message later = Message::new_text("later");
  ASSERT_TRUE(send(from, later));
  send_events();
  // The ids are passed newest first; the copies must still come out oldest first.
  ASSERT_TRUE(run(forward_msgs(ctx(), {later.id, earlier.id}, to)));
  auto copies =
      ctx().sql.query_list("SELECT id FROM msgs WHERE chat_id=? AND from_id=1 ORDER BY id", {to},
                           [](const Row& r) { return r.get<MsgId>(0); });
  ASSERT_TRUE(copies);
  ASSERT_EQ(copies->size(), 2u);
  Message first_copy = load((*copies)[0]);
  Message second_copy = load((*copies)[1]);
  EXPECT_EQ(first_copy.param.get_int(Param::Forwarded), static_cast<int>(earlier.id));
  EXPECT_EQ(second_copy.text, "later");
  // Strictly smaller, because equal sort times would not express the order of the two copies.
  EXPECT_LT(first_copy.timestamp_sort, second_copy.timestamp_sort);
  auto rows = jobs(first_copy.id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].mime.find("the-very-end"), std::string::npos);
  const std::string c = std::to_string(id_value(to));
  // Each copy brings its own three events; nothing is merged.
  EXPECT_EQ(send_events(),
            (std::vector<std::string>{"MsgsChanged(" + c + ",m)", "ChatlistChanged",
                                      "ChatlistItemChanged(" + c + ")", "MsgsChanged(" + c + ",m)",
                                      "ChatlistChanged", "ChatlistItemChanged(" + c + ")"}));
}

TEST_F(PipelineTest, AttachmentsGoOutAsThePreparationLeftThem) {
  ContactId erin = contact("erin@example.com", false);
  ChatId g = group({erin}, false);
  ASSERT_TRUE(ctx().set_config(Config::MediaQuality, "1"));
  Message photo = Message::create(Viewtype::Image);
  // Orientation 6 means the picture is shown turned by 90 degrees: the stored 1600x800 is seen as
  // 800x1600, and scaled by 0.4 to a height of 640 it is 320 wide.
  photo.param.set(Param::File, blob(testing::with_orientation(testing::noise_jpeg(1600, 800), 6),
                                    "IMG_2.JPG"));
  auto id = send(g, photo);
  ASSERT_TRUE(id) << id.error().to_string();
  Message stored = load(*id);
  EXPECT_EQ(stored.viewtype, Viewtype::Image);
  EXPECT_EQ(stored.param.get_int(Param::Width), 320);  // upright: higher than wide
  EXPECT_EQ(stored.param.get_int(Param::Height), 640);
  auto rows = jobs(*id);
  ASSERT_EQ(rows.size(), 1u);
  // The mail carries a name with image_ where the file came in as IMG_2.JPG.
  EXPECT_NE(rows[0].mime.find("image_"), std::string::npos);
  EXPECT_NE(rows[0].mime.find("image/jpeg"), std::string::npos);

  std::vector<uint8_t> random(3000);
  // A repeatable pattern that starts with 0 and 138, so it is no JPEG in spite of the file name.
  for (size_t i = 0; i < random.size(); ++i) random[i] = uint8_t(i * 7919 % 251);
  Message fake = Message::create(Viewtype::Image);
  fake.param.set(Param::File, blob(random, "fake.jpg"));
  id = send(g, fake);
  ASSERT_TRUE(id) << id.error().to_string();
  // What cannot be read as an image is sent as a plain file, and the MIME type follows.
  EXPECT_EQ(load(*id).viewtype, Viewtype::File);
  rows = jobs(*id);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].mime.find("application/octet-stream"), std::string::npos);
}

}  // namespace
}  // namespace avelin
