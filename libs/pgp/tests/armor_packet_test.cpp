#include <gtest/gtest.h>

#include "pgp/armor.hpp"
#include "pgp/packet.hpp"

namespace avelin::pgp {
namespace {

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

TEST(Armor, RoundTripsAndReadsHeadersAndChecksums) {
  Bytes data;
  for (int i = 0; i < 300; ++i)
    data.push_back(static_cast<uint8_t>(i * 7));
  std::string text = armor(ArmorKind::Message, data);
  ASSERT_TRUE(text.starts_with("-----BEGIN PGP MESSAGE-----\n\n"));
  ASSERT_TRUE(text.ends_with("-----END PGP MESSAGE-----\n"));
  auto a = dearmor(text);
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->data, data);
  EXPECT_TRUE(a->checksum_present);
  EXPECT_TRUE(a->checksum_ok);

  // Headers, CRLF line ends and text around the block are read.
  std::string with_headers =
      "junk before\r\n-----BEGIN PGP SIGNATURE-----\r\nVersion: X 1\r\n"
      "Comment: a: b\r\n\r\nAQID\r\n=oeXz\r\n-----END PGP SIGNATURE-----\r\ntail";
  auto h = dearmor(with_headers);
  ASSERT_TRUE(h) << h.error().to_string();
  EXPECT_EQ(h->kind, ArmorKind::Signature);
  EXPECT_EQ(h->data, (Bytes{1, 2, 3}));
  ASSERT_EQ(h->headers.size(), 2u);
  EXPECT_EQ(h->headers[1].first, "Comment");
  EXPECT_EQ(h->headers[1].second, "a: b");
  EXPECT_FALSE(h->checksum_ok);  // wrong checksum: reported, not fatal

  // No checksum and no blank line after BEGIN.
  auto n =
      dearmor("-----BEGIN PGP PUBLIC KEY BLOCK-----\nAQID\n-----END PGP PUBLIC KEY BLOCK-----\n");
  ASSERT_TRUE(n) << n.error().to_string();
  EXPECT_EQ(n->kind, ArmorKind::PublicKey);
  EXPECT_EQ(n->data, (Bytes{1, 2, 3}));
  EXPECT_FALSE(n->checksum_present);
}

// The checksum bit by bit, as RFC 4880 gives it.
uint32_t crc24_bitwise(ByteView data) {
  uint32_t crc = 0xB704CE;
  for (uint8_t b : data) {
    crc ^= uint32_t{b} << 16;
    for (int i = 0; i < 8; ++i) {
      crc <<= 1;
      if (crc & 0x1000000) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

// The checksum is taken eight bytes a step: every length and start against the bitwise one,
// and the catalogue's check value.
TEST(Armor, Crc24) {
  EXPECT_EQ(crc24(bytes_of("123456789")), 0x21CF02u);
  EXPECT_EQ(crc24({}), 0xB704CEu);
  Bytes data(4096 + 19);
  uint32_t x = 1;
  for (auto& b : data) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  for (size_t start : {0, 1, 3, 7})
    for (size_t len = 0; len + start <= data.size(); len += len < 40 ? 1 : 997) {
      ByteView v = ByteView(data).subspan(start, len);
      ASSERT_EQ(crc24(v), crc24_bitwise(v)) << start << " " << len;
    }
}

TEST(Armor, RefusesWhatItDoesNotRead) {
  struct Case {
    std::string text;
    Errc code;
    std::string_view mention;
  };
  std::vector<Case> cases = {
      {"hello", Errc::NoArmor, "no armour"},
      {"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nhi\n", Errc::Unsupported,
       "cleartext-signed"},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nAQID\n-----END OPENSSH PRIVATE KEY-----\n",
       Errc::Unsupported, "OpenSSH"},
      {"-----BEGIN RSA PRIVATE KEY-----\nAQID\n-----END RSA PRIVATE KEY-----\n", Errc::Unsupported,
       "PKCS#1"},
      {"-----BEGIN PRIVATE KEY-----\nAQID\n-----END PRIVATE KEY-----\n", Errc::Unsupported,
       "PKCS#8"},
      {"-----BEGIN PGP MESSAGE-----\n\nAQ!D\n-----END PGP MESSAGE-----\n", Errc::Malformed,
       "base64"},
      {"-----BEGIN PGP MESSAGE-----\n\nAQID\n", Errc::Malformed, "END"},
  };
  for (const auto& c : cases) {
    auto r = dearmor(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().is(c.code)) << c.text << ": " << r.error().to_string();
    EXPECT_NE(r.error().to_string().find(c.mention), std::string::npos) << r.error().to_string();
  }
  auto big = dearmor(armor(ArmorKind::Message, Bytes(1000, 1)), 100);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_string(), "input too large");

  std::string priv = armor(ArmorKind::PrivateKey, Bytes{1, 2});
  auto k = dearmor_expect(priv, {ArmorKind::PublicKey, ArmorKind::ArmoredFile});
  ASSERT_FALSE(k);
  EXPECT_TRUE(k.error().is(Errc::WrongArmorKind));
  EXPECT_NE(k.error().to_string().find("private key block"), std::string::npos);
  auto part = dearmor(
      "-----BEGIN PGP MESSAGE, PART 1/2-----\n\nAQID\n-----END PGP MESSAGE, PART 1/2-----\n");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->kind, ArmorKind::MessagePart);
}

TEST(Packets, ReadsOldFormatAndPartialLengths) {
  // Old format: tag 11 with a one-byte length; tag 11 with a two-byte length; indeterminate.
  Bytes data = {0xAC, 0x02, 'h', 'i', 0xAD, 0x00, 0x01, 'x'};
  auto p = parse_packets(data);
  ASSERT_TRUE(p) << p.error().to_string();
  ASSERT_EQ(p->size(), 2u);
  EXPECT_EQ((*p)[0].tag, 11);
  EXPECT_EQ((*p)[0].body, bytes_of("hi"));
  EXPECT_EQ((*p)[1].body, bytes_of("x"));
  // Written back as read.
  Bytes again;
  for (const auto& q : *p)
    q.write(again);
  EXPECT_EQ(again, data);

  auto ind = parse_packets(Bytes{0xAF, 'a', 'b', 'c'});
  ASSERT_TRUE(ind);
  EXPECT_EQ((*ind)[0].body, bytes_of("abc"));

  // New format with partial lengths: 512 + 2 + definite 3.
  Bytes part = {0xCB, 0xE9};
  Bytes body(512, 'a');
  part.insert(part.end(), body.begin(), body.end());
  part.insert(part.end(), {0xE1, 'b', 'b', 0x03, 'c', 'c', 'c'});
  auto pp = parse_packets(part);
  ASSERT_TRUE(pp) << pp.error().to_string();
  ASSERT_EQ(pp->size(), 1u);
  EXPECT_EQ((*pp)[0].body.size(), 517u);
  EXPECT_EQ((*pp)[0].body.back(), 'c');

  // Lengths of every new-format size class read back.
  for (size_t n : {0u, 191u, 192u, 8383u, 8384u, 70000u}) {
    Bytes out;
    write_packet(out, Tag::Literal, Bytes(n, 'z'));
    auto r = parse_packets(out);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].body.size(), n);
  }
}

TEST(Packets, RefusesBrokenFraming) {
  for (const Bytes& b : std::vector<Bytes>{
           {0x00}, {0xCB}, {0xCB, 0x05, 'a'}, {0xCB, 0xFF, 0, 0}, {0xAD, 0x00}, {0xC0, 0x00}}) {
    auto r = parse_packets(b);
    EXPECT_FALSE(r);
  }
  Limits few;
  few.max_packets = 2;
  Bytes three = {0xCB, 0x00, 0xCB, 0x00, 0xCB, 0x00};
  auto r = parse_packets(three, few);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(Errc::TooLarge));
}

}  // namespace
}  // namespace avelin::pgp
