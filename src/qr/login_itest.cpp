// Scanned configuration against the loopback Dovecot and Postfix: a proxy link and then a
// login code, whose checks must go through that proxy.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "chat/chat.hpp"
#include "configure/test_support/loopback_server_test.hpp"
#include "configure/transports.hpp"
#include "contact/contact.hpp"
#include "context/context.hpp"
#include "mailserver/mailserver.hpp"
#include "message/message.hpp"
#include "qr/apply.hpp"
#include "scheduler/scheduler.hpp"
#include "send/send_msg.hpp"
#include "stream_testing/peers.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

std::string percent_encoded(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class ScannedLogin : public testing::LoopbackServerTest {
 protected:
  void TearDown() override {
    if (!IsSkipped()) stop({&t});
  }
  Result<void> scan(const std::string& text) {
    return async::block_on(rt, set_config_from_qr(*t, text));
  }
  testing::TestContext t;
};

TEST_F(ScannedLogin, ProxyLinkThenLoginCodeConfigureThroughTheProxy) {
  ASSERT_TRUE(stream::testing::have_program("microsocks")) << "microsocks missing: run scripts/bootstrap";
  const auto& user = server().user("special");  // a password with ", \ and non-ASCII
  const uint16_t port = stream::testing::free_port();
  ASSERT_TRUE(scan("https://t.me/socks?server=127.0.0.1&port=" + std::to_string(port) +
                   "&user=u&pass=pw"));
  const std::string login =
      "AVLOGIN:" + user.address + "?p=" + percent_encoded(user.password) + "&v=1&ih=" +
      testing::kLoopbackMailHost + "&ip=" + std::to_string(server().ports.imap) +
      "&is=starttls&sh=" + testing::kLoopbackMailHost + "&sp=" +
      std::to_string(server().ports.submission) + "&ss=starttls&ic=1";

  // Nothing listens where the link points, so the login checks cannot reach the servers.
  auto down = scan(login);
  ASSERT_FALSE(down);
  EXPECT_FALSE(*is_configured(*t));
  EXPECT_EQ(down.error().to_string().find(user.password), std::string::npos);

  stream::testing::Daemon socks(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "u", "-P", "pw"}, port);
  ASSERT_TRUE(socks.running());
  auto up = scan(login);
  ASSERT_TRUE(up) << up.error().to_string();
  EXPECT_TRUE(*is_configured(*t));
  EXPECT_EQ(t->get_config(Config::ConfiguredAddr)->value_or(""), user.address);

  // Scanning again while I/O runs is refused and leaves I/O running.
  if (!t->scheduler().is_started()) {
    ASSERT_TRUE(async::block_on(rt, t->start_io()));
  }
  ASSERT_TRUE(t->scheduler().is_started());
  auto again = scan(login);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "cannot configure, already running");
  EXPECT_TRUE(t->scheduler().is_started());

  // Mail flows through the proxy.
  const auto& alice = server().user("alice");
  const size_t before = server().messages(alice).size();
  ChatId chat = *create_chat_for_contact(*t, *Contact::create_ex(*t, false, "", alice.address));
  Message text = Message::new_text("through the proxy");
  ASSERT_TRUE(async::block_on(rt, send_msg(*t, chat, text)));
  EXPECT_GT(server().wait_for_messages(alice, before + 1, std::chrono::seconds(60)).size(), before);
  EXPECT_TRUE(async::block_on(rt, t->stop_io()));
}

}  // namespace
}  // namespace avelin
