// Feeds arbitrary server output through the framer and the response parser the way the
// client does (growing buffer, small literal limit), then through the client's command
// engine as the server side of a session, and checks the mailbox-name codec.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imap-proto/client.hpp"
#include "imap-proto/parser.hpp"
#include "imap-proto/utf7.hpp"
#include "stream/memory.hpp"

using namespace avelin::imap_proto;

namespace {

boost::asio::awaitable<void> session(Client& c) {
  // Every call fails fast once the input is used up or out of step.
  (void)co_await c.read_response();
  (void)co_await c.login("user", "pass");
  (void)co_await c.capability();
  (void)co_await c.select("INBOX", true);
  (void)co_await c.list("", "*");
  auto fetching = co_await c.uid_fetch("1:*", "(UID FLAGS BODY.PEEK[])");
  if (fetching) {
    for (int i = 0; i < 1000; ++i) {
      auto f = co_await c.next_fetch();
      if (!f || !*f) break;
    }
  }
  std::vector<uint8_t> msg{'h', 'i'};
  std::vector<std::string> flags{"\\Seen"};
  (void)co_await c.append("Sent", flags, std::nullopt, msg);
  (void)co_await c.get_quota_root("INBOX");
  while (c.take_unsolicited()) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t step = size > 0 ? (data[0] % 13) + 1 : 1;

  Framer framer(Limits{.max_literal = 4096, .max_line_bytes = 1 << 16});
  std::string buf;
  size_t pos = 0;
  bool framing = true;
  for (size_t fed = 0; framing && fed < size;) {
    size_t n = std::min(step, size - fed);
    buf.append(input.substr(fed, n));
    fed += n;
    while (true) {
      auto r = framer.frame(std::string_view(buf).substr(pos));
      if (!r) {
        framing = false;
        break;
      }
      if (*r == 0) break;
      auto parsed = parse_response(std::string_view(buf).substr(pos, *r));
      if (parsed) (void)parsed->debug();
      pos += *r;
    }
  }

  {
    boost::asio::io_context io;
    // The server's side: the fuzz input in pieces; whatever the client writes is accepted.
    Client client(std::make_unique<avelin::stream::MemoryStream>(io.get_executor(),
                                                                 std::string(input), step),
                  Limits{.max_literal = 64, .max_line_bytes = 1 << 16});
    boost::asio::co_spawn(io, session(client), boost::asio::detached);
    io.run();
  }

  // A decoded name must encode back to what the server sent, or the client would address
  // another folder than the one listed.
  if (auto decoded = decode_mailbox_name(input)) {
    auto encoded = encode_mailbox_name(*decoded);
    if (!encoded || *encoded != input) __builtin_trap();
  }
  return 0;
}
