/*
 * Checks the setup code, the HTML wrapper and the installing of a transferred key. The first three
 * tests run string functions on mostly fixed input. The last one renders an account's key to a
 * file, replaces the account's key with a new one and feeds hand-inserted message rows to
 * continue_key_transfer. Since the file holds the first key and the account the second, the
 * fingerprint shows whether an install took place.
 */
#include "imex/setup_message.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "blob/blob.hpp"
#include "chat/chat.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "e2ee/key.hpp"
#include "e2ee/symmetric.hpp"
#include "imex/own_key_cache.hpp"
#include "message/message.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

// Hands out the draws in order. at() throws once the list is used up, so a code that takes more
// draws than the test planned fails instead of reading past the end.
std::string code_from(std::vector<uint32_t> draws) {
  size_t k = 0;
  return create_setup_code([&] { return draws.at(k++); });
}

TEST(SetupCode, GroupsAreEvenlyDrawn) {
  // The low 16 bits count; 60000 and more are drawn again, else "0000" to "5535" would
  // come up more often than the rest.
  std::vector<uint32_t> draws = {60000, 7, 65535, 0x10000 + 1234, 59999, 10000, 42, 9, 8, 7, 6};
  // 60000 and 65535 are skipped, 0x10000 + 1234 counts as 1234, and the last four digits are kept:
  // 59999 gives 9999, 10000 gives 0000. Nine of the eleven draws become groups.
  EXPECT_EQ(code_from(draws), "0007-1234-9999-0000-0042-0009-0008-0007-0006");
  std::string code = create_setup_code();
  // Nine groups of four digits and eight dashes make 44; the dashes sit at 4, 9 and so on up to
  // 39.
  ASSERT_EQ(code.size(), 44u) << code;
  for (size_t i = 0; i < code.size(); ++i) EXPECT_TRUE((i % 5 == 4) ? code[i] == '-' : std::isdigit(code[i])) << code;
}

TEST(SetupCode, TypedCodeKeepsOnlyDigits) {
  const std::string code = "1234-5678-9012-3456-7890-1234-5678-9012-3456";
  // "12a34" shows that the dash follows a full group at once, even with nothing typed after it.
  // Digits beyond the ninth group are kept without a further dash, so a code that is too long
  // stays wrong instead of being cut to a valid one.
  struct Case {
    std::string typed, want;
  } cases[] = {
      {code, code},
      {"123456789012345678901234567890123456", code},
      {" 1234 5678\n9012-3456 7890 1234 5678 9012 3456 ", code},
      {"12a34", "1234-"},
      {code + "77", code + "77"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_setup_code(c.typed), c.want) << c.typed;
}

TEST(SetupFile, ArmorLinesEndInCrLfWithPassphraseHeaders) {
  // The input has bare "\n" line ends and no headers; both headers must land between the BEGIN
  // line and the blank line that ends the armour's header block.
  std::string html = render_setup_html("12", "-----BEGIN PGP MESSAGE-----\n\nAAAA\n=abcd\n-----END PGP MESSAGE-----\n");
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\r\n<html>\r\n  <head>\r\n    <title>Autocrypt Setup Message</title>"));
  EXPECT_NE(html.find("<pre>\r\n-----BEGIN PGP MESSAGE-----\r\nPassphrase-Format: numeric9x4\r\n"
                      "Passphrase-Begin: 12\r\n\r\nAAAA\r\n=abcd\r\n-----END PGP MESSAGE-----\r\n\r\n</pre>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("between clients.<br><br>    To decrypt"), std::string::npos);
  for (size_t i = html.find('\n'); i != std::string::npos; i = html.find('\n', i + 1))
    EXPECT_EQ(html[i - 1], '\r') << i;
}

// A setup message is installed only when the user sent it into the chat with themselves.
TEST(SetupMessage, OnlyOwnMessageInSelfChatInstallsTheKey) {
  testing::TestContext t;
  Context& ctx = *t;
  ASSERT_TRUE(ctx.sql.set_raw_config("configured_addr", "me@example.org"));
  ASSERT_TRUE(testing::run_task(ensure_self_key_exists(ctx)));
  const std::string code = create_setup_code();
  // Rendered while the first key is still the account's own; after the deletion below it exists
  // only in this file.
  auto file = testing::run_task(render_setup_file(ctx, code));
  ASSERT_TRUE(file) << file.error().to_string();
  const std::string original = self_fingerprint_opt(ctx).value().value();
  // The receiving device has a key of its own.
  ASSERT_TRUE(ctx.sql.execute("DELETE FROM keypairs"));
  ASSERT_TRUE(ctx.sql.execute("DELETE FROM config WHERE keyname='key_id'"));
  // The rows were deleted directly in the database, so keys held in memory must go as well, or the
  // old key could be found again and no second one made.
  forget_own_keys(ctx);
  ASSERT_TRUE(testing::run_task(ensure_self_key_exists(ctx)));
  ASSERT_NE(self_fingerprint_opt(ctx).value().value(), original);
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file->data()), file->size());
  auto blob = BlobObject::create_and_deduplicate_from_bytes(ctx, bytes, kSetupFileName);
  ASSERT_TRUE(blob);
  auto self_chat = chat_id_for_contact(ctx, kSelfContactId);
  ASSERT_TRUE(self_chat);
  auto other = Contact::create_ex(ctx, false, "Eve", "eve@example.org");
  ASSERT_TRUE(other);
  auto other_chat = chat_id_for_contact(ctx, *other);
  ASSERT_TRUE(other_chat);

  // All inserted messages share these parameters, so they differ only in chat and sender.
  Params p;
  p.set(Param::File, blob->as_name());
  p.set(Param::Filename, kSetupFileName);
  p.set(Param::MimeType, kSetupMime);
  p.set_cmd(SystemMessage::AutocryptSetupMessage);
  // Inserts a message row and returns its id, taking the highest id as the new one. Chat and
  // sender go into rfc724_mid, which keeps it distinct for the four combinations used here.
  auto insert = [&](ChatId chat, ContactId from) {
    EXPECT_TRUE(ctx.sql.execute(
        "INSERT INTO msgs (chat_id, from_id, to_id, type, state, param, rfc724_mid, timestamp) "
        "VALUES (?, ?, 1, 60, 26, ?, ?, 1)",
        {chat, from, p.to_string(), "m" + std::to_string(id_value(chat)) + "-" + std::to_string(id_value(from))}));
    return MsgId{static_cast<uint32_t>(ctx.sql.query_value<int64_t>("SELECT MAX(id) FROM msgs").value().value())};
  };
  auto keys = [&] { return ctx.sql.query_value<int64_t>("SELECT COUNT(*) FROM keypairs").value().value(); };
  const int64_t before = keys();

  struct Case {
    const char* what;
    MsgId msg;
  } refused[] = {
      {"from another contact", insert(*other_chat, *other)},
      {"from another contact in the self chat", insert(*self_chat, *other)},
      {"own message in another chat", insert(*other_chat, kSelfContactId)},
  };
  // The code is the right one each time, so the refusal can come only from the chat or the sender.
  // The exact error text shows that the message itself was turned down, not its decryption.
  for (const auto& c : refused) {
    auto r = testing::run_task(continue_key_transfer(ctx, c.msg, code));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().to_string(), "Message is no Autocrypt Setup Message.") << c.what;
  }
  EXPECT_EQ(keys(), before);

  MsgId own = insert(*self_chat, kSelfContactId);
  // The right message with a wrong code must fail without leaving a key behind. The same message
  // is used again below, which shows that a failed try does not spoil it.
  auto wrong = testing::run_task(continue_key_transfer(ctx, own, "1111-2222-3333-4444-5555-6666-7777-8888-9999"));
  EXPECT_FALSE(wrong);
  EXPECT_EQ(keys(), before);
  auto special = testing::run_task(continue_key_transfer(ctx, MsgId{5}, code));
  ASSERT_FALSE(special);
  EXPECT_EQ(special.error().to_string(), "wrong id");
  auto r = testing::run_task(continue_key_transfer(ctx, own, code));
  ASSERT_TRUE(r) << r.error().to_string();
  // One row more, not a replacement: the device's earlier key stays stored, while the transferred
  // one becomes the own key.
  EXPECT_EQ(keys(), before + 1);
  EXPECT_EQ(self_fingerprint_opt(ctx).value().value(), original);
  // This test never calls initiate_key_transfer, which switches copies on for the sending side;
  // the receiving side must end up with them on too.
  EXPECT_TRUE(ctx.get_config_bool(Config::BccSelf).value());
}

}  // namespace
}  // namespace avelin
