/*
 * Tests the HTTP CONNECT, SOCKS5 and Shadowsocks clients at two levels. The first tests feed
 * scripted bytes through in-memory streams and compare what the client wrote and how it judged the
 * answer; for the 2022 Shadowsocks edition a separate server half decrypts the request and seals a
 * reply. The later ones start real proxy programs on loopback, talk through them to an echo server
 * on its own thread, and skip when the program is missing. Coroutine bodies check with EXPECT
 * macros and leave with co_return, because ASSERT macros contain a plain return, which a coroutine
 * may not have.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <openssl/evp.h>

#include "async/task_fwd.hpp"
#include "base/base64.hpp"
#include "base/text.hpp"
#include "blake3/blake3.hpp"
#include "proxy/proxy.hpp"
#include "proxy/shadowsocks.hpp"
#include "stream/asio_stream.hpp"
#include "stream/memory.hpp"
#include "stream_testing/peers.hpp"
#include "stream_testing/run.hpp"

namespace avelin::proxy {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

using stream::testing::run;
using stream::testing::Daemon;
using stream::testing::free_port;

// Gathers data until at least n bytes are there, and returns what it has on an error or end of
// stream, so a comparison in the caller shows the shortfall. The result can be longer than n,
// since a read takes up to 4096 bytes. With n of 0 it returns without reading.
async::Awaitable<std::string> read_all(Stream& s, size_t n) {
  std::string out;
  uint8_t buf[4096];
  while (out.size() < n) {
    auto r = co_await s.read_some(buf);
    if (!r || *r == 0) break;
    out.append(reinterpret_cast<char*>(buf), *r);
  }
  co_return out;
}

async::Task<> write_text(Stream& s, std::string_view t) {
  co_return co_await s.write_all(std::span(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
}

TEST(HttpConnect, RequestCarriesCredentialsOnlyWhenGiven) {
  EXPECT_EQ(http_connect_request("mail.example", 993, std::nullopt),
            "CONNECT mail.example:993 HTTP/1.1\r\nHost: mail.example:993\r\n\r\n");
  // The password holds a colon on purpose: Basic authentication splits at the first one, so
  // "u:p:w" still means user "u" and password "p:w".
  EXPECT_EQ(http_connect_request("::1", 25, Credentials{"u", "p:w"}),
            "CONNECT ::1:25 HTTP/1.1\r\nHost: ::1:25\r\nProxy-Authorization: Basic " +
                base64::encode("u:p:w") + "\r\n\r\n");
}

// Errors are compared as prefixes. The numbers in two of them are the answer's own bytes in
// decimal: 72, 84, 84, 80, 47 is "HTTP/" and 83, 83, 72 is "SSH". The two long answers bracket the
// size limit: a head of 5021 bytes must pass, while 20017 bytes without an end of head must fail.
TEST(HttpConnect, JudgesTheAnswerHead) {
  struct Case {
    std::string answer;
    size_t chunk;
    std::string error;      // empty: the tunnel opens
    std::string tunnelled;  // what the caller reads first
  } cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n* OK ready\r\n", 1 << 20, "", "* OK ready\r\n"},
      {"HTTP/1.0 200 OK\r\nVia: x\r\n\r\n220 hi\r\n", 3, "", "220 hi\r\n"},
      {"HTTP/1.1 200 OK\r\n" + std::string(5000, 'X') + "\r\n\r\n", 700, "", ""},
      {"HTTP/1.1 407 Auth\r\n\r\n", 1 << 20, "Proxy Authentication Required", ""},
      {"HTTP/1.1 403 No\r\n\r\n", 1 << 20, "Failed to establish HTTP CONNECT tunnel: [72, 84, 84, 80, 47", ""},
      {"SSH-2.0\r\n\r\n", 1 << 20, "Unexpected HTTP CONNECT response: [83, 83, 72", ""},
      {"HTTP/1.1 200 OK\r\n", 1 << 20, "Unexpected end of CONNECT response", ""},
      {"HTTP/1.1 200 OK\r\n" + std::string(20000, 'X'), 4096, "CONNECT response exceeded buffer size", ""},
      {"HTTP/1.1\r\n\r\n", 1 << 20, "HTTP status line does not contain a status code", ""},
  };
  for (const auto& c : cases) {
    // The lambda refers to the loop's c, so the coroutine has to finish within this iteration.
    run([&]() -> async::Awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      // Declared before the stream that is given its address, so it outlives that stream.
      std::string written;
      auto mem = std::make_unique<stream::MemoryStream>(ex, c.answer, c.chunk, &written);
      auto op = http_connect(std::move(mem), "imap.example", 143, std::nullopt);
      auto r = co_await std::move(op);
      EXPECT_EQ(written, http_connect_request("imap.example", 143, std::nullopt));
      if (c.error.empty()) {
        // The text after << is evaluated only when the check fails, so error() isn't called on a
        // successful result.
        EXPECT_TRUE(r) << c.answer.substr(0, 40) << ": " << r.error().to_string();
        if (r) {
          // The target's greeting arrives in the same answer as the proxy's head. Reading it here
          // proves that bytes the client received beyond the blank line are handed on and not
          // dropped.
          EXPECT_EQ(co_await read_all(**r, c.tunnelled.size()), c.tunnelled);
        }
      } else {
        EXPECT_FALSE(r) << c.answer.substr(0, 40);
        if (!r) {
          EXPECT_TRUE(r.error().to_string().starts_with(c.error)) << r.error().to_string();
        }
      }
    });
  }
}

// Takes ints so that a list can mix numbers and characters, and builds the string byte by byte, so
// zeros don't end it: bytes({5, 0}) has size 2, and 255 becomes the single byte 0xff.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

TEST(Socks5, SpeaksTheHandshakeAndJudgesTheReplies) {
  const std::string ok_reply = bytes({5, 0, 0, 1, 10, 0, 0, 1, 0, 80});
  struct Case {
    std::string host;
    std::optional<Credentials> creds;
    std::string server;  // the proxy's bytes
    // Where an error is expected, an empty value means the client's bytes aren't compared.
    std::string written;  // the client's bytes
    std::string error;
  } cases[] = {
      {"127.0.0.1", std::nullopt, bytes({5, 0}) + ok_reply,
       bytes({5, 1, 0}) + bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 143}), ""},
      {"::1", std::nullopt, bytes({5, 0}) + ok_reply,
       bytes({5, 1, 0}) + bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 143}), ""},
      {"mx.test", Credentials{"ab", "c"}, bytes({5, 2, 1, 0}) + bytes({5, 0, 0, 3, 2, 'h', 'i', 0, 1}),
       bytes({5, 2, 0, 2}) + bytes({1, 2, 'a', 'b', 1, 'c'}) +
           bytes({5, 1, 0, 3, 7, 'm', 'x', '.', 't', 'e', 's', 't', 0, 143}), ""},
      {"mx.test", std::nullopt, bytes({5, 255}), bytes({5, 1, 0, 5, 255}), "Auth method unacceptable"},
      {"mx.test", std::nullopt, bytes({5, 2}), bytes({5, 1, 0}), "Authentication rejected, missing user pass"},
      {"mx.test", Credentials{"ab", "c"}, bytes({5, 2, 1, 1}), bytes({5, 2, 0, 2, 1, 2, 'a', 'b', 1, 'c'}),
       "Authentication with username `ab`, rejected."},
      {"mx.test", std::nullopt, bytes({4, 0}), bytes({5, 1, 0}), "Unsupported SOCKS version `4`."},
      {"10.0.0.1", std::nullopt, bytes({5, 0, 5, 5, 0, 1}), "", "Error with reply: Connection refused."},
      {"10.0.0.1", std::nullopt, bytes({5, 0, 5, 0, 0, 9}), "", "Unknown address type"},
      {"10.0.0.1", std::nullopt, bytes({5, 0, 5, 0, 0, 1, 1}), "", "Can't read IPv4"},
      {std::string(256, 'h'), std::nullopt, "", "", "Domain exceeded max sequence length"},
  };
  for (const auto& c : cases) {
    run([&]() -> async::Awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      std::string written;
      auto mem = std::make_unique<stream::MemoryStream>(ex, c.server, 1, &written);
      auto op = socks5_connect(std::move(mem), c.host, 143, c.creds);
      auto r = co_await std::move(op);
      if (c.error.empty()) {
        EXPECT_TRUE(r) << c.host << ": " << r.error().to_string();
        // Compared as hex, so a mismatch in control bytes can be read in the failure message.
        EXPECT_EQ(text::hex_lower(written), text::hex_lower(c.written)) << c.host;
      } else {
        EXPECT_FALSE(r) << c.error;
        if (!r) {
          // Searched for anywhere in the text, because the steps of the handshake add context
          // around the underlying error.
          EXPECT_NE(r.error().to_string().find(c.error), std::string::npos) << r.error().to_string();
        }
        if (!c.written.empty()) {
          EXPECT_EQ(text::hex_lower(written), text::hex_lower(c.written));
        }
      }
    });
  }
}

// The first two URLs carry the same kind of base64 user information without and with "=" padding.
// In the second, the plugin value is percent-decoded before it is split at ";", giving
// "obfs-local" and "obfs=http". The older form has two "@" signs after decoding, and the last one
// separates the host, so the password stays "p@ss".
TEST(ShadowsocksUrl, ReadsBothFormsAndRoundTrips) {
  const std::string key16 = base64::encode(std::string(16, '\x11'));
  struct Case {
    std::string url;
    ShadowsocksConfig want;
  } cases[] = {
      {"ss://YWVzLTI1Ni1nY206cGFzcw@192.168.1.2:8000#Home%20box",
       {"192.168.1.2", 8000, "aes-256-gcm", "pass", {}, {}, "Home box"}},
      {"ss://YWVzLTEyOC1nY206cGFzcw==@[2001:db8::1]:443/?plugin=obfs-local%3Bobfs%3Dhttp",
       {"2001:db8::1", 443, "aes-128-gcm", "pass", "obfs-local", "obfs=http", {}}},
      {"ss://2022-blake3-aes-128-gcm:" + key16 + "@ss.example:9000",
       {"ss.example", 9000, "2022-blake3-aes-128-gcm", key16, {}, {}, {}}},
      // the older form: everything in base64, no port means 8388
      {"ss://" + base64::encode("chacha20-ietf-poly1305:p@ss@host.example"),
       {"host.example", 8388, "chacha20-ietf-poly1305", "p@ss", {}, {}, {}}},
  };
  for (const auto& c : cases) {
    auto r = parse_shadowsocks_url(c.url);
    EXPECT_TRUE(r) << c.url << ": " << r.error().to_string();
    if (!r) continue;
    EXPECT_EQ(*r, c.want) << c.url;
    // The round trip compares configurations and not URL text, because the older form is written
    // back in the SIP002 form.
    auto again = parse_shadowsocks_url(shadowsocks_url(*r));
    EXPECT_TRUE(again && *again == *r) << shadowsocks_url(*r);
  }
  // Each of these must be refused as a whole. Among them are a port of 99999, which doesn't fit in
  // uint16_t, a bracketed host that isn't an IPv6 address, and a URL of another scheme.
  for (const char* bad : {"ss://", "ss://bm9jb2xvbg@h:1", "ss://YmYtY2ZiOnA@h:1",
                          "ss://2022-blake3-aes-128-gcm:c2hvcnQ=@h:1", "ss://YWVzLTI1Ni1nY206cA@h:99999",
                          "ss://YWVzLTI1Ni1nY206cGFzcw@192.16s8.1.2s::", "ss://bm9uZTpz@h:1:2",
                          "ss://YWVzLTI1Ni1nY206cGFzcw@[nothex]:1", "ss://YWVzLTI1Ni1nY206cGFzQDhttp#ag",
                          "http://x"})
    EXPECT_FALSE(parse_shadowsocks_url(bad)) << bad;
}

TEST(Shadowsocks2022, SessionSubkeyMatchesBlake3DeriveKeyOfB3sum) {
  if (!stream::testing::have_program("b3sum")) GTEST_SKIP() << "b3sum missing";
  std::vector<uint8_t> key(32), salt(32);
  // Key bytes run from 0x00 and salt bytes from 0xa0, so the two differ and joining them in the
  // wrong order would change the hash.
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i), salt[i] = static_cast<uint8_t>(0xa0 + i);
  auto dir = std::filesystem::temp_directory_path() / ("avelin-ss-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner block closes the file, which flushes it, before b3sum opens it. Key first and salt
    // second is the order the subkey is derived from.
    std::ofstream f(dir / "material", std::ios::binary);
    f.write(reinterpret_cast<const char*>(key.data()), 32);
    f.write(reinterpret_cast<const char*>(salt.data()), 32);
  }
  std::string cmd = "b3sum --no-names --derive-key 'shadowsocks 2022 session subkey' " +
                    (dir / "material").string();
  FILE* p = popen(cmd.c_str(), "r");
  char out[128] = {};
  ASSERT_TRUE(fgets(out, sizeof out, p));
  pclose(p);
  std::filesystem::remove_all(dir);
  // Takes the 64 hex digits of a 32-byte hash and leaves out the newline that follows them.
  EXPECT_EQ(blake3::to_hex(shadowsocks_2022_subkey(key, salt)), std::string(out, 64));
}

// The server side of the 2022 edition for one request, written from the protocol's text
// apart from the client: AES-128-GCM with the session subkey, little-endian nonces.
struct Server2022 {
  // Raw bytes, 16 of them for AES-128; the client gets the same key as base64 in its
  // configuration.
  std::vector<uint8_t> key;
  // Set by read_request and echoed by response, so a request has to be read before a response is
  // built.
  std::vector<uint8_t> request_salt;
  std::string target;  // host:port the request named
  std::string payload;  // what came with the request

  // Seals or opens one message. Sealing returns the ciphertext with its 16-byte tag appended, so
  // 11 bytes become 27; opening takes that layout and returns the plain bytes, or nullopt when the
  // tag doesn't match.
  static std::optional<std::vector<uint8_t>> gcm(bool seal, std::span<const uint8_t> subkey,
                                                 uint64_t counter, std::span<const uint8_t> in) {
    uint8_t nonce[12] = {};
    // The counter fills the first eight bytes, low byte first, and the last four stay zero:
    // counter 1 gives 1 followed by eleven zeros. A counter must not be used twice with one
    // subkey.
    for (int i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(counter >> (8 * i));
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    std::vector<uint8_t> out(in.size() + 16);
    int n = 0, m = 0;
    bool good = true;
    if (seal) {
      EVP_EncryptInit_ex(c, EVP_aes_128_gcm(), nullptr, subkey.data(), nonce);
      EVP_EncryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(in.size()));
      EVP_EncryptFinal_ex(c, out.data() + n, &m);
      // The tag exists only after the final call, hence the order.
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + in.size());
    } else {
      if (in.size() < 16) return std::nullopt;
      out.resize(in.size() - 16);
      EVP_DecryptInit_ex(c, EVP_aes_128_gcm(), nullptr, subkey.data(), nonce);
      EVP_DecryptUpdate(c, out.data(), &n, in.data(), static_cast<int>(out.size()));
      // The expected tag has to be set before the final call, which does the comparison. The cast
      // is there because the control function takes a non-const pointer for reading and writing
      // alike.
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<uint8_t*>(in.data() + out.size()));
      good = EVP_DecryptFinal_ex(c, out.data() + n, &m) == 1;
    }
    EVP_CIPHER_CTX_free(c);
    if (!good) return std::nullopt;
    return out;
  }

  // Reads the client's request; an error text when it breaks the protocol.
  std::string read_request(const std::string& bytes) {
    std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Salt of 16 bytes, fixed header of 11 and its tag of 16: 43 bytes, which is also where the
    // variable header starts below.
    if (in.size() < 16 + 11 + 16) return "short request";
    request_salt.assign(in.begin(), in.begin() + 16);
    auto subkey = shadowsocks_2022_subkey(key, request_salt);
    auto fixed = gcm(false, subkey, 0, in.subspan(16, 27));
    if (!fixed) return "fixed header fails authentication";
    if ((*fixed)[0] != 0) return "not a request";
    int64_t ts = 0;
    // Big-endian seconds in bytes 1 to 8, after the type byte.
    for (int i = 1; i <= 8; ++i) ts = ts << 8 | (*fixed)[i];
    if (std::abs(ts - static_cast<int64_t>(time(nullptr))) > 30) return "stale timestamp";
    // Length of the variable header without its tag, high byte first; the 16 added below is for
    // the tag.
    size_t len = size_t{(*fixed)[9]} << 8 | (*fixed)[10];
    if (in.size() < 43 + len + 16) return "short variable header";
    auto var = gcm(false, subkey, 1, in.subspan(43, len + 16));
    if (!var) return "variable header fails authentication";
    auto& v = *var;
    if (v[0] != 3) return "address type is not a name";
    // For "imap.example" hl is 12: the name takes bytes 2 to 13, the port 14 and 15, the padding
    // length 16 and 17, and padding starts at 18.
    size_t hl = v[1];
    target = std::string(v.begin() + 2, v.begin() + 2 + hl) + ":" +
             std::to_string(v[2 + hl] << 8 | v[3 + hl]);
    size_t pad = size_t{v[4 + hl]} << 8 | v[5 + hl];
    size_t at = 6 + hl + pad;
    if (at > v.size()) return "padding past the header";
    // A request without data must carry padding, so this rejects a client that sends its header
    // bare when the server is to speak first.
    if (pad == 0 && at == v.size()) return "neither padding nor payload";
    payload.assign(v.begin() + static_cast<ptrdiff_t>(at), v.end());
    return "";
  }

  // Builds salt, sealed fixed header and sealed data. The fixed header is type 1, eight bytes of
  // time, the 16-byte request salt and a two-byte length, 27 bytes before its tag. The data must
  // fit that length field. ts_shift moves the time, in seconds, to make a reply the client should
  // refuse.
  std::string response(std::string_view data, int64_t ts_shift = 0) {
    std::vector<uint8_t> salt(16, 0x5a);
    auto subkey = shadowsocks_2022_subkey(key, salt);
    std::vector<uint8_t> fixed{1};
    uint64_t ts = static_cast<uint64_t>(time(nullptr) + ts_shift);
    for (int i = 7; i >= 0; --i) fixed.push_back(static_cast<uint8_t>(ts >> (8 * i)));
    fixed.insert(fixed.end(), request_salt.begin(), request_salt.end());
    fixed.push_back(static_cast<uint8_t>(data.size() >> 8));
    fixed.push_back(static_cast<uint8_t>(data.size()));
    std::string out(salt.begin(), salt.end());
    // Header and data take counters 0 and 1 under the same subkey, the order in which the client
    // opens them. Sealing doesn't return nullopt, so the results are dereferenced directly.
    auto a = *gcm(true, subkey, 0, fixed);
    auto b = *gcm(true, subkey, 1, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    out.append(a.begin(), a.end());
    out.append(b.begin(), b.end());
    return out;
  }
};

// A stream whose peer answers once it has seen what the client wrote.
class AnsweringStream final : public Stream {
 public:
  AnsweringStream(asio::any_io_executor ex, std::function<std::string(const std::string&)> answer)
      : ex_(std::move(ex)), answer_(std::move(answer)) {}
  asio::any_io_executor get_executor() override { return ex_; }
  // The first read calls the answer function with what has been written so far, and it isn't
  // called again, so later writes have no effect on the reply. Once the reply is used up, reads
  // return 0.
  async::Task<size_t> read_some(std::span<uint8_t> buf) override {
    if (!answered_) peer_ = answer_(written_), answered_ = true;
    size_t n = std::min(buf.size(), peer_.size() - pos_);
    std::copy_n(peer_.data() + pos_, n, buf.data());
    pos_ += n;
    co_return n;
  }
  async::Task<> write_all(std::span<const uint8_t> d) override {
    written_.append(reinterpret_cast<const char*>(d.data()), d.size());
    co_return ok();
  }

 private:
  asio::any_io_executor ex_;
  std::function<std::string(const std::string&)> answer_;
  std::string written_, peer_;
  bool answered_ = false;
  size_t pos_ = 0;
};

TEST(Shadowsocks2022, RequestAndResponseFollowTheProtocol) {
  // The same 16 bytes of 0x42 are given to the server raw further down.
  const std::string key_b64 = base64::encode(std::string(16, '\x42'));
  ShadowsocksConfig c{"ss.example", 8388, "2022-blake3-aes-128-gcm", key_b64, {}, {}, {}};
  struct Case {
    std::string first_write;  // empty: the server speaks first
    int64_t ts_shift;
    std::string error;
  } cases[] = {{"", 0, ""}, {"a1 LOGIN\r\n", 0, ""}, {"", 120, "stale timestamp"}};
  for (const auto& k : cases) {
    Server2022 server;
    server.key.assign(16, 0x42);
    std::string request_error;
    run([&]() -> async::Awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      // The callback refers to server, request_error and k, which are declared outside the
      // coroutine and so outlive the stream.
      auto peer = std::make_unique<AnsweringStream>(ex, [&](const std::string& written) {
        request_error = server.read_request(written);
        return server.response("* OK ready\r\n", k.ts_shift);
      });
      auto s = shadowsocks_stream(std::move(peer), c, "imap.example", 143);
      EXPECT_TRUE(s);
      if (!s) co_return;
      // With nothing to write first, the read below has to send the request by itself.
      if (!k.first_write.empty()) {
        EXPECT_TRUE(co_await write_text(**s, k.first_write));
      }
      uint8_t buf[64];
      auto r = co_await (*s)->read_some(buf);
      // Empty is also the starting value, so it is the target check on the next line that shows a
      // request was really read.
      EXPECT_EQ(request_error, "");
      EXPECT_EQ(server.target, "imap.example:143");
      EXPECT_EQ(server.payload, k.first_write);
      if (k.error.empty()) {
        EXPECT_TRUE(r);
        if (r) {
          EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), *r), "* OK ready\r\n");
        }
      } else {
        EXPECT_FALSE(r);
        if (!r) {
          EXPECT_NE(r.error().to_string().find(k.error), std::string::npos) << r.error().to_string();
        }
      }
    });
  }
}

// ---- against real proxies on loopback ----

// A target that greets first (as IMAP and SMTP servers do) and then echoes lines.
class Target {
 public:
  // Port 0 lets the system pick a free port, read back before the thread starts so that port()
  // needs no lock. The accept coroutine is queued before run(), which would otherwise return at
  // once for want of work.
  Target() : acc_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acc_.local_endpoint().port();
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // The thread must have left run() before the members it uses are destroyed, and destroying a
  // joinable std::thread would end the program.
  ~Target() {
    io_.stop();
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  async::Awaitable<void> accept() {
    for (;;) {
      // as_tuple returns the error as a value, so a failed accept ends the loop without an
      // exception.
      auto [ec, s] = co_await acc_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      asio::co_spawn(io_, serve(std::move(s)), asio::detached);
    }
  }
  static async::Awaitable<void> serve(tcp::socket s) {
    try {
      co_await asio::async_write(s, asio::buffer(std::string_view("* OK hello\r\n")), asio::use_awaitable);
      asio::streambuf buf;
      for (;;) {
        // n counts up to and including the newline, though the buffer may hold more. Consuming
        // just n keeps the rest for the next round.
        size_t n = co_await asio::async_read_until(s, buf, '\n', asio::use_awaitable);
        std::string line(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
        buf.consume(n);
        co_await asio::async_write(s, asio::buffer(line), asio::use_awaitable);
      }
    } catch (const std::exception&) {
    }
  }
  // Declared first because the acceptor is built on it and has to be destroyed before it.
  asio::io_context io_;
  tcp::acceptor acc_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// The socket runs on the awaiting coroutine's executor, and a failed connect becomes an error
// result.
async::Task<StreamPtr> tcp_to(uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  tcp::socket s(ex);
  auto [ec] = co_await s.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                       asio::as_tuple(asio::use_awaitable));
  if (ec) co_return fail(ec.message());
  co_return stream::make_stream(std::move(s));
}

// Greeting, then an echo of a line larger than one Shadowsocks chunk.
async::Awaitable<void> talk(Result<StreamPtr> r, const std::string& what) {
  EXPECT_TRUE(r) << what << ": " << r.error().to_string();
  if (!r) co_return;
  // Exactly the 12 bytes of the greeting: the target keeps the connection open, so asking for more
  // would wait forever.
  EXPECT_EQ(co_await read_all(**r, 12), "* OK hello\r\n") << what;
  // 40001 bytes. A classic AEAD chunk holds at most 16383, so this needs at least three. Writing
  // it whole before reading can't stall on the echo, because the target sends nothing back until
  // it has seen the newline.
  std::string line = std::string(40000, 'z') + "\n";
  EXPECT_TRUE(co_await write_text(**r, line));
  EXPECT_EQ(co_await read_all(**r, line.size()), line) << what;
}

// A tunnel through the proxy daemon on `port` to the target carries data, with the tester's
// credentials when `auth` is set; then a login with `refused` credentials fails (with
// `refusal`, where given).
template <class Connect>
void tunnels(uint16_t port, uint16_t target_port, bool auth, std::optional<Credentials> refused,
             std::optional<ProxyErrc> refusal, const std::string& what, Connect connect) {
  run([&]() -> async::Awaitable<void> {
    auto creds = auth ? std::optional<Credentials>(Credentials{"tester", "s3cret"}) : std::nullopt;
    auto s = co_await tcp_to(port);
    EXPECT_TRUE(s);
    if (!s) co_return;
    auto op = connect(std::move(*s), "127.0.0.1", target_port, creds);
    co_await talk(co_await std::move(op), what);
    // A proxy without a password has no login to refuse, so the second half applies only with
    // auth.
    if (!auth) co_return;
    // The first connection was moved into the tunnel, so the refused login needs a fresh one.
    auto s2 = co_await tcp_to(port);
    EXPECT_TRUE(s2);
    if (!s2) co_return;
    auto op2 = connect(std::move(*s2), "127.0.0.1", target_port, refused);
    auto r = co_await std::move(op2);
    EXPECT_FALSE(r) << what;
    // Without a given refusal, failure of whatever kind is enough.
    if (!r && refusal) {
      EXPECT_TRUE(r.error().is(*refusal)) << r.error().to_string();
    }
  });
}

TEST(RealProxies, TinyproxyTunnelsWithAndWithoutBasicAuth) {
  if (!stream::testing::have_program("tinyproxy")) GTEST_SKIP() << "tinyproxy missing";
  Target target;
  for (bool auth : {false, true}) {
    auto dir = std::filesystem::temp_directory_path() /
               ("avelin-tinyproxy-" + std::to_string(getpid()) + (auth ? "a" : ""));
    std::filesystem::create_directories(dir);
    uint16_t port = free_port();
    {
      std::ofstream f(dir / "conf");
      f << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nMaxClients 10\nLogLevel Critical\n";
      if (auth) f << "BasicAuth tester s3cret\n";
    }
    // The -d option keeps tinyproxy in the foreground, so the process started here is the one that
    // serves.
    Daemon d({"tinyproxy", "-d", "-c", (dir / "conf").string()}, port);
    ASSERT_TRUE(d.running());
    // The refused login sends no credentials at all, and the proxy's demand for them must come
    // back as AuthRequired.
    tunnels(port, target.port(), auth, std::nullopt, ProxyErrc::AuthRequired,
            auth ? "tinyproxy with auth" : "tinyproxy",
            [](StreamPtr s, std::string host, uint16_t to, std::optional<Credentials> c) {
              return http_connect(std::move(s), std::move(host), to, std::move(c));
            });
    std::filesystem::remove_all(dir);
  }
}

TEST(RealProxies, MicrosocksConnectsWithAndWithoutPassword) {
  if (!stream::testing::have_program("microsocks")) GTEST_SKIP() << "microsocks missing";
  Target target;
  for (bool auth : {false, true}) {
    uint16_t port = free_port();
    std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    if (auth) argv.insert(argv.end(), {"-u", "tester", "-P", "s3cret"});
    Daemon d(argv, port);
    ASSERT_TRUE(d.running());
    // Here the refused login has the right user and a wrong password, and the kind of error isn't
    // checked.
    tunnels(port, target.port(), auth, Credentials{"tester", "wrong"}, std::nullopt,
            auth ? "microsocks with auth" : "microsocks",
            [](StreamPtr s, std::string host, uint16_t to, std::optional<Credentials> c) {
              return socks5_connect(std::move(s), std::move(host), to, std::move(c));
            });
  }
}

TEST(RealProxies, SsServerCarriesEveryClassicAeadMethod) {
  if (!stream::testing::have_program("ss-server")) GTEST_SKIP() << "ss-server missing";
  Target target;
  for (const char* method : {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"}) {
    uint16_t port = free_port();
    // The password has a non-ASCII letter, so the tunnel works only if both sides derive the key
    // from the same UTF-8 bytes.
    Daemon d({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", "pässword", "-m",
              method},
             port);
    ASSERT_TRUE(d.running());
    // Doesn't use tunnels(), because the password belongs to the configuration and there is no
    // login step to refuse. A key mismatch would show up in talk() as a missing greeting.
    run([&]() -> async::Awaitable<void> {
      ShadowsocksConfig c{"127.0.0.1", port, method, "pässword", {}, {}, {}};
      auto s = co_await tcp_to(port);
      EXPECT_TRUE(s);
      if (!s) co_return;
      auto ss = shadowsocks_stream(std::move(*s), c, "127.0.0.1", target.port());
      co_await talk(std::move(ss), method);
    });
  }
}

}  // namespace
}  // namespace avelin::proxy
