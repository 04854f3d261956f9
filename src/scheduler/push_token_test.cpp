/*
 * Encrypts device tokens to a freshly generated key and decrypts them with its private half, which
 * checks the padding, the text prefix and the single recipient. The key setting is shared by the
 * process, so the test goes from no key to the generated one and clears it at the end.
 */
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "pgp/key.hpp"
#include "pgp/message.hpp"
#include "scheduler/server_state.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

TEST(PushTokenTest, TokenIsPaddedToFiveHundredTwelveBytesAndEncryptedToTheServiceKey) {
  set_push_service_key("");
  auto unset = encrypt_device_token("t");
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error().to_string(), "No push service key is set");

  auto key = pgp::generate_key("push@example.test", unix_time_now());
  ASSERT_TRUE(key);
  set_push_service_key(pgp::armor(pgp::ArmorKind::PublicKey, key->public_key().to_bytes()));
  struct Case {
    std::string token, plain;
  };
  // One token below the padded length, one exactly at it and one above: only the first gains
  // spaces, and the last must not be cut.
  const Case cases[] = {{std::string(100, 'a'), std::string(100, 'a') + std::string(412, ' ')},
                        {std::string(512, 'b'), std::string(512, 'b')},
                        {std::string(600, 'c'), std::string(600, 'c')}};
  for (const auto& c : cases) {
    auto enc = encrypt_device_token(c.token);
    ASSERT_TRUE(enc) << enc.error().to_string();
    ASSERT_TRUE(enc->starts_with("openpgp:"));
    // Skips the 8 characters of "openpgp:"; the rest is plain base64.
    auto bin = base64::decode(std::string_view(*enc).substr(8));
    ASSERT_TRUE(bin);
    const pgp::ByteView view(reinterpret_cast<const uint8_t*>(bin->data()), bin->size());
    auto info = pgp::inspect_message(view);
    // One recipient key gives one session key packet.
    ASSERT_TRUE(info && info->encrypted && info->pkesk_count == 1);
    auto plain = pgp::decrypt(view, {*key}, {});
    ASSERT_TRUE(plain) << plain.error().to_string();
    EXPECT_EQ(std::string(plain->data.begin(), plain->data.end()), c.plain) << c.token.size();
  }
  // Each encryption differs, so a stored text is what a reconnect sends again.
  EXPECT_NE(encrypt_device_token("x").value(), encrypt_device_token("x").value());
  set_push_service_key("");
}

}  // namespace
}  // namespace avelin
