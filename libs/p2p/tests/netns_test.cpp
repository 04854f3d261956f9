// Two endpoints in network namespaces of their own, joined by a veth pair with addresses of
// their own: each process advertises only its real interface address (no test switch), and
// the dial goes across. Skipped where namespaces cannot be made (not root, no iproute2).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "p2p/direct_addrs.hpp"
#include "p2p/endpoint.hpp"
#include "netns_support.hpp"

namespace avelin::p2p {
namespace {

namespace asio = boost::asio;

using netns::in_namespace;
using netns::run_io;
using netns::sh;

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, and the modulo keeps interface names short:
    // 1234567 gives "va34567", well within the kernel's 15 characters.
    const std::string id = std::to_string(getpid() % 100000);
    a = "avp2pa" + id, b = "avp2pb" + id;
    if (geteuid() != 0 || !sh("ip netns add " + a) || !sh("ip netns add " + b)) GTEST_SKIP() << "no network namespaces here";
    // Set before the remaining steps, so TearDown still deletes the namespaces if one of those
    // fails.
    made = true;
    ASSERT_TRUE(sh("ip link add va" + id + " type veth peer name vb" + id));
    // The ends are moved before they get addresses, because an interface loses its addresses when
    // it changes namespace.
    ASSERT_TRUE(sh("ip link set va" + id + " netns " + a) && sh("ip link set vb" + id + " netns " + b));
    ASSERT_TRUE(sh("ip -n " + a + " addr add 10.77.0.1/24 dev va" + id) &&
                sh("ip -n " + b + " addr add 10.77.0.2/24 dev vb" + id));
    ASSERT_TRUE(sh("ip -n " + a + " link set va" + id + " up") && sh("ip -n " + b + " link set vb" + id + " up"));
    ASSERT_TRUE(sh("ip -n " + a + " link set lo up") && sh("ip -n " + b + " link set lo up"));
  }
  void TearDown() override {
    if (!made) return;
    // Deleting a namespace destroys the veth end inside it, and the other end goes with it, so the
    // links need no removal of their own.
    sh("ip netns del " + a);
    sh("ip netns del " + b);
  }
  std::string a, b;
  bool made = false;
};

TEST_F(NetnsTest, DialAcrossNamespacesWithoutTheLoopbackSwitch) {
  // Done before the forks, so both children inherit the setting.
  set_allow_loopback(false);
  // Carries the server's address to the dialler. It has to exist before the first fork for both
  // children to share it.
  int to_dialler[2];
  ASSERT_EQ(pipe(to_dialler), 0);
  // The child leaves through _exit with the body's result, so it never returns into the test. The
  // parent gets the process id and goes on.
  pid_t server = in_namespace(a, [&] {
    close(to_dialler[0]);
    // `rc` starts at 99, so each early co_return below ends the child with 99 as a sign of
    // failure.
    return run_io([&](asio::any_io_executor ex, int& rc) -> asio::awaitable<void> {
      EndpointOptions o;
      o.alpns = {"/avelin/test"};
      auto ep = co_await Endpoint::bind(ex, o);
      if (!ep) co_return;
      const auto addr = (*ep)->node_addr();
      for (const auto& e : addr.direct_addresses)
        if (e.address().is_loopback()) co_return;  // rc stays 99
      // The newline marks the end of the JSON for the dialler, which reads byte by byte up to it.
      const auto json = to_json(addr) + "\n";
      if (write(to_dialler[1], json.data(), json.size()) != ssize_t(json.size())) co_return;
      auto c = co_await (*ep)->accept();
      if (!c) co_return;
      std::array<uint8_t, 5> in{};
      auto got = co_await (*c)->read_exact(in);
      if (!got) co_return;
      const std::string world = "world";
      auto w = co_await (*c)->write_all(std::span(reinterpret_cast<const uint8_t*>(world.data()), 5));
      auto f = co_await (*c)->finish();
      // Waits for the peer to be done with the stream before the endpoint closes, so that closing
      // does not cut off "world".
      auto s = co_await (*c)->stopped();
      rc = (w && f && s && std::string(in.begin(), in.end()) == "hello") ? 0 : 3;
      co_await (*ep)->close();
    });
  });
  // Closed before the second fork, so the dialler does not inherit a write end. If the server dies
  // without writing, the dialler's read then sees end of file instead of blocking forever.
  close(to_dialler[1]);
  pid_t dialler = in_namespace(b, [&] {
    std::string json;
    char ch;
    while (read(to_dialler[0], &ch, 1) == 1 && ch != '\n') json += ch;
    auto addr = node_addr_from_json(json);
    if (!addr) return 10;
    // Checks that the server advertised its veth address, so a successful dial has a real route
    // across the namespaces.
    bool has_veth = false;
    for (const auto& e : addr->direct_addresses) has_veth |= e.address().to_string() == "10.77.0.1";
    if (!has_veth) return 11;
    return run_io([&](asio::any_io_executor ex, int& rc) -> asio::awaitable<void> {
      auto ep = co_await Endpoint::bind(ex, EndpointOptions{});
      if (!ep) co_return;
      auto c = co_await (*ep)->connect(*addr, "/avelin/test");
      if (!c) {
        rc = 12;
        co_return;
      }
      const std::string hello = "hello";
      auto w = co_await (*c)->write_all(std::span(reinterpret_cast<const uint8_t*>(hello.data()), 5));
      std::array<uint8_t, 5> in{};
      auto r = co_await (*c)->read_exact(in);
      uint8_t more[1];
      // A read of zero bytes means the stream ended, so nothing may follow "world".
      auto end = co_await (*c)->read_some(more);  // the server finished
      rc = (w && r && end && *end == 0 && std::string(in.begin(), in.end()) == "world" &&
            (*c)->remote_id() == addr->id)
               ? 0
               : 13;
      co_await (*c)->close();
      co_await (*ep)->close();
    });
  });
  close(to_dialler[0]);
  int st_server = 0, st_dialler = 0;
  waitpid(dialler, &st_dialler, 0);
  waitpid(server, &st_server, 0);
  // The printed code names the step: 90 entering the namespace, 10 bad JSON, 11 no veth address,
  // 12 connecting, 13 the exchange, 99 an early return. For the server, 3 is a failed exchange.
  EXPECT_TRUE(WIFEXITED(st_dialler) && WEXITSTATUS(st_dialler) == 0) << WEXITSTATUS(st_dialler);
  EXPECT_TRUE(WIFEXITED(st_server) && WEXITSTATUS(st_server) == 0) << WEXITSTATUS(st_server);
}

}  // namespace
}  // namespace avelin::p2p
