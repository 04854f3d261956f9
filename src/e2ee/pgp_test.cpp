#include "e2ee/pgp.hpp"

#include <gtest/gtest.h>

#include "contact/contact.hpp"
#include "e2ee/decrypt.hpp"
#include "pgp/packet.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

KeyPair make_pair(std::string_view addr) {
  auto a = EmailAddress::parse(addr);
  return *build_new_keypair(*a, unix_time_now());
}

struct People {
  KeyPair alice = make_pair("alice@example.org");
  KeyPair bob = make_pair("bob@example.net");
  KeyPair carol = make_pair("carol@example.com");
};
const People& people() {
  static const People p;
  return p;
}

std::vector<uint8_t> bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

const std::vector<uint8_t> kPlain = bytes_of(
    "Content-Type: text/plain; charset=utf-8\r\n\r\nHello, this is a rather repetitive text. "
    "Hello, this is a rather repetitive text. Hello, this is a rather repetitive text.\r\n");

std::vector<pgp::Packet> packets_of(std::string_view armored) {
  auto data = pgp::dearmor_message(armored);
  EXPECT_TRUE(data);
  return *pgp::parse_packets(*data);
}

class Encryption : public ::testing::Test {
 protected:
  const People& p = people();
};

TEST_F(Encryption, ToRecipientsSignedInsideBothPacketForms) {
  for (bool v2 : {false, true}) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "v2=" << v2 << " compress=" << compress);
      auto armored = encrypt_task_body({p.alice.public_key, p.bob.public_key}, kPlain,
                                       p.alice.secret, {v2, false, compress});
      ASSERT_TRUE(armored) << armored.error().to_string();
      EXPECT_TRUE(armored->starts_with("-----BEGIN PGP MESSAGE-----"));
      EXPECT_TRUE(armored->ends_with("-----END PGP MESSAGE-----\n"));

      auto pk = packets_of(*armored);
      ASSERT_EQ(pk.size(), 3u);  // two session key packets and the data
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(pk[i].kind(), pgp::Tag::Pkesk);
        EXPECT_EQ(pk[i].body[0], v2 ? 6 : 3);
      }
      EXPECT_EQ(pk[2].kind(), pgp::Tag::Seipd);
      EXPECT_EQ(pk[2].body[0], v2 ? 2 : 1);
      if (v2) {
        EXPECT_EQ(pk[2].body[1], 7);  // AES-128
        EXPECT_EQ(pk[2].body[2], 2);  // OCB
        EXPECT_EQ(pk[2].body[3], 7);  // 8 KiB chunks
      }

      auto msg = decrypt_armored(*armored, {p.bob.secret}, {});
      ASSERT_TRUE(msg) << msg.error().to_string();
      EXPECT_EQ(msg->data, kPlain);
      EXPECT_EQ(msg->compressed, compress);
      EXPECT_EQ(msg->seipd_version, v2 ? 2 : 1);
      ASSERT_EQ(msg->signatures.size(), 1u);
      EXPECT_EQ(msg->signatures[0].hash_algo, pgp::HashAlgo::Sha256);
      EXPECT_EQ(valid_signature_fingerprints(*msg, {p.carol.public_key, p.alice.public_key}),
                std::set{key_fingerprint(p.alice.public_key)});
      EXPECT_TRUE(valid_signature_fingerprints(*msg, {p.bob.public_key}).empty());
      EXPECT_EQ(issuer_fingerprints(*msg),
                std::vector<std::string>{key_fingerprint(p.alice.public_key).hex()});
      // Alice (the own key comes first in the keyring) reads her own copy.
      EXPECT_TRUE(decrypt_armored(*armored, {p.alice.secret}, {}));
    }
  }
}

TEST_F(Encryption, AnonymousRecipientsStillDecrypt) {
  auto armored = encrypt_task_body({p.alice.public_key, p.bob.public_key}, kPlain, p.alice.secret,
                                   {false, true, true});
  ASSERT_TRUE(armored);
  for (const auto& pkt : packets_of(*armored)) {
    if (pkt.kind() != pgp::Tag::Pkesk) continue;
    // Version 3: the key id (octets 1 to 8) is the wildcard.
    EXPECT_EQ(std::vector<uint8_t>(pkt.body.begin() + 1, pkt.body.begin() + 9),
              std::vector<uint8_t>(8, 0));
  }
  auto msg = decrypt_armored(*armored, {p.carol.secret, p.bob.secret}, {});
  ASSERT_TRUE(msg) << msg.error().to_string();
  EXPECT_EQ(msg->data, kPlain);
}

TEST_F(Encryption, EveryMessageIsFresh) {
  auto a = encrypt_task_body({p.bob.public_key}, kPlain, p.alice.secret, {true});
  auto b = encrypt_task_body({p.bob.public_key}, kPlain, p.alice.secret, {true});
  auto c = symmetric_encrypt_task_body(kPlain, "secret", p.alice.secret, false);
  auto d = symmetric_encrypt_task_body(kPlain, "secret", p.alice.secret, false);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_NE(*a, *b);
  EXPECT_NE(*c, *d);
}

TEST_F(Encryption, SharedSecretShapeAndDecryption) {
  const std::string secret = "Ee3b5-lAXJ_QiVKdbmNNv7aA7wDuUdWA2dMzYsOH7d0";
  auto armored = symmetric_encrypt_task_body(kPlain, secret, p.alice.secret, true);
  ASSERT_TRUE(armored) << armored.error().to_string();
  auto pk = packets_of(*armored);
  ASSERT_EQ(pk.size(), 2u);
  ASSERT_EQ(pk[0].kind(), pgp::Tag::Skesk);
  EXPECT_EQ(pk[0].body[0], 6);  // version 6
  EXPECT_EQ(pk[0].body[2], 7);  // AES-128
  EXPECT_EQ(pk[0].body[3], 2);  // OCB
  // String-to-key: length 10, type 1 (salted), SHA-256, 8 salt bytes.
  EXPECT_EQ(pk[0].body[4], 10);
  EXPECT_EQ(pk[0].body[5], 1);
  EXPECT_EQ(pk[0].body[6], 8);
  EXPECT_EQ(pk[1].body[0], 2);

  // Every known secret is tried; the own keys do not get in the way.
  auto msg = decrypt_armored(*armored, {p.bob.secret}, {"wrong", secret});
  ASSERT_TRUE(msg) << msg.error().to_string();
  EXPECT_EQ(msg->data, kPlain);
  EXPECT_TRUE(msg->compressed);
  EXPECT_EQ(valid_signature_fingerprints(*msg, {p.alice.public_key}).size(), 1u);

  auto wrong = decrypt_armored(*armored, {p.bob.secret}, {"wrong"});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().to_string().find("Note:"), std::string::npos);
}

TEST_F(Encryption, WhyTheSharedSecretsWereNotTried) {
  auto one = encrypt_task_body({p.bob.public_key}, kPlain, p.alice.secret, {});
  auto two = encrypt_task_body({p.alice.public_key, p.bob.public_key}, kPlain, p.alice.secret, {});
  ASSERT_TRUE(one && two);
  struct Case {
    std::string armored;
    std::string reason;
  } cases[] = {
      {.armored = *one, .reason = "not symmetrically encrypted"},
      {.armored = *two, .reason = "too many esks"},
      {.armored = pgp::armor(pgp::ArmorKind::Message,
                             *pgp::sign_detached(kPlain, p.alice.secret, unix_time_now())),
       .reason = "not encrypted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto r = decrypt_armored(c.armored, {p.carol.secret}, {"secret"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().ends_with(
        " (Note: symmetric decryption was not tried: " + c.reason + ")"))
        << r.error().to_string();
  }
  auto no_armor = decrypt_armored("hello", {p.carol.secret}, {});
  ASSERT_FALSE(no_armor);
  EXPECT_EQ(no_armor.error().to_string(), "dearmor failed to retrieve armor type");
  auto key_armor = decrypt_armored(
      pgp::armor(pgp::ArmorKind::PublicKey, key_to_bytes(p.bob.public_key)), {p.bob.secret}, {});
  EXPECT_FALSE(key_armor);
}

TEST_F(Encryption, DetachedSignatureOverExactBytes) {
  auto sig = sign_detached(kPlain, p.alice.secret);
  ASSERT_TRUE(sig) << sig.error().to_string();
  EXPECT_TRUE(sig->starts_with("-----BEGIN PGP SIGNATURE-----"));
  EXPECT_EQ(
      valid_detached_signature_fingerprints(kPlain, *sig, {p.bob.public_key, p.alice.public_key}),
      std::set{key_fingerprint(p.alice.public_key)});
  auto changed = kPlain;
  changed.back() = ' ';
  EXPECT_TRUE(valid_detached_signature_fingerprints(changed, *sig, {p.alice.public_key}).empty());
  EXPECT_TRUE(
      valid_detached_signature_fingerprints(kPlain, "garbage", {p.alice.public_key}).empty());
  auto not_sig = pgp::armor(pgp::ArmorKind::Message, kPlain);
  EXPECT_TRUE(valid_detached_signature_fingerprints(kPlain, not_sig, {p.alice.public_key}).empty());
}

// --- finding the payload in a mail -----------------------------------------------------------

std::string part(std::string_view type, std::string_view body) {
  return "Content-Type: " + std::string(type) + "\r\n\r\n" + std::string(body) + "\r\n";
}
std::string multipart(std::string_view type, std::string_view boundary,
                      const std::vector<std::string>& parts) {
  std::string s =
      "Content-Type: " + std::string(type) + "; boundary=\"" + std::string(boundary) + "\"\r\n\r\n";
  for (const auto& p : parts)
    s += "--" + std::string(boundary) + "\r\n" + p;
  s += "--" + std::string(boundary) + "--\r\n";
  return s;
}
std::string mail(std::string body_part) {
  return "From: alice@example.org\r\nTo: bob@example.net\r\nSubject: ...\r\nMIME-Version: 1.0\r\n" +
         body_part;
}

TEST_F(Encryption, PayloadFormsOfRealMail) {
  auto armored = encrypt_task_body({p.alice.public_key, p.bob.public_key}, kPlain, p.alice.secret,
                                   {false, false, true});
  ASSERT_TRUE(armored);
  const std::string version = part("application/pgp-encrypted", "Version: 1");
  const std::string payload = part("application/octet-stream; name=\"encrypted.asc\"", *armored);
  const std::string footer = part("text/plain", "-- \r\nSent by a mailing list");
  const std::string pgpmime = multipart(
      "multipart/encrypted; protocol=\"application/pgp-encrypted\"", "inner", {version, payload});
  struct Case {
    std::string name;
    std::string raw;
    bool decrypts;
  } cases[] = {
      {.name = "PGP/MIME", .raw = mail(pgpmime), .decrypts = true},
      {.name = "subparts swapped",
       .raw = mail(multipart("multipart/encrypted", "b", {payload, version})),
       .decrypts = false},
      {.name = "third subpart",
       .raw = mail(multipart("multipart/encrypted", "b", {version, payload, footer})),
       .decrypts = false},
      {.name = "text before PGP/MIME",
       .raw = mail(multipart("multipart/mixed", "outer", {footer, pgpmime})),
       .decrypts = true},
      {.name = "flattened into mixed",
       .raw = mail(multipart("multipart/mixed", "b", {footer, version, payload})),
       .decrypts = true},
      {.name = "mixed in another order",
       .raw = mail(multipart("multipart/mixed", "b", {version, payload, footer})),
       .decrypts = false},
      {.name = "plain text", .raw = mail(part("text/plain", "hello")), .decrypts = false},
      {.name = "armour in a plain body",
       .raw = mail(part("text/plain", *armored)),
       .decrypts = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = mime::parse(c.raw);
    ASSERT_TRUE(tree) << tree.error().to_string();
    auto r = decrypt_message_part(*tree, {p.bob.secret}, {});
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->has_value(), c.decrypts);
    if (c.decrypts) {
      EXPECT_EQ((*r)->data, kPlain);
    }
  }

  // A payload for someone else is an error, not "not encrypted".
  auto tree = mime::parse(mail(pgpmime));
  EXPECT_FALSE(decrypt_message_part(*tree, {p.carol.secret}, {}));
}

// The shared secrets are read only for a message that one may open, and a failed read is
// the error of the decryption.
TEST_F(Encryption, SharedSecretsAreReadOnlyForSymmetricMessages) {
  const std::string secret = "Ee3b5-lAXJ_QiVKdbmNNv7aA7wDuUdWA2dMzYsOH7d0";
  auto to_keys = encrypt_task_body({p.bob.public_key}, kPlain, p.alice.secret, {true});
  auto shared = symmetric_encrypt_task_body(kPlain, secret, p.alice.secret, false);
  ASSERT_TRUE(to_keys && shared);
  auto pgpmime = [&](const std::string& armored) {
    return mime::parse(
        mail(multipart("multipart/encrypted; protocol=\"application/pgp-encrypted\"", "b",
                       {part("application/pgp-encrypted", "Version: 1"),
                        part("application/octet-stream", armored)})));
  };
  int reads = 0;
  auto secrets = [&]() -> Result<std::vector<std::string>> {
    ++reads;
    return std::vector<std::string>{secret};
  };
  auto keyed = pgpmime(*to_keys);
  auto r = decrypt_message_part_reading_secrets(*keyed, {p.bob.secret}, secrets);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(reads, 0);
  auto symmetric = pgpmime(*shared);
  r = decrypt_message_part_reading_secrets(*symmetric, {p.bob.secret}, secrets);
  ASSERT_TRUE(r && *r) << (r ? "" : r.error().to_string());
  EXPECT_EQ((*r)->data, kPlain);
  EXPECT_EQ(reads, 1);
  auto failing = []() -> Result<std::vector<std::string>> { return fail("disk gone"); };
  r = decrypt_message_part_reading_secrets(*symmetric, {p.bob.secret}, failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "disk gone");
}

TEST(ArmoredKey, ReadsPublicKeyBlocksOnly) {
  const auto& p = people();
  std::string block = pgp::armor(pgp::ArmorKind::PublicKey, key_to_bytes(p.bob.public_key));
  block.insert(block.find('\n') + 1, "Comment: with a header\n");
  auto key = dearmor_data("text before\n" + block);
  ASSERT_TRUE(key) << key.error().to_string();
  EXPECT_EQ(key_fingerprint(*key), key_fingerprint(p.bob.public_key));

  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {.text = pgp::armor(pgp::ArmorKind::Message, kPlain),
       .error = "unexpected block type: Message"},
      {.text = pgp::armor(pgp::ArmorKind::PrivateKey, key_to_bytes(p.bob.secret)),
       .error = "unexpected block type: SecretKey"},
      {.text = pgp::armor(pgp::ArmorKind::Signature, kPlain),
       .error = "unexpected block type: Signature"},
      {.text = "-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nhi\n",
       .error = "unexpected block type: CleartextSigned"},
      {.text = "no armour here", .error = "dearmor failed to retrieve armor type"},
      {.text =
           pgp::armor(pgp::ArmorKind::PublicKey, std::vector<uint8_t>{0xCD, 0x03, 'a', 'b', 'c'}),
       .error = "No public key packet found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = dearmor_data(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  auto ssh = dearmor_data(
      "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
  ASSERT_FALSE(ssh);
  EXPECT_NE(ssh.error().to_string().find("OpenSSH"), std::string::npos) << ssh.error().to_string();
}

}  // namespace
}  // namespace avelin
