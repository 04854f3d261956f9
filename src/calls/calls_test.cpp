// Calls as received mail makes them: a call rings, is missed or ends; accept and end messages
// act only when they come from the call's peer or from an own device. The SDP check and the
// TURN line as tables.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <cstdio>
#include <ctime>

#include "async/testing.hpp"
#include "base/base64.hpp"
#include "calls/actions/call_actions.hpp"
#include "calls/call.hpp"
#include "calls/ice/turn_line.hpp"
#include "calls/sdp.hpp"
#include "chat/chat.hpp"
#include "chat/groups.hpp"
#include "context/context.hpp"
#include "receive/test_support/receive_fixture.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::crlf;
using testing::plain_mail;
using testing::run_task;

// A full session part (v, o, s, t) and one audio section. It ends in a line break on purpose:
// kAudioVideo appends its section directly, and the ring test checks that this last break survives
// the trip through a mail header.
const std::string kAudioOnly =
    "v=0\r\no=- 46117 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 63\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:111 opus/48000/2\r\n";
// Differs from kAudioOnly by the video section alone, so a changed has_video can come from nothing
// else.
const std::string kAudioVideo = kAudioOnly + "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nc=IN IP4 0.0.0.0\r\n";

TEST(CallSdp, VideoIsFoundAndNonSdpFails) {
  struct Case {
    std::string text;
    std::optional<bool> video;  // none: fails
  };
  // Most failing rows keep the shape of a good one and break a single thing: the version, a
  // missing origin or time line, a port that is no number, a media line without formats, a session
  // line after a media section. The first good rows show what is tolerated: bare LF line ends and
  // a port written with a count, as in "0/2".
  const Case cases[] = {
      {kAudioOnly, false},
      {kAudioVideo, true},
      {"v=0\no=- 1 1 IN IP4 ::1\ns=x\nt=0 0\nm=video 0/2 RTP/AVP 31\n", true},  // LF ends, a port count
      {"v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n", false},
      {"garbage", std::nullopt},
      {"", std::nullopt},
      {"v=1\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\n", std::nullopt},                // version
      {"v=0\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVP 96\r\n", std::nullopt},            // no origin
      {"v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nm=video 9 RTP/AVP 96\r\n", std::nullopt}, // no time
      {"v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=video x RTP/AVP 96\r\n", std::nullopt},
      {"v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=video 9 RTP/AVP\r\n", std::nullopt},
      {"v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\nm=audio 9 RTP/AVP 0\r\nt=0 0\r\n", std::nullopt},
      {"hello=world\nm=video 1 x y", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_call_sdp(c.text);
    if (!c.video) {
      ASSERT_FALSE(r) << c.text;
      // Only the prefix is compared, so the reason that follows it may be reworded without
      // touching this table.
      EXPECT_TRUE(r.error().to_string().starts_with("Failed to parse SDP: ")) << r.error().to_string();
    } else {
      ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
      EXPECT_EQ(*r, *c.video) << c.text;
    }
  }
}

TEST(CallTurnLine, FieldsAndErrors) {
  struct Good {
    std::string line, host;
    uint16_t port;
    std::string username;
    int64_t expires;
    std::string password;
  };
  // The user name is the timestamp field as written, while expires is its value: "+7" stays "+7"
  // and gives 7. Only the first three colons separate fields, so the password keeps its own colons
  // and may be empty. A time in the past or below zero still parses; expiry is not judged here.
  const Good good[] = {
      {"turn.example.org:3478:1900000000:secret", "turn.example.org", 3478, "1900000000", 1900000000, "secret"},
      {"h:1:-5:pass:with:colons", "h", 1, "-5", -5, "pass:with:colons"},
      {"h:65535:+7:", "h", 65535, "+7", 7, ""},
  };
  for (const auto& c : good) {
    auto r = parse_turn_line(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error().to_string();
    EXPECT_EQ(r->host, c.host);
    EXPECT_EQ(r->port, c.port);
    EXPECT_EQ(r->username, c.username);
    EXPECT_EQ(r->expires, c.expires);
    EXPECT_EQ(r->password, c.password);
  }
  const std::string bad_port = "Failed to parse the port: not a decimal number from 0 to 65535";
  const std::string bad_stamp = "Failed to parse the timestamp: not a signed 64-bit decimal number";
  // A field counts as present only once a colon follows it. That is why "no colon at all" misses
  // its hostname and "host:3478:1900000000" misses its timestamp rather than its password. Numbers
  // are strict: a leading space, a minus sign, 65536 for the port and a value beyond the signed
  // 64-bit range are all refused.
  const std::pair<std::string, std::string> bad[] = {
      {"no colon at all", "Missing hostname"},
      {"", "Missing hostname"},
      {"host:3478", "Missing port"},
      {"host:3478:1900000000", "Missing timestamp"},
      {"host:port:1:p", bad_port},
      {"host:65536:1:p", bad_port},
      {"host: 3478:1:p", bad_port},
      {"host:-1:1:p", bad_port},
      {"host:3478:soon:p", bad_stamp},
      {"host:3478:99999999999999999999:p", bad_stamp},
  };
  for (const auto& [line, error] : bad) {
    auto r = parse_turn_line(line);
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().to_string(), error) << line;
  }
}

// The outcome of an accepted call by its length, and the states by the stored times.
TEST(CallState, DurationTextsAndStates) {
  const int64_t t = 1'800'000'000;
  // The state depends on the clock as well as on the stored times. With now at t + 1000, a call
  // sent at t is 1000 seconds old and long past its 120 ring seconds, while one sent at t + 990 is
  // 10 seconds old and has 110 left.
  test_clock::Scope clock(t + 1000);
  // Builds a call in memory, without an account or database. The result of from_message is
  // dereferenced unchecked, which holds because the view type is Call.
  auto call = [&](ContactId from, int64_t sent, std::string params) {
    Message m = Message::create(Viewtype::Call);
    m.from_id = from;
    m.timestamp_sent = sent;
    if (!params.empty()) m.param = Params::from_str(params).value();
    return *CallInfo::from_message(m);
  };
  const ContactId self = kSelfContactId, peer{10};
  struct Case {
    ContactId from;
    int64_t sent;
    std::string params;
    CallStateKind state;
    int64_t duration;
    std::string ended_text;
  };
  // As the rows below show, E carries the time of acceptance and H the time of the end. F beside H
  // marks a call that the caller gave up.
  const std::string e = "E=" + std::to_string(t), h = "\nH=";
  // Without an acceptance, the side and the F mark decide: a call that rang out is Declined for
  // the caller and Missed for the callee; an end with F is Canceled or Missed, one without F is
  // Declined on both sides. With an acceptance, the length is at least 1 second, even when the end
  // lies before the start (t - 5). Minutes are rounded down: 59 seconds give "<1 minute", 61 give
  // "1 minute" and 125 give "2 minutes".
  const Case cases[] = {
      {self, t + 990, "", CallStateKind::Alerting, 0, ""},
      {self, 0, "", CallStateKind::Alerting, 0, ""},  // not sent yet: never stale
      {self, t, "", CallStateKind::Declined, 0, ""},  // rung out
      {peer, t, "", CallStateKind::Missed, 0, ""},
      {peer, t + 990, "", CallStateKind::Alerting, 0, ""},
      {self, t + 990, e, CallStateKind::Active, 0, ""},
      {self, t, e + h + std::to_string(t), CallStateKind::Completed, 1, "Outgoing call\n<1 minute"},
      {self, t, e + h + std::to_string(t - 5), CallStateKind::Completed, 1, "Outgoing call\n<1 minute"},
      {peer, t, e + h + std::to_string(t + 59), CallStateKind::Completed, 59, "Incoming call\n<1 minute"},
      {peer, t, e + h + std::to_string(t + 61), CallStateKind::Completed, 61, "Incoming call\n1 minute"},
      {self, t, e + h + std::to_string(t + 125), CallStateKind::Completed, 125, "Outgoing call\n2 minutes"},
      {self, t + 990, "H=1\nF=1", CallStateKind::Canceled, 0, ""},
      {self, t + 990, "H=1", CallStateKind::Declined, 0, ""},
      {peer, t + 990, "H=1\nF=1", CallStateKind::Missed, 0, ""},
      {peer, t + 990, "H=1", CallStateKind::Declined, 0, ""},
  };
  for (const auto& c : cases) {
    const CallInfo ci = call(c.from, c.sent, c.params);
    const CallState st = ci.state();
    // Compared by name so that a failing row prints words instead of enum numbers.
    EXPECT_EQ(call_state_name(st.kind), call_state_name(c.state)) << c.params << " sent " << c.sent;
    EXPECT_EQ(st.duration, c.state == CallStateKind::Completed ? c.duration : 0) << c.params;
    if (!c.ended_text.empty()) {
      EXPECT_EQ(ci.ended_text(), c.ended_text) << c.params;
    }
  }
}


// The mails' time: a whole minute of the real clock, so that keys made now are valid then.
const int64_t kT0 = std::time(nullptr) / 60 * 60;
// The date in the form of a mail's Date header, in UTC. Day and month names come from fixed
// tables, so the locale cannot change them as it could with strftime. For 0 it gives "Thu, 01 Jan
// 1970 00:00:00 +0000".
std::string mail_date(int64_t t) {
  const std::time_t tt = t;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday],
                tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}
// Shared by all mails of the fixture, so a test makes a call older by moving the clock, not by
// dating its mail differently. It must stay below kT0, since globals of one file are initialized
// in the order they are defined.
const std::string kDate = mail_date(kT0);

// An encoded word for a mail header. Base64 hides the CR and LF of an SDP, which would otherwise
// split the header into several lines.
std::string b_word(std::string_view s) { return "=?utf-8?B?" + base64::encode(s) + "?="; }

// Alice, who knows Bob (chat accepted); Carol and Dave are strangers.
struct Calls : ::testing::Test {
  testing::ReceiveAccount alice{"alice@example.test"};
  ChatId bob_chat{};
  // A plain text message, kept as the example of a row that is no call.
  MsgId hello_id{};
  // Ten seconds after the mails' Date, so a call received now has 110 of its 120 ring seconds
  // left.
  test_clock::Scope clock{kT0 + 10};

  void SetUp() override {
    Message hello = alice.receive_msg(plain_mail(head("bob@example.net", "b0@example.net", ""), "hi"));
    bob_chat = hello.chat_id;
    hello_id = hello.id;
    // Accepts the chat. Without this Bob's calls would be contact requests, like Dave's, and would
    // not ring.
    ASSERT_TRUE(alice.ctx().sql.execute("UPDATE chats SET blocked=0 WHERE id=?", {bob_chat}));
    (void)events();
  }
  // The header lines shared by the unencrypted mails. Whatever is passed as `extra` has to end in
  // a line break, because it closes the header block.
  static std::string head(std::string_view from, std::string_view mid, std::string_view extra) {
    return "From: " + std::string(from) + "\nTo: alice@example.test\nSubject: s\nMessage-ID: <" +
           std::string(mid) + ">\nDate: " + std::string(kDate) + "\nChat-Version: 1.0\n" +
           std::string(extra);
  }
  // A call offer from `from`; its row.
  Message ring(std::string_view from, std::string_view mid, std::string_view offer) {
    // The offer travels only in the Chat-Webrtc-Room header. The body is a fallback for programs
    // that know no calls; the stored text becomes "Incoming call" or "Missed call" instead.
    return alice.receive_msg(plain_mail(
        head(from, mid, "Chat-Content: call\nChat-Webrtc-Room: " + b_word(offer) + "\n"),
        "[This is a 'Call'. The sender uses an experiment not supported on your version yet]"));
  }
  // An accept ("call-accepted", with the answer) or end ("call-ended") naming the call.
  void control(std::string_view from, std::string_view mid, const Message& call,
               std::string_view content, bool own_signature = false) {
    // In-Reply-To is what ties the message to its call; the sender is judged separately.
    std::string extra = "In-Reply-To: <" + call.rfc724_mid + ">\nChat-Content: " +
                        std::string(content) + "\n";
    if (content == "call-accepted") extra += "Chat-Webrtc-Accepted: " + b_word("answer sdp\r\n") + "\n";
    std::string mail;
    if (own_signature) {
      // Here `from` is not used: the mail always goes from Alice to Bob, as another device of hers
      // would send it. It is encrypted to her own key so that this account can read it, and signed
      // with her secret key, which is what makes it count as her own.
      const std::string h = "From: alice@example.test\nTo: bob@example.net\nSubject: s\nMessage-ID: <" +
                            std::string(mid) + ">\nDate: " + std::string(kDate) + "\nChat-Version: 1.0\n";
      const std::string inner = crlf("Content-Type: text/plain; charset=utf-8; protected-headers=v1\n" + h +
                                     extra + "\n[Call]\n");
      mail = testing::pgp_mime(h + extra, inner, {alice.key.public_key}, &alice.key.secret);
    } else {
      mail = plain_mail(head(from, mid, extra), "[Call]");
    }
    auto r = alice.receive(mail);
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // Takes what is queued without waiting and empties the queue. A test that looks for two kinds of
  // event must therefore keep the returned list, since a second call sees only newer events.
  std::vector<EventType> events() {
    std::vector<EventType> out;
    while (auto e = alice.t.emitter->try_recv()) out.push_back(e->typ);
    return out;
  }
  template <class E>
  static std::vector<E> only(const std::vector<EventType>& evs) {
    std::vector<E> out;
    for (const auto& e : evs)
      if (auto* x = std::get_if<E>(&e)) out.push_back(*x);
    return out;
  }
  CallStateKind state(MsgId id) { return call_state(alice.ctx(), id).value().kind; }
  // Read from the database each time, because a Message held by a test keeps the text it had when
  // it was loaded.
  std::string text(MsgId id) { return Message::load_from_db(alice.ctx(), id).value().text; }
};

TEST_F(Calls, AnOfferRingsAndIsMissedWhenItsRingTimeRunsOut) {
  Message call = ring("bob@example.net", "c1@example.net", kAudioVideo);
  EXPECT_EQ(text(call.id), "Incoming call");
  auto rung = only<event::IncomingCall>(events());
  ASSERT_EQ(rung.size(), 1u);
  EXPECT_EQ(rung[0].msg_id, call.id);
  EXPECT_EQ(rung[0].chat_id, bob_chat);
  // Whole, with the line break at its end: a browser refuses the offer without it.
  EXPECT_EQ(rung[0].place_call_info, kAudioVideo);
  EXPECT_TRUE(rung[0].has_video);
  EXPECT_EQ(state(call.id), CallStateKind::Alerting);
  // The ring timer follows the core's clock.
  test_clock::advance(std::chrono::seconds(111));
  ASSERT_TRUE(async::testing::eventually([&] { return text(call.id) == "Missed call"; },
                                         std::chrono::seconds(30)));
  EXPECT_EQ(state(call.id), CallStateKind::Missed);
  // Exactly one: the timer must not report the end twice.
  EXPECT_EQ(only<event::CallEnded>(events()).size(), 1u);
}

TEST_F(Calls, LateContactRequestAndGarbageOffers) {
  // Received after its ring time: missed at once, announced as a message, no ringing.
  test_clock::set(kT0 + 200);
  Message late = ring("bob@example.net", "c2@example.net", kAudioOnly);
  EXPECT_EQ(text(late.id), "Missed call");
  auto evs = events();
  EXPECT_TRUE(only<event::IncomingCall>(evs).empty());
  ASSERT_EQ(only<event::IncomingMsg>(evs).size(), 1u);
  EXPECT_EQ(only<event::IncomingMsg>(evs)[0].msg_id, late.id);
  // Back within the ring time. All mails carry the same Date, so the calls below would otherwise
  // count as late too.
  test_clock::set(kT0 + 10);
  // A stranger's call is a contact request: shown, but it does not ring.
  Message request = ring("dave@example.net", "c3@example.net", kAudioOnly);
  EXPECT_EQ(text(request.id), "Incoming call");
  EXPECT_TRUE(only<event::IncomingCall>(events()).empty());
  // An offer that is no SDP still rings, without video.
  alice.t.take_events();
  Message garbage = ring("bob@example.net", "c4@example.net", "not an offer");
  auto rung = only<event::IncomingCall>(events());
  ASSERT_EQ(rung.size(), 1u);
  EXPECT_FALSE(rung[0].has_video);
  EXPECT_EQ(state(garbage.id), CallStateKind::Alerting);
}

// Whoever learnt the call's Message-ID could otherwise end it or accept it for the peer.
TEST_F(Calls, AcceptAndEndActOnlyForThePeerOrAnOwnDevice) {
  // Placing a call is refused by the kind of chat before anything is sent. The chat with oneself
  // has only one contact as well, so it needs a refusal of its own.
  auto group = create_group(alice.ctx(), "G");
  ASSERT_TRUE(group);
  auto in_group = run_task(place_outgoing_call(alice.ctx(), *group, kAudioOnly));
  ASSERT_FALSE(in_group);
  EXPECT_EQ(in_group.error().to_string(), "Can only place calls in 1:1 chats");
  auto self_chat = create_chat_for_contact(alice.ctx(), kSelfContactId);
  ASSERT_TRUE(self_chat);
  auto to_self = run_task(place_outgoing_call(alice.ctx(), *self_chat, kAudioOnly));
  ASSERT_FALSE(to_self);
  EXPECT_EQ(to_self.error().to_string(), "Cannot call self");

  auto placed = run_task(place_outgoing_call(alice.ctx(), bob_chat, kAudioVideo));
  ASSERT_TRUE(placed) << placed.error().to_string();
  const Message out = Message::load_from_db(alice.ctx(), *placed).value();
  EXPECT_EQ(out.text, "Outgoing call");
  // The offer is stored as given, line breaks included, not in its encoded header form.
  EXPECT_EQ(out.param.get(Param::WebrtcRoom), kAudioVideo);
  (void)events();

  // Both mails name the right Message-ID, so only the check of the sender can stop them. The
  // second claims Alice's address without her signature.
  control("carol@example.net", "x1@example.net", out, "call-accepted");
  control("alice@example.test", "x2@example.net", out, "call-accepted");  // not signed: not ours
  EXPECT_EQ(state(out.id), CallStateKind::Alerting);
  EXPECT_TRUE(only<event::OutgoingCallAccepted>(events()).empty());

  control("bob@example.net", "x3@example.net", out, "call-accepted");
  auto accepted = only<event::OutgoingCallAccepted>(events());
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].msg_id, out.id);
  EXPECT_EQ(accepted[0].accept_call_info, "answer sdp\r\n");
  EXPECT_EQ(state(out.id), CallStateKind::Active);

  // The check holds for an active call as well: a stranger can no more hang it up than accept it.
  control("carol@example.net", "x4@example.net", out, "call-ended");
  EXPECT_EQ(state(out.id), CallStateKind::Active);
  EXPECT_TRUE(only<event::CallEnded>(events()).empty());

  // Accepted at kT0 + 10 and ended at kT0 + 71, which makes 61 seconds and the text "1 minute".
  test_clock::advance(std::chrono::seconds(61));
  ASSERT_TRUE(run_task(end_call(alice.ctx(), out.id)));
  EXPECT_EQ(text(out.id), "Outgoing call\n1 minute");
  EXPECT_EQ(call_state(alice.ctx(), out.id).value(), (CallState{CallStateKind::Completed, 61}));
  // The hang-up went out, hidden, answering the call; a second one changes nothing.
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs WHERE hidden=1 AND txt='[Call ended]' "
                        "AND mime_in_reply_to=?", {out.rfc724_mid}), 1u);
  ASSERT_TRUE(run_task(end_call(alice.ctx(), out.id)));
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs WHERE txt='[Call ended]'"), 1u);
  // The call has already ended, yet the error is about its direction: accepting an outgoing call
  // is a failure, while accepting a call already accepted elsewhere succeeds without effect.
  auto accept_out = run_task(accept_incoming_call(alice.ctx(), out.id, "x"));
  ASSERT_FALSE(accept_out);
  EXPECT_EQ(accept_out.error().to_string(), "Condition failed: `call.is_incoming()`");
}

TEST_F(Calls, AnOwnDeviceAcceptsOrDeclinesAnIncomingCall) {
  Message first = ring("bob@example.net", "c5@example.net", kAudioOnly);
  control("alice@example.test", "y1@example.test", first, "call-accepted", true);
  EXPECT_EQ(only<event::IncomingCallAccepted>(events()).size(), 1u);
  EXPECT_EQ(state(first.id), CallStateKind::Active);
  // Accepted elsewhere: accepting here changes nothing more.
  ASSERT_TRUE(run_task(accept_incoming_call(alice.ctx(), first.id, "answer")));
  // No accept message was queued, so the caller does not get a second answer from this device.
  EXPECT_EQ(alice.count("SELECT COUNT(*) FROM msgs WHERE txt='[Call accepted]'"), 0u);

  Message second = ring("bob@example.net", "c6@example.net", kAudioOnly);
  control("alice@example.test", "y2@example.test", second, "call-ended");  // not signed
  EXPECT_EQ(state(second.id), CallStateKind::Alerting);
  // Same content as the mail before, now signed. An end from the user's own side before acceptance
  // is a refusal, so the call reads Declined.
  control("alice@example.test", "y3@example.test", second, "call-ended", true);
  EXPECT_EQ(text(second.id), "Declined call");
  EXPECT_EQ(state(second.id), CallStateKind::Declined);

  // The caller gives up.
  Message third = ring("bob@example.net", "c7@example.net", kAudioOnly);
  // The same message from the peer means the opposite: the caller hung up first, and the call
  // counts as Missed.
  control("bob@example.net", "y4@example.net", third, "call-ended");
  EXPECT_EQ(text(third.id), "Missed call");
  EXPECT_EQ(state(third.id), CallStateKind::Missed);

  // Unlike a second hang-up, which succeeds quietly, a message that is no call is an error naming
  // its id.
  auto refused = run_task(end_call(alice.ctx(), hello_id));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "end_call is called with " + msg_id_str(hello_id) + " which does not refer to a call");
}

TEST_F(Calls, IceServersBeforeTheFirstMetadataRead) {
  // An empty JSON list rather than an error, so the caller can parse the result in the same way as
  // a filled one.
  EXPECT_EQ(run_task(ice_servers(alice.ctx())).value(), "[]");
}

}  // namespace
}  // namespace avelin
