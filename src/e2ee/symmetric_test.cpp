/*
 * Checks passphrase encryption by calling the synchronous functions directly, so no coroutine has
 * to be driven. One test looks at the packets inside the armour, the other surrounds an armoured
 * message with HTML.
 */
#include "e2ee/symmetric.hpp"

#include <gtest/gtest.h>

#include "pgp/message.hpp"

namespace avelin {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Symmetric, OlderFormAnyClientReads) {
  auto armored = symm_encrypt_body("1234-5678", bytes("the secret key"));
  ASSERT_TRUE(armored) << armored.error().to_string();
  EXPECT_TRUE(armored->starts_with("-----BEGIN PGP MESSAGE-----\n"));
  auto data = pgp::dearmor_message(*armored);
  ASSERT_TRUE(data);
  // One version 4 password packet, iterated and salted, then version 1 data.
  auto info = pgp::inspect_message(*data);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->pkesk_count, 0u);
  EXPECT_EQ(info->skesk_s2k_types, std::vector<uint8_t>{3});
  ASSERT_GE(data->size(), 3u);
  // 0xC3 is 0x80 | 0x40 | 3: the packet bit, the new-format bit and the tag.
  EXPECT_EQ((*data)[0], 0xC3);  // new-format packet, tag 3
  EXPECT_EQ((*data)[2], 4);     // version 4
  EXPECT_EQ((*data)[3], 7);     // AES-128
  auto plain = pgp::decrypt(*data, {}, {"1234-5678"});
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(plain->seipd_version, 1);
  EXPECT_FALSE(plain->is_signed());
  EXPECT_EQ(plain->data, bytes("the secret key"));
}

// The armour begins after a CRLF and is followed directly by a tag. The same text must fail with a
// wrong passphrase, and text without armour must give the exact error string.
TEST(Symmetric, DecryptFindsTheArmorInsideText) {
  auto armored = symm_encrypt_body("pw", bytes("payload"));
  ASSERT_TRUE(armored);
  std::string html = "<html><pre>\r\n" + *armored + "</pre></html>";
  auto r = symm_decrypt_body("pw", html);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, bytes("payload"));
  EXPECT_FALSE(symm_decrypt_body("wrong", html));
  auto none = symm_decrypt_body("pw", "<html>no message here</html>");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "dearmor failed to retrieve armor type");
}

}  // namespace
}  // namespace avelin
