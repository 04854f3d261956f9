// Configuration from an address and a password alone against the loopback Dovecot and
// Postfix, with the autoconfiguration document served by the tests' own HTTPS server.
#include "configure/configure.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <cstdlib>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "configure/discovery.hpp"
#include "test_support/https_server.hpp"
#include "configure/test_support/loopback_server_test.hpp"
#include "configure/transports.hpp"
#include "mailserver/mailserver.hpp"
#include "net/dns.hpp"
#include "scheduler/scheduler.hpp"
#include "stock_str/stock_context.hpp"
#include "stream_testing/peers.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

// Each test gets a fresh account `t`; `run` makes one whole attempt on it and collects what its
// events said.
class Configure : public testing::LoopbackServerTest {
 protected:
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped test as well, and then there is no I/O to stop.
    if (!IsSkipped()) stop({&t});
  }
  std::string document(uint16_t imap_port, uint16_t smtp_port) {
    return testing::autoconfig_document(imap_port, smtp_port);
  }
  struct Outcome {
    Result<void> result;
    std::vector<int> progress;
    std::optional<std::string> failure_text;
    std::vector<std::string> texts;  // every text an event carried
  };
  // Blocks until the attempt is over, then drains the queue, so a second call in the same test
  // sees none of the first one's events. Events queued before the call, such as those of a
  // `set_config`, are drained along with the rest.
  Outcome run(EnteredLoginParam& e) {
    Outcome out{ok(), {}, std::nullopt, {}};
    out.result = async::block_on(rt, add_or_update_transport_with_io_restart(*t, e));
    while (auto ev = t.emitter->try_recv()) {
      std::visit(
          [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, event::ConfigureProgress>) {
              out.progress.push_back(k.progress);
              if (k.comment) {
                out.texts.push_back(*k.comment);
                // Progress 0 marks a failure; a comment at any other value goes to `texts` alone.
                if (k.progress == 0) out.failure_text = k.comment;
              }
            } else if constexpr (requires { k.msg; }) {
              out.texts.push_back(k.msg);
            }
          },
          ev->typ);
    }
    return out;
  }
  // The password must not be empty, since an empty string is found in every text.
  void expect_password_hidden(const Outcome& o, const std::string& password) {
    for (const auto& text : o.texts) EXPECT_EQ(text.find(password), std::string::npos) << text;
  }
  testing::TestContext t;
};

TEST_F(Configure, FromAddressAndPasswordAlone) {
  const auto& alice = server().user("alice");
  EnteredLoginParam e;
  // The spaces and the capitalised scheme must be gone afterwards, and from `e` itself, which is
  // passed by reference.
  e.addr = " Mailto:" + alice.address + " ";
  e.imap.password = alice.password;
  auto o = run(e);
  ASSERT_TRUE(o.result) << o.result.error().to_string();
  EXPECT_EQ(e.addr, alice.address);
  // Comparing the whole list checks order and repeats too. The values from 200 to 500 come from
  // the discovery step, between the 1 and the 550 of `configure.cpp`.
  EXPECT_EQ(o.progress, (std::vector<int>{1, 200, 300, 310, 320, 330, 500, 550, 600, 850, 900,
                                          910, 920, 940, 1000}));
  auto all = load_all_transports(*t);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].param.addr, alice.address);
  // No server or port was entered, so this one must have come out of discovery.
  EXPECT_EQ((*all)[0].param.imap.at(0).connection.port, server().ports.imaps);
  EXPECT_TRUE((*all)[0].param.strict_tls(false));
  EXPECT_EQ(*t->get_config(Config::ConfiguredAddr), alice.address);
  EXPECT_EQ(*t->get_config(Config::MailPw), alice.password);
  EXPECT_TRUE(t->scheduler().is_started());
  expect_password_hidden(o, alice.password);
  // The welcome messages are in the device chat.
  EXPECT_EQ(*t->sql.count("SELECT COUNT(*) FROM msgs WHERE chat_id>9"), 2u);
}

TEST_F(Configure, WrongPasswordAndUnknownHostFail) {
  const auto& bob = server().user("bob");
  EnteredLoginParam e;
  e.addr = bob.address;
  e.imap.password = "wrong-" + bob.password;
  auto wrong = run(e);
  ASSERT_FALSE(wrong.result);
  ASSERT_FALSE(wrong.progress.empty());
  EXPECT_EQ(wrong.progress.back(), 0);
  ASSERT_TRUE(wrong.failure_text);
  EXPECT_TRUE(wrong.failure_text->starts_with("Error:")) << *wrong.failure_text;
  expect_password_hidden(wrong, e.imap.password);
  // One matching text is enough. It must show the entered address and `***` where the password
  // would be.
  bool logged = false;
  for (const auto& text : wrong.texts)
    logged |= text.find("configure failed: Entered params: " + bob.address +
                        " imap:unset:***:") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_FALSE(*is_configured(*t));
  // No transport exists after this first failure, so the restart wrapper leaves I/O off.
  EXPECT_FALSE(t->scheduler().is_started());

  // The same account is used again, which also shows that the failed attempt gave its ongoing slot
  // back.
  e = {};
  e.addr = "carol@nowhere.test";
  e.imap.password = "pw";
  auto unknown = run(e);
  ASSERT_FALSE(unknown.result);
  // The returned error is the bare stock text, whereas the event wraps it in the "configuration
  // failed" message; that is why the event's text is searched below instead of compared.
  EXPECT_EQ(unknown.result.error().to_string(),
            stock_translated(*t, StockMessage::ServerNotFound));
  ASSERT_TRUE(unknown.failure_text);
  EXPECT_NE(unknown.failure_text->find("Could not find your mail server."), std::string::npos);
}

// Both login checks go through the account's proxy: with the proxy down configuration
// fails, through it configuration succeeds.
TEST_F(Configure, ThroughTheAccountsProxy) {
  ASSERT_TRUE(stream::testing::have_program("microsocks")) << "microsocks missing: run scripts/bootstrap";
  const auto& alice = server().user("alice");
  // Chosen before the proxy runs, because the account's proxy URL has to name the port already.
  const uint16_t port = stream::testing::free_port();
  ASSERT_TRUE(t->set_config(Config::ProxyUrl, "socks5://u:pw@127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(t->set_config(Config::ProxyEnabled, "1"));
  // Typed servers: the proxy resolves host names itself and knows none of the tests' own.
  EnteredLoginParam e;
  e.addr = alice.address;
  e.imap = {testing::kLoopbackMailHost, server().ports.imaps, Socket::Ssl, "", alice.password};
  e.smtp = {testing::kLoopbackMailHost, server().ports.submissions, Socket::Ssl, "", ""};
  // `run` may change what it is given, so each attempt starts from its own copy of `e`.
  EnteredLoginParam entered = e;
  auto down = run(entered);
  // Nothing listens on the proxy's port yet, so a success here would mean that the checks went
  // around the proxy.
  ASSERT_FALSE(down.result);
  EXPECT_FALSE(*is_configured(*t));

  stream::testing::Daemon socks(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "u", "-P", "pw"}, port);
  ASSERT_TRUE(socks.running());
  entered = e;
  auto up = run(entered);
  ASSERT_TRUE(up.result) << up.result.error().to_string();
  EXPECT_TRUE(*is_configured(*t));
}

TEST_F(Configure, SixthRelayIsRefused) {
  const auto& alice = server().user("alice");
  // Saved directly, without any login, so the made-up relay addresses need no server. Five rows
  // fill the account up to `kMaxTransports`.
  for (int i = 0; i < 5; ++i) {
    ConfiguredLoginParamJson c;
    c.addr = i == 0 ? alice.address : "relay" + std::to_string(i) + "@example.test";
    ASSERT_TRUE(save_transport(*t, {}, c, 1));
  }
  // `relay_gate` looks at this option before it counts, so another value would give a different
  // error from the one expected below.
  ASSERT_TRUE(t->set_config(Config::MvboxMove, "0"));
  EnteredLoginParam e;
  e.addr = "sixth@example.test";
  e.imap.password = "pw";
  auto o = run(e);
  ASSERT_FALSE(o.result);
  EXPECT_EQ(o.result.error().to_string(), "You have reached the maximum number of relays (5).");
  // The gate refuses before progress 1, which leaves only the failure's 0.
  EXPECT_EQ(o.progress, (std::vector<int>{0}));
}

}  // namespace
}  // namespace avelin
