// Published test vectors of the primitives, so that a wrong use of the crypto library
// shows here and not only as an interop failure.
#include "pgp/crypto.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "base/text.hpp"

namespace avelin::pgp {
namespace {

// Decodes a hex vector into Bytes so that it compares directly with what the primitives return.
// Vectors come in upper and lower case, so the decoder has to take both.
Bytes hx(std::string_view h) {
  auto s = text::from_hex(h);
  EXPECT_TRUE(s) << h;
  return Bytes(s->begin(), s->end());
}

TEST(Crypto, PublishedVectors) {
  // RFC 7253 (OCB), first sample: empty plaintext and associated data.
  auto ocb =
      crypto::aead_seal(SymAlgo::Aes128, AeadAlgo::Ocb, hx("000102030405060708090A0B0C0D0E0F"),
                        hx("BBAA99887766554433221100"), {}, {});
  ASSERT_TRUE(ocb) << ocb.error().to_string();
  EXPECT_EQ(*ocb, hx("785407BFFFC8AD9EDCC5520AC9111EE6"));
  // A round trip with a full 15-octet nonce, where the sample above uses 12. The result is
  // ciphertext followed by tag: 3 octets of plaintext give 3 + 16 = 19.
  auto sealed = crypto::aead_seal(SymAlgo::Aes128, AeadAlgo::Ocb, Bytes(16, 1), Bytes(15, 2),
                                  Bytes{9}, Bytes{1, 2, 3});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 3u + 16u);
  auto opened = crypto::aead_open(SymAlgo::Aes128, AeadAlgo::Ocb, Bytes(16, 1), Bytes(15, 2),
                                  Bytes{9}, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (Bytes{1, 2, 3}));
  (*sealed)[0] ^= 1;
  // One bit of the first ciphertext octet is now flipped. Opening must end in an error instead of
  // handing out altered plaintext.
  auto bad = crypto::aead_open(SymAlgo::Aes128, AeadAlgo::Ocb, Bytes(16, 1), Bytes(15, 2), Bytes{9},
                               *sealed);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(Errc::IntegrityFailure));

  // EAX paper (Bellare, Rogaway, Wagner), first test vector: empty message.
  auto eax =
      crypto::aead_seal(SymAlgo::Aes128, AeadAlgo::Eax, hx("233952DEE4D5ED5F9B9C6D6FF80FF478"),
                        hx("62EC67F9C3A4A407FCB2A8C49031A8B3"), hx("6BFB914FD07EAE6B"), {});
  ASSERT_TRUE(eax) << eax.error().to_string();
  EXPECT_EQ(*eax, hx("E037830E8389F27B025A2D6527E79D01"));
  // The second vector has a two-octet message, so its 18 octets of output are 2 of ciphertext,
  // 19DD, and the 16 of the tag. The empty message above gives the tag alone.
  auto eax2 =
      crypto::aead_seal(SymAlgo::Aes128, AeadAlgo::Eax, hx("91945D3F4DCBEE0BF45EF52255F095A4"),
                        hx("BECAF043B0A23D843194BA972C66DEBD"), hx("FA3BFD4806EB53FA"), hx("F7FB"));
  ASSERT_TRUE(eax2);
  EXPECT_EQ(*eax2, hx("19DD5C4C9331049D0BDAB0277408F67967E5"));
  auto eax_open =
      crypto::aead_open(SymAlgo::Aes128, AeadAlgo::Eax, hx("91945D3F4DCBEE0BF45EF52255F095A4"),
                        hx("BECAF043B0A23D843194BA972C66DEBD"), hx("FA3BFD4806EB53FA"), *eax2);
  ASSERT_TRUE(eax_open);
  EXPECT_EQ(*eax_open, hx("F7FB"));

  // RFC 5869 test case 1.
  auto okm = crypto::hkdf(HashAlgo::Sha256, Bytes(22, 0x0b), hx("000102030405060708090a0b0c"),
                          hx("f0f1f2f3f4f5f6f7f8f9"), 42);
  // The 42 octets asked for exceed one SHA-256 output of 32, so the expansion has to chain a
  // second block and use 10 octets of it.
  ASSERT_TRUE(okm);
  EXPECT_EQ(
      *okm,
      hx("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));

  // RFC 3394 section 4.1.
  auto w = crypto::key_wrap(SymAlgo::Aes128, hx("000102030405060708090A0B0C0D0E0F"),
                            hx("00112233445566778899AABBCCDDEEFF"));
  ASSERT_TRUE(w);
  // Wrapping adds one 8-octet check block, so 16 octets of key data become 24.
  EXPECT_EQ(*w, hx("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"));
  auto u = crypto::key_unwrap(SymAlgo::Aes128, hx("000102030405060708090A0B0C0D0E0F"), *w);
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, hx("00112233445566778899AABBCCDDEEFF"));

  // RFC 7748 section 5.2, first X25519 vector.
  auto x = crypto::x_derive(false,
                            hx("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                            hx("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  ASSERT_TRUE(x);
  EXPECT_EQ(*x, hx("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));

  // RFC 8032 section 7.1, test 1.
  Bytes seed = hx("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  auto pub = crypto::ed_public(false, seed);
  ASSERT_TRUE(pub);
  EXPECT_EQ(*pub, hx("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  // Ed25519 signatures are deterministic, which is why one over an empty message can be compared
  // with a fixed value.
  auto sig = crypto::ed_sign(false, seed, {});
  ASSERT_TRUE(sig);
  EXPECT_EQ(*sig, hx("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33"
                     "bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"));
}

// Parsed keys are kept by their bytes: each agreement must still use its own key, also past
// the number of keys kept, and an ephemeral agreement must match what the peer derives.
TEST(Crypto, AgreementsUseTheirOwnKeys) {
  for (bool x448 : {false, true}) {
    Bytes peer = crypto::random_bytes(x448 ? 56 : 32);
    auto peer_pub = crypto::x_public(x448, peer);
    ASSERT_TRUE(peer_pub);
    std::vector<std::pair<Bytes, Bytes>> own;
    // In the second round each key returns after the 299 others have been used, so a key that was
    // dropped meanwhile and has to be parsed again is covered as well.
    for (int i = 0; i < 300; ++i) {
      Bytes s = crypto::random_bytes(x448 ? 56 : 32);
      own.emplace_back(s, *crypto::x_public(x448, s));
    }
    for (int round = 0; round < 2; ++round)
      for (const auto& [s, p] : own) {
        auto mine = crypto::x_derive(x448, s, *peer_pub);
        // The same agreement from the other side: the peer's secret with this key's public value.
        // Using a wrong kept key on either side makes the two differ.
        auto theirs = crypto::x_derive(x448, peer, p);
        ASSERT_TRUE(mine && theirs);
        ASSERT_EQ(*mine, *theirs);
      }
    for (int i = 0; i < 3; ++i) {
      auto a = crypto::x_agree_ephemeral(x448, *peer_pub);
      ASSERT_TRUE(a);
      EXPECT_EQ(*crypto::x_derive(x448, peer, a->ephemeral_public), a->shared) << x448;
    }
    // A low-order point is refused on both paths.
    EXPECT_FALSE(crypto::x_agree_ephemeral(x448, Bytes(x448 ? 56 : 32, 0)));
  }
  for (const char* group : {"prime256v1", "secp384r1"}) {
    auto peer = crypto::ec_generate(group);
    auto other = crypto::ec_generate(group);
    ASSERT_TRUE(peer && other);
    // The second pass agrees with the same peer point again, so it also covers a point that has
    // been parsed before.
    for (int i = 0; i < 2; ++i) {
      auto a = crypto::ec_agree_ephemeral(group, peer->point);
      ASSERT_TRUE(a);
      EXPECT_EQ(*crypto::ec_derive(group, peer->secret, a->ephemeral_public), a->shared) << group;
      EXPECT_NE(*crypto::ec_derive(group, other->secret, a->ephemeral_public), a->shared);
    }
    Bytes off_curve = peer->point;
    // The flip keeps the length and the leading octet of the point, so a check of its form alone
    // would let it through.
    off_curve.back() ^= 1;
    EXPECT_FALSE(crypto::ec_agree_ephemeral(group, off_curve)) << group;
  }
}

TEST(Crypto, Pkcs1UnpaddingIsStrict) {
  // The block is 00 02, padding, 00, message. With the separator at index 40, the padding fills 2
  // to 39 and the message 41 to 63, which is 23 octets.
  Bytes good(64, 0x11);
  good[0] = 0;
  good[1] = 2;
  good[40] = 0;
  bool ok = false;
  // The 19 is the length handed back when unpadding fails. It does not cut or refuse a valid
  // message of another length, here 23.
  Bytes m = crypto::pkcs1_unpad_ct(good, 19, ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(m.size(), 23u);
  struct Case {
    size_t index;
    uint8_t value;
  };
  // In turn: a wrong first octet, a wrong block type, no separator at all, and a separator at
  // index 5, which leaves just 3 octets of padding.
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{40, 0x11}, Case{5, 0}}) {
    Bytes bad = good;
    bad[c.index] = c.value;
    if (c.index == 5) bad[40] = 0x11;  // separator within the first 8 padding bytes only
    // ok still holds true from the valid block on the first pass, so the function must write it on
    // failure too.
    Bytes r = crypto::pkcs1_unpad_ct(bad, 19, ok);
    EXPECT_FALSE(ok) << c.index;
    // A failure still yields a buffer of the requested length. Callers have to look at ok, since
    // the size does not tell them.
    EXPECT_EQ(r.size(), 19u);
  }
}

}  // namespace
}  // namespace avelin::pgp
