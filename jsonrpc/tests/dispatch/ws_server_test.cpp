// The loopback WebSocket carrier: requests and replies as text frames, the refusal of
// upgrade requests that do not come from loopback, and a closed page's pending requests
// cancelled so that its event goes to the next page.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "async/testing.hpp"
#include "events/events.hpp"
#include "framing/ws_server.hpp"
#include "rpc_fixture.hpp"

namespace avelin::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace json = boost::json;
using tcp = asio::ip::tcp;

// Exercises the WebSocket server end to end, with blocking clients on the test's thread talking to
// a server that runs on the executor of the fixture's runtime. The constructor starts the server,
// and the tests ask it for its port instead of fixing one. Each client opens its own connection,
// then sends requests and reads replies one whole message at a time. The tests share the fixture's
// api, which lets one of them emit an event behind the server's back and watch which connection
// receives it.
struct WsCarrier : RpcFixture {
  WsCarrier() {
    auto s = rpc::WsServer::start(api, rt.executor());
    EXPECT_TRUE(s) << s.error().to_string();
    server = *s;
  }
  // Runs before the base fixture is torn down, so the server has been told to stop while that
  // fixture still stands.
  ~WsCarrier() override { server->stop(); }

  // A client of its own (blocking, on the test's thread), as a page of the test host is.
  struct Client {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    void open(uint16_t port, std::string host, std::string origin = "") {
      tcp::resolver resolver(io);
      asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
      if (!origin.empty())
        ws.set_option(websocket::stream_base::decorator(
            [origin](websocket::request_type& req) { req.set(beast::http::field::origin, origin); }));
      ws.handshake(host, "/");
    }
    void send(std::string text) { ws.write(asio::buffer(text)); }
    // Blocks until one whole message has arrived, so a reply that never comes hangs the test, and
    // a closed connection throws.
    json::object next() {
      beast::flat_buffer b;
      ws.read(b);
      return json::parse(beast::buffers_to_string(b.data())).as_object();
    }
  };
  std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

  std::shared_ptr<rpc::WsServer> server;
};

TEST_F(WsCarrier, RequestsAndRepliesTravelAsTextFrames) {
  Client c;
  c.open(server->port(), host(), "http://127.0.0.1:5173");
  // The sleep is sent first but finishes last, so id 2 has to overtake "a": replies follow
  // completion, not the order of the requests.
  c.send(R"({"jsonrpc":"2.0","id":"a","method":"sleep","params":[1]})");
  c.send(R"({"jsonrpc":"2.0","id":2,"method":"get_all_account_ids","params":[]})");
  EXPECT_EQ(json::serialize(c.next()), R"({"jsonrpc":"2.0","id":2,"result":[]})");
  EXPECT_EQ(json::serialize(c.next()), R"({"jsonrpc":"2.0","id":"a","result":null})");
  // Method names match by exact case: "sleep" was served above, "Sleep" is an unknown method.
  c.send(R"({"jsonrpc":"2.0","id":3,"method":"Sleep","params":[]})");
  EXPECT_EQ(c.next().at("error").at("code"), json::value(-32601));
}

TEST_F(WsCarrier, UpgradesNotFromLoopbackAreRefused) {
  struct Case {
    std::string host, origin;
    bool served;
  };
  const uint16_t p = server->port();
  const std::vector<Case> cases = {
      {"localhost:" + std::to_string(p), "", true},
      {"127.0.0.1:" + std::to_string(p), "http://localhost:3000", true},
      {"[::1]:" + std::to_string(p), "https://[::1]", true},
      {"evil.example:" + std::to_string(p), "", false},  // a name rebound to loopback
      {"127.0.0.1.evil.example", "", false},
      {"127.0.0.1:" + std::to_string(p), "https://evil.example", false},
      {"127.0.0.1:" + std::to_string(p), "http://127.0.0.1.evil.example", false},
      {"127.0.0.1:" + std::to_string(p), "null", false},
  };
  for (const Case& c : cases) {
    // A new client for each case, since a stream whose handshake failed is not used again.
    Client client;
    bool served = true;
    try {
      client.open(p, c.host, c.origin);
    } catch (const boost::system::system_error&) {
      served = false;
    }
    EXPECT_EQ(served, c.served) << c.host << " " << c.origin;
  }
}

TEST_F(WsCarrier, AClosedPageLeavesItsEventToTheNextPage) {
  for (int round = 0; round < 5; ++round) {
    {
      Client old;
      old.open(server->port(), host());
      old.send(R"({"jsonrpc":"2.0","id":1,"method":"get_next_event","params":[]})");
      // The request is waiting once a later one has been answered.
      old.send(R"({"jsonrpc":"2.0","id":2,"method":"get_all_account_ids","params":[]})");
      EXPECT_EQ(old.next().at("id"), json::value(2));
    }  // the page goes away without a goodbye
    // The event must not be emitted while the server still counts the old connection, or the
    // abandoned get_next_event could take it and the next page would wait in vain.
    ASSERT_TRUE(async::testing::eventually([&] { return server->connections() == 0; }));
    const std::string text = "after reload " + std::to_string(round);
    // No page is connected at this moment, so the event has to be kept until one asks. The round
    // number in the text tells it from an event left over from an earlier round.
    api->accounts().events().emit(Event{4, event::Info{text}});
    Client fresh;
    fresh.open(server->port(), host());
    fresh.send(R"({"jsonrpc":"2.0","id":1,"method":"get_next_event","params":[]})");
    EXPECT_EQ(json::serialize(fresh.next().at("result")),
              R"({"contextId":4,"event":{"kind":"Info","msg":")" + text + R"("}})");
  }
}

}  // namespace
}  // namespace avelin::testing
