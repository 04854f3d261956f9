/*
 * Checks the verification rules, the lookup and parsing of public keys, and the text with which
 * two users compare fingerprints. The fixture-based tests run against one account and build
 * key-contacts by storing a fresh key and then adding a contact with its fingerprint. The verifier
 * test is one sequence in which later expectations depend on the rows left by earlier calls, so
 * its steps cannot be reordered. The last test sets up two accounts that know each other's keys
 * and compares what both sides are shown.
 */
#include <gtest/gtest.h>

#include "contact/contact.hpp"
#include "contact/test_support/contact_fixture.hpp"
#include "base/base64.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::ContactTest;

KeyPair new_pair(std::string_view addr) {
  auto a = EmailAddress::parse(addr);
  auto p = build_new_keypair(*a, unix_time_now());
  EXPECT_TRUE(p) << p.error().to_string();
  return std::move(*p);
}

// The encoder takes text, so the key bytes are viewed as characters without conversion.
std::string b64(const std::vector<uint8_t>& bytes) {
  return base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

class Verification : public ContactTest {
 protected:
  // A key-contact whose key is stored.
  ContactId key_contact(std::string_view addr) {
    KeyPair p = new_pair(addr);
    std::string fpr = key_fingerprint(p.public_key).hex();
    // The key is stored under the same hex fingerprint that the contact gets, since
    // `peer_public_key` joins the two by that string.
    EXPECT_TRUE(ctx().sql.execute("INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?)",
                                  {fpr, key_to_bytes(p.public_key)}));
    return add("", addr, Origin::ChatCreated, fpr);
  }
};

TEST_F(Verification, VerifierRules) {
  ContactId a = key_contact("a@x.org"), b = key_contact("b@x.org"), c = key_contact("c@x.org");
  // No fingerprint is passed, which makes this an address-only contact that can neither be
  // verified nor verify others.
  ContactId plain = add("", "plain@x.org");
  // Folds success and failure into one string, so a single comparison checks both the outcome and
  // the exact message.
  auto err = [&](ContactId id, std::optional<ContactId> v) {
    auto r = mark_contact_id_as_verified(ctx(), id, v);
    return r ? std::string("ok") : r.error().to_string();
  };
  EXPECT_EQ(err(contact_id::SELF, std::nullopt),
            "The user's own contact cannot be marked as verified");
  EXPECT_EQ(err(a, a), "Contact cannot be verified by self");
  EXPECT_EQ(err(plain, contact_id::SELF),
            "Non-key-contact Contact#" + std::to_string(id_value(plain)) + " cannot be verified");
  EXPECT_EQ(err(a, plain), "Contact Contact#" + std::to_string(id_value(a)) +
                               " cannot be verified by non-key-contact Contact#" +
                               std::to_string(id_value(plain)));
  // Both contacts have keys here, so the fingerprint checks pass and the call fails because `b`
  // still has verifier 0.
  EXPECT_EQ(err(a, b), "Contact Contact#" + std::to_string(id_value(a)) +
                           " cannot be verified by unverified contact Contact#" +
                           std::to_string(id_value(b)));

  EXPECT_EQ(err(b, std::nullopt), "ok");  // unrecorded: its own id
  auto vb = get(b).get_verifier_id(ctx());
  ASSERT_TRUE(vb && *vb);
  EXPECT_TRUE((*vb)->unrecorded);
  EXPECT_EQ(err(a, b), "ok");  // an unrecorded verification passes on as unrecorded
  // Row `b` holds its own id, so row `a` receives the id of `a` rather than that of `b`.
  EXPECT_TRUE((*get(a).get_verifier_id(ctx()))->unrecorded);
  EXPECT_EQ(err(a, contact_id::SELF), "ok");  // the user's own word wins
  // The row of `a` held its own id and now holds SELF, which lets `a` vouch for `c` by name in the
  // next step.
  EXPECT_EQ(**get(a).get_verifier_id(ctx()), (VerifiedBy{false, contact_id::SELF}));
  EXPECT_EQ(err(c, a), "ok");  // through a contact the user verified
  EXPECT_EQ(**get(c).get_verifier_id(ctx()), (VerifiedBy{false, a}));
  // The row of `c` already names `a`, so the update matches nothing and the call reports success.
  EXPECT_EQ(err(c, std::nullopt), "ok");  // kept, without error
  EXPECT_EQ(**get(c).get_verifier_id(ctx()), (VerifiedBy{false, a}));

  EXPECT_TRUE(*get(contact_id::SELF).is_verified(ctx()));
  EXPECT_FALSE(*get(plain).is_verified(ctx()));
  // The object is loaded before its row is deleted; `get_verifier_id` queries by id again and so
  // notices the loss.
  Contact gone = get(plain);
  ASSERT_TRUE(ctx().sql.execute("DELETE FROM contacts WHERE id=?", {plain}));
  EXPECT_EQ(gone.get_verifier_id(ctx()).error().to_string(),
            "Contact Contact#" + std::to_string(id_value(plain)) + " does not exist");
}

TEST_F(Verification, KeysOfContacts) {
  ContactId a = key_contact("a@x.org");
  // This fingerprint has no row in `public_keys`, which separates "key not stored" from "no
  // fingerprint" in the checks below.
  ContactId missing = add("", "m@x.org", Origin::ChatCreated, "00112233445566778899AABBCCDDEEFF00112233");
  ContactId plain = add("", "plain@x.org");
  EXPECT_TRUE(*run(get(a).public_key(ctx())));
  // The star unwraps the Result, so the expectation is about the optional inside: no key.
  EXPECT_FALSE(*run(get(missing).public_key(ctx())));
  EXPECT_FALSE(*run(get(plain).public_key(ctx())));
  // The address is set before the own key is requested.
  configure("me@x.org");
  auto own = run(get(contact_id::SELF).public_key(ctx()));
  ASSERT_TRUE(own && *own);
  EXPECT_EQ(key_fingerprint(**own).hex(), *run(self_fingerprint(ctx())));
}

TEST(PublicKeyFromBase64, LineBreaksAndPadding) {
  KeyPair p = new_pair("a@x.org");
  const std::string text = b64(key_to_bytes(p.public_key));
  std::string broken;
  // Cuts the text into pieces of 7 and alternates the separators: offset 0 is followed by space,
  // U+00A0 and tab, offset 7 by CR LF, offset 14 by the spaces again. Both the ASCII and the
  // multi-byte branch of the parser are used this way.
  for (size_t i = 0; i < text.size(); i += 7) broken += text.substr(i, 7) + (i % 2 ? "\r\n" : " \u00A0\t");
  auto key = public_key_from_base64(broken);
  ASSERT_TRUE(key) << key.error().to_string();
  EXPECT_EQ(key_fingerprint(*key), key_fingerprint(p.public_key));

  std::string unpadded = text;
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  // Whether padding occurs depends on the length of the generated key, so the check is skipped
  // when there was none to remove.
  if (unpadded != text) {
    EXPECT_FALSE(public_key_from_base64(unpadded));
  }
  EXPECT_FALSE(public_key_from_base64(text + "===="));
  // Decoding succeeds here, so the failure must come from parsing the bytes as a key.
  EXPECT_FALSE(public_key_from_base64("QUJD"));  // Base64, but no key
}

// Each side lists the two fingerprints in the same order: by address.
TEST(EncryptionInfo, SameOrderSeenFromEitherSide) {
  async::Runtime rt{{.worker_threads = 2}};
  rt.start();
  testing::TestContext alice, bob;
  auto setup = [&](testing::TestContext& t, std::string_view addr) {
    // ASSERT leaves just this lambda on failure, not the whole test.
    ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, addr));
  };
  setup(alice, "a@x.org");
  setup(bob, "b@y.org");
  auto own_key = [&](testing::TestContext& t) { return *async::block_on(rt, self_public_key(*t)); };
  PublicKey ka = own_key(alice), kb = own_key(bob);
  // Gives one account the other's public key and a contact with its fingerprint, as if the key had
  // been received. The returned id is valid in that account alone.
  auto know = [&](testing::TestContext& t, std::string_view addr, const PublicKey& k) {
    std::string fpr = key_fingerprint(k).hex();
    EXPECT_TRUE(t->sql.execute("INSERT INTO public_keys (fingerprint, public_key) VALUES (?, ?)", {fpr, key_to_bytes(k)}));
    return Contact::add_or_lookup_ex(*t, "", addr, fpr, Origin::ChatCreated)->id;
  };
  ContactId bob_at_alice = know(alice, "b@y.org", kb);
  ContactId alice_at_bob = know(bob, "a@x.org", ka);
  auto info_a = async::block_on(rt, Contact::get_encryption_info(*alice, bob_at_alice));
  auto info_b = async::block_on(rt, Contact::get_encryption_info(*bob, alice_at_bob));
  ASSERT_TRUE(info_a && info_b);
  // Repeats the grouping on its own instead of calling `fingerprint_display`, so a mistake there
  // cannot hide in the expected text.
  auto show = [](const PublicKey& k) {
    std::string hex = key_fingerprint(k).hex(), out;
    for (size_t i = 0; i < hex.size(); ++i) {
      if (i && i % 20 == 0) out += '\n';
      else if (i && i % 4 == 0) out += ' ';
      out += hex[i];
    }
    return out;
  };
  EXPECT_EQ(*info_a, "End-to-end encryption available.\nFingerprints:\n\nMe (a@x.org):\n" + show(ka) +
                         "\n\nb@y.org (b@y.org):\n" + show(kb));
  EXPECT_EQ(*info_b, "End-to-end encryption available.\nFingerprints:\n\na@x.org (a@x.org):\n" + show(ka) +
                         "\n\nMe (b@y.org):\n" + show(kb));

  auto plain = Contact::add_or_lookup_ex(*alice, "", "plain@x.org", "", Origin::ChatCreated);
  // Without a fingerprint the answer stops at the stock sentence, with no period and no list.
  EXPECT_EQ(*async::block_on(rt, Contact::get_encryption_info(*alice, plain->id)), "No encryption");
  EXPECT_EQ(async::block_on(rt, Contact::get_encryption_info(*alice, contact_id::SELF)).error().to_string(),
            "Can not provide encryption info for special contact");
  // Removes the stored keys while the contact row keeps its fingerprint, so the heading changes
  // but the list stays.
  ASSERT_TRUE(alice->sql.execute("DELETE FROM public_keys"));
  auto no_key = async::block_on(rt, Contact::get_encryption_info(*alice, bob_at_alice));
  EXPECT_TRUE(no_key->starts_with("No encryption.\nFingerprints:"));
}

}  // namespace
}  // namespace avelin
