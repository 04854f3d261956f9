/*
 * Plays the server's side of a line-based protocol from scripts, over plain TCP or TLS, on a
 * loopback port. The constructor listens and starts a thread; run() accepts one connection per
 * script, in order, and play() carries out the steps through a buffering Conn. The thread leaves
 * its results in error_ and received_, guarded by mutex_, while done_ and stop_ signal between it
 * and the owner. The first error ends the run, and finish() joins the thread before it reports. A
 * self-signed certificate for the TLS steps is made here as well.
 */
#include "fakeserver/fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace avelin::fakeserver {

namespace fs = std::filesystem;

// --- certificate -----------------------------------------------------------------

TestCertificate::~TestCertificate() {
  // The error_code overload keeps a failed removal from throwing out of the destructor. dir is
  // empty when no folder was made.
  std::error_code ec;
  if (!dir.empty()) fs::remove_all(dir, ec);
}

namespace {

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The memory has no terminating zero, so the length must come from the BIO. The copy outlives
  // the BIO.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

bool write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

// Builds the key and certificate in memory, then writes both as PEM files, because
// Conn::tls_accept loads them by path. The files last as long as the last shared_ptr to the
// result.
Result<std::shared_ptr<TestCertificate>> make_test_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) return fail("cannot make a test key");
  X509* x = X509_new();
  // The field counts from zero: 2 means version 3, which extensions need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Starting an hour in the past tolerates a clock that is slightly off.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers the names, key and extensions, so it has to come after them.
  X509_sign(x, key, EVP_sha256());

  BIO* cb = BIO_new(BIO_s_mem());
  BIO* kb = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(cb, x);
  PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr);
  auto cert = std::make_shared<TestCertificate>();
  cert->cert_pem = bio_text(cb);
  std::string key_pem = bio_text(kb);
  BIO_free(cb);
  BIO_free(kb);
  X509_free(x);
  EVP_PKEY_free(key);

  std::string tmpl = (fs::temp_directory_path() / "avelin-fakecert-XXXXXX").string();
  // mkdtemp writes the real name over the X's in tmpl.
  if (!mkdtemp(tmpl.data())) return fail("cannot make a temporary folder");
  // Set before the files are written, so that a failed write still removes the folder.
  cert->dir = tmpl;
  cert->cert_file = cert->dir / "cert.pem";
  cert->key_file = cert->dir / "key.pem";
  if (!write_file(cert->cert_file, cert->cert_pem) || !write_file(cert->key_file, key_pem))
    return fail("cannot write the test certificate");
  return cert;
}

// --- script ----------------------------------------------------------------------

Script& Script::send(std::string bytes) {
  // Like the other builder methods, this only appends a step; "{tag}" is filled in when the step
  // is played.
  steps_.push_back({Step::Send, std::move(bytes)});
  return *this;
}
Script& Script::expect(std::string pattern) {
  steps_.push_back({Step::Expect, std::move(pattern)});
  return *this;
}
Script& Script::expect_any() {
  steps_.push_back({Step::ExpectAny, {}});
  return *this;
}
Script& Script::read_until(std::string line) {
  // Unlike expect(), this compares whole lines literally, without wildcards, and leaves the tag
  // alone.
  steps_.push_back({Step::ReadUntil, std::move(line)});
  return *this;
}
Script& Script::starttls() {
  steps_.push_back({Step::StartTls, {}});
  return *this;
}
Script& Script::pause(std::chrono::milliseconds d) {
  steps_.push_back({Step::Pause, {}, d});
  return *this;
}
Script& Script::close() {
  // Playing this step ends the script, so steps added after it are not reached; the same holds for
  // expect_closed().
  steps_.push_back({Step::Close, {}});
  return *this;
}
Script& Script::expect_closed() {
  steps_.push_back({Step::ExpectClosed, {}});
  return *this;
}

// Each star first matches nothing and grows by one character whenever the rest fails. For "a*b*c"
// and "axxbyyc" the first star grows to "xx", the second to "yy", and "c" ends both.
bool glob_match(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && p[pi] == t[ti]) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // Retrying from the latest star is enough: earlier stars took the shortest match, which
      // leaves the most text for the rest.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  // Stars left over match nothing, which is how "*" fits an empty text.
  while (pi < p.size() && p[pi] == '*')
    ++pi;
  return pi == p.size();
}

// --- server ----------------------------------------------------------------------

namespace {

// One accepted connection, plain or TLS, with a read buffer.
class Conn {
 public:
  // Takes ownership of fd. stop is kept by reference, so the flag must outlive the connection.
  Conn(int fd, const std::atomic<bool>& stop, std::chrono::milliseconds timeout)
      : fd_(fd), stop_(stop), timeout_(timeout) {}
  ~Conn() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }

  // Returns an empty string on success, otherwise the reason.
  std::string tls_accept(const TestCertificate* cert) {
    if (!cert) return "TLS needs a certificate in the options";
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx_, cert->cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, cert->key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      return "cannot load the test certificate";
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    // Bytes the client sent before the handshake would be lost here; tests never do that.
    buf_.clear();
    // SSL_accept waits on the socket itself, not in fill(), so the time-out has to be set there:
    // 1500 ms becomes 1 s and 500000 µs.
    timeval tv{static_cast<long>(timeout_.count() / 1000),
               static_cast<long>((timeout_.count() % 1000) * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (SSL_accept(ssl_) != 1) {
      char e[256];
      ERR_error_string_n(ERR_get_error(), e, sizeof e);
      return std::string("TLS handshake failed: ") + e;
    }
    return {};
  }

  bool write(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // A call may take only part of the data, hence the loop. On a plain socket MSG_NOSIGNAL
      // turns a vanished client into an error instead of a SIGPIPE that would end the test
      // process.
      ssize_t n = ssl_ ? SSL_write(ssl_, s.data() + off, static_cast<int>(s.size() - off))
                       : ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // One line without CR LF; empty optional on EOF, time-out or error (`eof_` tells which).
  std::optional<std::string> line() {
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        // Bytes after the newline stay buffered, so two lines that arrive together are returned by
        // two calls.
        buf_.erase(0, nl + 1);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        return l;
      }
      if (!fill()) return std::nullopt;
    }
  }

  // Waits for the client to close; true when it did.
  bool wait_closed() {
    // Anything the client still sends is discarded. A time-out or stop also ends the loop, but
    // leaves eof_ false.
    while (fill())
      buf_.clear();
    return eof_;
  }

  void shutdown_now() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // Keeps the destructor from closing the same number again.
    fd_ = -1;
  }

  bool eof_ = false;

 private:
  bool fill() {
    char tmp[4096];
    // Decrypted bytes may already sit inside the SSL object, where poll() cannot see them; waiting
    // on the socket could then time out with data at hand.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
      auto deadline = std::chrono::steady_clock::now() + timeout_;
      for (;;) {
        if (stop_) return false;
        pollfd p{fd_, POLLIN, 0};
        // Short waits let stop_ be noticed within about 100 ms, whatever the read time-out.
        int r = poll(&p, 1, 100);
        if (r > 0) break;
        if (std::chrono::steady_clock::now() >= deadline) return false;
      }
    }
    ssize_t n = ssl_ ? SSL_read(ssl_, tmp, sizeof tmp) : ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  const std::atomic<bool>& stop_;
  std::chrono::milliseconds timeout_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buf_;
};

// With tag "x7", "{tag} OK done" becomes "x7 OK done". Before any line has been expected the tag
// is empty.
std::string replace_tag(std::string s, const std::string& tag) {
  for (size_t p; (p = s.find("{tag}")) != std::string::npos;)
    s.replace(p, 5, tag);
  return s;
}

}  // namespace

FakeServer::FakeServer(std::vector<Script> scripts, Options options)
    : scripts_(std::move(scripts)), options_(std::move(options)) {
  // The port stays 0 in the address, so the system picks a free one and getsockname() reads it
  // back.
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 8) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    error_ = std::string("cannot listen: ") + std::strerror(errno);
    // No thread was started, so this lets finish() report the error without waiting.
    done_ = true;
    return;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

FakeServer::~FakeServer() {
  // The thread polls listen_fd_, so it must be stopped and joined before that is closed.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void FakeServer::run() {
  for (const auto& script : scripts_) {
    int fd = -1;
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) break;
      }
    }
    // Without a connection the inner loop ends only through stop_.
    if (fd < 0) break;
    play(fd, script);
    std::lock_guard lock(mutex_);
    if (!error_.empty()) break;
  }
  // Set after an error or a stop too, so done_ alone does not mean success.
  done_ = true;
}

// Returning from any step destroys conn, which closes the socket even if the script has no close
// step.
void FakeServer::play(int fd, const Script& script) {
  Conn conn(fd, stop_, options_.read_timeout);
  auto failed = [&](std::string e) {
    std::lock_guard lock(mutex_);
    if (error_.empty()) error_ = std::move(e);
  };
  auto got = [&](const std::string& l) {
    std::lock_guard lock(mutex_);
    received_.push_back(l);
  };
  if (options_.implicit_tls) {
    if (auto e = conn.tls_accept(options_.certificate.get()); !e.empty()) return failed(e);
  }
  std::string tag;
  size_t index = 0;
  for (const auto& step : script.steps()) {
    ++index;
    auto where = "step " + std::to_string(index) + ": ";
    switch (step.kind) {
      case Script::Step::Send:
        if (!conn.write(replace_tag(step.text, tag))) return failed(where + "write failed");
        break;
      case Script::Step::Expect:
      case Script::Step::ExpectAny: {
        auto l = conn.line();
        if (!l)
          return failed(where + (conn.eof_ ? "client closed" : "no line") + " while expecting " +
                        step.text);
        // Recorded before the comparison, so received() also shows the line that did not match.
        got(*l);
        // The first word becomes the tag: "a1 LOGIN u p" gives "a1". A line without a space is
        // taken whole.
        tag = l->substr(0, l->find(' '));
        if (step.kind == Script::Step::Expect && !glob_match(step.text, *l))
          return failed(where + "expected \"" + step.text + "\", got \"" + *l + "\"");
        break;
      }
      case Script::Step::ReadUntil:
        for (;;) {
          auto l = conn.line();
          if (!l) return failed(where + "connection ended before \"" + step.text + "\"");
          got(*l);
          if (*l == step.text) break;
        }
        break;
      case Script::Step::StartTls:
        if (auto e = conn.tls_accept(options_.certificate.get()); !e.empty())
          return failed(where + e);
        break;
      case Script::Step::Pause:
        std::this_thread::sleep_for(step.delay);
        break;
      case Script::Step::Close:
        conn.shutdown_now();
        return;
      case Script::Step::ExpectClosed:
        if (!conn.wait_closed()) return failed(where + "client did not close the connection");
        return;
    }
  }
}

Result<void> FakeServer::finish(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done_ && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Must be read before stop_ is set, since stopping makes run() set done_ as well.
  bool finished = done_;
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  // Checked first because it says more: a script stopped while waiting for a line has left an
  // error naming its step.
  if (!error_.empty()) return fail("fake server: " + error_);
  if (!finished) return fail("fake server: the script did not finish in time");
  return ok();
}

std::vector<std::string> FakeServer::received() const {
  std::lock_guard lock(mutex_);
  // Copies under the lock, so it may be called while the thread still adds lines.
  return received_;
}

}  // namespace avelin::fakeserver
