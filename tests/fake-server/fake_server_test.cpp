/*
 * Exercises the glob matcher directly, and the scripted server and the proxy through hand-made
 * loopback clients. Each server test builds a Script and hands it to a FakeServer. Where a client
 * takes part, the test connects, writes the client's lines itself and compares what comes back.
 * finish() comes last, because it stops the server thread and tells whether the script was played
 * through.
 */
#include "fakeserver/fake_server.hpp"
#include "fakeserver/fault_proxy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace avelin::fakeserver {
namespace {

// The five-second receive time-out makes a silent server fail the test instead of hanging it. The
// caller owns the returned descriptor.
int connect_to(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Returns once the peer closes, or when a read fails or times out, so scripts read this way have
// to end the connection.
std::string read_all(int fd) {
  std::string s;
  char b[256];
  for (ssize_t n; (n = read(fd, b, sizeof b)) > 0;)
    s.append(b, static_cast<size_t>(n));
  return s;
}

TEST(GlobMatch, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"EHLO *", "EHLO [127.0.0.1]", true},
      {"EHLO *", "EHLO", false},
      {"* LOGIN * *", "a1 LOGIN u p", true},
      {"QUIT", "QUIT", true},
      {"QUIT", "QUITX", false},
      {"*", "", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(FakeServer, PlaysScriptWithTagsAndReportsMismatch) {
  Script s;
  s.send("* OK hi\r\n").expect("* LOGIN *").send("{tag} OK done\r\n").expect("* NOOP").close();
  FakeServer server({s});
  int fd = connect_to(server.port());
  std::string l1 = "x7 LOGIN a b\r\n", l2 = "x8 SELECT INBOX\r\n";
  ASSERT_EQ(write(fd, l1.data(), l1.size()), static_cast<ssize_t>(l1.size()));
  ASSERT_EQ(write(fd, l2.data(), l2.size()), static_cast<ssize_t>(l2.size()));
  // The tag "x7" comes from the first line. The second does not fit "* NOOP", so the server drops
  // the connection, and that ends read_all.
  EXPECT_EQ(read_all(fd), "* OK hi\r\nx7 OK done\r\n");
  close(fd);
  auto r = server.finish();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("got \"x8 SELECT INBOX\""), std::string::npos)
      << r.error().to_string();
  // The mismatched line is listed too, since lines are recorded before they are compared.
  EXPECT_EQ(server.received(), (std::vector<std::string>{"x7 LOGIN a b", "x8 SELECT INBOX"}));
}

TEST(FakeServer, UpgradesToTlsAfterStarttls) {
  auto cert = make_test_certificate();
  ASSERT_TRUE(cert) << cert.error().to_string();
  Script s;
  s.expect("STARTTLS").send("220 go\r\n").starttls().expect("hello").send("bye\r\n").close();
  FakeServer server({s}, Options{*cert});
  int fd = connect_to(server.port());
  ASSERT_EQ(write(fd, "STARTTLS\r\n", 10), 10);
  char b[8];
  // "220 go\r\n" is exactly 8 bytes; the next byte on the socket belongs to the handshake.
  ASSERT_EQ(read(fd, b, 8), 8);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // The certificate is self-signed, so its own file serves as the trust root.
  ASSERT_EQ(SSL_CTX_load_verify_locations(ctx, (*cert)->cert_file.c_str(), nullptr), 1);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  SSL_set1_host(ssl, "localhost");
  ASSERT_EQ(SSL_connect(ssl), 1);
  SSL_write(ssl, "hello\r\n", 7);
  char r[16] = {};
  EXPECT_EQ(SSL_read(ssl, r, sizeof r), 5);
  EXPECT_STREQ(r, "bye\r\n");
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  EXPECT_TRUE(server.finish());
}

TEST(FaultProxy, HidesACapabilityFromServerReplies) {
  Script s;
  s.send("* OK [CAPABILITY IMAP4rev1 COMPRESS=DEFLATE IDLE] hi\r\n")
      .expect("* CAPABILITY")
      .send("* CAPABILITY IMAP4rev1 COMPRESS=DEFLATE\r\n{tag} OK done\r\n")
      .close();
  FakeServer server({s});
  avelin::testing::FaultProxy proxy(server.port());
  proxy.hide_capability("COMPRESS=DEFLATE");
  int fd = connect_to(proxy.port());
  std::string l = "a1 CAPABILITY\r\n";
  ASSERT_EQ(write(fd, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  // The capability goes together with the space before it, both inside the greeting's brackets and
  // at the end of a line.
  EXPECT_EQ(read_all(fd),
            "* OK [CAPABILITY IMAP4rev1 IDLE] hi\r\n* CAPABILITY IMAP4rev1\r\na1 OK done\r\n");
  close(fd);
  EXPECT_TRUE(server.finish());
}

TEST(FakeServer, UnfinishedScriptFails) {
  Script s;
  s.expect("never");
  // No client connects, so the 200 ms read time-out never starts; finish() gives up after its own
  // 300 ms.
  FakeServer server({s}, Options{nullptr, false, std::chrono::milliseconds(200)});
  auto r = server.finish(std::chrono::milliseconds(300));
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace avelin::fakeserver
