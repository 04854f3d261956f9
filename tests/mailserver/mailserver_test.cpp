// The loopback servers themselves: delivery through Postfix into Dovecot, the users, the
// two IMAP capability sets and a second instance beside the first.
#include "mailserver/mailserver.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace avelin::mailserver {
namespace {

// A blocking line-based client, enough to drive the servers by hand.
class Conn {
 public:
  // The host must be a dotted IPv4 address, since inet_pton resolves no names. A failed connect
  // closes the socket and leaves fd_ at -1, which ok() reports, so a test checks ok() before it
  // talks. The receive timeout of 10 seconds turns a silent server into a failed read instead of a
  // test that hangs.
  Conn(const std::string& host, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void send(const std::string& s) { (void)::write(fd_, s.data(), s.size()); }
  // Reads one byte at a time, so nothing past the newline is taken and the next call starts at the
  // next line. On a timeout, an error or the end of the stream it returns what it has. An empty
  // result means that nothing came, as a blank line still holds its line ending.
  std::string line() {
    std::string l;
    char c;
    while (::read(fd_, &c, 1) == 1) {
      l += c;
      if (c == '\n') break;
    }
    return l;
  }
  // Lines until one starts with `prefix`; all of them joined.
  std::string until(const std::string& prefix) {
    std::string all;
    // The empty line has to end the loop too: after a close or a timeout the prefix can no longer
    // come.
    for (;;) {
      std::string l = line();
      all += l;
      if (l.empty() || l.starts_with(prefix)) return all;
    }
  }

 private:
  int fd_ = -1;
};

class MailServerSelfTest : public MailServerTest {};

TEST_F(MailServerSelfTest, RelayListenerDeliversIntoDovecot) {
  const auto& alice = server().user("alice");
  Conn c(server().host, server().ports.smtp_relay);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c.line().starts_with("220 "));
  c.send("EHLO test\r\n");
  // All lines of the EHLO reply but the last start with "250-", so the prefix with a space takes
  // in the whole reply, and the next line() reads the answer to MAIL.
  c.until("250 ");
  c.send("MAIL FROM:<x@example.test>\r\n");
  EXPECT_TRUE(c.line().starts_with("250"));
  // A refused recipient does not end the transaction: after the permanent 550 and the temporary
  // 450, the RCPT for alice and the DATA still go through.
  c.send("RCPT TO:<" + server().rejected_recipient + ">\r\n");
  EXPECT_TRUE(c.line().starts_with("550 5.1.1"));
  c.send("RCPT TO:<" + server().deferred_recipient + ">\r\n");
  EXPECT_TRUE(c.line().starts_with("450 4.2.1"));
  c.send("RCPT TO:<" + alice.address + ">\r\n");
  EXPECT_TRUE(c.line().starts_with("250"));
  c.send("DATA\r\n");
  EXPECT_TRUE(c.line().starts_with("354"));
  c.send("Subject: hello\r\n\r\nbody line\r\n.\r\n");
  EXPECT_TRUE(c.line().starts_with("250"));
  c.send("QUIT\r\n");
  // The 250 after the message only says that Postfix has taken it; delivery into the mailbox
  // follows on its own time, hence the wait.
  auto msgs = server().wait_for_messages(alice, 1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_NE(msgs[0].find("Subject: hello"), std::string::npos);
}

// Logs in with a literal (the special password is not ASCII) and returns the capabilities.
std::string login_capabilities(const std::string& host, uint16_t port, const User& u) {
  Conn c(host, port);
  if (!c.ok()) return "no connection";
  c.line();
  // "{n+}" announces a literal of n bytes that is sent without waiting for the server's go-ahead.
  // Quotes and backslashes need no escaping in it, and size() counts bytes: carol's password below
  // has 7 characters but goes out as {8+}, its last but one letter taking two bytes.
  c.send("a LOGIN {" + std::to_string(u.login.size()) + "+}\r\n" + u.login + " {" +
         std::to_string(u.password.size()) + "+}\r\n" + u.password + "\r\n");
  return c.until("a ");
}

TEST_F(MailServerSelfTest, UsersLogInAndListenersDifferInExtensions) {
  auto full = login_capabilities(server().host, server().ports.imap, server().user("special"));
  ASSERT_NE(full.find("a OK"), std::string::npos) << full;
  // The leading space keeps a name from matching inside a longer word, and the space after " ID "
  // keeps it from matching " IDLE".
  for (const char* cap :
       {" MOVE", " IDLE", " CONDSTORE", " COMPRESS=DEFLATE", " QUOTA", " METADATA", " ID "})
    EXPECT_NE(full.find(cap), std::string::npos) << cap << " missing in " << full;

  auto carol = server().add_user("carol", "c\\a\"r\xc3\xb6l");
  ASSERT_TRUE(carol) << carol.error().to_string();
  auto basic = login_capabilities(server().imap_basic_host, server().ports.imap_basic, *carol);
  ASSERT_NE(basic.find("a OK"), std::string::npos) << basic;
  for (const char* cap : {" MOVE", " IDLE", " CONDSTORE", " COMPRESS"})
    EXPECT_EQ(basic.find(cap), std::string::npos) << cap << " present in " << basic;

  // A copy, so the user the server object holds keeps its password. A failed connection gives "no
  // connection", which lacks "a NO" and so cannot pass for a refused login.
  User wrong = server().user("alice");
  wrong.password += "x";
  EXPECT_NE(login_capabilities(server().host, server().ports.imap, wrong).find("a NO"),
            std::string::npos);
}

TEST_F(MailServerSelfTest, SecondInstanceRunsBeside) {
  auto other = MailServer::start();
  ASSERT_TRUE(other) << other.error().to_string();
  EXPECT_NE((*other)->ports.submission, server().ports.submission);
  EXPECT_NE((*other)->dir, server().dir);
  Conn c((*other)->host, (*other)->ports.submission);
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(c.line().starts_with("220 "));
  // Copied before stop(), to check afterwards that the folder is gone.
  auto dir = (*other)->dir;
  ASSERT_TRUE((*other)->stop());
  EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace avelin::mailserver
