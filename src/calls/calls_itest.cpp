// Calls with a real browser: headless Chromium's offers and answers for audio, video and data
// calls, read by the core's video check, whole and as they arrive from a call message; and the
// ICE server list made from a TURN line, with which Chromium gathers a relayed candidate from a
// loopback TURN server (coturn) that knows the line's credential.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/base64.hpp"
#include "async/testing.hpp"
#include "calls/actions/call_actions.hpp"
#include "calls/call.hpp"
#include "calls/ice/ice_servers.hpp"
#include "calls/sdp.hpp"
#include "chat/chat.hpp"
#include "chat/chat_actions.hpp"
#include "configure/test_support/loopback_server_test.hpp"
#include "contact/contact.hpp"
#include "peer_shell/peer_shell.hpp"
#include "send/send_msg.hpp"
#include "receive/test_support/receive_fixture.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

namespace fs = std::filesystem;

const fs::path kSource = AVELIN_SOURCE_DIR;
const fs::path kScript = kSource / "src" / "calls" / "testdata" / "chromium_webrtc.mjs";
const fs::path kTransform = kSource / "src" / "calls" / "testdata" / "sdp_transform_media.mjs";

bool have_chromium() {
  return fs::exists("/usr/bin/chromium") &&
         fs::exists(kSource / "tests" / "ui" / "node_modules" / "playwright-core");
}

// The browser script's result: its output and exit code.
testing::Proc chromium(const std::string& args) {
  return testing::sh("node " + testing::shell_quoted(kScript) + " " + args + " 2>&1");
}

// The browser's offers and answers for calls of each kind ([{name, video, sdp}]), made once
// for the tests that read them.
const testing::Proc& chromium_sdps() {
  static const testing::Proc made = chromium("sdp");
  return made;
}

TEST(ChromiumSdp, VideoIsFoundInEveryOfferAndAnswer) {
  if (!have_chromium()) GTEST_SKIP() << "chromium or the interface tests' playwright-core is not installed";
  const auto& made = chromium_sdps();
  ASSERT_EQ(made.rc, 0) << made.out;
  auto list = boost::json::parse(made.out);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.as_array().size(), 10u);
  testing::ReceiveAccount alice{"alice@example.test"};
  int n = 0;
  for (const auto& v : list.as_array()) {
    const std::string name(v.at("name").as_string());
    const std::string sdp(v.at("sdp").as_string());
    const bool video = v.at("video").as_bool();
    auto r = parse_call_sdp(sdp);
    ASSERT_TRUE(r) << name << ": " << r.error().to_string();
    EXPECT_EQ(*r, video) << name;
    // Carried in a call message, the text arrives whole: the browser refuses an offer that
    // lost the line break at its end.
    const std::string mid = "c" + std::to_string(++n) + "@example.net";
    Message call = alice.receive_msg(testing::plain_mail(
        "From: bob@example.net\nTo: alice@example.test\nSubject: s\nMessage-ID: <" + mid +
            ">\nChat-Version: 1.0\nChat-Content: call\nChat-Webrtc-Room: =?utf-8?B?" +
            base64::encode(sdp) + "?=\n",
        "[Call]"));
    auto info = CallInfo::from_message(call);
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(info->place_call_info, sdp) << name;
  }
}

// A second reader of the same texts, the sdp-transform package: on every offer and answer of
// the browser, and on the SDP seeds of the fuzz target that we accept, it finds the lines we
// require and a video section exactly where we do.
TEST(ChromiumSdp, SdpTransformReadsWhatWeRead) {
  if (!have_chromium() || !fs::exists(kSource / "tests" / "ui" / "node_modules" / "sdp-transform"))
    GTEST_SKIP() << "chromium or the interface tests' playwright-core and sdp-transform are not installed";
  const auto& made = chromium_sdps();
  ASSERT_EQ(made.rc, 0) << made.out;
  boost::json::array list = boost::json::parse(made.out).as_array();
  ASSERT_FALSE(list.empty());
  const size_t from_browser = list.size();
  for (const auto& e : fs::directory_iterator(kSource / "fuzz" / "call-sdp" / "corpus")) {
    std::ifstream in(e.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (parse_call_sdp(text)) list.push_back(boost::json::object{{"name", e.path().filename().string()}, {"sdp", text}});
  }
  ASSERT_GT(list.size(), from_browser);
  testing::TempDir dir;
  const fs::path file = dir.path() / "sdps.json";
  std::ofstream(file) << boost::json::serialize(list);
  auto read = testing::sh("node " + testing::shell_quoted(kTransform) + " " + testing::shell_quoted(file) + " 2>&1");
  ASSERT_EQ(read.rc, 0) << read.out;
  const auto theirs = boost::json::parse(read.out).as_array();
  ASSERT_EQ(theirs.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string sdp(list[i].at("sdp").as_string());
    const auto& t = theirs[i].as_object();
    SCOPED_TRACE(std::string(t.at("name").as_string()));
    EXPECT_EQ(t.at("version"), boost::json::value(0));
    EXPECT_EQ(t.at("origin"), boost::json::value(true));
    EXPECT_EQ(t.at("name_line"), boost::json::value(true));
    EXPECT_EQ(t.at("timing"), boost::json::value(true));
    const auto& media = t.at("media").as_array();
    EXPECT_FALSE(media.empty());
    const bool their_video = std::find(media.begin(), media.end(), boost::json::value("video")) != media.end();
    auto ours = parse_call_sdp(sdp);
    ASSERT_TRUE(ours) << ours.error().to_string();
    EXPECT_EQ(*ours, their_video);
  }
}

// A port on 127.0.0.1 that is free for UDP now.
uint16_t free_udp_port() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// coturn on loopback with time-limited credentials: the user name is the expiry, the password
// the Base64 of its HMAC-SHA1 under the shared secret, as a mail server hands them out.
struct TurnServer {
  testing::TempDir dir;
  uint16_t port = free_udp_port();
  pid_t pid = 0;
  static constexpr const char* kSecret = "shared-turn-secret";

  TurnServer() {
    const std::string cmd =
        "turnserver -n --listening-ip=127.0.0.1 --relay-ip=127.0.0.1 --listening-port=" +
        std::to_string(port) + " --use-auth-secret --static-auth-secret=" + kSecret +
        " --realm=avelin.test --no-tls --no-dtls --no-cli --allow-loopback-peers"
        " --pidfile=" + testing::shell_quoted(dir.path() / "pid") +
        " --log-file=stdout --simple-log >" + testing::shell_quoted(dir.path() / "log") +
        " 2>&1 & echo $!";
    pid = std::stoi(testing::sh(cmd).out);
  }
  ~TurnServer() {
    if (pid > 0) kill(pid, SIGTERM);
  }
  // Listening on UDP, or gone.
  bool wait_listening() {
    const std::string probe = "ss -Hlun 'sport = :" + std::to_string(port) + "' | grep -q .";
    for (int i = 0; i < 300; ++i) {
      if (kill(pid, 0) != 0) return false;
      if (testing::sh(probe).rc == 0) return true;
      (void)testing::sh("sleep 0.1");
    }
    return false;
  }
  static std::string password(const std::string& user) {
    return testing::sh("printf %s " + user + " | openssl dgst -sha1 -hmac " + kSecret +
                       " -binary | base64")
        .out.substr(0, 28);
  }
  // turnutils_uclient allocates a relay with these credentials and sends through it.
  bool allocates(const std::string& user, const std::string& pass) const {
    return testing::sh("timeout 60 turnutils_uclient -y -n 1 -m 1 -p " + std::to_string(port) +
                       " -u " + user + " -w '" + pass + "' 127.0.0.1 >/dev/null 2>&1")
               .rc == 0;
  }
};

TEST(ChromiumIce, TheTurnLinesServerRelaysForChromium) {
  if (!have_chromium() || testing::sh("command -v turnserver turnutils_uclient").rc != 0)
    GTEST_SKIP() << "chromium, its playwright-core or coturn is not installed";
  TurnServer turn;
  ASSERT_TRUE(turn.wait_listening()) << testing::read_file_text(turn.dir.path() / "log");
  const std::string user = std::to_string(std::time(nullptr) + 3600);
  const std::string pass = TurnServer::password(user);
  ASSERT_EQ(pass.size(), 28u);
  EXPECT_TRUE(turn.allocates(user, pass));
  EXPECT_FALSE(turn.allocates(user, "not" + pass.substr(3)));

  testing::ReceiveAccount alice{"alice@example.test"};
  const std::string line = "127.0.0.1:" + std::to_string(turn.port) + ":" + user + ":" + pass;
  auto made = testing::run_task(ice_servers_from_metadata(alice.ctx(), line));
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->first, std::stoll(user));
  EXPECT_EQ(made->second, R"([{"urls":["turn:127.0.0.1:)" + std::to_string(turn.port) +
                              R"("],"username":")" + user + R"(","credential":")" + pass + R"("}])");
  auto gathered = chromium("relay '" + made->second + "'");
  ASSERT_EQ(gathered.rc, 0) << gathered.out;
  auto candidates = boost::json::parse(gathered.out);
  bool relayed = false;
  for (const auto& c : candidates.as_array())
    relayed |= std::string(c.as_string()).find(" typ relay ") != std::string::npos;
  EXPECT_TRUE(relayed) << gathered.out;
}

// A call between two accounts on the loopback mail servers with Chromium's SDP: its offer
// rings at the callee with video, the offer as received is one Chromium answers, and the
// caller gets that answer to the letter.
class ChromiumCall : public testing::LoopbackServerTest {
 protected:
  void TearDown() override {
    if (!IsSkipped()) stop({&a, &b});
  }
  // The first event of the kind `E` that `t` emits from now on.
  template <class E>
  std::optional<E> next(testing::TestContext& t) {
    auto got = async::block_on(rt, [](testing::TestContext& t) -> async::Task<E> {
      auto wait = [](testing::TestContext& t) -> async::Task<E> {
        for (;;) {
          auto e = co_await t.emitter->recv();
          if (!e) co_return fail("events closed");
          if (auto* x = std::get_if<E>(&e->typ)) co_return *x;
        }
      };
      co_return co_await async::with_timeout(std::chrono::minutes(2), wait(t));
    }(t));
    EXPECT_TRUE(got) << got.error().to_string();
    return got ? std::optional<E>(*got) : std::nullopt;
  }
  testing::TestContext a, b;
};

TEST_F(ChromiumCall, OfferRingsAndChromiumsAnswerReachesTheCaller) {
  if (!have_chromium()) GTEST_SKIP() << "chromium or the interface tests' playwright-core is not installed";
  auto made = chromium("sdp");
  ASSERT_EQ(made.rc, 0) << made.out;
  std::string offer;
  const auto texts = boost::json::parse(made.out);
  for (const auto& v : texts.as_array())
    if (v.at("name") == "audio-video offer") offer = std::string(v.at("sdp").as_string());
  ASSERT_FALSE(offer.empty());

  configure(a, fresh_user("ca"));
  configure(b, fresh_user("cb"));
  // Mail already in the inbox at its first look counts as old and is not fetched.
  ASSERT_TRUE(async::testing::eventually([&] {
    return testing::has_event_ending(b.take_events(), "IDLE entering wait-on-remote state in folder \"INBOX\".");
  }, std::chrono::seconds(60)));
  auto contact = Contact::create_ex(*a, false, "", b->get_configured_addr().value_or(""));
  ASSERT_TRUE(contact) << contact.error().to_string();
  auto chat = create_chat_for_contact(*a, *contact);
  ASSERT_TRUE(chat) << chat.error().to_string();
  // B knows A first, so that the call rings rather than arriving as a request.
  Message text = Message::new_text("calling you");
  ASSERT_TRUE(async::block_on(rt, send_msg(*a, *chat, text)));
  auto hello = next<event::IncomingMsg>(b);
  ASSERT_TRUE(hello);
  ASSERT_TRUE(chat_accept_ex(*b, hello->chat_id, true));

  auto placed = async::block_on(rt, place_outgoing_call(*a, *chat, offer));
  ASSERT_TRUE(placed) << placed.error().to_string();
  auto rung = next<event::IncomingCall>(b);
  ASSERT_TRUE(rung);
  EXPECT_EQ(rung->place_call_info, offer);
  EXPECT_TRUE(rung->has_video);

  const fs::path offer_file = b.dir.path() / "offer.sdp";
  testing::write_file_text(offer_file, rung->place_call_info);
  auto answered = chromium("answer " + testing::shell_quoted(offer_file));
  ASSERT_EQ(answered.rc, 0) << answered.out;
  const std::string answer(boost::json::parse(answered.out).as_string());
  ASSERT_TRUE(async::block_on(rt, accept_incoming_call(*b, rung->msg_id, answer)));
  auto accepted = next<event::OutgoingCallAccepted>(a);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->msg_id, *placed);
  EXPECT_EQ(accepted->accept_call_info, answer);
  EXPECT_EQ(call_state(*a, *placed).value().kind, CallStateKind::Active);
}

}  // namespace
}  // namespace avelin
