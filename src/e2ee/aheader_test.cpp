/*
 * Tests the Autocrypt header value in both directions, written by to_string and read by
 * parse_autocrypt_header. The tests share one key pair from alice(), and keydata() takes its
 * base64 from the writer, so the reading tests also rest on to_string producing good output. The
 * error test gives values with more than one fault to fix which fault is reported first. The last
 * test repeats reads and moves a test clock, to show that remembered results do not change the
 * answer.
 */
#include "e2ee/aheader.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "contact/contact.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

// The pair is generated on the first call and then shared, so keys compared in different tests are
// the same key.
const KeyPair& alice() {
  static const KeyPair pair = [] {
    auto a = EmailAddress::parse("alice@example.org");
    return *build_new_keypair(*a, unix_time_now());
  }();
  return pair;
}

// The base64 of Alice's key, unfolded.
std::string keydata() {
  AutocryptHeader h{"alice@example.org", alice().public_key};
  std::string v = h.to_string();
  // "keydata=" is 8 characters long, so the substring starts at the first base64 character. It
  // runs to the end of the value because keydata is written last, which leaves just the folding
  // spaces to remove.
  std::string b64 = v.substr(v.find("keydata=") + 8);
  std::erase(b64, ' ');
  return b64;
}

TEST(AutocryptHeader, WritesLowercaseAddrPreferenceAndFoldableKeydata) {
  // The non-ASCII capital shows that lower-casing goes beyond ASCII, and verified is set to true
  // so that the check for a missing "_verified" means something.
  AutocryptHeader h{"Älice@Example.ORG", alice().public_key, EncryptPreference::Mutual, true};
  std::string v = h.to_string();
  const std::string head = "addr=älice@example.org; prefer-encrypt=mutual; keydata=";
  ASSERT_TRUE(v.starts_with(head)) << v;
  EXPECT_EQ(v.find("_verified"), std::string::npos);

  // Runs of 70, then 78 characters (the last may be shorter) separated by single spaces.
  std::string_view rest = std::string_view(v).substr(head.size());
  // A first space at index 70 gives a run of 70 and moves start to 71; the next space at 149 then
  // gives 149 - 71 = 78. The text after the last space is counted before the loop ends.
  std::vector<size_t> runs;
  for (size_t start = 0;;) {
    size_t sp = rest.find(' ', start);
    runs.push_back((sp == std::string_view::npos ? rest.size() : sp) - start);
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
  // With at least three runs the loop below has a middle run to check; with two it would pass
  // without testing anything.
  ASSERT_GT(runs.size(), 2u);
  EXPECT_EQ(runs.front(), 70u);
  for (size_t i = 1; i + 1 < runs.size(); ++i)
    EXPECT_EQ(runs[i], 78u);
  // The last run holds whatever is left over. A value ending in a space would give an empty last
  // run and fail the second check.
  EXPECT_LE(runs.back(), 78u);
  EXPECT_GT(runs.back(), 0u);

  AutocryptHeader plain{"bob@example.net", alice().public_key};
  EXPECT_TRUE(plain.to_string().starts_with("addr=bob@example.net; keydata="));

  // What is written reads back, the address as written.
  auto back = parse_autocrypt_header(v);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(back->addr, "älice@example.org");
  EXPECT_EQ(back->prefer_encrypt, EncryptPreference::Mutual);
  EXPECT_FALSE(back->verified);
  // The whole encoding is compared, because a fingerprint covers the primary key alone and not the
  // user id, subkey or signatures.
  EXPECT_EQ(key_to_bytes(back->public_key), key_to_bytes(alice().public_key));
}

TEST(AutocryptHeader, Reading) {
  const std::string k = keydata();
  // The last piece also gets a line break and a space, so the reader meets white space at the end
  // of the value as well as inside it.
  std::string folded;  // keydata folded over lines the way a header arrives
  for (size_t i = 0; i < k.size(); i += 60)
    folded += k.substr(i, 60) + "\r\n ";
  // The cases fix these reading rules: attributes come in any order, the address keeps its case, a
  // preference other than exactly "mutual" counts as none, the later of two addr attributes wins,
  // and a piece without "=" is passed over.
  struct Case {
    std::string value;
    std::string addr;
    EncryptPreference pe;
    bool verified;
  } cases[] = {
      {.value = "addr=a@b.c; keydata=" + k,
       .addr = "a@b.c",
       .pe = EncryptPreference::NoPreference,
       .verified = false},
      {.value = "keydata=" + k + "; addr=A@B.c; prefer-encrypt=mutual",
       .addr = "A@B.c",
       .pe = EncryptPreference::Mutual,
       .verified = false},
      {.value = "addr=a@b.c; prefer-encrypt=MUTUAL; keydata=" + k,
       .addr = "a@b.c",
       .pe = EncryptPreference::NoPreference,
       .verified = false},
      {.value = "addr=a@b.c; prefer-encrypt=nopreference; keydata=" + k,
       .addr = "a@b.c",
       .pe = EncryptPreference::NoPreference,
       .verified = false},
      {.value = "addr=a@b.c; prefer-encrypt=sometimes; keydata=" + k,
       .addr = "a@b.c",
       .pe = EncryptPreference::NoPreference,
       .verified = false},
      {.value = "addr=first@b.c; addr=second@b.c; keydata=" + k,
       .addr = "second@b.c",
       .pe = EncryptPreference::NoPreference,
       .verified = false},
      {.value = "addr=a@b.c; _verified=1; _future=x; junk; keydata=" + k,
       .addr = "a@b.c",
       .pe = EncryptPreference::NoPreference,
       .verified = true},
      {.value = " addr = a@b.c ;keydata=\r\n " + folded,
       .addr = "a@b.c",
       .pe = EncryptPreference::NoPreference,
       .verified = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 60));
    auto h = parse_autocrypt_header(c.value);
    ASSERT_TRUE(h) << h.error().to_string();
    EXPECT_EQ(h->addr, c.addr);
    EXPECT_EQ(h->prefer_encrypt, c.pe);
    EXPECT_EQ(h->verified, c.verified);
    EXPECT_EQ(key_fingerprint(h->public_key), key_fingerprint(alice().public_key));
  }
}

TEST(AutocryptHeader, ReadingErrorsInTheirOrder) {
  const std::string k = keydata();
  // A key whose subkey binding no longer verifies: one bit of its last signature flipped.
  auto bytes = key_to_bytes(alice().public_key);
  // The flipped bit lies in signature data and changes no packet length, so the key still parses
  // and fails only when it is verified.
  bytes[bytes.size() - 5] ^= 0x01;
  std::string bad_sig = AutocryptHeader{"x@y.z", *public_key_from_bytes(bytes)}.to_string();
  bad_sig = bad_sig.substr(bad_sig.find("keydata="));

  struct Case {
    std::string value;
    // The expected texts fix an order of checks: a missing addr is reported before an unknown
    // attribute, and so is a key that cannot be decoded or verified. "AAAA" is valid base64, for
    // three zero bytes, but not a key.
    std::string outermost;
  } cases[] = {
      {.value = "keydata=" + k, .outermost = "Autocrypt header has no addr"},
      {.value = "addr=a@b.c; unknown=1; keydata=" + k + "; bogus=2; keydata2",
       .outermost = "Unknown Autocrypt attribute found"},
      {.value = "addr=a@b.c", .outermost = "keydata attribute is not found"},
      {.value = "unknown=1; keydata=" + k, .outermost = "Autocrypt header has no addr"},
      {.value = "addr=a@b.c; keydata=!!!!", .outermost = "autocrypt key cannot be decoded"},
      {.value = "addr=a@b.c; unknown=1; keydata=AAAA",
       .outermost = "autocrypt key cannot be decoded"},
      {.value = "addr=a@b.c; unknown=1; " + bad_sig,
       .outermost = "autocrypt key cannot be verified"},
      {.value = "", .outermost = "Autocrypt header has no addr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 60));
    auto h = parse_autocrypt_header(c.value);
    ASSERT_FALSE(h);
    // Comparing the outermost text leaves the inner cause, which is printed on failure, free to
    // change.
    EXPECT_EQ(h.error().outermost(), c.outermost) << h.error().to_string();
  }
}

// Headers read again come from a cache of recent ones: each text still gets what it gets
// read alone, and a key that fails its check is checked again once the clock has moved on.
TEST(AutocryptHeader, ReadingAgainGivesTheResultOfReadingOnce) {
  const std::string k = keydata();
  const std::string first = "addr=a@b.c; keydata=" + k;
  const std::string second = "addr=x@y.z; prefer-encrypt=mutual; keydata=" + k;
  // The two texts carry the same key and alternate, so a result looked up by key instead of by the
  // full text would show the wrong address or preference.
  for (const auto& [value, addr] : {std::pair{first, "a@b.c"}, {second, "x@y.z"},
                                    {first, "a@b.c"}, {second, "x@y.z"}}) {
    auto h = parse_autocrypt_header(value);
    ASSERT_TRUE(h) << h.error().to_string();
    EXPECT_EQ(h->addr, addr);
    EXPECT_EQ(h->prefer_encrypt,
              value == second ? EncryptPreference::Mutual : EncryptPreference::NoPreference);
  }

  // Self-signatures made an hour from now do not count yet.
  const int64_t now = unix_time_now();
  test_clock::Scope clock(now);
  // The pair is built with its own future time, so the generator's self-check passes while the
  // test clock still stands an hour earlier.
  auto later = build_new_keypair(*EmailAddress::parse("later@example.org"), now + 3600);
  ASSERT_TRUE(later);
  const std::string early = AutocryptHeader{"later@example.org", later->public_key}.to_string();
  auto refused = parse_autocrypt_header(early);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outermost(), "autocrypt key cannot be verified");
  // The clock is put on the exact second the key was made, so a key counts from that second on,
  // and the earlier refusal of the same text must not be reused.
  test_clock::set(now + 3600);
  auto accepted = parse_autocrypt_header(early);
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  EXPECT_EQ(key_fingerprint(accepted->public_key), key_fingerprint(later->public_key));
}

}  // namespace
}  // namespace avelin
