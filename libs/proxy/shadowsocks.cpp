#include "proxy/shadowsocks.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstring>

#include "async/task_fwd.hpp"
#include "base/base64.hpp"
#include "base/percent.hpp"
#include "base/text.hpp"
#include "blake3/blake3.hpp"

namespace avelin::proxy {

namespace {

using Bytes = std::vector<uint8_t>;
// Keep these names in step with method_of: shadowsocks_methods gives out this list, while the URL
// parser and shadowsocks_stream accept what method_of knows.
constexpr std::string_view kMethods[] = {
    "plain", "none", "aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305",
    "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305"};

constexpr size_t kTag = 16;
// A classic chunk length has 14 bits, so a chunk holds at most 16383 bytes and the top two bits of
// the length field are zero.
constexpr size_t kMaxClassicChunk = 0x3fff;
constexpr size_t kMaxChunk2022 = 0xffff;
constexpr int64_t kMaxClockSkew = 30;  // seconds a 2022 header may be off

// A null cipher switches off salt, subkey and chunking everywhere below. For the other methods
// key_size is also the length of the salt, in both directions.
struct Method {
  const EVP_CIPHER* cipher = nullptr;  // none for plain
  size_t key_size = 0;
  bool edition_2022 = false;
};

std::optional<Method> method_of(std::string_view name) {
  if (name == "plain" || name == "none") return Method{};
  if (name == "aes-128-gcm") return Method{EVP_aes_128_gcm(), 16, false};
  if (name == "aes-256-gcm") return Method{EVP_aes_256_gcm(), 32, false};
  if (name == "chacha20-ietf-poly1305") return Method{EVP_chacha20_poly1305(), 32, false};
  if (name == "2022-blake3-aes-128-gcm") return Method{EVP_aes_128_gcm(), 16, true};
  if (name == "2022-blake3-aes-256-gcm") return Method{EVP_aes_256_gcm(), 32, true};
  if (name == "2022-blake3-chacha20-poly1305") return Method{EVP_chacha20_poly1305(), 32, true};
  return std::nullopt;
}

// The key of the classic methods: OpenSSL's EVP_BytesToKey with MD5, as the protocol has it.
Bytes password_key(std::string_view password, size_t size) {
  Bytes key;
  Bytes prev;
  // Each round appends MD5(previous digest + password), the first with no previous digest. A
  // 16-byte key takes one round; a 32-byte key takes two: MD5(pw), then MD5(MD5(pw) + pw).
  while (key.size() < size) {
    Bytes in = prev;
    in.insert(in.end(), password.begin(), password.end());
    unsigned char md[16];
    unsigned int n = 0;
    EVP_Digest(in.data(), in.size(), md, &n, EVP_md5(), nullptr);
    prev.assign(md, md + n);
    key.insert(key.end(), prev.begin(), prev.end());
  }
  key.resize(size);
  return key;
}

Result<Bytes> hkdf_sha1(std::span<const uint8_t> key, std::span<const uint8_t> salt, size_t size) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return fail("HKDF is not available");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can be dropped at once.
  EVP_KDF_free(kdf);
  char digest[] = "SHA1";
  char info[] = "ss-subkey";
  // A length of 0 lets OpenSSL measure the digest name itself. The info string goes in without its
  // terminating zero, which would change the derived key. The casts are there because the
  // constructors take non-const pointers, though the derivation only reads them.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key.data()),
                                        key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()),
                                        salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1),
      OSSL_PARAM_construct_end()};
  Bytes out(size);
  int rc = EVP_KDF_derive(ctx, out.data(), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (rc != 1) return fail("HKDF failed");
  return out;
}

// One direction of AEAD: a subkey and a little-endian nonce counter that counts every
// sealed or opened piece.
class Aead {
 public:
  // A default object has no cipher and must not seal or open; ShadowsocksStream replaces it once
  // the salt of that direction is known.
  Aead() = default;
  Aead(const EVP_CIPHER* cipher, Bytes key) : cipher_(cipher), key_(std::move(key)) {}

  // Appends the ciphertext, as long as the plaintext, and a 16-byte tag to out: 2 bytes become 18.
  // plain must not point into out, since the resize may move its storage.
  void seal(std::span<const uint8_t> plain, Bytes& out) {
    size_t at = out.size();
    out.resize(at + plain.size() + kTag);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(c, cipher_, nullptr, key_.data(), nonce_.data());
    EVP_EncryptUpdate(c, out.data() + at, &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(c, out.data() + at + n, &n);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kTag, out.data() + at + plain.size());
    EVP_CIPHER_CTX_free(c);
    next();
  }

  // Gives none for input shorter than a tag or when the tag does not match; the decrypted bytes
  // leave this method only after the check.
  std::optional<Bytes> open(std::span<const uint8_t> sealed) {
    if (sealed.size() < kTag) return std::nullopt;
    size_t len = sealed.size() - kTag;
    Bytes out(len);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_DecryptInit_ex(c, cipher_, nullptr, key_.data(), nonce_.data());
    EVP_DecryptUpdate(c, out.data(), &n, sealed.data(), static_cast<int>(len));
    // The expected tag has to be set before the final call, which does the comparison.
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kTag, const_cast<uint8_t*>(sealed.data() + len));
    int good = EVP_DecryptFinal_ex(c, out.data() + n, &n);
    EVP_CIPHER_CTX_free(c);
    next();
    if (good != 1) return std::nullopt;
    return out;
  }

 private:
  // Adds one with carry, lowest byte first: ff 00 becomes 00 01. Reusing a nonce under the same
  // key would break the encryption, and skipping one would put the two ends out of step.
  void next() {
    for (auto& b : nonce_)
      if (++b != 0) break;
  }
  const EVP_CIPHER* cipher_ = nullptr;
  Bytes key_;
  std::array<uint8_t, 12> nonce_{};
};

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void put_u16(Bytes& b, size_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
// Big-endian, as is put_u16; read_some's side reassembles the timestamp in the same order.
void put_u64(Bytes& b, uint64_t v) {
  for (int i = 7; i >= 0; --i)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The stream seen by the tunnelled protocol. Writes go from plaintext through out_ to inner_;
// reads go from inner_ into raw_, through in_ into plain_, and from there to the caller. raw_ may
// run ahead of the piece being opened, since inner_ is read in blocks of up to 16384 bytes.
class ShadowsocksStream final : public stream::Stream, public stream::Layered {
 public:
  ShadowsocksStream(StreamPtr inner, Method m, Bytes key, Bytes address)
      : inner_(std::move(inner)), m_(m), key_(std::move(key)), address_(std::move(address)) {}

  Stream& inner() override { return *inner_; }
  boost::asio::any_io_executor get_executor() override { return inner_->get_executor(); }
  async::Task<> flush() override { co_return co_await inner_->flush(); }
  async::Awaitable<void> close() override { co_await inner_->close(); }

  // The first call puts the data right behind the header, in the same write. Empty data still
  // sends the header if it has not gone out, but adds no chunk later.
  async::Task<> write_all(std::span<const uint8_t> data) override {
    Bytes out;
    if (!sent_header_) {
      AV_CO_CHECK(start_request(data, out));
    } else {
      seal_chunks(data, out);
    }
    co_return co_await inner_->write_all(out);
  }

  async::Task<size_t> read_some(std::span<uint8_t> buf) override {
    if (buf.empty()) co_return size_t{0};
    if (!sent_header_) {
      // The server opens the target only after the request header: a protocol whose
      // server speaks first would wait for ever otherwise.
      Bytes out;
      AV_CO_CHECK(start_request({}, out));
      AV_CO_CHECK(co_await inner_->write_all(out));
      AV_CO_CHECK(co_await inner_->flush());
    }
    // A loop, because a piece may decrypt to nothing. Returning 0 for it would tell the caller
    // that the stream had ended, which is so only when next_piece gives false.
    while (plain_pos_ == plain_.size()) {
      plain_.clear();
      plain_pos_ = 0;
      AV_CO_TRY(bool more, co_await next_piece());
      if (!more) co_return size_t{0};
    }
    size_t n = std::min(buf.size(), plain_.size() - plain_pos_);
    std::memcpy(buf.data(), plain_.data() + plain_pos_, n);
    plain_pos_ += n;
    co_return n;
  }

 private:
  // Builds everything that precedes ordinary chunks and takes in all of data, spilling what does
  // not fit the first piece into further chunks. It must run once per stream, as it picks the salt
  // and restarts the outgoing nonce.
  Result<void> start_request(std::span<const uint8_t> data, Bytes& out) {
    // Set before any write is awaited, so a read that starts while the first write is pending does
    // not send a second header.
    sent_header_ = true;
    if (!m_.cipher) {
      out = address_;
      out.insert(out.end(), data.begin(), data.end());
      return ok();
    }
    request_salt_.resize(m_.key_size);
    RAND_bytes(request_salt_.data(), static_cast<int>(request_salt_.size()));
    // The salt travels in the clear ahead of the sealed pieces: the server needs it to derive the
    // same subkey. The member keeps a copy for checking the 2022 response.
    out = request_salt_;
    AV_TRY(auto subkey, subkey_for(request_salt_));
    out_ = Aead(m_.cipher, std::move(subkey));
    if (!m_.edition_2022) {
      // The address opens the first chunk and payload fills the rest. With a 32-byte key,
      // "example.com" and 5 bytes of data, the address is 15 bytes, the chunk 20, and the output
      // 32 + (2 + 16) + (20 + 16) = 86 bytes.
      Bytes first = address_;
      size_t take = std::min(data.size(), kMaxClassicChunk - first.size());
      first.insert(first.end(), data.begin(), data.begin() + take);
      seal_chunks(first, out);
      seal_chunks(data.subspan(take), out);
      return ok();
    }
    // Variable header: address, padding (when no payload comes with it), initial payload.
    Bytes var = address_;
    // Leaves room for the 2-byte padding length and the largest padding, so var.size() fits its
    // 16-bit field. The address is at most 1 + 1 + 255 + 2 = 259 bytes, hence take can be no less
    // than 64374 when that much data is given, and the subtraction cannot wrap.
    size_t take = std::min(data.size(), kMaxChunk2022 - var.size() - 2 - 900);
    size_t padding = 0;
    if (take == 0) {
      uint16_t r = 0;
      RAND_bytes(reinterpret_cast<uint8_t*>(&r), sizeof r);
      // Gives 1 to 900, never 0, so a header without payload always has some padding.
      padding = 1 + r % 900;
    }
    put_u16(var, padding);
    var.resize(var.size() + padding, 0);
    var.insert(var.end(), data.begin(), data.begin() + take);
    // One type byte, 8 of time and 2 of length make 11 bytes, 27 once sealed. This piece goes
    // first because it tells the server how long the variable header is.
    Bytes fixed{0};  // request
    put_u64(fixed, static_cast<uint64_t>(now_seconds()));
    put_u16(fixed, var.size());
    out_.seal(fixed, out);
    out_.seal(var, out);
    seal_chunks(data.subspan(take), out);
    return ok();
  }

  // Writes each chunk as two sealed pieces, length and then payload, which use two successive
  // nonces. Classic data of 20000 bytes becomes chunks of 16383 and 3617. Empty data writes
  // nothing.
  void seal_chunks(std::span<const uint8_t> data, Bytes& out) {
    if (!m_.cipher) {
      out.insert(out.end(), data.begin(), data.end());
      return;
    }
    const size_t max = m_.edition_2022 ? kMaxChunk2022 : kMaxClassicChunk;
    while (!data.empty()) {
      size_t n = std::min(data.size(), max);
      Bytes len;
      put_u16(len, n);
      out_.seal(len, out);
      out_.seal(data.first(n), out);
      data = data.subspan(n);
    }
  }

  // Both directions derive from the same key_, each with the salt of its own sender, so the two
  // subkeys differ and both counters can start at zero.
  Result<Bytes> subkey_for(std::span<const uint8_t> salt) {
    if (m_.edition_2022) return shadowsocks_2022_subkey(key_, salt);
    return hkdf_sha1(key_, salt, m_.key_size);
  }

  // Reads until `raw_` holds n bytes; false at a clean end of stream before any of them.
  async::Task<bool> need(size_t n) {
    while (raw_.size() < n) {
      uint8_t chunk[16384];
      AV_CO_TRY(size_t got, co_await inner_->read_some(chunk));
      if (got == 0) {
        // An end with bytes left over means a cut piece, which must not pass for the end of the
        // data.
        if (raw_.empty()) co_return false;
        co_return fail(ProxyErrc::Protocol, "Shadowsocks stream ended inside a chunk");
      }
      raw_.insert(raw_.end(), chunk, chunk + got);
    }
    co_return true;
  }

  // raw_ must already hold n bytes, so call need(n) first. Anything beyond them stays for the next
  // piece.
  Bytes take(size_t n) {
    Bytes b(raw_.begin(), raw_.begin() + static_cast<ptrdiff_t>(n));
    raw_.erase(raw_.begin(), raw_.begin() + static_cast<ptrdiff_t>(n));
    return b;
  }

  // For pieces that have to be there: here even an end on a piece boundary is an error. Callers
  // that can accept an end at that point call need themselves beforehand.
  async::Task<Bytes> open_piece(size_t sealed_size) {
    AV_CO_TRY(bool got, co_await need(sealed_size));
    if (!got) co_return fail(ProxyErrc::Protocol, "Shadowsocks stream ended inside a chunk");
    auto p = in_.open(take(sealed_size));
    if (!p) co_return fail(ProxyErrc::Protocol, "Shadowsocks chunk failed authentication");
    co_return std::move(*p);
  }

  // Decrypts the next piece of the server's stream into plain_; false at its end.
  async::Task<bool> next_piece() {
    if (!m_.cipher) {
      AV_CO_TRY(bool got, co_await need(1));
      if (!got) co_return false;
      // Whatever has arrived is passed on whole. The clear puts raw_ into a known empty state
      // after the move, which the next need relies on.
      plain_ = std::move(raw_);
      raw_.clear();
      co_return true;
    }
    // The salt comes once, before the first piece, and in_ can open nothing until the subkey is
    // made from it. An end before the salt's first byte counts as an empty stream.
    if (!got_salt_) {
      AV_CO_TRY(bool got, co_await need(m_.key_size));
      if (!got) co_return false;
      Bytes salt = take(m_.key_size);
      AV_CO_TRY(auto subkey, subkey_for(salt));
      in_ = Aead(m_.cipher, std::move(subkey));
      got_salt_ = true;
      if (m_.edition_2022) {
        // Fixed response header: type, timestamp, the salt of our request, length.
        const size_t fixed = 1 + 8 + m_.key_size + 2;
        // With a 32-byte key the header is 1 + 8 + 32 + 2 = 43 bytes: type at 0, time at 1 to 8,
        // salt at 9 to 40, length at 41 and 42.
        AV_CO_TRY(auto head, co_await open_piece(fixed + kTag));
        if (head[0] != 1) co_return fail(ProxyErrc::Protocol, "Shadowsocks response of the wrong type");
        uint64_t ts = 0;
        for (int i = 1; i <= 8; ++i)
          ts = ts << 8 | head[i];
        // Signed, so that a server clock behind ours gives a negative skew: 30 seconds either way
        // pass, 31 fail.
        int64_t skew = static_cast<int64_t>(ts) - now_seconds();
        if (skew > kMaxClockSkew || skew < -kMaxClockSkew)
          co_return fail(ProxyErrc::Protocol, "Shadowsocks response with a stale timestamp");
        // Ties the answer to this connection. request_salt_ is filled by then, since read_some
        // sends the request header before it asks for a piece.
        if (!std::equal(request_salt_.begin(), request_salt_.end(), head.begin() + 9))
          co_return fail(ProxyErrc::Protocol, "Shadowsocks response to another request");
        // The header already carries the length of the first payload, so that payload follows
        // directly, without a length piece of its own. Later payloads take the ordinary path
        // below.
        size_t len = size_t{head[fixed - 2]} << 8 | head[fixed - 1];
        AV_CO_TRY(plain_, co_await open_piece(len + kTag));
        co_return true;
      }
    }
    // Asked before open_piece so that a stream ending exactly between chunks is a normal end.
    // After the length has been read, an end is an error.
    AV_CO_TRY(bool got, co_await need(2 + kTag));
    if (!got) co_return false;
    AV_CO_TRY(auto len_bytes, co_await open_piece(2 + kTag));
    size_t len = size_t{len_bytes[0]} << 8 | len_bytes[1];
    // Keeps the 14 bits a classic length uses: 0x4005 reads as 5. The 2022 methods use all 16.
    if (!m_.edition_2022) len &= kMaxClassicChunk;
    AV_CO_TRY(plain_, co_await open_piece(len + kTag));
    co_return true;
  }

  StreamPtr inner_;
  Method m_;
  Bytes key_;
  Bytes address_;
  bool sent_header_ = false;
  bool got_salt_ = false;
  Bytes request_salt_;
  // Separate counters: out_ is set up by start_request, in_ by the first next_piece that gets the
  // server's salt.
  Aead out_, in_;
  Bytes raw_;
  Bytes plain_;
  size_t plain_pos_ = 0;
};

std::string url_safe(std::string b64) {
  for (auto& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

// Only '-' and '_' are replaced, so text in the standard base64 alphabet is accepted too, with or
// without padding.
std::optional<std::string> from_url_safe(std::string_view text) {
  std::string s(text);
  for (auto& c : s) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  return base64::decode(s, base64::Padding::Optional);
}

// host:port with an optional bracketed IPv6 host; a missing port is 8388. The host must be
// an IPv6 address in brackets or a name or IPv4 address without URL delimiters, so that the
// URL written back reads the same.
Result<void> read_host_port(std::string_view hp, ShadowsocksConfig& out) {
  std::string_view host, port_text;
  bool has_port = false;
  if (hp.starts_with('[')) {
    // In brackets the colons belong to the address, so the port is looked for only after ']'.
    // Without brackets the first colon ends the host.
    size_t close = hp.find(']');
    if (close == std::string_view::npos)
      return fail(ProxyErrc::Protocol, "Shadowsocks URL with a broken IPv6 host");
    host = hp.substr(1, close - 1);
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(host, ec);
    if (ec || !a.is_v6()) return fail(ProxyErrc::Protocol, "Shadowsocks URL with a broken IPv6 host");
    std::string_view rest = hp.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return fail(ProxyErrc::Protocol, "Shadowsocks URL with a broken port");
      has_port = true;
      port_text = rest.substr(1);
    }
  } else {
    size_t colon = hp.find(':');
    host = hp.substr(0, colon);
    if (colon != std::string_view::npos) has_port = true, port_text = hp.substr(colon + 1);
    for (char c : host)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_'))
        return fail(ProxyErrc::Protocol, "Shadowsocks URL with a broken host");
  }
  if (host.empty()) return fail(ProxyErrc::Protocol, "Shadowsocks URL has no host");
  out.host = std::string(host);
  out.port = 8388;
  // has_port tells "host:" from "host": an empty port text goes to the parser and does not fall
  // back to the default.
  if (has_port) {
    auto p = text::parse_int<uint16_t>(port_text);
    if (!p || *p == 0 || port_text.starts_with('+'))
      return fail(ProxyErrc::Protocol, "Shadowsocks URL with a broken port");
    out.port = *p;
  }
  return ok();
}

// Only the first colon separates, so the password may contain more: "aes-256-gcm:a:b" has the
// password "a:b". Success means that method_of knows out.method, which parse_shadowsocks_url
// relies on.
Result<void> read_method_password(std::string_view mp, ShadowsocksConfig& out) {
  size_t colon = mp.find(':');
  if (colon == std::string_view::npos)
    return fail(ProxyErrc::Protocol, "Shadowsocks URL without method and password");
  out.method = std::string(mp.substr(0, colon));
  out.password = std::string(mp.substr(colon + 1));
  if (!method_of(out.method))
    return fail(ProxyErrc::Protocol, "Unsupported Shadowsocks method " + text::quoted(out.method));
  return ok();
}

}  // namespace

std::span<const std::string_view> shadowsocks_methods() { return kMethods; }

// The material is the key followed by the salt, in that order, and the subkey is as long as the
// key. Both ends must use the same context string to get the same bytes.
std::vector<uint8_t> shadowsocks_2022_subkey(std::span<const uint8_t> key,
                                             std::span<const uint8_t> salt) {
  Bytes material(key.begin(), key.end());
  material.insert(material.end(), salt.begin(), salt.end());
  Bytes out(key.size());
  blake3::derive_key("shadowsocks 2022 session subkey", material, out);
  return out;
}

Result<ShadowsocksConfig> parse_shadowsocks_url(std::string_view url) {
  constexpr std::string_view kScheme = "ss://";
  if (url.size() < kScheme.size() || !text::ascii_iequals(url.substr(0, kScheme.size()), kScheme))
    return fail(ProxyErrc::Protocol, "not a Shadowsocks URL");
  std::string_view rest = url.substr(kScheme.size());
  ShadowsocksConfig out;
  // The tag is cut off first, so a '?' or '@' inside it is not taken for a query or the end of the
  // user part.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    out.tag = percent::decode(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  std::string_view query;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // The query is gone by now, so this removes the slash of "host:port/?plugin=...".
  if (rest.ends_with('/')) rest.remove_suffix(1);
  size_t at = rest.rfind('@');
  // Without '@' the whole rest is base64 of "method:password@host:port".
  if (at == std::string_view::npos) {
    auto plain = from_url_safe(rest);
    if (!plain) return fail(ProxyErrc::Protocol, "Shadowsocks URL with broken base64");
    std::string_view p = *plain;
    // The last '@' is the separator, so a password may contain others.
    size_t pat = p.rfind('@');
    if (pat == std::string_view::npos) return fail(ProxyErrc::Protocol, "Shadowsocks URL has no host");
    AV_CHECK(read_method_password(p.substr(0, pat), out));
    AV_CHECK(read_host_port(p.substr(pat + 1), out));
  } else {
    std::string_view user = rest.substr(0, at);
    // Base64 has no colon, so one here marks the form "method:password" with percent encoding. The
    // split comes before decoding, which keeps an encoded colon in the password:
    // "aes-256-gcm:a%3Ab" gives "a:b".
    if (user.find(':') != std::string_view::npos) {
      size_t colon = user.find(':');
      AV_CHECK(read_method_password(
          percent::decode(user.substr(0, colon)) + ":" + percent::decode(user.substr(colon + 1)),
          out));
    } else {
      auto plain = from_url_safe(percent::decode(user));
      if (!plain) return fail(ProxyErrc::Protocol, "Shadowsocks URL with broken base64");
      AV_CHECK(read_method_password(*plain, out));
    }
    AV_CHECK(read_host_port(rest.substr(at + 1), out));
  }
  // Parameters other than plugin are skipped. Its value is decoded before the split at the first
  // ';', so "plugin=x%3Ba%3Bb" gives the plugin "x" with the options "a;b".
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view kv = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (!kv.starts_with("plugin=")) continue;
    std::string value = percent::decode(kv.substr(7));
    size_t semi = value.find(';');
    out.plugin = value.substr(0, semi);
    if (semi != std::string::npos) out.plugin_options = value.substr(semi + 1);
  }
  // The dereference holds because read_method_password has already refused unknown methods on both
  // paths.
  if (method_of(out.method)->edition_2022) {
    auto key = base64::decode(out.password);
    if (!key || key->size() != method_of(out.method)->key_size)
      return fail(ProxyErrc::Protocol, "Shadowsocks 2022 key must be the base64 of " +
                                           std::to_string(method_of(out.method)->key_size) +
                                           " bytes");
  }
  return out;
}

std::string shadowsocks_url(const ShadowsocksConfig& c) {
  std::string out = "ss://";
  // The 2022 password stays readable with percent encoding; other methods get the base64 form.
  // parse_shadowsocks_url tells them apart by the colon.
  if (c.method.starts_with("2022-blake3-"))
    out += c.method + ":" + percent::encode(c.password);
  else
    out += url_safe(base64::encode(c.method + ":" + c.password));
  out += "@";
  // A host with a colon needs brackets, or the parser would read the port from the first colon on.
  bool v6 = c.host.find(':') != std::string::npos;
  out += v6 ? "[" + c.host + "]" : c.host;
  out += ":" + std::to_string(c.port);
  if (c.plugin) {
    std::string p = *c.plugin;
    if (c.plugin_options) p += ";" + *c.plugin_options;
    out += "/?plugin=" + percent::encode(p);
  }
  if (c.tag) out += "#" + percent::encode(*c.tag);
  return out;
}

// Checks the config again, since it need not come from parse_shadowsocks_url, and reports
// InvalidInput where the parser reports Protocol. For plain and none the key stays empty and the
// password is not used.
Result<StreamPtr> shadowsocks_stream(StreamPtr server, const ShadowsocksConfig& config,
                                     std::string target_host, uint16_t target_port) {
  auto m = method_of(config.method);
  if (!m) return fail(ProxyErrc::InvalidInput, "Unsupported Shadowsocks method " + text::quoted(config.method));
  // The name's length goes out in a single byte, so 255 is the most it can state.
  if (target_host.empty() || target_host.size() > 255)
    return fail(ProxyErrc::InvalidInput, "Domain exceeded max sequence length");
  Bytes key;
  if (m->edition_2022) {
    auto k = base64::decode(config.password);
    if (!k || k->size() != m->key_size)
      return fail(ProxyErrc::InvalidInput, "Shadowsocks 2022 key of the wrong size");
    key.assign(k->begin(), k->end());
  } else if (m->cipher) {
    key = password_key(config.password, m->key_size);
  }
  // The target goes as a name, also when it is an address text: the server resolves it.
  Bytes address{3, static_cast<uint8_t>(target_host.size())};
  address.insert(address.end(), target_host.begin(), target_host.end());
  put_u16(address, target_port);
  return StreamPtr(std::make_unique<ShadowsocksStream>(std::move(server), *m, std::move(key),
                                                       std::move(address)));
}

}  // namespace avelin::proxy
