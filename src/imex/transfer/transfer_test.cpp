// The transfer between two accounts of this process over the loopback transport: the
// whole account, a wrong token, stops on either side and a receiver that stops reading;
// and over the peer-to-peer layer, directly and through the relay program.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "async/task.hpp"
#include "async/testing.hpp"
#include "blob/blob.hpp"
#include "chat/chat_info.hpp"
#include "context/context.hpp"
#include "context/metadata_relay.hpp"
#include "e2ee/key.hpp"
#include "events/events.hpp"
#include "imex/test_support/loopback_transfer_net.hpp"
#include "imex/transfer/protocol.hpp"
#include "imex/transfer/provider.hpp"
#include "imex/transfer/receiver.hpp"
#include "p2p/direct_addrs.hpp"
#include "qr/qr.hpp"
#include "stock_str/stock_str.hpp"
#include "relay_process.hpp"
#include "stream_testing/tls_fixture.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;
using async::testing::eventually;
using testing::run_task;

// Every event of an account, read as it comes.
struct Watch {
  explicit Watch(testing::TestContext& t) : t(t) {}
  // Empties the emitter's queue without waiting and sorts the events into two lists. Kinds other
  // than these four are dropped; a text gets a one-letter level in front.
  void pull() {
    std::lock_guard lock(mu);
    while (auto e = t.emitter->try_recv()) {
      std::visit(
          [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, event::ImexProgress>) progress.push_back(k.progress);
            if constexpr (std::is_same_v<K, event::Info>) texts.push_back("I: " + k.msg);
            if constexpr (std::is_same_v<K, event::Warning>) texts.push_back("W: " + k.msg);
            if constexpr (std::is_same_v<K, event::Error>) texts.push_back("E: " + k.msg);
          },
          e->typ);
    }
  }
  // -1 means that no progress event has come so far, which keeps it apart from 0, the report of a
  // failure.
  int last() {
    pull();
    return progress.empty() ? -1 : progress.back();
  }
  // Compares endings because each stored text begins with its level.
  bool saw(std::string_view ending) {
    pull();
    return testing::has_event_ending(texts, ending);
  }
  testing::TestContext& t;
  std::mutex mu;
  std::vector<int> progress;
  std::vector<std::string> texts;
};

// Account `a` gets a group, an info message, a large blob and a key, and `b` stays empty to
// receive them. The ids, the blob and the fingerprint are kept so that the tests can look for the
// same values in `b`.
struct Pair : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(a->set_config(Config::ConfiguredAddr, "alice@example.test"));
    chat = *create_group_for_test();
    msg = *add_info_msg(*a, chat, "moved to the second device");
    blob = *BlobObject::create_and_deduplicate_from_bytes(*a, std::vector<uint8_t>(big, 'p'), "big.bin");
    fpr = *run_task(self_fingerprint(*a));
    (void)wa.last();
    (void)wb.last();
  }
  Result<ChatId> create_group_for_test() {
    AV_TRY(auto id, a->sql.insert("INSERT INTO chats (type, name, grpid) VALUES (120, 'Group', 'g1')"));
    return ChatId{static_cast<uint32_t>(*id)};
  }
  // Beside the blob directory, not inside it. The tests expect the file while an offer is open and
  // expect it gone once the offer has ended.
  fs::path export_file() { return a->get_blobdir().parent_path() / "av_database_backup.sqlite"; }
  // Takes the offer through its text form: the QR value is formatted and then parsed by account
  // `t`, so the receiver works with what a scan yields and not with the provider's own struct.
  Qr scanned(const TransferProvider& p, testing::TestContext& t) {
    auto text = format_backup_qr(p.qr());
    EXPECT_TRUE(text);
    auto qr = run_task(check_qr(*t, *text));
    EXPECT_TRUE(qr) << qr.error().to_string();
    return *qr;
  }
  // 8 << 20 is 8,388,608 bytes. The tests with a peer that stops reading rely on it: a small blob
  // could vanish into the socket buffers, and the provider's writes would not block.
  static constexpr size_t big = 8 << 20;  // more than the sockets hold
  TransferNet net = testing::loopback_transfer_net();
  // Declared before the watches, which hold references to them; members are destroyed in reverse
  // order, so the watches go first.
  testing::TestContext a, b;
  Watch wa{a}, wb{b};
  ChatId chat{};
  MsgId msg{};
  std::optional<BlobObject> blob;
  std::string fpr;
};

TEST_F(Pair, TheAccountMovesAndTheProviderNotesIt) {
  auto provider = run_task(TransferProvider::prepare(*a, net));
  ASSERT_TRUE(provider) << provider.error().to_string();
  EXPECT_TRUE(fs::exists(export_file()));
  Qr qr = scanned(*provider, b);
  EXPECT_EQ(qr.auth_token.size(), 24u);
  auto got = run_task(receive_backup(*b, qr, net));
  ASSERT_TRUE(got) << got.error().to_string();
  // The receiver's return does not by itself mean that the offer has ended, so this wait comes
  // before the checks on the provider's progress, its note and the export file.
  ASSERT_TRUE(run_task(provider->wait()));
  EXPECT_EQ(wb.last(), 1000);
  EXPECT_EQ(wa.last(), 1000);
  EXPECT_EQ(*run_task(self_fingerprint(*b)), fpr);
  // Looked up with the id from the first account: the import has to bring the rows over with their
  // ids unchanged.
  EXPECT_EQ(b->sql.query_value<std::string>("SELECT txt FROM msgs WHERE id=?", {msg}).value_or(std::nullopt),
            "moved to the second device");
  EXPECT_EQ(fs::file_size(b->get_blobdir() / std::string(blob->as_file_name())), big);
  // The note belongs in the provider's own database, and exactly once.
  EXPECT_EQ(a->sql.count("SELECT COUNT(*) FROM msgs WHERE txt=?",
                         {"ℹ️ Account transferred to your second device."}).value_or(0),
            1u);
  EXPECT_FALSE(fs::exists(export_file()));
  EXPECT_TRUE(wa.saw("Backup transfer finished successfully."));
  // Both slots are free again.
  for (auto* t : {&a, &b}) {
    EXPECT_TRUE((*t)->alloc_ongoing());
    (*t)->free_ongoing();
  }
}

TEST_F(Pair, TheAccountMovesOverThePeerToPeerLayer) {
  p2p::set_allow_loopback(true);  // both endpoints are on this machine
  // No net is passed here or to receive_backup below, so both sides use default_transfer_net().
  auto provider = run_task(TransferProvider::prepare(*a));
  ASSERT_TRUE(provider) << provider.error().to_string();
  Qr qr = scanned(*provider, b);
  EXPECT_FALSE(qr.node_addr.direct_addresses.empty());
  auto got = run_task(receive_backup(*b, qr));
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_TRUE(run_task(provider->wait()));
  p2p::set_allow_loopback(false);
  EXPECT_EQ(wb.last(), 1000);
  EXPECT_EQ(wa.last(), 1000);
  EXPECT_EQ(*run_task(self_fingerprint(*b)), fpr);
  EXPECT_EQ(fs::file_size(b->get_blobdir() / std::string(blob->as_file_name())), big);
}

// Our own offer names no relay, even where the account has one (here the build's fallback).
// A code that does name one (another program's provider, stood for here by an endpoint bound
// at the relay) is taken through it when no direct address answers.
TEST_F(Pair, TheAccountMovesThroughTheRelayWhenNoDirectAddressAnswers) {
  // The relay presents this certificate and the endpoints check it against the same test
  // authority. It is issued for "localhost", so the URL below has to use that name and not the
  // numeric address.
  auto pki = stream::testing::make_test_pki({"localhost"});
  auto trust = std::make_shared<boost::asio::ssl::context>(
      stream::testing::client_context(pki, stream::testing::TlsVersion::Tls13));
  testing::TempDir dir;
  relay::testing::RelayProcess relay;
  ASSERT_TRUE(relay.start(relay::testing::write_relay_config(dir.path(), pki.cert_pem, pki.key_pem),
                          dir.path() / "relay.log"));
  const std::string url = "https://localhost:" + std::to_string(relay.port()) + "/";
  set_fallback_relay_url(url);
  p2p::set_allow_loopback(true);  // so that the dead direct address is dialled and refused
  // Both settings outlive the test body, so they are undone by a destructor, which also runs when
  // a failed ASSERT returns early.
  struct Restore {
    ~Restore() {
      set_fallback_relay_url("");
      p2p::set_allow_loopback(false);
    }
  } restore;
  const TransferNet relayed = p2p_transfer_net(trust);
  {
    auto own = run_task(TransferProvider::prepare(*a, relayed));
    ASSERT_TRUE(own) << own.error().to_string();
    EXPECT_FALSE(own->qr().node_addr.relay_url.has_value());
  }
  // The dropped offer ends on its own task, which frees the account's slot for the next.
  for (;;) {
    // Taking the slot is the probe: it succeeds only when the slot is free, and the slot is then
    // given back for the next prepare.
    if (a->alloc_ongoing()) {
      a->free_ongoing();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A providing bind gets the relay's URL whatever the provider asked for, while a connecting bind
  // keeps its own argument. Capturing by reference is fine because `relayed` and `url` live until
  // the test ends.
  const TransferNet at_relay{[&](bool providing, std::optional<std::string> relay_url) {
    return relayed.bind(providing, providing ? std::optional<std::string>(url) : std::move(relay_url));
  }};

  auto provider = run_task(TransferProvider::prepare(*a, at_relay));
  ASSERT_TRUE(provider) << provider.error().to_string();
  Qr qr = scanned(*provider, b);
  EXPECT_EQ(qr.node_addr.relay_url, url);
  boost::asio::io_context io;
  // Port 0 lets the system choose an unused port. Once the probe is closed nothing of this test
  // listens there, so a dial is refused quickly instead of running into a timeout.
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // Replaces the addresses the provider really listens on; otherwise the direct path would win and
  // the relay would go untested.
  qr.node_addr.direct_addresses = {"127.0.0.1:" + std::to_string(probe.local_endpoint().port())};
  probe.close();
  auto got = run_task(receive_backup(*b, qr, relayed));
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_TRUE(run_task(provider->wait()));
  EXPECT_EQ(wb.last(), 1000);
  EXPECT_EQ(*run_task(self_fingerprint(*b)), fpr);
  EXPECT_EQ(fs::file_size(b->get_blobdir() / std::string(blob->as_file_name())), big);

  // Without the relay in the code only the dead address is left.
  auto second = run_task(TransferProvider::prepare(*a, at_relay));
  ASSERT_TRUE(second) << second.error().to_string();
  // Starts from the second offer's own code, so the token is right and the failure is not down to
  // authentication.
  Qr direct_only = second->qr();
  direct_only.node_addr.relay_url.reset();
  direct_only.node_addr.direct_addresses = qr.node_addr.direct_addresses;
  // A fresh account, since `b` already holds the one imported above.
  testing::TestContext d;
  EXPECT_FALSE(run_task(receive_backup(*d, direct_only, relayed)));
}

TEST_F(Pair, AWrongTokenFailsTheReceiverWhileTheOfferGoesOn) {
  auto provider = run_task(TransferProvider::prepare(*a, net));
  ASSERT_TRUE(provider);
  Qr qr = scanned(*provider, b);
  Qr wrong = qr;
  // Always changes the character: an 'A' becomes 'B' and anything else becomes 'A'. The length
  // stays the same, so the token is refused for its content and not its size.
  wrong.auth_token[5] = wrong.auth_token[5] == 'A' ? 'B' : 'A';
  auto failed = run_task(receive_backup(*b, wrong, net));
  ASSERT_FALSE(failed);
  EXPECT_EQ(wb.last(), 0);
  EXPECT_TRUE(wa.saw("Received wrong backup authentication token."));
  EXPECT_EQ(wa.last(), -1);  // no outcome on the provider's side yet
  // The right receiver still gets the account.
  testing::TestContext c;
  // The untouched code still works after the refused attempt: a wrong token does not use up the
  // offer.
  auto got = run_task(receive_backup(*c, qr, net));
  ASSERT_TRUE(got) << got.error().to_string();
  ASSERT_TRUE(run_task(provider->wait()));
  EXPECT_EQ(wa.last(), 1000);
}

TEST_F(Pair, AStopOfTheProviderMidStreamEndsTheOffer) {
  auto provider = run_task(TransferProvider::prepare(*a, net));
  ASSERT_TRUE(provider);
  Qr qr = provider->qr();
  // A receiver that reads nothing after the token: the provider's writes fill the sockets.
  auto peer = run_task(testing::loopback_connect(qr.node_addr));
  ASSERT_TRUE(peer);
  ASSERT_TRUE(run_task((*peer)->write_all({reinterpret_cast<const uint8_t*>(qr.auth_token.data()),
                                           qr.auth_token.size()})));
  // Waits for progress so that the stop arrives when the transfer is already running; the -1 for
  // no event does not satisfy it.
  ASSERT_TRUE(eventually([&] { return wa.last() >= 2; }));
  a->stop_ongoing();
  EXPECT_FALSE(run_task(provider->wait()));
  EXPECT_EQ(wa.last(), 0);
  EXPECT_TRUE(wa.saw("Error while handling backup connection: Backup transfer canceled."));
  EXPECT_FALSE(fs::exists(export_file()));
  EXPECT_TRUE(a->alloc_ongoing());
  a->free_ongoing();
}

TEST_F(Pair, AStopOfTheReceiverMidStreamEndsIt) {
  // A provider that sends the size and the start of an archive, then nothing.
  auto endpoint = run_task(net.bind(true, std::nullopt));
  ASSERT_TRUE(endpoint);
  // Built by hand: the kind, the token and the address are all that receive_backup takes from a
  // code.
  Qr qr;
  qr.kind = QrKind::Backup2;
  qr.auth_token = std::string(24, 't');
  qr.node_addr = (*endpoint)->node_addr();
  // Spawned rather than run to its end, because the receiver has to wait on the stream while this
  // thread plays the provider.
  auto receiving = async::spawn(testing::test_runtime(), receive_backup(*b, qr, net));
  // The coroutine uses the lambda's captures, and the lambda is a temporary that lives until the
  // end of this statement. Running it to completion within the same statement keeps them valid.
  auto conn = run_task([&]() -> async::Task<TransferStreamPtr> {
    auto in = co_await (*endpoint)->accept();
    // Two cases end here: an empty optional, when the endpoint was closed, and a connection that
    // could not be accepted.
    if (!in || !*in) co_return fail("no connection");
    TransferStreamPtr s = **in;
    std::string token(24, '\0');
    AV_CO_CHECK(co_await s->read_exact({reinterpret_cast<uint8_t*>(token.data()), 24}));
    // Announces 1 << 20 = 1,048,576 bytes, of which only 100 follow, so the import is left waiting
    // for the other 1,048,476.
    auto size = encode_size(1 << 20);
    AV_CO_CHECK(co_await s->write_all(size));
    std::vector<uint8_t> start(100, 'x');
    AV_CO_CHECK(co_await s->write_all(start));
    co_return s;
  }());
  ASSERT_TRUE(conn) << conn.error().to_string();
  // The receiver emits 1 after it has read the size and just before it starts the import, so the
  // stop hits a reception under way.
  ASSERT_TRUE(eventually([&] { return wb.last() == 1; }));
  b->stop_ongoing();
  auto r = receiving.wait();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Backup reception canceled");
  EXPECT_EQ(wb.last(), 0);
  EXPECT_TRUE(b->alloc_ongoing());
  b->free_ongoing();
  // The receiver closed its side.
  uint8_t byte = 0;
  // Either result shows the close: an error, or 0 bytes for a finished stream.
  auto rest = run_task((*conn)->read_some({&byte, 1}));
  EXPECT_TRUE(!rest || *rest == 0);
  // The endpoint's close yields no value, so the wrapper supplies the Result that is checked here.
  EXPECT_TRUE(run_task([&]() -> boost::asio::awaitable<Result<void>> {
    co_await (*endpoint)->close();
    co_return ok();
  }()));
}

TEST_F(Pair, AReceiverThatStopsReadingEndsTheOfferWithAnError) {
  // With this limit a write that makes no progress for 300 ms fails, which keeps the test short.
  auto quick = testing::loopback_transfer_net({.io_limit = std::chrono::milliseconds(300)});
  auto provider = run_task(TransferProvider::prepare(*a, quick));
  ASSERT_TRUE(provider);
  Qr qr = provider->qr();
  // Has to stay in scope until the provider has ended. Dropping the stream could close the
  // connection, and the offer would then end for a reason other than inactivity.
  auto peer = run_task(testing::loopback_connect(qr.node_addr));
  ASSERT_TRUE(peer);
  ASSERT_TRUE(run_task((*peer)->write_all({reinterpret_cast<const uint8_t*>(qr.auth_token.data()),
                                           qr.auth_token.size()})));
  // It reads nothing more and keeps the connection open.
  EXPECT_FALSE(run_task(provider->wait()));
  EXPECT_EQ(wa.last(), 0);
  EXPECT_TRUE(wa.saw("Finished accept loop."));
  EXPECT_FALSE(fs::exists(export_file()));
}

TEST_F(Pair, RefusedWithoutEffect) {
  // Another kind of code, and a configured account.
  Qr text;
  auto r = run_task(receive_backup(*b, text, net));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "QR code for backup must be of type AVBACKUP2");
  // Not even a failure event: the kind is checked before the slot is taken.
  EXPECT_EQ(wb.last(), -1);
  // This row makes the account count as configured. The refusal comes before any connection is
  // made, so the offer itself is not touched.
  ASSERT_TRUE(b->sql.execute("INSERT INTO transports (addr, entered_param, configured_param) "
                             "VALUES ('b@example.test', '{}', '{}')"));
  auto provider = run_task(TransferProvider::prepare(*a, net));
  ASSERT_TRUE(provider);
  auto in_use = run_task(receive_backup(*b, provider->qr(), net));
  ASSERT_FALSE(in_use);
  EXPECT_EQ(in_use.error().to_string(), "Cannot import backups to accounts in use.");
  // A second offer while one is open is refused by the slot.
  auto second = run_task(TransferProvider::prepare(*a, net));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "There is already another ongoing process running.");
}

TEST(TransferLeftovers, AnOfferCutShortByACrashLeavesNoCopyOnceTheAccountOpens) {
  testing::TempDir dir;
  fs::create_directories(dir.path() / "acc");
  const fs::path leftover = dir.path() / "acc" / "av_database_backup.sqlite";
  // The temporary stream is closed at the end of the statement, so the file is completely written
  // when the context opens.
  std::ofstream(leftover) << "copy of an offer";
  auto ctx = Context::new_opened(dir.path() / "acc" / "av.db", 1, Events(), StockStrings());
  ASSERT_TRUE(ctx) << ctx.error().to_string();
  EXPECT_FALSE(fs::exists(leftover));
}

TEST(TransferProtocol, TokensAndSizes) {
  EXPECT_TRUE(backup_tokens_equal("abc", "abc"));
  EXPECT_FALSE(backup_tokens_equal("abc", "abd"));
  // A matching beginning is not enough; the lengths have to agree too.
  EXPECT_FALSE(backup_tokens_equal("abc", "abcd"));
  // Each byte of the value equals its position counted from 1, so the first and last byte show
  // that the most significant one goes first.
  auto bytes = encode_size(0x0102030405060708ull);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[7], 8);
  EXPECT_EQ(decode_size(bytes), 0x0102030405060708ull);
}

}  // namespace
}  // namespace avelin
