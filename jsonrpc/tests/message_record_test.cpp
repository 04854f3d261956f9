// The message record built from stored messages: its members for the kinds of message the
// interface shows, and the failures that end a build.
#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <filesystem>
#include <fstream>

#include "api/types/message.hpp"
#include "support/api_fixture.hpp"

namespace avelin::api {
namespace {

using boost::json::object;
using boost::json::value;
using testing::ApiFixture;
using testing::kNow;
using testing::StoredMsg;

using MessageRecord = ApiFixture;

// Stores messages in the fixture's database, builds their records and compares single members of
// the resulting JSON objects. Columns that the tests don't set through add are changed afterwards
// with SQL, and the record is then built again from the row. Successful builds mostly go through
// message(id); tests of failures and missing rows call build_message_record directly, since its
// result tells an error, an empty value and a record apart. The reaction records are also built
// from Reactions held in memory, with no database.
Params with(std::initializer_list<std::pair<char, std::string>> kv) {
  Params p;
  for (const auto& [k, v] : kv) p.set(k, v);
  return p;
}

TEST_F(MessageRecord, PlainTextMessageHasAllFortyMembers) {
  MsgId id = add({.chat = single, .text = "hi", .from = alice, .state = MessageState::InFresh});
  object m = message(id);
  // Members without a value are present as null and not left out, so the count is the same for a
  // plain message. A member added to the record or taken from it changes this number.
  EXPECT_EQ(m.size(), 40u);
  EXPECT_EQ(m.at("id"), id_value(id));
  EXPECT_EQ(m.at("fromId"), id_value(alice));
  EXPECT_EQ(m.at("text"), value("hi"));
  EXPECT_EQ(m.at("viewType"), value("Text"));
  EXPECT_EQ(m.at("state"), 10);
  EXPECT_EQ(m.at("timestamp"), kNow - 100);  // no sent time: the sort time
  EXPECT_EQ(m.at("systemMessageType"), value("Unknown"));
  EXPECT_EQ(m.at("downloadState"), value("Done"));
  EXPECT_EQ(m.at("sender").at("address"), value("alice@example.org"));
  for (auto* k : {"quote", "parentId", "file", "fileName", "fileMime", "reactions", "vcardContact",
                  "infoContactId", "setupCodeBegin", "originalMsgId", "savedMessageId", "error"})
    EXPECT_TRUE(m.at(k).is_null()) << k;
  EXPECT_EQ(m.at("fileBytes"), 0);
  EXPECT_EQ(m.at("isEdited"), false);
  EXPECT_EQ(m.at("hasDeviatingTimestamp"), false);

  // This replaces the whole parameter column with the text form of the new set, so anything stored
  // there before is gone.
  exec("UPDATE msgs SET param=? WHERE id=?", {with({{Param::IsEdited, "1"}, {Param::MimeType, "text/x"}}).to_string(), int64_t(id_value(id))});
  object edited = message(id);
  EXPECT_EQ(edited.at("isEdited"), true);
  EXPECT_EQ(edited.at("fileMime"), value("text/x"));  // the MIME parameter shows without a file
}

TEST_F(MessageRecord, DeviatingTimestampComparesLocalDays) {
  struct Case {
    // Seconds 86399 and 86400 are one second apart but fall on days 0 and 1, so they deviate;
    // 86400 and 172799 are almost a day apart but both on day 1. A sent time of 0 means none and
    // never deviates. The numbers hold where local time equals UTC, as an offset would move the
    // day's edge.
    int64_t sort, sent;
    bool deviating;
  } cases[] = {{86399, 86400, true}, {86400, 172799, false}, {86400, 0, false}};
  for (const auto& c : cases) {
    MsgId id = add({.chat = single, .sort_ts = c.sort, .sent_ts = c.sent});
    object m = message(id);
    EXPECT_EQ(m.at("hasDeviatingTimestamp"), c.deviating) << c.sort << " " << c.sent;
    EXPECT_EQ(m.at("timestamp"), c.sent ? c.sent : c.sort);
  }
}

TEST_F(MessageRecord, ImageWithItsFileAndAQuoteThatShowsIt) {
  std::string ref = blob(std::string(1234, 'x'), "photo.png");
  MsgId img = add({.chat = promoted, .type = Viewtype::Image, .text = "",
                   .param = with({{Param::File, ref}, {Param::Width, "640"}, {Param::Height, "480"}, {Param::Filename, "photo.png"}}),
                   .from = alice});
  object m = message(img);
  EXPECT_EQ(m.at("viewType"), value("Image"));
  EXPECT_EQ(m.at("fileBytes"), 1234);
  EXPECT_EQ(m.at("fileName"), value("photo.png"));
  // No MIME parameter was stored and the content is only the letter x, so the type has to come
  // from the file name.
  EXPECT_EQ(m.at("fileMime"), value("image/png"));
  // The parameters hold the sizes as text; the record gives them as numbers.
  EXPECT_EQ(m.at("dimensionsWidth"), 640);
  EXPECT_EQ(m.at("dimensionsHeight"), 480);
  // The reference starts with nine characters that are not part of the name. The rest is the
  // file's name in the blob folder, and the record shows the full path.
  std::string path = (ctx().get_blobdir() / ref.substr(9)).string();
  EXPECT_EQ(m.at("file"), value(path));

  auto mid = testing::expect_ok(ctx().sql.query_value<std::string>("SELECT rfc724_mid FROM msgs WHERE id=?", {int64_t(id_value(img))}));
  MsgId reply = add({.chat = promoted, .text = "nice", .param = with({{Param::Quote, "the photo"}})});
  // Copying the image's rfc724_mid into the reply is what links the two. That link yields parentId
  // and the details of the quoted message, while the quote's text comes from the reply's own Quote
  // parameter.
  exec("UPDATE msgs SET mime_in_reply_to=? WHERE id=?", {*mid, int64_t(id_value(reply))});
  object r = message(reply);
  EXPECT_EQ(r.at("parentId"), id_value(img));
  const object& q = r.at("quote").as_object();
  EXPECT_EQ(q.at("kind"), value("WithMessage"));
  EXPECT_EQ(q.at("text"), value("the photo"));
  EXPECT_EQ(q.at("messageId"), id_value(img));
  EXPECT_EQ(q.at("image"), value(path));
  EXPECT_EQ(q.at("authorDisplayName"), value("alice@example.org"));
  EXPECT_EQ(q.at("viewType"), value("Image"));

  // Once the quoted message is gone only the stored quote text remains.
  exec("DELETE FROM msgs WHERE id=?", {int64_t(id_value(img))});
  object gone = message(reply);
  // The reply still holds the rfc724_mid, but it no longer leads to a row, so the quote falls back
  // to the kind without a message and the build succeeds.
  EXPECT_EQ(write_sorted(gone.at("quote")), R"({"kind":"JustText","text":"the photo"})");
  EXPECT_TRUE(gone.at("parentId").is_null());
}

TEST_F(MessageRecord, MissingFileFailsTheBuild) {
  std::string ref = blob("data", "a.bin");
  MsgId id = add({.chat = single, .type = Viewtype::File, .param = with({{Param::File, ref}})});
  std::filesystem::path path = ctx().get_blobdir() / ref.substr(9);
  // The row still names the file, so the build gets as far as asking for its size. That ends in an
  // error and not in a fileBytes of 0, which is what a message without a file has.
  std::filesystem::remove(path);
  auto r = testing::run(build_message_record(ctx(), id));
  ASSERT_FALSE(r);
  // Only the start is compared, since the reason after it comes from the system.
  EXPECT_TRUE(r.error().to_string().starts_with("failed to get " + path.string() + " size in bytes: "))
      << r.error().to_string();
}

TEST_F(MessageRecord, VcardShowsItsFirstCardAndIsParsedOncePerBlob) {
  std::string two =
      "BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:first@example.org\r\nFN:First\r\nREV:20240101T000000Z\r\nEND:VCARD\r\n"
      "BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:second@example.org\r\nFN:Second\r\nEND:VCARD\r\n";
  std::string ref = blob(two, "cards.vcf");
  MsgId id = add({.chat = single, .type = Viewtype::Vcard, .param = with({{Param::File, ref}})});
  object m = message(id);
  const object& card = m.at("vcardContact").as_object();
  EXPECT_EQ(card.at("addr"), value("first@example.org"));
  EXPECT_EQ(card.at("displayName"), value("First"));
  // REV is read as UTC: 20240101T000000Z is 1704067200 seconds after the epoch.
  EXPECT_EQ(card.at("timestamp"), 1704067200);
  EXPECT_TRUE(card.at("key").is_null());
  // vcard_cache_size takes no context, so a count of 1 also relies on the cache being empty when
  // the test begins.
  EXPECT_EQ(vcard_cache_size(), 1u);

  // Blob names follow the content, so a changed file under the same name is never seen in
  // practice; here it shows that the second render does not read the file again.
  std::ofstream(ctx().get_blobdir() / ref.substr(9), std::ios::trunc) << "BEGIN:VCARD\r\nEMAIL:x@y.org\r\nEND:VCARD\r\n";
  EXPECT_EQ(message(id).at("vcardContact").at("addr"), value("first@example.org"));

  MsgId no_file = add({.chat = single, .type = Viewtype::Vcard});
  auto r = testing::run(build_message_record(ctx(), no_file));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "vCard message does not have an attachment");

  // The byte 0xf6 is a Latin-1 letter but can't occur in UTF-8. The whole build fails; the name is
  // not patched up with a replacement character.
  std::string latin1 = blob("BEGIN:VCARD\r\nFN:J\xf6rg\r\nEMAIL:j@x.org\r\nEND:VCARD\r\n", "bad.vcf");
  MsgId bad = add({.chat = single, .type = Viewtype::Vcard, .param = with({{Param::File, latin1}})});
  auto b = testing::run(build_message_record(ctx(), bad));
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().to_string().starts_with("vCard is not a valid UTF-8")) << b.error().to_string();
}

TEST_F(MessageRecord, InfoContactFollowsTheCommand) {
  // Stores an info message with the given command and sender. The contact it is about goes in as
  // text, so the cases can also try values that are not ids.
  auto info = [&](SystemMessage cmd, ContactId from, std::optional<std::string> about) {
    Params p;
    p.set_cmd(cmd);
    if (about) p.set(Param::ContactId, *about);
    return add({.chat = promoted, .param = p, .from = from});
  };
  // A changed name or timer points to the sender, unless that is the info contact, which gives
  // null. Added and removed members point to the contact in the parameter: alice removing "1"
  // gives 1, not alice. For them 999, 5 and x all give null, and LocationOnly gives null whatever
  // the sender and parameter are.
  struct Case {
    SystemMessage cmd;
    ContactId from;
    std::optional<std::string> about;
    std::string want;
  } cases[] = {
      {SystemMessage::GroupNameChanged, kInfoContactId, std::nullopt, "null"},
      {SystemMessage::GroupNameChanged, alice, std::nullopt, std::to_string(id_value(alice))},
      {SystemMessage::EphemeralTimerChanged, kSelfContactId, std::nullopt, "1"},
      {SystemMessage::MemberRemovedFromGroup, alice, "1", "1"},
      {SystemMessage::MemberAddedToGroup, kSelfContactId, std::to_string(id_value(bob)), std::to_string(id_value(bob))},
      {SystemMessage::MemberAddedToGroup, kSelfContactId, "999", "null"},
      {SystemMessage::MemberAddedToGroup, kSelfContactId, "5", "null"},
      {SystemMessage::MemberAddedToGroup, kSelfContactId, "x", "null"},
      {SystemMessage::LocationOnly, alice, "1", "null"},
  };
  for (const auto& c : cases) {
    object m = message(info(c.cmd, c.from, c.about));
    // Writing the member as text lets one column of expected strings cover both ids and null.
    EXPECT_EQ(write_sorted(m.at("infoContactId")), c.want) << static_cast<int>(c.cmd);
    EXPECT_EQ(m.at("isInfo"), true);
  }
  // A negative number is not passed over as "x" is: it makes the whole build fail.
  auto r = testing::run(build_message_record(ctx(), info(SystemMessage::MemberRemovedFromGroup, alice, "-3")));
  EXPECT_FALSE(r);
}

TEST_F(MessageRecord, DownloadStatesAndSavedCopies) {
  MsgId id = add({.chat = single});
  for (auto [state, name] : {std::pair{0, "Done"}, {10, "Available"}, {20, "Failure"}, {30, "Undecipherable"}, {1000, "InProgress"}}) {
    // The same row is changed in each round, so the new name shows only if the record is built
    // from the database each time.
    exec("UPDATE msgs SET download_state=? WHERE id=?", {int64_t(state), int64_t(id_value(id))});
    EXPECT_EQ(message(id).at("downloadState"), value(name));
  }
  MsgId copy = add({.chat = single});
  // The copy's starred column holds the id of the original. This one link gives both members: the
  // copy reads it directly, and the original finds the row that points to it.
  exec("UPDATE msgs SET starred=? WHERE id=?", {int64_t(id_value(id)), int64_t(id_value(copy))});
  EXPECT_EQ(message(copy).at("originalMsgId"), id_value(id));
  EXPECT_EQ(message(id).at("savedMessageId"), id_value(copy));
}

TEST_F(MessageRecord, SetupCodeBeginFromTheArmourHeaderEvenOfALargeFile) {
  // The wanted header is the second one, in mixed case and with spaces around its name and value.
  // It must still be found, and the value comes out trimmed as "17".
  std::string armour = "-----BEGIN PGP MESSAGE-----\nPassphrase-Format: numeric9x4\n passphrase-BEGIN : 17 \n\n";
  std::string body = "wcBMA0Xd\n=AAAA\n-----END PGP MESSAGE-----\n";
  Params p;
  p.set_cmd(SystemMessage::AutocryptSetupMessage);
  // The second round puts 100,000 / 64 = 1562 lines of 65 bytes behind the headers, about 101 kB.
  // The code must come out the same, however much body follows.
  for (size_t filler : {size_t(0), size_t(100'000)}) {
    std::string text = armour;
    for (size_t i = 0; i < filler / 64; ++i) text += std::string(64, 'A') + "\n";
    text += body;
    Params q = p;
    q.set(Param::File, blob(text, "setup.html"));
    MsgId id = add({.chat = single, .type = Viewtype::File, .param = q});
    object m = message(id);
    EXPECT_EQ(m.at("isSetupmessage"), true);
    EXPECT_EQ(m.at("setupCodeBegin"), value("17")) << filler;
  }
  Params q = p;
  q.set(Param::File, blob("not armour", "setup.html"));
  // A file that isn't armoured gives null for the code, and the rest of the record is still built.
  EXPECT_TRUE(message(add({.chat = single, .type = Viewtype::File, .param = q})).at("setupCodeBegin").is_null());
}

TEST_F(MessageRecord, MissingAndSpecialIds) {
  MsgId id = add({.chat = single});
  exec("UPDATE msgs SET chat_id=3 WHERE id=?", {int64_t(id_value(id))});
  auto trashed = testing::run(build_message_record(ctx(), id));
  ASSERT_TRUE(trashed);
  // The result itself is a success; what it holds is empty. A message in chat 3 is thus reported
  // just like an id with no row.
  EXPECT_FALSE(*trashed);
  auto none = testing::run(build_message_record(ctx(), MsgId{99999}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Here the result itself is an error, unlike the empty success for the unknown id 99999.
  EXPECT_FALSE(testing::run(build_message_record(ctx(), MsgId{5})));
}

TEST(ReactionsRecord, RankedByCountThenEmojiAndKeyedByIdText) {
  Reactions r;
  r.by_contact[ContactId{5}] = Reaction{"X"};
  r.by_contact[ContactId{12}] = Reaction{"X"};
  r.by_contact[ContactId{1}] = Reaction{"Z Y"};
  // X leads with a count of 2; Y and Z tie at 1 and are then ordered by emoji. Contact 1 is the
  // user, hence isFromSelf on both. The list for each contact keeps the order as typed, ["Z","Y"],
  // and the ids are sorted as text: "1", "12", "5".
  EXPECT_EQ(testing::written("Reactions", build_reactions_record(r)),
            R"({"reactions":[{"count":2,"emoji":"X","isFromSelf":false},{"count":1,"emoji":"Y","isFromSelf":true},)"
            R"({"count":1,"emoji":"Z","isFromSelf":true}],"reactionsByContact":{"1":["Z","Y"],"12":["X"],"5":["X"]}})");
  Reactions twice;
  // Repeats are not merged: the same emoji twice from one contact counts as 2 and is listed twice.
  twice.by_contact[ContactId{7}] = Reaction{"X X"};
  EXPECT_EQ(testing::written("Reactions", build_reactions_record(twice)),
            R"({"reactions":[{"count":2,"emoji":"X","isFromSelf":false}],"reactionsByContact":{"7":["X","X"]}})");
  Reactions empty;
  // A contact with an empty reaction gets no entry at all, not an empty list.
  empty.by_contact[ContactId{7}] = Reaction{""};
  EXPECT_EQ(write_sorted(build_reactions_record(empty).at("reactionsByContact")), "{}");
}

TEST_F(MessageRecord, ReactionsOfAMessage) {
  MsgId id = add({.chat = promoted});
  // The placeholders are filled in the order they stand: the message, alice, then the message
  // again. Contact 1 is written into the SQL. Two different emoji give two entries below.
  exec("INSERT INTO reactions (msg_id, contact_id, reaction) VALUES (?, ?, 'X'), (?, 1, 'Y')",
       {int64_t(id_value(id)), int64_t(id_value(alice)), int64_t(id_value(id))});
  object m = message(id);
  EXPECT_EQ(m.at("reactions").at("reactions").as_array().size(), 2u);
}

}  // namespace
}  // namespace avelin::api
