/*
 * Runs the OpenPGP layer end to end: keys, signatures, armor and messages are made by the library,
 * or by hand for forms it does not write, and then read back through its parsers. Two keys
 * generated once at the fixed time kT0 are shared by the tests, and a test that needs an altered
 * key changes a copy of the certificate or its packets. Message tests split the output into
 * packets, check or alter them, write them back and decrypt the result. Times are mostly passed in
 * as offsets from kT0, so expiry and revocation do not depend on the clock. Refusals are checked
 * by error code and, where the user relies on it, by words in the message.
 */
#include <bzlib.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "pgp/armor.hpp"
#include "pgp/crypto.hpp"
#include "pgp/message.hpp"

namespace avelin::pgp {
namespace {

constexpr int64_t kT0 = 1750000000;  // 2025-06-15

Bytes engine_bytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// The key is generated on the first call and lives until the process ends. That keeps the returned
// reference, and pointers taken from it as EncryptOptions::signer, valid in every test. Tests must
// not rely on its key bytes, which differ from run to run.
const SecretKey& alice() {
  static SecretKey k = *generate_key("<alice@example.org>", kT0);
  return k;
}
const SecretKey& bob() {
  static SecretKey k = *generate_key("<bob@example.net>", kT0);
  return k;
}

// Takes the parse result without checking it, so the input has to be a well-formed packet
// sequence.
std::vector<Packet> packets_of(const Bytes& b) {
  return *parse_packets(b);
}

// Builds the body of a literal packet: format 'b', a zero length for the file name, four zero
// octets of date, then the data. The caller still has to wrap it with write_packet.
Bytes literal_for_test(const Bytes& data) {
  Bytes b{'b', 0, 0, 0, 0, 0};
  put_bytes(b, data);
  return b;
}

// Negative window bits make zlib write a bare deflate stream without its header and checksum,
// which is the form compression algorithm 1 carries.
Bytes raw_deflate(const Bytes& in) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // A single deflate call with Z_FINISH must find room for the whole stream, so the buffer exceeds
  // the input by 1024 octets to cover small inputs that grow.
  Bytes out(in.size() + 1024);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Bytes bzip2(const Bytes& in) {
  Bytes out(in.size() + 1024);
  // len goes in as the capacity of the buffer and comes back as the number of octets written, so
  // it has to be set before the call and used for the resize after it.
  unsigned len = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &len,
                           const_cast<char*>(reinterpret_cast<const char*>(in.data())),
                           static_cast<unsigned>(in.size()), 9, 0, 0);
  out.resize(len);
  return out;
}

// RFC 9580 appendix A.1 and A.2: the sample v4 Ed25519Legacy key and its signature over
// the text "OpenPGP".
TEST(Keys, Rfc9580SampleLegacyKeyAndSignature) {
  auto key = dearmor(
      "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n"
      "xjMEU/NfCxYJKwYBBAHaRw8BAQdAPwmJlL3ZFu1AUxl5NOSofIBzOhKA1i+AEJku\n"
      "Q+47JAY=\n-----END PGP PUBLIC KEY BLOCK-----\n");
  ASSERT_TRUE(key);
  auto packets = packets_of(key->data);
  auto km = KeyMaterial::parse(packets.at(0).body, false);
  ASSERT_TRUE(km) << km.error().to_string();
  EXPECT_EQ(km->fingerprint.hex(), "C959BDBAFA32A2F89A153B678CFDE12197965A9A");
  // For a version 4 key the key ID is the last 8 octets of the fingerprint, as the two expected
  // strings show.
  EXPECT_EQ(km->key_id.hex(), "8CFDE12197965A9A");
  EXPECT_EQ(km->curve, Curve::Ed25519Legacy);
  auto sig = dearmor(
      "-----BEGIN PGP SIGNATURE-----\n\n"
      "iF4EABYIAAYFAlX5X5UACgkQjP3hIZeWWpr2IgD/VvkMypjiECY3vZg/2xbBMd/S\n"
      "ftgr9N3lYG4NdWrtM2YBANCcT6EVJ/A44PV/IgHYLy6iyQMyZfps60iehUuuYbQE\n"
      "-----END PGP SIGNATURE-----\n");
  ASSERT_TRUE(sig);
  auto s = Signature::parse(packets_of(sig->data).at(0).body);
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_TRUE(s->is_issued_by(*km));
  // The signed data is passed as a callback that pushes octets into a sink, so data need not lie
  // in one buffer. The second text differs from the first in its last letter alone.
  for (auto [text, good] : {std::pair{"OpenPGP", true}, std::pair{"OpenPGQ", false}}) {
    auto ok = check_signature(*s, *km,
                              [&](const std::function<void(ByteView)>& f) { f(as_bytes(text)); });
    // A signature that does not match is an ordinary result with the value false. An error would
    // mean that the check could not be carried out.
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, good) << text;
  }
}

TEST(Keys, GeneratedKeyHasTheFixedShape) {
  const SecretKey& k = alice();
  ASSERT_TRUE(k.verify(kT0));
  const Cert& c = k.cert();
  EXPECT_EQ(c.primary.version, 4);
  EXPECT_EQ(c.primary.algo, PkAlgo::EdDsaLegacy);
  EXPECT_EQ(c.primary.curve, Curve::Ed25519Legacy);
  EXPECT_EQ(c.primary.created, kT0);
  ASSERT_EQ(c.users.size(), 1u);
  EXPECT_EQ(k.public_key().user_ids(), std::vector<std::string>{"<alice@example.org>"});
  ASSERT_EQ(c.subkeys.size(), 1u);
  EXPECT_EQ(c.subkeys[0].key.algo, PkAlgo::Ecdh);
  EXPECT_EQ(c.subkeys[0].key.curve, Curve::Curve25519Legacy);
  EXPECT_EQ(c.subkeys[0].key.kdf_hash, HashAlgo::Sha256);
  EXPECT_EQ(c.subkeys[0].key.kdf_cipher, SymAlgo::Aes128);

  const Signature& self = *c.users[0].sigs.at(0).sig;
  EXPECT_EQ(self.type, SigType::PositiveCert);
  EXPECT_EQ(self.key_flags(), 0x03);
  // Preferences are compared as octet sequences, so their order, which ranks them, is fixed along
  // with their content.
  EXPECT_EQ(self.preferences(SubpacketType::PreferredSymmetric), (Bytes{9, 8, 7}));
  EXPECT_EQ(self.preferences(SubpacketType::PreferredHash), (Bytes{8, 9, 10, 11}));
  EXPECT_EQ(self.preferences(SubpacketType::PreferredCompression), (Bytes{2, 1}));
  EXPECT_EQ(self.features(), 0x01);
  // Without an expiration subpacket the key does not expire. The expiry test below relies on this
  // when it adds a newer binding that has one.
  EXPECT_FALSE(self.key_expiration());
  EXPECT_FALSE(self.find(SubpacketType::RevocationKey));
  EXPECT_EQ(self.created(), kT0);
  const Signature& bind = *c.subkeys[0].sigs.at(0).sig;
  EXPECT_EQ(bind.type, SigType::SubkeyBinding);
  EXPECT_EQ(bind.key_flags(), 0x0C);
  EXPECT_FALSE(bind.key_expiration());
  // Unprotected secret material.
  EXPECT_TRUE(c.primary.has_secret);
  EXPECT_FALSE(c.primary.secret_protected);
  // A version 4 fingerprint is a SHA-1 digest of 20 octets, hence 40 hex digits.
  EXPECT_EQ(c.primary.fingerprint.bytes.size(), 20u);
  EXPECT_EQ(k.fingerprint().hex().size(), 40u);
  EXPECT_NE(alice().fingerprint(), bob().fingerprint());
}

// Pointers and references into a key cannot be taken from a temporary key (as
// `secret.public_key().encryption_subkey(now)`), where they would dangle.
template <class K>
concept SubkeyOfTemporary = requires(K&& k) {
  // K&& with a plain class type is an rvalue, so the concept holds when the call compiles on a
  // temporary. A deleted or lvalue-only overload makes it false without stopping the build.
  std::move(k).encryption_subkey(0);
};
template <class K>
concept SigningKeysOfTemporary = requires(K&& k) {
  std::move(k).signing_keys(0, 0);
};
template <class K>
concept SigningKeyOfTemporary = requires(K&& k) {
  std::move(k).signing_key(0);
};
template <class K>
concept DecryptionKeysOfTemporary = requires(K&& k) {
  std::move(k).decryption_keys();
};
template <class K>
concept CertOfTemporary = requires(K&& k) {
  std::move(k).cert();
};
// These checks run at compile time, so making one of the accessors callable on a temporary breaks
// the build of the tests, not a single test.
static_assert(!SubkeyOfTemporary<PublicKey> && !SigningKeysOfTemporary<PublicKey> &&
              !CertOfTemporary<PublicKey>);
static_assert(!SigningKeyOfTemporary<SecretKey> && !DecryptionKeysOfTemporary<SecretKey> &&
              !CertOfTemporary<SecretKey>);
// The positive counterpart. If encryption_subkey were renamed or took other arguments, the negated
// concept above would hold for the wrong reason; this one would then fail.
template <class K>
concept SubkeyOfVariable = requires(const K& k) {
  k.encryption_subkey(0);
};
static_assert(SubkeyOfVariable<PublicKey>);

TEST(Keys, SerialisationRoundTripsByteForByte) {
  Bytes sec = alice().to_bytes();
  // Equal bytes after parsing and writing mean that nothing was reordered or re-encoded, which
  // matters because signatures cover exact octets.
  auto s2 = SecretKey::from_bytes(sec);
  ASSERT_TRUE(s2) << s2.error().to_string();
  EXPECT_EQ(s2->to_bytes(), sec);
  Bytes pub = alice().public_key().to_bytes();
  auto p2 = PublicKey::from_bytes(pub);
  ASSERT_TRUE(p2) << p2.error().to_string();
  EXPECT_EQ(p2->to_bytes(), pub);
  EXPECT_EQ(p2->fingerprint(), alice().fingerprint());
  EXPECT_TRUE(p2->verify(kT0));
  // The public key holds no secret key packets.
  for (const auto& p : packets_of(pub)) {
    EXPECT_NE(p.kind(), Tag::SecretKey);
    EXPECT_NE(p.kind(), Tag::SecretSubkey);
  }

  // Unknown packets, unhashed subpackets and user attributes are kept: an old-format
  // header, a user attribute and an unknown packet survive a round trip.
  Bytes odd;
  auto packets = packets_of(pub);
  // Primary key with an old-format two-byte length header.
  Packet prim = packets[0];
  // 0x99 is 10 0110 01 in bits: the old-format marker, packet type 6 and length type 1, which
  // announces the two length octets that follow.
  odd.push_back(0x99);
  put_u16(odd, static_cast<uint16_t>(prim.body.size()));
  put_bytes(odd, prim.body);
  // Starts at 1 because the primary key packet has just been written by hand.
  for (size_t i = 1; i < packets.size(); ++i)
    packets[i].write(odd);
  // A user attribute after the subkey, where some writers put it, and an unknown packet.
  write_packet(odd, Tag::UserAttribute, Bytes{5, 1, 0x10, 0, 1, 2});
  write_packet(odd, static_cast<Tag>(60), Bytes{7, 7});
  auto p3 = PublicKey::from_bytes(odd);
  ASSERT_TRUE(p3) << p3.error().to_string();
  EXPECT_EQ(p3->to_bytes(), odd);
  // The fingerprint is unchanged although the header differs, so it must be computed from the key
  // body and not from the octets as received.
  EXPECT_EQ(p3->fingerprint(), alice().fingerprint());

  // Public and secret forms are not mixed up.
  EXPECT_FALSE(PublicKey::from_bytes(sec));
  EXPECT_FALSE(SecretKey::from_bytes(pub));
  auto none = PublicKey::from_bytes({});
  // Empty input is an error with its own wording, not a key without contents.
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().to_string().find("No public key packet found"), std::string::npos);
}

// The primary key packet of the RFC 9580 sample v6 key (appendix A.3): read far enough to
// name its fingerprint, then refused.
TEST(Keys, VersionSixKeysAreRefusedByName) {
  auto a = dearmor(
      "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n"
      "xioGY4d/4xsAAAAg+U2nu0jWCmHlZ3BqZYfQMxmZu52JGggkLq2EVD34laM=\n"
      "-----END PGP PUBLIC KEY BLOCK-----\n");
  ASSERT_TRUE(a);
  auto r = PublicKey::from_bytes(a->data);
  ASSERT_FALSE(r);
  // Unsupported lets a caller tell a sound key of an unhandled version from damaged data.
  EXPECT_TRUE(r.error().is(Errc::Unsupported));
  EXPECT_NE(r.error().to_string().find("version 6"), std::string::npos);
  // The version 6 fingerprint has 32 octets, 64 hex digits, so the reader has to compute it by
  // other rules than for version 4 before it refuses the key.
  EXPECT_NE(r.error().to_string().find(
                "CB186C4F0609A697E4D52DFA6C722B0C1F1E27C18A56708F6525EC27BAD9ACC9"),
            std::string::npos)
      << r.error().to_string();
}

TEST(Keys, TamperedSelfSignaturesAreRejected) {
  Bytes pub = alice().public_key().to_bytes();
  auto packets = packets_of(pub);
  // Another user id under the same certification: its signature no longer fits.
  Bytes swapped;
  // The loop works on references, so the replaced user id stays in packets after it. The next loop
  // has to put the true one back.
  for (auto& p : packets) {
    if (p.kind() == Tag::UserId) p = Packet{p.tag, engine_bytes("<mallory@example.org>"), {}};
    p.write(swapped);
  }
  // Parsing succeeds because from_bytes does not judge the signatures; that is left to verify and
  // the accessors.
  auto k = PublicKey::from_bytes(swapped);
  ASSERT_TRUE(k);
  EXPECT_FALSE(k->verify(kT0));
  // A subkey of another key with this key's binding signature.
  auto bob_packets = packets_of(bob().public_key().to_bytes());
  // Index 3 of Bob's packets is his subkey: primary key, user id, certification, subkey, binding.
  // Index 1 is likewise Alice's own user id, taken afresh from pub.
  Bytes grafted;
  for (auto& p : packets) {
    if (p.kind() == Tag::PublicSubkey) p = bob_packets[3];
    if (p.kind() == Tag::UserId) p = packets_of(pub)[1];
    p.write(grafted);
  }
  auto g = PublicKey::from_bytes(grafted);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->verify(kT0));
  // The accessor refuses the foreign subkey by itself. A caller who did not call verify first
  // still cannot encrypt to it.
  EXPECT_FALSE(g->encryption_subkey(kT0));
}

// Adds a signature made by the primary key to a copy of the key.
PublicKey with_extra(const SecretKey& k, SigType type, int64_t at, std::vector<Subpacket> sp) {
  // Works on a copy, so the shared key keeps its signatures. pk and sub refer into that copy and
  // stay valid because no subkey is added, just a signature.
  Cert c = k.cert();
  const KeyMaterial& pk = c.primary;
  const KeyMaterial& sub = c.subkeys[0].key;
  auto feed = [&](const std::function<void(ByteView)>& f) {
    // What is hashed depends on the type: a key revocation covers the primary key alone, a subkey
    // signature the primary key and then the subkey. Another order or a missing part gives a
    // signature that does not verify.
    hash_key(pk, f);
    if (type == SigType::SubkeyBinding || type == SigType::SubkeyRevocation) hash_key(sub, f);
  };
  auto sig = make_signature(pk, type, HashAlgo::Sha256, at, std::move(sp), feed);
  EXPECT_TRUE(sig);
  // A component keeps the raw packet beside the parsed signature. Both are made from the same
  // object here, so they agree.
  ComponentPacket cp{Packet{static_cast<uint8_t>(Tag::Signature), sig->serialize(), {}}, *sig};
  if (type == SigType::KeyRevocation)
    c.direct.push_back(cp);
  else
    c.subkeys[0].sigs.push_back(cp);
  // Writing the public form and parsing it again puts the added signature through the same path as
  // a key received from outside.
  return *PublicKey::from_bytes(c.serialize(false));
}

TEST(Keys, PolicyForRevocationAndExpiry) {
  const SecretKey& k = alice();
  Bytes data = engine_bytes("signed text");
  // The two signatures lie on either side of the revocation: early at +100, revocation at +1000,
  // late at +5000, and everything is judged at +10000.
  Bytes early = *sign_detached(data, k, kT0 + 100);
  Bytes late = *sign_detached(data, k, kT0 + 5000);
  int64_t now = kT0 + 10000;

  // Hard revocation (no reason): unusable, every signature void.
  PublicKey hard = with_extra(k, SigType::KeyRevocation, kT0 + 1000, {});
  EXPECT_FALSE(hard.verify(now));
  auto e = hard.encryption_subkey(now);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().is(Errc::Revoked));
  // Signatures that do not count leave an empty list in a successful result. Callers have to look
  // at the list and not just at success.
  EXPECT_TRUE(verify_detached(data, early, {hard}, now)->empty());

  // Soft revocation ("superseded"): signatures before it still count.
  PublicKey soft = with_extra(k, SigType::KeyRevocation, kT0 + 1000,
                              {subpacket(SubpacketType::RevocationReason, {1, 'x'})});
  EXPECT_EQ(verify_detached(data, early, {soft}, now)->size(), 1u);
  EXPECT_TRUE(verify_detached(data, late, {soft}, now)->empty());
  // A soft reason preserves old signatures but does not allow new encryption, so the two uses need
  // separate decisions.
  EXPECT_FALSE(soft.encryption_subkey(now));

  // A newer subkey binding with an expiry: encryption refused after it, allowed before.
  PublicKey expiring = with_extra(k, SigType::SubkeyBinding, kT0 + 10,
                                  {subpacket(SubpacketType::KeyFlags, {0x0C}),
                                   u32_subpacket(SubpacketType::KeyExpiration, 3600)});
  // With 3600 seconds of validity, +60 lies inside and +7200 outside. If the generated binding at
  // kT0, which has no expiry, were used instead of this one at +10, the later call would succeed.
  EXPECT_TRUE(expiring.encryption_subkey(kT0 + 60));
  auto ex = expiring.encryption_subkey(kT0 + 7200);
  ASSERT_FALSE(ex);
  EXPECT_NE(ex.error().to_string().find("expired"), std::string::npos);

  // A revoked subkey: encryption to it fails, or leaves it out when asked to.
  PublicKey subrev = with_extra(k, SigType::SubkeyRevocation, kT0 + 10, {});
  EXPECT_FALSE(subrev.encryption_subkey(now));
  EncryptOptions eo;
  eo.now = now;
  auto refused = encrypt(data, {bob().public_key(), subrev}, eo);
  ASSERT_FALSE(refused);
  // The error names the recipient that stopped the encryption, so the sender can tell which of
  // several keys to replace.
  EXPECT_NE(refused.error().to_string().find(subrev.fingerprint().hex()), std::string::npos);
  eo.skip_unusable_recipients = true;
  auto partial = encrypt(data, {bob().public_key(), subrev}, eo);
  ASSERT_TRUE(partial) << partial.error().to_string();
  EXPECT_EQ(packets_of(*partial).size(), 2u);  // one session key packet, the data
  EXPECT_TRUE(decrypt(*partial, {bob()}, {}));
  // Skipping must not go as far as a message nobody can open: when the one recipient drops out,
  // the call fails.
  auto none = encrypt(data, {subrev}, eo);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(Errc::NoUsableKey));

  // Signatures from the future or with an expiry that has passed.
  EXPECT_TRUE(verify_detached(data, late, {k.public_key()}, kT0 + 100)->empty());
  // The same signature counts once the time of checking is past its creation, so the refusal above
  // came from the time alone.
  EXPECT_EQ(verify_detached(data, late, {k.public_key()}, now)->size(), 1u);
}

TEST(Keys, SigningSubkeyNeedsItsBackSignature) {
  Bytes seed = crypto::random_bytes(32);
  KeyMaterial sub = make_ed25519_legacy(kT0, seed, *crypto::ed_public(false, seed));
  const Cert& base = alice().cert();
  // Both binding directions hash the same octets, primary key first and then subkey. They differ
  // in signature type and in the key that signs.
  auto data = [&](const std::function<void(ByteView)>& f) {
    hash_key(base.primary, f);
    hash_key(sub, f);
  };
  Bytes msg = engine_bytes("signed by the subkey");
  // Signed by the subkey itself, so verification has to find the subkey within the certificate and
  // then decide whether it may sign for the primary key.
  auto by_sub = make_signature(sub, SigType::Binary, HashAlgo::Sha256, kT0 + 5, {},
                               [&](const std::function<void(ByteView)>& f) { f(msg); });
  ASSERT_TRUE(by_sub);
  Bytes sig_packet;
  write_packet(sig_packet, Tag::Signature, by_sub->serialize());

  for (bool with_back : {false, true}) {
    std::vector<Subpacket> sp = {subpacket(SubpacketType::KeyFlags, {0x02})};
    if (with_back) {
      // The back signature is made with the subkey, which proves that its holder agreed to be
      // bound. Without it, a certificate could claim a signing subkey that belongs to somebody
      // else.
      auto back = make_signature(sub, SigType::PrimaryKeyBinding, HashAlgo::Sha256, kT0, {}, data);
      ASSERT_TRUE(back);
      sp.push_back(subpacket(SubpacketType::EmbeddedSignature, back->serialize()));
    }
    auto bind =
        make_signature(base.primary, SigType::SubkeyBinding, HashAlgo::Sha256, kT0, sp, data);
    ASSERT_TRUE(bind);
    // Taking a copy keeps the added subkey out of the key shared with the other tests.
    Cert c = base;
    Cert::Sub s;
    s.key = sub;
    // The packet is stored in its secret form, as a certificate with secret parts holds it.
    // serialize(false) further down has to turn it into the public form, or PublicKey would refuse
    // the result.
    s.packet = Packet{static_cast<uint8_t>(Tag::SecretSubkey), sub.packet_body(true), {}};
    s.sigs.push_back({Packet{static_cast<uint8_t>(Tag::Signature), bind->serialize(), {}}, *bind});
    c.subkeys.push_back(s);
    auto key = PublicKey::from_bytes(c.serialize(false));
    ASSERT_TRUE(key);
    // One signing subkey without its back signature makes verify fail for the key as a whole.
    EXPECT_EQ(bool(key->verify(kT0 + 10)), with_back);
    auto ok = verify_detached(msg, sig_packet, {*key}, kT0 + 10);
    ASSERT_TRUE(ok);
    // The signature over msg is mathematically sound in both passes, so the missing back signature
    // alone makes the list empty.
    EXPECT_EQ(ok->size(), with_back ? 1u : 0u);
  }
}

// One row of options for the encryption test. The flags also serve as expectations: compress must
// come back as the message's compressed flag, and sign decides whether a signer is looked for.
struct Shape {
  const char* name;
  bool v2;
  bool anonymous;
  bool compress;
  bool sign;
};

TEST(Messages, EncryptDecryptShapes) {
  Bytes plain = engine_bytes("Content-Type: text/plain\r\n\r\nhello\r\n");
  // The content repeats every 251 octets, so it shrinks well, yet the period does not line up with
  // power-of-two chunks. Swapped or repeated chunks would therefore show.
  Bytes big(100000);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<uint8_t>(i % 251);
  const Shape shapes[] = {
      {"v1", false, false, false, true},
      {"v1 compressed", false, false, true, true},
      {"v2", true, false, false, true},
      {"v2 anonymous", true, true, true, true},
      {"v1 anonymous unsigned", false, true, false, false},
  };
  for (const Shape& s : shapes) {
    for (const Bytes* input : {&plain, &big}) {
      EncryptOptions o;
      o.seipd_v2 = s.v2;
      o.anonymous_recipients = s.anonymous;
      o.compress = s.compress;
      o.signer = s.sign ? &alice() : nullptr;
      o.now = kT0 + 10;
      auto enc = encrypt(*input, {alice().public_key(), bob().public_key()}, o);
      ASSERT_TRUE(enc) << s.name << ": " << enc.error().to_string();
      auto packets = packets_of(*enc);
      // Two recipients give two session key packets and one data packet. The signature does not
      // appear at this level because it is encrypted with the content.
      ASSERT_EQ(packets.size(), 3u) << s.name;
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(packets[i].kind(), Tag::Pkesk);
        // The version of the session key packet goes with that of the data: 6 with version 2 data,
        // 3 with version 1.
        EXPECT_EQ(packets[i].body[0], s.v2 ? 6 : 3) << s.name;
        if (s.anonymous) {
          // Each version hides the recipient in its own way: version 6 gives a zero length and
          // leaves the key out, version 3 writes a key ID of eight zero octets.
          if (s.v2)
            EXPECT_EQ(packets[i].body[1], 0);
          else
            EXPECT_EQ(Bytes(packets[i].body.begin() + 1, packets[i].body.begin() + 9), Bytes(8, 0));
        }
      }
      EXPECT_EQ(packets[2].body[0], s.v2 ? 2 : 1);
      if (s.v2) {
        EXPECT_EQ(packets[2].body[1], 7);  // AES-128
        EXPECT_EQ(packets[2].body[2], 2);  // OCB
        // The octet is an exponent: the chunk size is 2 to the power of 7 + 6, which is 8192.
        EXPECT_EQ(packets[2].body[3], 7);  // 8 KiB chunks
      }
      // Bob decrypts; with anonymous recipients he tries his key on every packet.
      auto m = decrypt(*enc, {bob()}, {});
      ASSERT_TRUE(m) << s.name << ": " << m.error().to_string();
      EXPECT_EQ(m->data, *input);
      EXPECT_EQ(m->compressed, s.compress) << s.name;
      EXPECT_EQ(m->is_signed(), s.sign);
      if (s.sign) {
        EXPECT_EQ(m->issuer_fingerprints(), std::vector<Fingerprint>{alice().fingerprint()});
        // Bob's key comes first in the list although he did not sign. The result must name the key
        // that matched, not the first one offered.
        auto signers = m->verify({bob().public_key(), alice().public_key()}, kT0 + 20);
        EXPECT_EQ(signers, std::vector<Fingerprint>{alice().fingerprint()}) << s.name;
      }
      auto other = generate_key("<carol@example.com>", kT0);
      auto none = decrypt(*enc, {*other}, {});
      ASSERT_FALSE(none);
      // Either error is accepted for a key that was not addressed, since an anonymous packet has
      // to be tried where a named one can be passed over.
      EXPECT_TRUE(none.error().is(Errc::NoSessionKey) || none.error().is(Errc::IntegrityFailure))
          << none.error().to_string();
    }
  }
}

TEST(Messages, VersionTwoDataInEveryAeadMode) {
  // 20000 octets are two full chunks, 16384, and a remainder of 3616, so the chunk counter and a
  // short last chunk are both exercised.
  Bytes plain(20000, 'q');  // more than two chunks of 8 KiB
  for (AeadAlgo mode : {AeadAlgo::Ocb, AeadAlgo::Gcm, AeadAlgo::Eax}) {
    EncryptOptions o;
    o.seipd_v2 = true;
    o.aead = mode;
    o.cipher = SymAlgo::Aes256;
    auto enc = encrypt(plain, {bob().public_key()}, o);
    ASSERT_TRUE(enc) << enc.error().to_string();
    auto m = decrypt(*enc, {bob()}, {});
    ASSERT_TRUE(m) << int(mode) << ": " << m.error().to_string();
    EXPECT_EQ(m->data, plain);
    // Dropping the last chunk is caught by the final tag.
    auto packets = packets_of(*enc);
    Packet data = packets[1];
    // Removes 3616 octets of data and 16 of a chunk tag, 3632 together, just before the final
    // 16-octet tag. That tag stays at the end, where the reader looks for it.
    data.body.erase(data.body.end() - 16 - (20000 - 16384 + 16), data.body.end() - 16);
    // The header still states the old body length. Once it is empty, write makes a new one, so the
    // decryption fails on the data and not on the packet framing.
    data.header.clear();
    Bytes cut;
    packets[0].write(cut);
    data.write(cut);
    auto r = decrypt(cut, {bob()}, {});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Errc::IntegrityFailure)) << r.error().to_string();
  }
}

TEST(Messages, TwoEncryptionsDifferAndTamperingIsDetected) {
  Bytes plain = engine_bytes("same input");
  for (bool v2 : {false, true}) {
    EncryptOptions o;
    o.seipd_v2 = v2;
    o.signer = &alice();
    auto a = *encrypt(plain, {bob().public_key()}, o);
    auto b = *encrypt(plain, {bob().public_key()}, o);
    // Equal input, signer and recipient must still give different output, because each message
    // draws a fresh session key.
    EXPECT_NE(a, b);
    auto packets = packets_of(a);
    // The middle octet lies in the encrypted content, the last one in the closing check: the
    // encrypted digest in version 1, the final tag in version 2.
    for (size_t pos : {packets[1].body.size() / 2, packets[1].body.size() - 1}) {
      Bytes bad;
      packets[0].write(bad);
      Packet data = packets[1];
      data.body[pos] ^= 0x01;
      data.header.clear();
      data.write(bad);
      auto r = decrypt(bad, {bob()}, {});
      ASSERT_FALSE(r) << v2 << " " << pos;
      EXPECT_TRUE(r.error().is(Errc::IntegrityFailure)) << r.error().to_string();
    }
  }
}

TEST(Messages, PasswordEncryptionUsesSaltedS2kAndVersionSixPackets) {
  Bytes plain = engine_bytes("broadcast post");
  EncryptOptions o;
  o.signer = &alice();
  o.compress = true;
  auto enc = encrypt_with_password(plain, "secret words", o);
  ASSERT_TRUE(enc) << enc.error().to_string();
  auto info = inspect_message(*enc);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->encrypted);
  EXPECT_EQ(info->pkesk_count, 0u);
  EXPECT_EQ(info->skesk_count, 1u);
  // The list holds one S2K type for each password packet, here type 1, the salted form.
  EXPECT_EQ(info->skesk_s2k_types, std::vector<uint8_t>{1});
  auto packets = packets_of(*enc);
  EXPECT_EQ(packets[0].body[0], 6);
  EXPECT_EQ(packets[1].body[0], 2);
  // Neither Bob's key nor the first password fits, so the search must go on past both before it
  // reaches the right one.
  auto m = decrypt(*enc, {bob()}, {"wrong", "secret words"});
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->data, plain);
  // o.now was left unset, so the signature is checked against the present time and not against an
  // offset from kT0.
  EXPECT_EQ(m->verify({alice().public_key()}, static_cast<int64_t>(std::time(nullptr))).size(), 1u);
  auto wrong = decrypt(*enc, {}, {"wrong"});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(Errc::NoSessionKey));

  // Password tries are bounded: two foreign packets before the right one.
  auto other = packets_of(*encrypt_with_password(plain, "other", o));
  Bytes many;
  other[0].write(many);
  other[0].write(many);
  // The message now has three password packets: two made for another password, then the one that
  // fits, followed by its data.
  put_bytes(many, *enc);
  Limits two;
  // One password against three packets needs three tries. A bound of two is used up by the foreign
  // packets before the fitting one is reached.
  two.max_password_tries = 2;
  EXPECT_FALSE(decrypt(many, {}, {"secret words"}, two));
  EXPECT_TRUE(decrypt(many, {}, {"secret words"}));
  Limits one_packet;
  // Too many session key packets is a refusal of its own, reported as TooLarge even though one of
  // them would fit.
  one_packet.max_session_key_packets = 1;
  auto too_many = decrypt(many, {}, {"secret words"}, one_packet);
  ASSERT_FALSE(too_many);
  EXPECT_TRUE(too_many.error().is(Errc::TooLarge));
}

// Version 1 data (CFB with modification detection) around `content` under an AES-128 key.
Bytes seipd_v1_for_test(const Bytes& content, ByteView key) {
  // The content is preceded by 16 random octets, one AES block, and a repeat of the last two. This
  // prefix of 18 octets takes the place of an initialisation vector.
  Bytes plain = crypto::random_bytes(16);
  plain.push_back(plain[14]);
  plain.push_back(plain[15]);
  put_bytes(plain, content);
  // These two octets are the header of the digest packet that closes the data. The digest covers
  // the prefix, the content and this header, so they have to be appended before it is computed.
  plain.push_back(0xD3);
  plain.push_back(0x14);
  put_bytes(plain, *crypto::digest(HashAlgo::Sha1, plain));
  Bytes body{1};
  // The initial vector is all zeros by definition of this format; the random prefix is what makes
  // equal contents differ.
  put_bytes(body, *crypto::cfb(SymAlgo::Aes128, key, Bytes(16, 0), plain, true));
  return body;
}

// Version 4 password packets as GnuPG writes them: with the session key encrypted under the
// password's key (when the message also goes to public keys), and without, where the
// password's key is the session key. Neither can tell a wrong password from the right one.
TEST(Messages, WrongPasswordsNeitherStopTheSearchNorReadAsTampering) {
  // Type 3 is the salted and iterated form: hash, 8 octets of salt, then a coded count. 96 is
  // 0x60, which stands for 16 shifted left by 6 + 6, so 65536 octets are hashed.
  const Bytes s2k{3, static_cast<uint8_t>(HashAlgo::Sha256), 1, 2, 3, 4, 5, 6, 7, 8, 96};
  Bytes content;
  write_packet(content, Tag::Literal, literal_for_test(engine_bytes("by password")));
  Bytes kek = *s2k_derive(s2k, "right", 16);

  Bytes session = crypto::random_bytes(16);
  // The sealed value starts with the cipher's number, followed by the 16 octets of the session
  // key. It carries no checksum, so that octet is the one hint of a wrong password.
  Bytes esk{static_cast<uint8_t>(SymAlgo::Aes128)};
  put_bytes(esk, session);
  Bytes sealed = *crypto::cfb(SymAlgo::Aes128, kek, Bytes(16, 0), esk, true);
  // The wrong password turns the cipher octet into one no cipher has.
  Bytes opened =
      *crypto::cfb(SymAlgo::Aes128, *s2k_derive(s2k, "wrong", 16), Bytes(16, 0), sealed, false);
  // The outcome is the same on every run: salt, passwords and initial vector are fixed, and the
  // first octet in CFB does not depend on the random session key after it. Another password or
  // salt could yield a valid cipher number by chance, and the case would then test something else.
  ASSERT_EQ(crypto::key_size(static_cast<SymAlgo>(opened[0])), 0u) << int(opened[0]);

  auto message = [&](bool with_esk) {
    Bytes skesk{4, static_cast<uint8_t>(SymAlgo::Aes128)};
    put_bytes(skesk, s2k);
    // Without the sealed session key the packet ends after the S2K part. The data must then be
    // encrypted with the password's own key, which the choice of key below follows.
    if (with_esk) put_bytes(skesk, sealed);
    Bytes m;
    write_packet(m, Tag::Skesk, skesk);
    write_packet(m, Tag::Seipd, seipd_v1_for_test(content, with_esk ? ByteView(session) : kek));
    return m;
  };
  struct Case {
    bool with_esk;
    std::vector<std::string> passwords;
    bool opens;
  };
  // The rows put the right password last, leave it out, and put it first, so neither an early
  // failure nor a password after the fitting one may change the result.
  for (const Case& c : {Case{true, {"wrong", "right"}, true}, Case{true, {"wrong"}, false},
                        Case{false, {"wrong", "right"}, true}, Case{false, {"wrong"}, false},
                        Case{true, {"right", "wrong"}, true}}) {
    std::string name = fmt::format("{} {}", c.with_esk, fmt::join(c.passwords, ","));
    auto m = decrypt(message(c.with_esk), {}, c.passwords);
    if (c.opens) {
      ASSERT_TRUE(m) << name << ": " << m.error().to_string();
      EXPECT_EQ(m->data, engine_bytes("by password"));
    } else {
      ASSERT_FALSE(m) << name;
      // A wrong password yields a wrong key, and the data then fails its integrity check just as
      // altered data would. With no key shown to fit, this has to be reported as a missing key and
      // not as tampering.
      EXPECT_TRUE(m.error().is(Errc::NoSessionKey)) << name << ": " << m.error().to_string();
      EXPECT_NE(m.error().to_string().find("no key or password fits"), std::string::npos)
          << m.error().to_string();
    }
  }
}

TEST(Messages, RefusedAndBoundedForms) {
  // Data without integrity protection and the non-standard AEAD packet.
  for (auto [tag, word] : {std::pair{Tag::Sed, "integrity"}, std::pair{Tag::Aead, "type 20"}}) {
    Bytes m;
    // A complete password packet without a sealed session key: the password gives a key directly,
    // so the refusal has to come from the kind of data packet that follows.
    write_packet(m, Tag::Skesk, Bytes{4, 7, 1, 8, 1, 2, 3, 4, 5, 6, 7, 8});
    write_packet(m, tag, Bytes(40, 1));
    auto r = decrypt(m, {}, {"pw"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find(word), std::string::npos) << r.error().to_string();
  }
  // Not encrypted at all.
  Bytes lit;
  write_packet(lit, Tag::Literal, Bytes{'b', 0, 0, 0, 0, 0, 'x'});
  auto ne = decrypt(lit, {alice()}, {});
  ASSERT_FALSE(ne);
  // Unencrypted input gets its own code, so a caller can turn to read_message, which accepts the
  // same octets.
  EXPECT_TRUE(ne.error().is(Errc::NotEncrypted));
  auto plain = read_message(lit);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->data, Bytes{'x'});

  // A compression bomb: 64 MiB of zeros in a small packet, beyond the expansion bound.
  Limits tight;
  // The literal holds 8 << 20 octets, 8 MiB. Deflate shrinks zeros by about a thousand, to some 8
  // KiB, so neither the allowance of 1 MiB nor 100 times the packet's size comes near it.
  tight.expansion_allowance = 1 << 20;
  tight.max_expansion_ratio = 100;
  Bytes inner;
  write_packet(inner, Tag::Literal, literal_for_test(Bytes(8 << 20, 0)));
  Bytes z = *compress_zlib(inner);
  Bytes bomb;
  write_packet(bomb, Tag::Compressed, z);
  auto b = read_message(bomb, tight);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().is(Errc::TooLarge)) << b.error().to_string();
  EXPECT_TRUE(read_message(bomb));  // within the default bound

  // Nesting: compressed inside compressed beyond the depth limit.
  Bytes nested = inner;
  for (int i = 0; i < 12; ++i) {
    Bytes c;
    write_packet(c, Tag::Compressed, *compress_zlib(nested));
    nested = c;
  }
  Limits deep;
  // Permitting 100 compression layers takes that limit out of play for the 12 built here, so
  // another bound has to stop the reader.
  deep.max_compression_layers = 100;
  auto d = read_message(nested, deep);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().is(Errc::TooLarge));
}

// Each layer of a nested bomb stays within a bound taken from its own size; only a bound
// taken from the message as received, over all layers, holds the whole.
TEST(Messages, NestedCompressionIsRefusedAndBoundedByTheReceivedSize) {
  auto compressed = [](const Bytes& in) {
    Bytes c;
    write_packet(c, Tag::Compressed, *compress_zlib(in));
    return c;
  };
  Bytes small;
  write_packet(small, Tag::Literal, literal_for_test(engine_bytes("twice compressed")));
  Bytes twice = compressed(compressed(small));
  // Read with the default limits, which do not permit a second layer however small its content is.
  auto refused = read_message(twice);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(Errc::TooLarge)) << refused.error().to_string();
  EXPECT_NE(refused.error().to_string().find("nested"), std::string::npos);
  // One layer is what peers send.
  EXPECT_TRUE(read_message(compressed(small)));

  Bytes zeros;
  write_packet(zeros, Tag::Literal, literal_for_test(Bytes(8 << 20, 0)));
  Bytes bomb = compressed(compressed(zeros));
  // Confirms that the test sets up what it means to: 8 MiB packed twice into fewer than 1000
  // octets.
  ASSERT_LT(bomb.size(), 1000u);
  Limits two_layers;
  // Two layers have to be permitted here, or the message would be refused for its nesting before
  // the expansion bound is reached.
  two_layers.max_compression_layers = 2;
  two_layers.expansion_allowance = 1 << 20;
  auto b = read_message(bomb, two_layers);
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().is(Errc::TooLarge)) << b.error().to_string();
  // An allowance of 16 MiB covers the 8 MiB inside. Since nothing else has changed, the refusal
  // above came from the allowance.
  two_layers.expansion_allowance = 16 << 20;
  EXPECT_TRUE(read_message(bomb, two_layers));
}

TEST(Messages, ReadsEveryCompressionAlgorithm) {
  Bytes inner;
  write_packet(inner, Tag::Literal, literal_for_test(engine_bytes("compressed content")));
  // The number before each body is the algorithm octet of a compressed packet: 0 for none, 1 for
  // bare deflate, 2 for zlib and 3 for bzip2.
  std::vector<std::pair<uint8_t, Bytes>> bodies = {
      {0, inner}, {1, raw_deflate(inner)}, {2, *compress_zlib(inner)}, {3, bzip2(inner)}};
  for (auto& [algo, data] : bodies) {
    Bytes body{algo};
    if (algo == 2)
      body = data;  // compress_zlib writes its algorithm octet itself
    else
      put_bytes(body, data);
    Bytes m;
    write_packet(m, Tag::Compressed, body);
    auto r = read_message(m);
    ASSERT_TRUE(r) << int(algo) << ": " << r.error().to_string();
    EXPECT_EQ(r->data, engine_bytes("compressed content"));
  }
  // Algorithm 1 followed by an invalid stream: the low bits of 0xFF announce a block type that
  // deflate reserves, so decompression must fail and not return partial data.
  Bytes bad{1, 0xFF, 0xFF, 0xFF};
  Bytes m;
  write_packet(m, Tag::Compressed, bad);
  EXPECT_FALSE(read_message(m));
}

// Asked to compress, data that does not shrink (random here, as pictures and archives) is
// sent as it is; data that does is compressed.
TEST(Messages, CompressionIsLeftOutWhereItDoesNotShrink) {
  EncryptOptions o;
  o.compress = true;
  // The rows are long random data, long data of one repeated octet, and random data short enough
  // to fall under the size limit.
  for (auto [random, size] : {std::pair{true, size_t{200000}}, std::pair{false, size_t{200000}},
                              std::pair{true, size_t{4000}}}) {
    Bytes plain = random ? crypto::random_bytes(size) : Bytes(size, 'x');
    auto m = decrypt(*encrypt(plain, {bob().public_key()}, o), {bob()}, {});
    ASSERT_TRUE(m) << m.error().to_string();
    // Below 65536 octets the data is compressed whether or not it shrinks. So 200000 random octets
    // give false, 200000 times 'x' gives true, and 4000 random octets give true.
    EXPECT_EQ(m->compressed, !random || size < 65536) << random << " " << size;
    EXPECT_EQ(m->data, plain);
  }
}

// A source that cannot be read twice, as a pipe.
class OnceSource : public Source {
 public:
  explicit OnceSource(ByteView data) : data_(data) {}
  Result<size_t> read(std::span<uint8_t> out) override {
    // Hands out at most 1000 octets for each call, however much is asked for, so readers must
    // treat a short read as normal and not as the end.
    return data_.read(out.first(std::min<size_t>(out.size(), 1000)));
  }

 private:
  MemorySource data_;
};

// Files in and out, larger than every buffer of the layers, in both data versions and with
// compression; the literal data streams out and the signature verifies from the digests.
TEST(Streams, FilesEncryptAndDecryptInPiecesAndSignaturesVerify) {
  std::string dir = ::testing::TempDir();
  // The length of 3 MiB and 12345 octets leaves a partial piece at the end for buffers sized in
  // powers of two.
  Bytes big((3 << 20) + 12345);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  {
    // The surrounding block closes the writer before the file is opened for reading.
    auto f = FileWriter::create(dir + "/plain");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write(big));
  }
  for (bool v2 : {false, true}) {
    for (bool compress : {false, true}) {
      std::string name = fmt::format("v2 {} compress {}", v2, compress);
      EncryptOptions o;
      o.seipd_v2 = v2;
      o.compress = compress;
      o.signer = &alice();
      o.now = kT0 + 10;
      {
        auto in = FileSource::open(dir + "/plain");
        auto out = FileWriter::create(dir + "/msg");
        ASSERT_TRUE(in && out);
        auto r = encrypt(*in, *out, {bob().public_key()}, o);
        ASSERT_TRUE(r) << name << ": " << r.error().to_string();
      }
      auto in = FileSource::open(dir + "/msg");
      auto out = FileWriter::create(dir + "/back");
      ASSERT_TRUE(in && out);
      auto m = decrypt(*in, *out, {bob()}, {});
      ASSERT_TRUE(m) << name << ": " << m.error().to_string();
      // The content went to the writer, so the message object carries just what is known about it.
      // A caller who looks for the text in data finds nothing.
      EXPECT_TRUE(m->data.empty());
      EXPECT_EQ(m->compressed, compress);
      EXPECT_EQ(m->verify({alice().public_key()}, kT0 + 20).size(), 1u) << name;
      Bytes back;
      {
        // The writer for this file is still open here, so the comparison also requires that what
        // decrypt wrote has already reached the file.
        auto b = FileSource::open(dir + "/back");
        BytesWriter w(back);
        Bytes buf(1 << 16);
        while (true) {
          // A read of zero octets marks the end; a shorter count than the buffer does not, so
          // exactly n octets are passed on.
          size_t n = *b->read(buf);
          if (!n) break;
          ASSERT_TRUE(w.write(ByteView(buf).first(n)));
        }
      }
      // Comparing within EXPECT_TRUE keeps a failure from printing megabytes of content.
      EXPECT_TRUE(back == big) << name;
    }
  }
}

// Password messages through the stream interface, also from a source that gives small
// pieces and cannot be read twice (as a pipe).
TEST(Streams, PasswordMessagesFromMemoryAndFromAPipe) {
  Bytes plain(200000, 'p');
  EncryptOptions o;
  Bytes enc = *encrypt_with_password(plain, "right", o);
  MemorySource in(enc);
  Bytes out;
  BytesWriter w(out);
  // The first password fails before the second fits, and nothing from the failed attempt may reach
  // the output, which has to equal the plaintext exactly.
  auto m = decrypt(in, w, {}, {"wrong", "right"});
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(out, plain);
  OnceSource once(enc);
  Bytes out2;
  BytesWriter w2(out2);
  // This source cannot go back to the start, so decryption has to succeed in a single forward
  // pass, put together from pieces of 1000 octets.
  EXPECT_TRUE(decrypt(once, w2, {}, {"right"}));
  EXPECT_EQ(out2, plain);
}

TEST(Armor, TypedReadersAcceptOnlyTheirKinds) {
  Bytes pub = alice().public_key().to_bytes();
  auto k = public_key_from_armor(armor(ArmorKind::PublicKey, pub));
  ASSERT_TRUE(k) << k.error().to_string();
  EXPECT_EQ(k->fingerprint(), alice().fingerprint());
  struct Case {
    std::string text;
    std::string_view mention;
  };
  // The message and signature blocks hold the bytes of a valid public key, so the refusal has to
  // rest on the armor's label and not on what is inside.
  for (const Case& c : {Case{armor(ArmorKind::PrivateKey, alice().to_bytes()), "private key block"},
                        Case{armor(ArmorKind::Message, pub), "message"},
                        Case{armor(ArmorKind::Signature, pub), "signature"}}) {
    auto r = public_key_from_armor(c.text);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Errc::WrongArmorKind));
    EXPECT_NE(r.error().to_string().find(c.mention), std::string::npos) << r.error().to_string();
  }
  // A single octet 1 is no valid packet, yet it is accepted here: the typed readers check the kind
  // of block and leave the content to the parsers.
  EXPECT_TRUE(dearmor_message(armor(ArmorKind::Message, Bytes{1})));
  EXPECT_FALSE(dearmor_message(armor(ArmorKind::PublicKey, Bytes{1})));
  EXPECT_FALSE(dearmor_signature(armor(ArmorKind::Message, Bytes{1})));
}

TEST(Signatures, DetachedOverExactBytesInBothTypes) {
  Bytes data = engine_bytes("line one\nline two\r\n");
  for (SigType t : {SigType::Binary, SigType::Text}) {
    auto sig = sign_detached(data, alice(), kT0 + 5, t);
    ASSERT_TRUE(sig) << sig.error().to_string();
    std::string armored = armor(ArmorKind::Signature, *sig);
    auto back = dearmor_expect(armored, {ArmorKind::Signature});
    ASSERT_TRUE(back);
    // Bob's key is offered first and must be passed over; the result lists the signer alone.
    auto ok =
        verify_detached(data, back->data, {bob().public_key(), alice().public_key()}, kT0 + 10);
    ASSERT_TRUE(ok) << ok.error().to_string();
    EXPECT_EQ(*ok, std::vector<Fingerprint>{alice().fingerprint()});
    Bytes changed = data;
    changed[0] = 'L';
    EXPECT_TRUE(verify_detached(changed, back->data, {alice().public_key()}, kT0 + 10)->empty());
    // Text signatures ignore the line-ending form; binary ones do not.
    Bytes crlf = engine_bytes("line one\r\nline two\n");
    EXPECT_EQ(verify_detached(crlf, back->data, {alice().public_key()}, kT0 + 10)->size(),
              t == SigType::Text ? 1u : 0u);
  }
}

}  // namespace
}  // namespace avelin::pgp
