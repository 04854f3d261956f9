/*
 * Plays scripted IMAP conversations against the client, with no network or server. A test first
 * lists, in order, the bytes the server sends and the bytes it expects from the client, then runs
 * a coroutine that makes the matching client calls and checks their results. Command tags count up
 * from A1, so the order of the calls has to follow the script. The script is shared between the
 * fixture and the stream, which lets most tests ask after the run whether it was played to its
 * end. The last test feeds the same script with deflated bytes.
 */
#include "async/task_fwd.hpp"
#include "imap-proto/client.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "script_stream.hpp"

namespace avelin::imap_proto {
namespace {
using testing::run;
using testing::Script;
using testing::ScriptStream;
using namespace std::chrono_literals;

struct Fixture {
  boost::asio::io_context io;  // first, so that it goes last
  // Shared with the stream that start() creates, so the test can still read it after the client
  // has taken the stream.
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::unique_ptr<Client> client;
  // Has to be called inside the coroutine, where the executor is at hand. It does not read a
  // greeting: a test whose script starts with one calls read_response() first.
  void start(boost::asio::any_io_executor ex, Limits limits = {}) {
    client = std::make_unique<Client>(std::make_unique<ScriptStream>(ex, script), limits);
  }
};

std::string str(const std::vector<uint8_t>* v) {
  return v ? std::string(v->begin(), v->end()) : "<none>";
}

TEST(Client, LoginCapabilitySelectAndStatus) {
  Fixture f;
  // With three bytes to a read, line breaks and response codes get split, so the client has to
  // carry unfinished responses from one read to the next.
  f.script->chunk = 3;  // responses arrive in small pieces
  // The password p"w must go out as "p\"w", with the quote escaped. The SELECT part mixes data
  // that belongs to the mailbox with an ALERT that does not, and the test follows both.
  f.script->send("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n")
      .expect("A1 LOGIN \"me@x\" \"p\\\"w\"\r\n")
      .send("A1 OK [CAPABILITY IMAP4rev1 IDLE CONDSTORE MOVE] Logged in\r\n")
      .expect("A2 SELECT \"INBOX\" (CONDSTORE)\r\n")
      .send(
          "* FLAGS (\\Answered \\Seen)\r\n"
          "* OK [PERMANENTFLAGS (\\Seen \\*)] Flags permitted.\r\n"
          "* 4 EXISTS\r\n* 1 RECENT\r\n* OK [UNSEEN 2] First unseen.\r\n"
          "* OK [UIDVALIDITY 1700000000] UIDs valid\r\n* OK [UIDNEXT 15] Predicted\r\n"
          "* OK [HIGHESTMODSEQ 99] Highest\r\n* OK [ALERT] Quota nearly full\r\n"
          "A2 OK [READ-WRITE] Select completed.\r\n")
      .expect("A3 STATUS \"Entw&APw-rfe\" (UIDNEXT UIDVALIDITY)\r\n")
      .send("* STATUS \"Entw&APw-rfe\" (UIDNEXT 7 UIDVALIDITY 3)\r\nA3 OK done\r\n")
      .expect("A4 EXAMINE \"Sent\"\r\n")
      .send(
          "* 0 EXISTS\r\n* OK [NOMODSEQ] No modseqs\r\n* OK [UIDVALIDITY 5] x\r\n"
          "A4 OK [READ-ONLY] done\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    auto greeting = co_await f.client->read_response();
    EXPECT_TRUE(greeting && greeting->is_status(Status::Ok));
    // Asked in lower case on purpose: the server wrote LITERAL+, and capability names compare
    // without case.
    EXPECT_TRUE(f.client->has_capability("literal+"));
    EXPECT_TRUE(co_await f.client->login("me@x", "p\"w"));
    // CONDSTORE was not in the greeting, so this holds only if the code in the login's completion
    // was taken over.
    EXPECT_TRUE(f.client->has_capability("CONDSTORE"));
    auto m = co_await f.client->select("INBOX", true);
    EXPECT_TRUE(m);
    if (m) {
      // The two flags come from the FLAGS line, while the permanent flags come from a response
      // code and have their own list.
      EXPECT_EQ(m->flags.size(), 2u);
      EXPECT_EQ(m->permanent_flags, (std::vector<std::string>{"\\Seen", "\\*"}));
      EXPECT_EQ(m->exists, 4u);
      EXPECT_EQ(m->recent, 1u);
      EXPECT_EQ(m->unseen, 2u);
      EXPECT_EQ(m->uid_validity, 1700000000u);
      EXPECT_EQ(m->uid_next, 15u);
      EXPECT_EQ(m->highest_modseq, 99u);
      EXPECT_FALSE(m->nomodseq);
      // Follows from [READ-WRITE] in the tagged completion; the EXAMINE below shows the opposite
      // case.
      EXPECT_FALSE(m->read_only);
    }
    // The alert belongs to no command: it waits in the unsolicited queue.
    auto alert = f.client->take_unsolicited();
    EXPECT_TRUE(alert && alert->status()->code->name == "ALERT");
    // The queue is empty after the alert, so SELECT has used up its own untagged responses and
    // left none behind.
    EXPECT_FALSE(f.client->take_unsolicited());
    std::vector<std::string> items{"UIDNEXT", "UIDVALIDITY"};
    // The name goes out in modified UTF-7: "ü" is U+00FC, the bytes 00 FC, which is APw in base64
    // and so &APw- in the script.
    auto st = co_await f.client->status("Entwürfe", items);
    EXPECT_TRUE(st && st->uid_next == 7u && st->uid_validity == 3u);
    auto ex2 = co_await f.client->examine("Sent");
    // [NOMODSEQ] sets its own field and leaves highest_modseq empty, so a caller can tell a
    // refusal from a value.
    EXPECT_TRUE(ex2 && ex2->read_only && ex2->nomodseq && !ex2->highest_modseq);
  });
  // Asked after the run. Without it, a client that stopped early or skipped a command could pass
  // the checks inside the coroutine.
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

// NO means the server refused a valid command and BAD that it did not accept the command as such;
// callers get a different ImapError for each.
TEST(Client, NoAndBadAreToldApart) {
  Fixture f;
  f.script->expect("A1 SELECT \"Gone\"\r\n")
      .send("A1 NO [NONEXISTENT] Mailbox doesn't exist: Gone\r\n")
      .expect("A2 CREATE \"x\"\r\n")
      .send("A2 BAD Error in IMAP command\r\n")
      .expect("A3 LOGIN \"u\" \"wrong\"\r\n")
      .send("A3 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    auto sel = co_await f.client->select("Gone");
    EXPECT_TRUE(!sel && sel.error().is(ImapError::No));
    if (!sel) {
      // The response code stays in the error text, in front of the server's message.
      EXPECT_EQ(sel.error().to_string(), "[NONEXISTENT] Mailbox doesn't exist: Gone");
    }
    auto cr = co_await f.client->create("x");
    EXPECT_TRUE(!cr && cr.error().is(ImapError::Bad));
    auto login = co_await f.client->login("u", "wrong");
    EXPECT_TRUE(!login && login.error().is(ImapError::No));
    if (!login) {
      // The server wrote "Authentication" with a capital, so the lower-case match cannot come from
      // its text as sent.
      EXPECT_NE(login.error().to_string().find("authentication failed"), std::string::npos);
    }
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

// The script knows a single command, tagged A1. A refused call that wrote a byte would not match
// it, and one that used up a tag would turn the final NOOP into A2.
TEST(Client, RefusedArgumentsSendNothing) {
  Fixture f;
  f.script->expect("A1 NOOP\r\n").send("A1 OK\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    // Sent as it stands, the line break would end the SELECT and start a second command, DELETE.
    auto sel = co_await f.client->select("IN\r\nA9 DELETE INBOX");
    EXPECT_TRUE(!sel && sel.error().is(ImapError::InvalidArgument));
    // A lone LF is refused as well, not just the pair CR LF.
    auto mv = co_await f.client->uid_move("1:3", "Trash\n");
    EXPECT_TRUE(!mv && mv.error().is(ImapError::InvalidArgument));
    // The message set must not hold a space, or the rest of it would be read as fetch items.
    auto fe = co_await f.client->uid_fetch("1 BODY[]", "(FLAGS)");
    EXPECT_TRUE(!fe && fe.error().is(ImapError::InvalidArgument));
    // Values never travel inside the fixed syntax of FETCH and STORE.
    for (const char* items : {"(BODY[HEADER.FIELDS (\"X\")])", "(BODY[] {5}\r\nx)", "(FLAGS \\)"}) {
      auto bad = co_await f.client->uid_fetch("1", items);
      EXPECT_TRUE(!bad && bad.error().is(ImapError::InvalidArgument)) << items;
    }
    // In turn: a value after the flag list, a quote inside a flag, an item other than FLAGS, and a
    // flag without the parentheses.
    for (const char* query : {"+FLAGS (\\Seen) \"x\"", "+FLAGS (a\"b)", "X-GM-LABELS (a)",
                              "+FLAGS \\Seen"}) {
      auto bad = co_await f.client->uid_store("1", query);
      EXPECT_TRUE(!bad && bad.error().is(ImapError::InvalidArgument)) << query;
    }
    // The connection is still usable afterwards.
    EXPECT_TRUE(co_await f.client->run("NOOP"));
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

// uid_fetch sends the command and next_fetch hands out the replies one by one. The client neither
// sorts nor merges them; that is left to the caller.
TEST(Client, FetchStreamsResponsesInServerOrder) {
  Fixture f;
  // Five bytes to a read also splits the literals, whose line breaks must not be taken for the end
  // of the response: "seven" plus CR LF makes the announced 7 bytes.
  f.script->chunk = 5;
  f.script->expect("A1 UID FETCH 5:7 (FLAGS BODY.PEEK[])\r\n")
      .send(
          "* 3 FETCH (UID 7 FLAGS (\\Seen) BODY[] {7}\r\nseven\r\n)\r\n"
          "* 9 EXISTS\r\n"
          "* 1 FETCH (UID 5 FLAGS () BODY[] {4}\r\nfive)\r\n"
          "* 1 FETCH (UID 5 FLAGS () BODY[] {5}\r\nfive2)\r\n"
          "* 2 FETCH (FLAGS (\\Deleted))\r\n"
          "A1 OK Fetch completed.\r\n")
      .expect("A2 UID FETCH 1:* (FLAGS) (CHANGEDSINCE 4711)\r\n")
      .send("* 1 FETCH (UID 5 MODSEQ (4800) FLAGS (\\Seen))\r\nA2 OK done\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    EXPECT_TRUE(co_await f.client->uid_fetch("5:7", "(FLAGS BODY.PEEK[])"));
    std::vector<std::pair<std::optional<uint32_t>, std::string>> got;
    while (true) {
      auto r = co_await f.client->next_fetch();
      EXPECT_TRUE(r);
      // Two cases end the loop: an error, and the empty value that next_fetch returns once the
      // tagged completion is in.
      if (!r || !*r) break;
      got.emplace_back((*r)->uid, str((*r)->body()));
    }
    // Out of order, duplicated and UID-less responses all reach the caller as sent.
    using P = std::pair<std::optional<uint32_t>, std::string>;
    EXPECT_EQ(got, (std::vector<P>{
                       {7, "seven\r\n"}, {5, "five"}, {5, "five2"}, {std::nullopt, "<none>"}}));
    // The EXISTS that arrived between two FETCH responses was set aside in the queue and did not
    // disturb the loop.
    auto exists = f.client->take_unsolicited();
    EXPECT_TRUE(exists && exists->get<ExistsData>() && exists->get<ExistsData>()->count == 9);

    EXPECT_TRUE(co_await f.client->uid_fetch("1:*", "(FLAGS)", "(CHANGEDSINCE 4711)"));
    auto one = co_await f.client->next_fetch();
    EXPECT_TRUE(one && *one && (*one)->modseq == 4800u && (*one)->has_flag("\\Seen"));
    auto end = co_await f.client->next_fetch();
    // Success with an empty value is the normal end of a fetch, not an error.
    EXPECT_TRUE(end && !*end);
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

// A damaged reply costs its own message and no more: the fetch goes on, and the caller compares
// the UIDs it asked for (1 to 4) with those whose bodies came (1 and 4) to see that 2 and 3 are
// missing.
TEST(Client, DamagedUntaggedResponsesAreSkippedAndTheMissingBodiesToldApart) {
  Fixture f;
  f.script->expect("A1 UID FETCH 1:4 (FLAGS BODY.PEEK[])\r\n")
      .send(
          "* 1 FETCH (UID 1 BODY[] {1}\r\na)\r\n"
          "* 2 GETCH (UID 2 BODY[] {1}\r\nb)\r\n"  // one flipped bit in FETCH
          "* 3 FETCH (UID)\r\n"                     // unreadable
          "* 4 FETCH (UID 4 FLAGS () BODY[] {1}\r\nd)\r\n"
          "A1 OK done\r\n")
      .expect("A2 NOOP\r\n")
      .send("A2 MAYBE\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    EXPECT_TRUE(co_await f.client->uid_fetch("1:4", "(FLAGS BODY.PEEK[])"));
    std::vector<uint32_t> got;
    while (true) {
      auto r = co_await f.client->next_fetch();
      EXPECT_TRUE(r) << r.error().to_string();
      if (!r || !*r) break;
      // A reply without a UID would show up as 0 and fail the comparison below.
      got.push_back((*r)->uid.value_or(0));
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(f.client->fetched_body_uids(), (std::vector<uint32_t>{1, 4}));
    int reports = 0;
    // Taking a diagnostic removes it, so the loop ends when none is left. The two are for message
    // 2, with its unknown response name, and message 3, whose UID has no value.
    while (auto d = f.client->take_diagnostic())
      ++reports;
    EXPECT_EQ(reports, 2);
    // A tagged completion that cannot be read still fails its command.
    auto noop = co_await f.client->run("NOOP");
    // MAYBE is not a status. The line carries the tag of the waiting command, so skipping it like
    // an untagged one would leave the command without an answer.
    EXPECT_TRUE(!noop && noop.error().is(ImapError::Protocol));
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

// The script answers IDLE but falls silent after DONE, so idle_done has to give up by its own
// limit of 50 ms.
TEST(Client, UnansweredDoneDropsTheConnection) {
  Fixture f;
  f.script->expect("A1 IDLE\r\n").send("+ idling\r\n").expect("DONE\r\n").hang();
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    auto stop = co_await f.client->idle();
    EXPECT_TRUE(stop);
    const auto start = std::chrono::steady_clock::now();
    // A deadline of the test's own: should the limit fail, the script would hang for ever.
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer deadline(ex, 30s);
    // The first of the two to finish cancels the other. Index 0 of the result is idle_done, index
    // 1 the deadline.
    auto raced = co_await (f.client->idle_done(50ms) ||
                           deadline.async_wait(boost::asio::use_awaitable));
    if (raced.index() != 0) {
      ADD_FAILURE() << "DONE was still waiting for its answer after 30 s";
      co_return;
    }
    auto done = std::get<0>(std::move(raced));
    // Two seconds leave a slow machine plenty of room over the 50 ms and still lie far below the
    // 30 s deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(!done && done.error().is(ImapError::Io));
    // A late answer to DONE could be mistaken for the answer to a later command, so the connection
    // is not used again.
    auto next = co_await f.client->run("NOOP");
    EXPECT_FALSE(next);
  });
}

// The caller stops after the first of two replies. Before NOOP goes out, the client has to read up
// to the completion of A1, or those responses would mix with the answers to A2.
TEST(Client, AbandonedFetchIsDrainedBeforeTheNextCommand) {
  Fixture f;
  f.script->expect("A1 UID FETCH 1:2 (UID)\r\n")
      .send("* 1 FETCH (UID 1)\r\n* 2 FETCH (UID 2)\r\n* 3 EXPUNGE\r\nA1 OK done\r\n")
      .expect("A2 NOOP\r\n")
      .send("A2 OK done\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    EXPECT_TRUE(co_await f.client->uid_fetch("1:2", "(UID)"));
    auto first = co_await f.client->next_fetch();
    EXPECT_TRUE(first && *first && (*first)->uid == 1u);
    EXPECT_TRUE(co_await f.client->run("NOOP"));
    // Draining drops the unread FETCH but keeps the EXPUNGE, because the latter shifts sequence
    // numbers whoever is reading. The empty queue after it shows that the FETCH was not put there.
    auto expunge = f.client->take_unsolicited();
    EXPECT_TRUE(expunge && expunge->get<ExpungeData>());
    EXPECT_FALSE(f.client->take_unsolicited());
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

// A literal of 100 bytes against a limit of 50: the body is thrown away, while the rest of its
// response and the one after it are still parsed.
TEST(Client, OversizeLiteralIsDroppedAndTheStreamGoesOn) {
  Fixture f;
  f.script->chunk = 7;
  std::string big(100, 'x');
  f.script->expect("A1 UID FETCH 1:2 (BODY.PEEK[])\r\n")
      .send("* 1 FETCH (UID 1 BODY[] {100}\r\n" + big +
            ")\r\n"
            "* 2 FETCH (UID 2 BODY[] {5}\r\nsmall)\r\nA1 OK done\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    // Sets just the literal limit; max_line_bytes keeps its default.
    f.start(ex, Limits{.max_literal = 50});
    EXPECT_TRUE(co_await f.client->uid_fetch("1:2", "(BODY.PEEK[])"));
    auto a = co_await f.client->next_fetch();
    EXPECT_TRUE(a && *a);
    if (a && *a) {
      EXPECT_EQ((*a)->uid, 1u);
      // The section is still listed, with no data and with the announced size in `oversize`, so a
      // body that was too large differs from one that was never sent.
      EXPECT_EQ((*a)->body(), nullptr);
      EXPECT_EQ((*a)->sections.size(), 1u);
      EXPECT_EQ((*a)->sections.at(0).oversize, 100u);
    }
    auto b = co_await f.client->next_fetch();
    EXPECT_TRUE(b && *b && str((*b)->body()) == "small");
    auto end = co_await f.client->next_fetch();
    EXPECT_TRUE(end && !*end);
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

// BYE ends the fetch with an error in place of an end marker, so the caller cannot take the list
// for complete. The BYE itself waits in the queue, for its text.
TEST(Client, ByeMidCommandEndsTheConnection) {
  Fixture f;
  f.script->expect("A1 UID FETCH 1 (UID)\r\n").send("* BYE Shutting down\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    EXPECT_TRUE(co_await f.client->uid_fetch("1", "(UID)"));
    auto r = co_await f.client->next_fetch();
    EXPECT_TRUE(!r && r.error().is(ImapError::Bye));
    auto bye = f.client->take_unsolicited();
    EXPECT_TRUE(bye && bye->is_status(Status::Bye));
    // The client remembers the BYE: the script has no step for another command, and the error is
    // the same as before.
    auto again = co_await f.client->run("NOOP");
    EXPECT_TRUE(!again && again.error().is(ImapError::Bye));
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

TEST(Client, StreamEndMidResponseIsClosed) {
  Fixture f;
  // Ten bytes are announced and three arrive before the stream closes. The result must be Closed,
  // not a shortened literal.
  f.script->expect("A1 NOOP\r\n").send("* 1 FETCH (BODY[] {10}\r\nabc").close();
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    auto r = co_await f.client->run("NOOP");
    EXPECT_TRUE(!r && r.error().is(ImapError::Closed));
  });
}

// Shows both ways to send a literal. Without LITERAL+ the client announces {21} and waits for the
// server's "+"; once the capability is known it writes {5+} and the data follows at once.
TEST(Client, SynchronisingAndNonSynchronisingLiterals) {
  Fixture f;
  std::string msg = "Subject: hi\r\n\r\nbody\r\n";
  // The 21 bytes are those of the message alone. The CR LF the script adds after it ends the
  // command line and is not counted.
  auto n = std::to_string(msg.size());
  f.script->expect("A1 APPEND \"Sent\" (\\Seen) {" + n + "}\r\n")
      .send("* 3 EXISTS\r\n+ Ready for literal data\r\n")
      .expect(msg + "\r\n")
      .send("A1 OK [APPENDUID 38505 3955] Append completed.\r\n")
      .expect("A2 APPEND \"Nope\" {" + n + "}\r\n")
      .send("A2 NO [TRYCREATE] Mailbox doesn't exist: Nope\r\n")
      .expect("A3 CAPABILITY\r\n")
      .send("* CAPABILITY IMAP4rev1 LITERAL+\r\nA3 OK\r\n")
      .expect("A4 SETMETADATA \"INBOX\" (\"/private/devicetoken\" {5+}\r\ntoken)\r\n")
      .send("A4 OK done\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(msg.data()), msg.size());
    std::vector<std::string> seen{"\\Seen"}, none;
    auto a = co_await f.client->append("Sent", seen, std::nullopt, bytes);
    EXPECT_TRUE(a && a->uid_validity == 38505u && a->uid == 3955u);
    // The server answers the announcement with NO, so the message must not be sent; the next bytes
    // the script accepts are those of the next command.
    auto no = co_await f.client->append("Nope", none, std::nullopt, bytes);
    EXPECT_TRUE(!no && no.error().is(ImapError::No));
    // Changes the way literals are sent from here on, as the server now lists LITERAL+.
    EXPECT_TRUE(co_await f.client->capability());
    std::vector<MetadataEntry> token{{"/private/devicetoken", "token"}};
    EXPECT_TRUE(co_await f.client->set_metadata("INBOX", token));
    // This EXISTS came while APPEND was waiting for its continuation. It was queued and not taken
    // for the go-ahead.
    auto exists = f.client->take_unsolicited();
    EXPECT_TRUE(exists && exists->get<ExistsData>());
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

// On failure the server first sends a second challenge with the reason and waits. The client has
// to answer it with an empty line before the tagged NO arrives. The script also has both forms of
// an empty first challenge, "+ " and a bare "+".
TEST(Client, Xoauth2ErrorChallenge) {
  Fixture f;
  // base64("user=u@x\1auth=Bearer tok\1\1")
  f.script->expect("A1 AUTHENTICATE XOAUTH2\r\n")
      .send("+ \r\n")
      .expect("dXNlcj11QHgBYXV0aD1CZWFyZXIgdG9rAQE=\r\n")
      .send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n")
      .expect("\r\n")
      .send("A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")
      .expect("A2 AUTHENTICATE XOAUTH2\r\n")
      .send("+\r\n")
      .expect("dXNlcj11QHgBYXV0aD1CZWFyZXIgdG9rAQE=\r\n")
      .send("* CAPABILITY IMAP4rev1\r\nA2 OK Logged in\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    auto bad = co_await f.client->authenticate_xoauth2("u@x", "tok");
    EXPECT_TRUE(!bad && bad.error().is(ImapError::No));
    if (!bad) {
      // The reason from the challenge is decoded and put into the error, as the text of the NO
      // does not hold it.
      EXPECT_NE(bad.error().to_string().find("{\"status\":\"401\"}"), std::string::npos);
    }
    EXPECT_TRUE(co_await f.client->authenticate_xoauth2("u@x", "tok"));
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

// Whether the login's completion carried the logged-in capabilities, which spares the
// CAPABILITY command: only a successful completion with the code counts.
TEST(Client, LoginTellsWhetherItsAnswerAnnouncedTheCapabilities) {
  Fixture f;
  const std::string token = "dXNlcj11QHgBYXV0aD1CZWFyZXIgdG9rAQE=\r\n";
  f.script->send("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n")
      .expect("A1 LOGIN \"u\" \"p\"\r\n")
      .send("A1 OK [CAPABILITY IMAP4rev1 IDLE] Logged in\r\n")
      .expect("A2 LOGIN \"u\" \"wrong\"\r\n")
      .send("A2 NO [CAPABILITY IMAP4rev1] Authentication failed.\r\n")
      .expect("A3 LOGIN \"u\" \"p\"\r\n")
      .send("A3 OK Logged in\r\n")
      .expect("A4 AUTHENTICATE XOAUTH2\r\n")
      .send("+\r\n")
      .expect(token)
      .send("A4 OK [CAPABILITY IMAP4rev1 MOVE] Logged in\r\n")
      .expect("A5 AUTHENTICATE XOAUTH2\r\n")
      .send("+\r\n")
      .expect(token)
      .send("A5 OK Logged in\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    // Takes in the greeting with its capability list, so the next check can show that this list
    // does not count as one from a login.
    EXPECT_TRUE(co_await f.client->read_response());
    EXPECT_FALSE(f.client->capabilities_after_login());  // the greeting's are not those
    EXPECT_TRUE(co_await f.client->login("u", "p"));
    EXPECT_TRUE(f.client->capabilities_after_login());
    EXPECT_TRUE(f.client->has_capability("IDLE"));
    EXPECT_FALSE(co_await f.client->login("u", "wrong"));
    // The NO carries a capability list too. It does not count, and the true value left by the
    // first login is cleared.
    EXPECT_FALSE(f.client->capabilities_after_login());
    EXPECT_TRUE(co_await f.client->login("u", "p"));
    // A successful login without the code also gives false, which tells the caller to ask with
    // CAPABILITY.
    EXPECT_FALSE(f.client->capabilities_after_login());
    EXPECT_TRUE(co_await f.client->authenticate_xoauth2("u@x", "tok"));
    EXPECT_TRUE(f.client->capabilities_after_login());
    EXPECT_TRUE(f.client->has_capability("MOVE"));
    // Repeats the case without the code for XOAUTH2, right after a login that had it, so a value
    // left standing would show.
    EXPECT_TRUE(co_await f.client->authenticate_xoauth2("u@x", "tok"));
    EXPECT_FALSE(f.client->capabilities_after_login());
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

// Goes through the three ways a wait can end: data, the stop handle and the timeout. After each
// one idle_done sends DONE and reads the completion, so that the next IDLE can start.
TEST(Client, IdleOutcomes) {
  Fixture f;
  f.script->expect("A1 IDLE\r\n")
      .send("* 2 EXPUNGE\r\n+ idling\r\n* OK Still here\r\n* 5 EXISTS\r\n")
      .expect("DONE\r\n")
      .send("A1 OK Idle completed.\r\n")
      .expect("A2 IDLE\r\n")
      .send("+ idling\r\n")
      .expect("DONE\r\n")
      .send("* 6 EXISTS\r\nA2 OK Idle completed.\r\n")
      .expect("A3 IDLE\r\n")
      .send("+ idling\r\n")
      .expect("DONE\r\n")
      .send("A3 OK Idle completed.\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    // Data ends the wait; the keep-alive before it does not.
    auto stop = co_await f.client->idle();
    EXPECT_TRUE(stop);
    auto ev = co_await f.client->idle_wait(10s);
    // The wait passes over "OK Still here" and ends with the EXISTS, which is handed back in the
    // event.
    EXPECT_TRUE(ev && ev->outcome == IdleOutcome::NewData && ev->response &&
                ev->response->get<ExistsData>());
    EXPECT_TRUE(co_await f.client->idle_done());
    auto expunge = f.client->take_unsolicited();  // arrived before the continuation
    EXPECT_TRUE(expunge && expunge->get<ExpungeData>());

    // Dropping the stop handle from elsewhere ends the wait.
    auto stop2 = co_await f.client->idle();
    EXPECT_TRUE(stop2);
    boost::asio::steady_timer t(ex, 20ms);
    // The handler owns the handle. Resetting it destroys the IdleStop, and that alone ends the
    // wait, with no call to stop().
    t.async_wait([s = std::make_shared<IdleStop>(std::move(*stop2))](auto) mutable { s.reset(); });
    auto ev2 = co_await f.client->idle_wait(10s);
    EXPECT_TRUE(ev2 && ev2->outcome == IdleOutcome::Stopped);
    EXPECT_TRUE(co_await f.client->idle_done());
    // Sent between DONE and the tagged completion, when no wait was running any more, so idle_done
    // has to queue it.
    auto exists = f.client->take_unsolicited();  // sent after DONE
    EXPECT_TRUE(exists && exists->get<ExistsData>());

    // The handle is kept in a variable until the end, because dropping it would end the wait as
    // Stopped before the 30 ms are over.
    auto stop3 = co_await f.client->idle();
    auto ev3 = co_await f.client->idle_wait(30ms);
    EXPECT_TRUE(ev3 && ev3->outcome == IdleOutcome::Timeout);
    EXPECT_TRUE(co_await f.client->idle_done());
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

TEST(Client, IdleEndedByTheServer) {
  Fixture f;
  // The server completes IDLE on its own: no DONE follows, and the next command goes out.
  f.script->expect("A1 IDLE\r\n")
      .send("+ idling\r\nA1 OK Idle timed out\r\n")
      .expect("A2 NOOP\r\n")
      .send("A2 OK\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    auto stop = co_await f.client->idle();
    EXPECT_TRUE(stop);
    // While IDLE is open another command is refused with Busy and nothing is written. It uses up
    // no tag either, as the NOOP that works later is still A2.
    auto busy = co_await f.client->run("NOOP");
    EXPECT_TRUE(!busy && busy.error().is(ImapError::Busy));
    auto ev = co_await f.client->idle_wait(10s);
    // The tagged completion of the IDLE counts as new data; the caller knows it by its kind.
    EXPECT_TRUE(ev && ev->outcome == IdleOutcome::NewData && ev->response &&
                ev->response->kind == ResponseKind::Tagged);
    // Still has to be called, but must not send DONE here: the server has left IDLE, and the
    // script has no step for it.
    EXPECT_TRUE(co_await f.client->idle_done());
    EXPECT_TRUE(co_await f.client->run("NOOP"));
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

// One conversation for commands whose result comes in untagged responses; each call must collect
// its own and return them once its tagged line is in.
TEST(Client, ListSearchQuotaMetadataAndId) {
  Fixture f;
  f.script->expect("A1 LIST \"\" *\r\n")
      .send(
          "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
          "* LIST (\\HasNoChildren \\Junk) \"/\" Spam\r\n"
          "* LIST () \"/\" \"&BCEEPwQwBDw-\"\r\nA1 OK\r\n")
      .expect("A2 UID SEARCH OR (FROM \"a@x\") (FROM \"b@x\")\r\n")
      .send("* SEARCH 3 9\r\nA2 OK\r\n")
      .expect("A3 GETQUOTAROOT \"INBOX\"\r\n")
      .send(
          "* QUOTAROOT INBOX \"User quota\"\r\n"
          "* QUOTA \"User quota\" (STORAGE 12 10240)\r\nA3 OK\r\n")
      .expect("A4 GETMETADATA \"\" (\"/shared/comment\" \"/shared/admin\")\r\n")
      .send("* METADATA \"\" (/shared/comment \"hello\")\r\nA4 OK\r\n")
      .expect("A5 ID (\"name\" \"Avelin\")\r\n")
      .send("* ID NIL\r\nA5 OK\r\n")
      .expect("A6 LOGOUT\r\n")
      .send("* BYE Logging out\r\nA6 OK Logout completed.\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    auto l = co_await f.client->list("", "*");
    EXPECT_TRUE(l && l->size() == 3);
    if (l && l->size() == 3) {
      EXPECT_EQ((*l)[1].attributes.back(), "\\Junk");
      // The name is decoded from modified UTF-7 to UTF-8 before the caller sees it.
      EXPECT_EQ((*l)[2].name, "Спам");
      EXPECT_EQ((*l)[0].delimiter, "/");
    }
    // The two keys become OR with each one in parentheses, so a key made of several words still
    // counts as one operand.
    auto from_a_or_b = SearchKey::any(SearchKey::from("a@x"), SearchKey::from("b@x"));
    auto s = co_await f.client->uid_search(from_a_or_b);
    EXPECT_TRUE(s && *s == (std::vector<uint32_t>{3, 9}));
    auto q = co_await f.client->get_quota_root("INBOX");
    EXPECT_TRUE(q && q->roots == std::vector<std::string>{"User quota"} && q->quotas.size() == 1 &&
                q->quotas[0].resources[0].usage == 12);
    std::vector<std::string> entries{"/shared/comment", "/shared/admin"};
    auto m = co_await f.client->get_metadata("", entries);
    // Two entries were asked for and the server returned one. The other is simply absent from the
    // list and is not an error.
    EXPECT_TRUE(m && m->size() == 1 && (*m)[0].value == "hello");
    std::vector<std::pair<std::string, std::string>> fields{{"name", "Avelin"}};
    auto id = co_await f.client->id(fields);
    // ID NIL is a success without fields, so the outer result holds and the inner one is empty.
    EXPECT_TRUE(id && !*id);
    // Here the BYE is part of the normal course and must not fail the command, unlike the BYE in
    // the middle of a fetch.
    EXPECT_TRUE(co_await f.client->logout());
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

// The second line follows the completion in clear text, ahead of the handshake. It must not be
// taken as part of the TLS session, so starttls() succeeds but handing over the stream for the
// handshake is refused.
TEST(Client, StarttlsRefusesDataSentAheadOfTheHandshake) {
  Fixture f;
  f.script->expect("A1 STARTTLS\r\n").send("A1 OK Begin TLS\r\n* OK injected\r\n");
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    EXPECT_TRUE(co_await f.client->starttls());
    // Give the reader a chance to have buffered the injected line.
    auto s = f.client->release_stream();
    EXPECT_TRUE(!s && s.error().is(ImapError::Protocol));
  });
}

}  // namespace
}  // namespace avelin::imap_proto

namespace avelin::imap_proto {
namespace {

// Raw deflate with the client's settings, sync-flushed, as one side of a COMPRESS link.
class Deflater {
 public:
  // Negative window bits ask zlib for raw deflate, with no header or checksum, and a 32 KiB
  // window. The script compares compressed bytes, so level, memory level and strategy have to
  // match the client's as well.
  Deflater() { deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }
  ~Deflater() { deflateEnd(&z_); }
  std::string operator()(std::string_view in) {
    // A single deflate call must take the whole input, so the buffer has 64 bytes to spare for
    // block headers and the flush marker: 73 for the 9 bytes of "A2 NOOP" with its line break.
    std::string out(in.size() + 64, '\0');
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(out.size());
    // The sync flush brings the output to a byte boundary, so the receiver can decode this piece
    // at once. The stream stays open and keeps its window, so later pieces may refer back to
    // earlier ones.
    deflate(&z_, Z_SYNC_FLUSH);
    out.resize(out.size() - z_.avail_out);
    return out;
  }

 private:
  // Zeroed before the constructor body runs, because deflateInit2 reads the allocator fields and
  // takes null as the default allocator.
  z_stream z_{};
};

TEST(Client, CompressionTakesOverBytesReadPastTheCompletion) {
  Fixture f;
  // One stream for each direction, as on a real link. The output depends on what a stream has
  // compressed before, so the pieces must be made in the order in which they are sent.
  Deflater server, client;
  // The first compressed response arrives in the same read as the COMPRESS completion.
  f.script->expect("A1 COMPRESS DEFLATE\r\n")
      .send("A1 OK Begin compression.\r\n" + server("* 3 EXISTS\r\n"))
      .expect(client("A2 NOOP\r\n"))
      .send(server("* 1 RECENT\r\nA2 OK done\r\n"));
  run(f.io, [&](boost::asio::any_io_executor ex) -> async::Awaitable<void> {
    f.start(ex);
    // Bytes already read past the completion are compressed data. They have to go through the
    // inflater ahead of anything read later, or the stream could not be decoded.
    EXPECT_TRUE(co_await f.client->compress_deflate());
    auto noop = co_await f.client->run("NOOP");
    EXPECT_TRUE(noop) << (noop ? "" : noop.error().to_string());
    // The EXISTS from that first read arrives ahead of the RECENT, which shows that it was neither
    // lost nor parsed as plain text.
    auto exists = f.client->take_unsolicited();
    EXPECT_TRUE(exists && exists->get<ExistsData>() && exists->get<ExistsData>()->count == 3);
    auto recent = f.client->take_unsolicited();
    EXPECT_TRUE(recent && recent->get<RecentData>());
  });
  EXPECT_TRUE(f.script->done()) << f.script->mismatch;
}

}  // namespace
}  // namespace avelin::imap_proto
