// Encrypted mail through the whole pipeline: which level's headers count, which keys a
// signature may come from, and the outcomes of decryption.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "context/context.hpp"
#include "mimeparser/mime_parser.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"
#include "test_support/process_log.hpp"

namespace avelin {
namespace {

using testing::crlf;
using testing::MailAccount;

// Every test gets its own account and key pairs. Neither Bob's nor Carol's public key is in
// Alice's database at the start, so a test that needs one there calls store_peer_key, or lets a
// parse import it.
struct E2ee : ::testing::Test {
  MailAccount alice{"alice@example.org"};
  KeyPair bob = testing::new_keypair("bob@example.net");
  KeyPair carol = testing::new_keypair("carol@example.net");

  // Gives header lines with LF ends and no closing blank line, so callers can append further
  // headers or pass the block on as the outer level. Subject and Message-ID differ from those of
  // inner(), which is how the tests tell which level a value came from.
  std::string outer(std::string_view from = "bob@example.net", bool autocrypt = true) {
    std::string h = "From: " + std::string(from) + "\nTo: alice@example.org, carol@example.net\n"
                    "Subject: [...]\nMessage-ID: <outer@example.net>\nChat-Version: 1.0\n";
    // The address follows `from`, but the key is Bob's whatever address is passed.
    if (autocrypt) h += "Autocrypt: " + testing::autocrypt_value(from, bob.public_key) + "\n";
    return h;
  }
  // The entity that gets encrypted, already in CRLF form. `extra` lands directly before the blank
  // line that ends the headers, so each header in it must bring its own newline; without it the
  // header would run into the body.
  std::string inner(std::string_view extra = "", std::string_view from = "Bob <bob@example.net>") {
    return crlf("Content-Type: text/plain; charset=utf-8; protected-headers=v1\n"
                "From: " + std::string(from) + "\nTo: alice@example.org, carol@example.net\n"
                "Subject: the real subject\nMessage-ID: <inner@example.net>\nChat-Version: 1.0\n" +
                std::string(extra) + "\nhello inside\n");
  }
  std::string fp(const KeyPair& k) { return key_fingerprint(k.public_key).hex(); }
  // Gives 1 once a parse or store_peer_key has put the key in the table and 0 before. Comparing
  // the count with 1 would also catch a key stored twice.
  size_t stored(const KeyPair& k) {
    return *alice.ctx().sql.count("SELECT COUNT(*) FROM public_keys WHERE fingerprint=?", {fp(k)});
  }
};

TEST_F(E2ee, SignedByTheAutocryptKey) {
  // Both gossip lines carry Carol's key. The first names Carol, who is in To. The second claims
  // the key for Bob, who is the sender and not a recipient, and it must not show up in
  // gossiped_keys.
  std::string gossip = "Autocrypt-Gossip: " +
                       testing::autocrypt_value("carol@example.net", carol.public_key) +
                       "\nAutocrypt-Gossip: " +
                       testing::autocrypt_value("bob@example.net", carol.public_key) + "\n";
  // Encrypted to Alice alone and signed by Bob. His public key reaches the parser through the
  // outer Autocrypt header, since nothing stored it beforehand.
  auto m = alice.parse(testing::pgp_mime(outer(), inner(gossip), {alice.key.public_key},
                                         &bob.secret));
  ASSERT_TRUE(m) << m.error().to_string();
  ASSERT_TRUE(m->signature_fingerprint);
  EXPECT_EQ(m->signature_fingerprint->hex(), fp(bob));
  EXPECT_EQ(m->autocrypt_fingerprint, fp(bob));
  EXPECT_FALSE(m->decryption_failed);
  ASSERT_EQ(m->parts.size(), 1u);
  EXPECT_EQ(m->parts[0].text, "hello inside");
  EXPECT_EQ(m->parts[0].param.get_int(Param::GuaranteeE2ee), 1);
  // Subject and Message-ID exist on both levels with different values, and the encrypted level
  // wins.
  EXPECT_EQ(m->header(KnownHeader::Subject), "the real subject");
  EXPECT_EQ(m->header(KnownHeader::MessageId), "<inner@example.net>");
  // The outer From is a bare address, so the name can have come from the inner From alone.
  EXPECT_EQ(m->from.display_name, "Bob");
  ASSERT_EQ(m->gossiped_keys.size(), 1u);
  EXPECT_TRUE(m->gossiped_keys.contains("carol@example.net"));
  // Parsing has a lasting effect: the sender's key and the accepted gossip key are both written to
  // public_keys.
  EXPECT_EQ(stored(bob), 1u);
  EXPECT_EQ(stored(carol), 1u);
  EXPECT_FALSE(m->decrypted_body.empty());
}

// The sender's key comes from the Autocrypt headers of the innermost level that has any,
// the last of them that reads; the header's value is that level's.
TEST_F(E2ee, TheKeyComesFromTheInnermostAutocryptHeaders) {
  // Kept in a variable because the header value is compared with it exactly further down.
  std::string bob_value = testing::autocrypt_value("bob@example.net", bob.public_key);
  // The outer level claims Carol's key for Bob's address while the encrypted level carries Bob's
  // real one. Were the outer key taken, the signature check below would fail, since Bob signed.
  std::string claimed = "From: bob@example.net\nTo: alice@example.org\nSubject: [...]\n"
                        "Message-ID: <outer@example.net>\nChat-Version: 1.0\nAutocrypt: " +
                        testing::autocrypt_value("bob@example.net", carol.public_key) + "\n";
  auto m = alice.parse(testing::pgp_mime(claimed, inner("Autocrypt: " + bob_value + "\n"),
                                         {alice.key.public_key}, &bob.secret));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->autocrypt_fingerprint, fp(bob));
  ASSERT_TRUE(m->signature_fingerprint);
  EXPECT_EQ(m->signature_fingerprint->hex(), fp(bob));
  EXPECT_EQ(m->header(KnownHeader::Autocrypt), bob_value);
  // The outer header's key is not just passed over for the signature; it is not stored either.
  EXPECT_EQ(stored(carol), 0u);

  // An unencrypted mail with two Autocrypt headers on one level, the second with keydata that does
  // not read as a key.
  auto plain = alice.parse(crlf("From: bob@example.net\nTo: alice@example.org\nSubject: hi\n"
                                "Message-ID: <plain@example.net>\nAutocrypt: " + bob_value +
                                "\nAutocrypt: addr=bob@example.net; keydata=AAAA\n\nhello\n"));
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(plain->autocrypt_fingerprint, fp(bob));
  // Key and header value part ways here: the fingerprint comes from the first header, the one that
  // reads, while header() gives the text of the second.
  EXPECT_EQ(plain->header(KnownHeader::Autocrypt), "addr=bob@example.net; keydata=AAAA");
}

// With no Autocrypt header on either level, the key must come from the database. The same mail is
// parsed twice, and storing Bob's key in between is the one thing that changes.
TEST_F(E2ee, IssuerKeyIsUsedOnlyWhenStored) {
  auto unknown = alice.parse(testing::pgp_mime(outer("bob@example.net", false),
                                               inner("Secure-Join: vc-auth-required\n"),
                                               {alice.key.public_key}, &bob.secret));
  ASSERT_TRUE(unknown) << unknown.error().to_string();
  // A signature whose key is not known is no error: the mail decrypts and parses, but it carries
  // no fingerprint and no GuaranteeE2ee.
  EXPECT_FALSE(unknown->signature_fingerprint);
  EXPECT_FALSE(unknown->parts[0].param.exists(Param::GuaranteeE2ee));
  EXPECT_FALSE(unknown->headers.contains("secure-join"));  // unsigned: not trusted
  // A missing signature does not discard the whole encrypted level: its Subject still replaces the
  // outer one, and just the handshake header is taken out.
  EXPECT_EQ(unknown->header(KnownHeader::Subject), "the real subject");

  alice.store_peer_key(bob.public_key);
  auto known = alice.parse(testing::pgp_mime(outer("bob@example.net", false),
                                             inner("Secure-Join: vc-auth-required\n"),
                                             {alice.key.public_key}, &bob.secret));
  ASSERT_TRUE(known);
  ASSERT_TRUE(known->signature_fingerprint);
  EXPECT_EQ(known->signature_fingerprint->hex(), fp(bob));
  EXPECT_EQ(known->header(KnownHeader::SecureJoin), "vc-auth-required");
}

// Outer and inner From name different people. The parse fails as a whole instead of choosing one
// of them, although Bob's signature is good.
TEST_F(E2ee, ForgedInnerFromIsRefused) {
  auto m = alice.parse(testing::pgp_mime(outer(), inner("", "mallory@example.net"),
                                         {alice.key.public_key}, &bob.secret));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().to_string(), "From header is forged");

  // The two From values are compared as normalised addresses, so a "mailto:" prefix and capitals
  // in the local part do not count as a forgery.
  auto same = alice.parse(testing::pgp_mime(outer(), inner("", "Bob <mailto:BOB@example.net>"),
                                            {alice.key.public_key}, &bob.secret));
  ASSERT_TRUE(same) << same.error().to_string();
}

// A mail claiming to come from the user's own address counts as the user's own only with a
// signature by an own key; a stored foreign key does not make it authentic.
TEST_F(E2ee, ForgedOwnDeviceMailIsNotAuthenticated) {
  // With Bob's key stored, his signature could be checked, so what keeps it from counting below is
  // that From names Alice.
  alice.store_peer_key(bob.public_key);
  std::string h = "From: alice@example.org\nTo: alice@example.org\nSubject: [...]\n"
                  "Chat-Version: 1.0\n";
  std::string in = crlf("From: alice@example.org\nTo: alice@example.org\nSubject: orders\n"
                        "Secure-Join: vc-auth-required\nSecure-Join-Auth: stolen\n\ndo it\n");
  auto forged = alice.parse(testing::pgp_mime(h, in, {alice.key.public_key}, &bob.secret));
  ASSERT_TRUE(forged) << forged.error().to_string();
  // The direction follows from the From address alone, even for this forged mail. Code that needs
  // to know whether the user really wrote it has to look at signature_fingerprint, not at
  // `incoming`.
  EXPECT_FALSE(forged->incoming);
  EXPECT_FALSE(forged->signature_fingerprint);
  EXPECT_FALSE(forged->parts[0].param.exists(Param::GuaranteeE2ee));
  EXPECT_FALSE(forged->headers.contains("secure-join"));
  EXPECT_FALSE(forged->headers.contains("secure-join-auth"));

  // The same headers and body as before, now signed with Alice's own key, which is enough for the
  // handshake headers to be kept.
  auto own = alice.parse(testing::pgp_mime(h, in, {alice.key.public_key}, &alice.key.secret));
  ASSERT_TRUE(own);
  ASSERT_TRUE(own->signature_fingerprint);
  EXPECT_EQ(own->signature_fingerprint->hex(), fp(alice.key));
  EXPECT_EQ(own->header(KnownHeader::SecureJoinAuth), "stolen");
}

TEST_F(E2ee, UndecryptableMailGivesThePlaceholder) {
  // Carol is the sole recipient, so Alice has no key to open it. The parse still succeeds and
  // reports the failure in the message itself.
  auto m = alice.parse(testing::pgp_mime(outer(), inner(), {carol.public_key}, &bob.secret));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_TRUE(m->decryption_failed);
  EXPECT_FALSE(m->signature_fingerprint);
  ASSERT_EQ(m->parts.size(), 1u);
  // The subject goes in front even of a chat message's placeholder.
  EXPECT_TRUE(m->parts[0].text.starts_with("[...] \u2013 [This message cannot be decrypted.\n\n"
                                           "\u2022 It"))
      << m->parts[0].text;
  // The prefix taken off is 10 bytes: 5 for "[...]", 1 for a space, 3 for the dash in UTF-8 and 1
  // for the second space. raw_text holds the placeholder without the subject.
  EXPECT_EQ(m->parts[0].raw_text, m->parts[0].text.substr(10));
  ASSERT_TRUE(m->parts[0].error);
  EXPECT_TRUE(m->parts[0].error->starts_with("Decrypting failed: ")) << *m->parts[0].error;
  // The inner subject could not be read, so the outer one stays.
  EXPECT_EQ(m->header(KnownHeader::Subject), "[...]");
  EXPECT_TRUE(m->decrypted_body.empty());
}

TEST_F(E2ee, MangledFormsDecryptAndReversedPartsDoNot) {
  std::string armor = testing::encrypt_armored(inner(), {alice.key.public_key}, &bob.secret);
  std::string control = "Content-Type: application/pgp-encrypted\n\nVersion: 1\n";
  std::string payload = "Content-Type: application/octet-stream\n\n" + armor + "\n";
  // The three layouts share one armored message and differ in where its parts sit: the encrypted
  // entity behind a list footer, the two parts placed directly in a multipart/mixed after an empty
  // text part, and the payload ahead of the control part.
  struct Case {
    std::string_view name;
    std::string mail;
    bool decrypted;
  } cases[] = {
      {"footer part first",
       outer() + "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
                 "list footer\n--m\nContent-Type: multipart/encrypted; boundary=e\n\n--e\n" +
           control + "--e\n" + payload + "--e--\n--m--\n",
       true},
      {"flattened", outer() + "Content-Type: multipart/mixed; boundary=m\n\n--m\n"
                              "Content-Type: text/plain\n\n\n--m\n" + control + "--m\n" + payload +
                        "--m--\n",
       true},
      {"reversed", outer() + "Content-Type: multipart/encrypted; boundary=e\n\n--e\n" + payload +
                       "--e\n" + control + "--e--\n",
       false},
  };
  for (const auto& c : cases) {
    auto m = alice.parse(crlf(c.mail));
    ASSERT_TRUE(m) << c.name << ": " << m.error().to_string();
    EXPECT_EQ(!m->decrypted_body.empty(), c.decrypted) << c.name;
    EXPECT_EQ(m->signature_fingerprint.has_value(), c.decrypted) << c.name;
    // This holds for the reversed layout too: its decrypted_body is empty, yet it does not count
    // as a failed decryption, unlike a mail encrypted to someone else.
    EXPECT_FALSE(m->decryption_failed) << c.name;
    if (c.decrypted) {
      EXPECT_EQ(m->parts.at(0).text, "hello inside") << c.name;
    }
  }
}

TEST_F(E2ee, CompressionBombEndsWithAnError) {
  std::string huge = crlf("From: bob@example.net\nContent-Type: text/plain\n\n");
  // Pads the body until headers and text together come to exactly 100 MiB, 104857600 bytes.
  huge.resize(size_t{100} << 20, 'a');
  std::string armor = testing::encrypt_armored(huge, {alice.key.public_key}, &bob.secret, true);
  // Proves that the input is what the test needs: from 100 MiB to under 2 MiB is a ratio above 50
  // to 1. Without compression the test would pass or fail for the wrong reason.
  ASSERT_LT(armor.size(), size_t{2} << 20);
  huge = {};
  auto m = alice.parse(testing::crlf(outer()) +
                       crlf("MIME-Version: 1.0\nContent-Type: multipart/encrypted; boundary=e\n\n"
                            "--e\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n--e\n"
                            "Content-Type: application/octet-stream\n\n") +
                       armor + crlf("\n--e--\n"));
  // Running into the size bound is treated like a decryption failure: the parse succeeds, and the
  // reason is found in the part's error.
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_TRUE(m->decryption_failed);
  ASSERT_TRUE(m->parts.at(0).error);
  EXPECT_TRUE(m->parts[0].error->starts_with("Decrypting failed: "));
}

// The dump of decrypted mail: debug level only, the handshake secret taken out, no event.
TEST_F(E2ee, DecryptedDumpIsDebugOnlyRedactedAndNeverAnEvent) {
  // Set for both runs, so that the log level is the one difference between them. The environment
  // belongs to the whole process, hence the unsetenv as soon as both logs are taken.
  setenv("AVC_MIME_DEBUG", "1", 1);
  // Empties the queue of what the account setup left, so the loop at the end sees the events of
  // these two parses.
  alice.t.take_events();
  auto parse_logged = [&](plog::Level level) {
    testing::ProcessLogFile log(level);
    auto m = alice.parse(testing::pgp_mime(outer(), inner("Secure-Join-Auth: hush\n"),
                                           {alice.key.public_key}, &bob.secret));
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // string.
    EXPECT_TRUE(m) << m.error().to_string();
    return log.text();
  };
  const std::string at_info = parse_logged(plog::Level::Info);
  const std::string at_debug = parse_logged(plog::Level::Debug);
  unsetenv("AVC_MIME_DEBUG");
  EXPECT_EQ(at_info.find("decrypted message mime-body"), std::string::npos) << at_info;
  EXPECT_NE(at_debug.find("decrypted message mime-body"), std::string::npos);
  // Shows that the header did reach the dump. Without this, the absence of "hush" below could just
  // mean that the header was never logged.
  EXPECT_NE(at_debug.find("Secure-Join-Auth: [redacted]"), std::string::npos) << at_debug;
  EXPECT_EQ(at_debug.find("hush"), std::string::npos) << at_debug;
  for (const auto& e : alice.t.take_events()) {
    EXPECT_EQ(e.find("hush"), std::string::npos) << e;
    EXPECT_EQ(e.find("decrypted message mime-body"), std::string::npos) << e;
  }
}

}  // namespace
}  // namespace avelin
