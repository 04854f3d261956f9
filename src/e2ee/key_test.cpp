#include "e2ee/key.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "contact/contact.hpp"
#include "context/own_key_state.hpp"
#include "sql/migrations/old_key.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::TestContext;

struct Drained {
  std::vector<std::string> logs;  // info and warning texts
  int accounts_item_changed = 0;
};

Drained drain(TestContext& t) {
  Drained d;
  while (auto e = t.emitter->try_recv()) {
    if (auto* i = std::get_if<event::Info>(&e->typ)) d.logs.push_back("I: " + i->msg);
    if (auto* w = std::get_if<event::Warning>(&e->typ)) d.logs.push_back("W: " + w->msg);
    if (std::holds_alternative<event::AccountsItemChanged>(e->typ)) ++d.accounts_item_changed;
  }
  return d;
}

size_t count_ending(const std::vector<std::string>& logs, std::string_view suffix) {
  return std::count_if(logs.begin(), logs.end(),
                       [&](const std::string& l) { return l.ends_with(suffix); });
}

size_t keypair_rows(const Context& ctx) {
  return *ctx.sql.count("SELECT COUNT(*) FROM keypairs");
}

KeyPair new_key_pair(std::string_view addr) {
  auto a = EmailAddress::parse(addr);
  auto p = build_new_keypair(*a, unix_time_now());
  EXPECT_TRUE(p) << p.error().to_string();
  return std::move(*p);
}

class OwnKeys : public ::testing::Test {
 protected:
  void SetUp() override { rt.start(); }
  void configure(std::string_view addr = "alice@example.org") {
    ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, addr));
  }
  template <class X>
  auto run(boost::asio::awaitable<X> a) {
    return async::block_on(rt, std::move(a));
  }
  async::Runtime rt{{.worker_threads = 3}};
  TestContext t;
};

TEST_F(OwnKeys, FirstNeedGeneratesAndStoresOnePair) {
  configure("Alice@Example.org");
  drain(t);
  EXPECT_FALSE(*self_public_key_opt(*t));
  EXPECT_FALSE(*self_fingerprint_opt(*t));

  auto key = run(self_public_key(*t));
  ASSERT_TRUE(key) << key.error().to_string();
  auto d = drain(t);
  EXPECT_EQ(count_ending(d.logs, "Generating keypair."), 1u);
  EXPECT_EQ(std::count_if(d.logs.begin(), d.logs.end(),
                          [](const std::string& l) {
                            auto p = l.rfind(": Keypair generated in ");
                            return p != std::string::npos && l.ends_with("s.") &&
                                   text::parse_int<int64_t>(l.substr(p + 23, l.size() - p - 25));
                          }),
            1);
  EXPECT_EQ(d.accounts_item_changed, 1);
  EXPECT_EQ(keypair_rows(*t), 1u);

  // key_id names the row, and the configuration cache agrees with it.
  auto id = t->sql.query_value<int64_t>("SELECT id FROM keypairs");
  EXPECT_EQ(*t->sql.get_raw_config("key_id"), std::to_string(**id));

  // The key is what the engine was asked for: one user id, the address as configured.
  EXPECT_EQ(key->user_ids(), std::vector<std::string>{"<Alice@Example.org>"});
  const auto& cert = key->cert();
  EXPECT_EQ(cert.primary.version, 4);
  EXPECT_EQ(cert.primary.algo, pgp::PkAlgo::EdDsaLegacy);
  ASSERT_EQ(cert.subkeys.size(), 1u);
  EXPECT_EQ(cert.subkeys[0].key.algo, pgp::PkAlgo::Ecdh);
  EXPECT_EQ(cert.subkeys[0].key.curve, pgp::Curve::Curve25519Legacy);
  EXPECT_TRUE(key->encryption_subkey(unix_time_now()));
  ASSERT_EQ(cert.users.size(), 1u);
  ASSERT_FALSE(cert.users[0].sigs.empty());
  const auto& uid_sig = *cert.users[0].sigs.back().sig;
  EXPECT_EQ(uid_sig.key_flags(), 0x03);
  EXPECT_EQ(uid_sig.preferences(pgp::SubpacketType::PreferredSymmetric),
            (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(uid_sig.preferences(pgp::SubpacketType::PreferredHash),
            (std::vector<uint8_t>{8, 9, 10, 11}));
  EXPECT_EQ(uid_sig.preferences(pgp::SubpacketType::PreferredCompression),
            (std::vector<uint8_t>{2, 1}));
  EXPECT_TRUE(uid_sig.preferences(pgp::SubpacketType::PreferredAead).empty());
  EXPECT_EQ(uid_sig.features(), 0x01);
  EXPECT_FALSE(uid_sig.key_expiration());
  ASSERT_FALSE(cert.subkeys[0].sigs.empty());
  EXPECT_EQ(cert.subkeys[0].sigs.back().sig->key_flags(), 0x0C);
  EXPECT_FALSE(cert.subkeys[0].sigs.back().sig->key_expiration());

  // The secret half is the same key and opens without a passphrase.
  auto secret = run(self_secret_key(*t));
  ASSERT_TRUE(secret);
  EXPECT_EQ(key_fingerprint(*secret), key_fingerprint(*key));
  EXPECT_FALSE(secret->decryption_keys().empty());
  EXPECT_TRUE(secret->signing_key(unix_time_now()));
}

TEST_F(OwnKeys, FingerprintIsCachedForTheContextsLife) {
  configure();
  auto fp = run(self_fingerprint(*t));
  ASSERT_TRUE(fp) << fp.error().to_string();
  EXPECT_EQ(fp->size(), 40u);
  EXPECT_TRUE(std::all_of(fp->begin(), fp->end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }));
  EXPECT_EQ(*fp, key_fingerprint(**self_public_key_opt(*t)).hex());
  // The stored form agrees with the primary-packet reader of the migrations.
  auto blob = t->sql.query_value<std::vector<uint8_t>>("SELECT public_key FROM keypairs");
  EXPECT_EQ(migrations::key_fingerprint_hex(*migrations::SignedPublicKey::from_bytes(**blob)), *fp);

  // Without the database only the cache can answer.
  t->sql.close();
  EXPECT_FALSE(self_public_key_opt(*t));
  EXPECT_EQ(*run(self_fingerprint(*t)), *fp);
  EXPECT_EQ(**self_fingerprint_opt(*t), *fp);
}

TEST_F(OwnKeys, FingerprintOptNeitherGeneratesNorCachesNone) {
  configure();
  EXPECT_FALSE(*self_fingerprint_opt(*t));
  EXPECT_EQ(keypair_rows(*t), 0u);
  auto fp = run(self_fingerprint(*t));
  ASSERT_TRUE(fp);
  EXPECT_EQ(**self_fingerprint_opt(*t), *fp);
}

TEST_F(OwnKeys, ConcurrentFirstCallsGenerateOnce) {
  configure();
  drain(t);
  std::vector<async::TaskHandle<PublicKey>> tasks;
  for (int i = 0; i < 10; ++i)
    tasks.push_back(async::spawn(rt, self_public_key(*t)));
  std::set<std::string> fps;
  for (auto& task : tasks) {
    auto k = task.wait();
    ASSERT_TRUE(k) << k.error().to_string();
    fps.insert(key_fingerprint(*k).hex());
  }
  EXPECT_EQ(fps.size(), 1u);
  EXPECT_EQ(keypair_rows(*t), 1u);
  EXPECT_EQ(count_ending(drain(t).logs, "Generating keypair."), 1u);
}

TEST_F(OwnKeys, NoAddressNoKey) {
  auto key = run(self_public_key(*t));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().to_string(), "No self addr configured");
  EXPECT_FALSE(run(ensure_self_key_exists(*t)));
  EXPECT_FALSE(run(self_fingerprint(*t)));
  EXPECT_EQ(keypair_rows(*t), 0u);
}

TEST_F(OwnKeys, SavingReplacesNothing) {
  auto first = new_key_pair("alice@example.org");
  // A reader that cached the missing key_id before the save sees the new one after it.
  EXPECT_FALSE(*t->sql.get_raw_config("key_id"));
  ASSERT_TRUE(save_self_keypair(*t, first));
  EXPECT_EQ(drain(t).accounts_item_changed, 1);
  EXPECT_TRUE(*t->sql.get_raw_config("key_id"));

  // With a current pair, a second save fails and leaves no row behind.
  auto second = new_key_pair("alice@example.org");
  EXPECT_FALSE(save_self_keypair(*t, second));
  EXPECT_EQ(keypair_rows(*t), 1u);
  EXPECT_EQ(drain(t).accounts_item_changed, 0);

  // The same key a second time trips the unique columns first.
  ASSERT_TRUE(t->sql.execute("DELETE FROM config WHERE keyname='key_id'"));
  t->sql.drop_cached_config("key_id");
  auto again = save_self_keypair(*t, first);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().outermost(), "Failed to insert keypair");
  EXPECT_EQ(keypair_rows(*t), 1u);
}

// The keyring is read once and kept until the stored keys are said to have changed (saving
// a pair and the imports do so); then it follows the rows again.
TEST_F(OwnKeys, SecretKeyringFollowsTheRows) {
  auto a = new_key_pair("alice@example.org");
  auto b = new_key_pair("alice@example.org");
  for (const auto* p : {&a, &b})
    ASSERT_TRUE(t->sql.execute("INSERT INTO keypairs (public_key, private_key) VALUES (?, ?)",
                               {key_to_bytes(p->public_key), key_to_bytes(p->secret)}));
  auto first = [&] {
    auto secs = self_secret_keyring(*t);
    EXPECT_TRUE(secs && !secs->empty());
    return secs && !secs->empty() ? key_fingerprint((*secs)[0]).hex() : std::string();
  };
  ASSERT_TRUE(t->sql.execute("INSERT INTO config (keyname, value) VALUES ('key_id', '2')"));
  EXPECT_EQ(first(), key_fingerprint(b.secret).hex());
  EXPECT_EQ(first(), key_fingerprint(b.secret).hex());
  ASSERT_TRUE(t->sql.execute("UPDATE config SET value='1' WHERE keyname='key_id'"));
  EXPECT_EQ(first(), key_fingerprint(b.secret).hex());
  forget_secret_keyring(own_key_state(*t));
  EXPECT_EQ(first(), key_fingerprint(a.secret).hex());
  ASSERT_TRUE(t->sql.execute("DELETE FROM keypairs WHERE id=1"));
  forget_secret_keyring(own_key_state(*t));
  EXPECT_EQ(self_secret_keyring(*t)->size(), 1u);
  EXPECT_EQ(first(), key_fingerprint(b.secret).hex());
}

TEST_F(OwnKeys, SavingAPairRenewsTheKeyring) {
  auto old = new_key_pair("alice@example.org");
  ASSERT_TRUE(t->sql.execute("INSERT INTO keypairs (public_key, private_key) VALUES (?, ?)",
                             {key_to_bytes(old.public_key), key_to_bytes(old.secret)}));
  EXPECT_EQ(self_secret_keyring(*t)->size(), 1u);
  auto current = new_key_pair("alice@example.org");
  ASSERT_TRUE(save_self_keypair(*t, current));
  auto secs = self_secret_keyring(*t);
  ASSERT_TRUE(secs);
  ASSERT_EQ(secs->size(), 2u);
  EXPECT_EQ(key_fingerprint((*secs)[0]), key_fingerprint(current.secret));
}

TEST_F(OwnKeys, KeyringsPutTheCurrentPairFirstAndSkipBadRows) {
  auto a = new_key_pair("alice@example.org");
  auto b = new_key_pair("alice@example.org");
  ASSERT_TRUE(t->sql.execute("INSERT INTO keypairs (public_key, private_key) VALUES (?, ?)",
                             {key_to_bytes(a.public_key), key_to_bytes(a.secret)}));
  ASSERT_TRUE(t->sql.execute("INSERT INTO keypairs (public_key, private_key) VALUES (?, ?)",
                             {std::vector<uint8_t>{1, 2, 3}, std::vector<uint8_t>{4, 5, 6}}));
  ASSERT_TRUE(t->sql.execute("INSERT INTO keypairs (public_key, private_key) VALUES (?, ?)",
                             {key_to_bytes(b.public_key), key_to_bytes(b.secret)}));
  // Without key_id every row is still in the keyrings, and no single key is current.
  EXPECT_FALSE(*self_public_key_opt(*t));
  EXPECT_EQ(self_public_keyring(*t)->size(), 2u);

  ASSERT_TRUE(t->sql.execute("INSERT INTO config (keyname, value) VALUES ('key_id', '3')"));
  drain(t);
  auto pubs = self_public_keyring(*t);
  ASSERT_TRUE(pubs);
  ASSERT_EQ(pubs->size(), 2u);
  EXPECT_EQ(key_fingerprint((*pubs)[0]), key_fingerprint(b.public_key));
  EXPECT_EQ(key_fingerprint((*pubs)[1]), key_fingerprint(a.public_key));
  auto secs = self_secret_keyring(*t);
  ASSERT_TRUE(secs);
  ASSERT_EQ(secs->size(), 2u);
  EXPECT_EQ(key_fingerprint((*secs)[0]), key_fingerprint(b.secret));
  auto d = drain(t);
  EXPECT_EQ(std::count_if(d.logs.begin(), d.logs.end(),
                          [](const std::string& l) { return l.starts_with("W: "); }),
            2);  // one per keyring
  EXPECT_EQ(key_fingerprint(**self_public_key_opt(*t)), key_fingerprint(b.public_key));

  // A current row that does not decode is an error, not a reason to generate.
  ASSERT_TRUE(t->sql.execute("DELETE FROM config WHERE keyname='key_id'"));
  ASSERT_TRUE(t->sql.execute("INSERT INTO config (keyname, value) VALUES ('key_id', '2')"));
  configure();
  EXPECT_FALSE(self_public_key_opt(*t));
  EXPECT_FALSE(run(self_public_key(*t)));
  EXPECT_FALSE(run(self_secret_key(*t)));
  EXPECT_EQ(keypair_rows(*t), 3u);
}

TEST_F(OwnKeys, KeyIdNamingNoRow) {
  configure();
  ASSERT_TRUE(t->sql.execute("INSERT INTO config (keyname, value) VALUES ('key_id', '42')"));
  EXPECT_FALSE(*self_public_key_opt(*t));
  EXPECT_FALSE(*self_fingerprint_opt(*t));
  // Generation runs, but storing cannot take key_id over; nothing stays behind.
  EXPECT_FALSE(run(self_public_key(*t)));
  EXPECT_EQ(keypair_rows(*t), 0u);
}

// Decoded keys are served again only for the very bytes they came from: a key that changes
// in the database (a new subkey, a revocation) is decoded anew.
TEST(KeyEncoding, DecodedKeysAreServedOnlyForTheirOwnBytes) {
  TestContext t;
  auto a = new_key_pair("alice@example.org"), b = new_key_pair("bob@example.net");
  auto a_bytes = key_to_bytes(a.public_key), b_bytes = key_to_bytes(b.public_key);
  for (int round = 0; round < 2; ++round) {
    for (const auto& [bytes, pair] : {std::pair{&a_bytes, &a}, std::pair{&b_bytes, &b}}) {
      auto k = public_key_from_bytes(*bytes);
      ASSERT_TRUE(k) << k.error().to_string();
      EXPECT_EQ(key_fingerprint(*k), key_fingerprint(pair->public_key));
      EXPECT_EQ(key_to_bytes(*k), *bytes);
    }
  }
  auto secret = decoded_secret_key(*t, key_to_bytes(b.secret));
  ASSERT_TRUE(secret);
  EXPECT_EQ(key_fingerprint(*secret), key_fingerprint(b.public_key));
  // Bytes that do not decode fail every time.
  const std::vector<uint8_t> bad{0xC6, 0x01, 0x04};
  EXPECT_FALSE(public_key_from_bytes(bad));
  EXPECT_FALSE(public_key_from_bytes(bad));
}

TEST(KeyEncoding, FingerprintTextAndBytesRoundTrip) {
  auto fp = Fingerprint::from_hex("c81a 0ab9:7CD0A5A037FF7723A462F09944EA1912");
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->hex(), "C81A0AB97CD0A5A037FF7723A462F09944EA1912");
  EXPECT_FALSE(Fingerprint::from_hex("C81"));
  EXPECT_FALSE(Fingerprint::from_hex("XY"));

  auto p = new_key_pair("bob@example.net");
  auto pub = public_key_from_bytes(key_to_bytes(p.public_key));
  ASSERT_TRUE(pub);
  EXPECT_EQ(key_to_bytes(*pub), key_to_bytes(p.public_key));
  auto sec = secret_key_from_bytes(key_to_bytes(p.secret));
  ASSERT_TRUE(sec);
  EXPECT_EQ(key_fingerprint(*sec), key_fingerprint(p.public_key));
  EXPECT_FALSE(public_key_from_bytes(std::vector<uint8_t>{0xC6, 0x01, 0x04}));
}

}  // namespace
}  // namespace avelin
