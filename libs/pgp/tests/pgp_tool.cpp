// pgp-tool: a small command-line driver of the engine for tests, seeds and timings.
//   pgp-tool generate UID SECRET_OUT PUBLIC_OUT
//   pgp-tool encrypt [--v2] [--anonymous] [--compress] [--sign SECRET] [--password PW]
//                    [--stream] [--repeat N] IN OUT [PUBLIC...]
//   pgp-tool decrypt [--key SECRET]... [--password PW] [--verify PUBLIC]... [--stream]
//                    [--repeat N] IN OUT
//   pgp-tool sign SECRET IN OUT
//   pgp-tool verify SIG IN PUBLIC...
// Inputs may be armoured or binary; OUT of encrypt and sign is armoured. decrypt and
// verify print the fingerprints of valid signers, one a line. With --stream, encrypt and
// decrypt go from file to file in bounded memory (binary messages only); --repeat runs the
// operation N times and prints the milliseconds it took (keys read once) on stderr.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "pgp/armor.hpp"
#include "pgp/message.hpp"

using namespace avelin;
using namespace avelin::pgp;

namespace {

Bytes read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  if (s.starts_with("-----BEGIN")) {
    auto a = dearmor(s);
    if (!a) {
      std::cerr << p << ": " << a.error().to_string() << "\n";
      std::exit(2);
    }
    return a->data;
  }
  return Bytes(s.begin(), s.end());
}
void write_file(const std::string& p, ByteView b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
void write_file(const std::string& p, std::string_view s) {
  write_file(p, as_bytes(s));
}

template <class T>
T must(Result<T> r, const std::string& what) {
  if (!r) {
    std::cerr << what << ": " << r.error().to_string() << "\n";
    std::exit(1);
  }
  return std::move(*r);
}
void must(Result<void> r, const std::string& what) {
  if (!r) {
    std::cerr << what << ": " << r.error().to_string() << "\n";
    std::exit(1);
  }
}

int usage() {
  std::cerr << "usage: pgp-tool generate|encrypt|decrypt|sign|verify ...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string cmd = args[0];
  args.erase(args.begin());
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  if (cmd == "generate" && args.size() == 3) {
    SecretKey k = must(generate_key(args[0], now), "generate");
    write_file(args[1], k.to_bytes());
    write_file(args[2], k.public_key().to_bytes());
    std::cout << k.fingerprint().hex() << "\n";
    return 0;
  }
  EncryptOptions o;
  std::vector<SecretKey> keys;
  std::vector<std::string> passwords;
  std::vector<PublicKey> verify;
  std::optional<SecretKey> signer;
  std::vector<std::string> rest;
  bool stream = false;
  int repeat = 1;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= args.size()) std::exit(usage());
      return args[++i];
    };
    if (a == "--v2")
      o.seipd_v2 = true;
    else if (a == "--anonymous")
      o.anonymous_recipients = true;
    else if (a == "--compress")
      o.compress = true;
    else if (a == "--sign")
      signer = must(SecretKey::from_bytes(read_file(next())), "secret key");
    else if (a == "--password")
      passwords.push_back(next());
    else if (a == "--key")
      keys.push_back(must(SecretKey::from_bytes(read_file(next())), "secret key"));
    else if (a == "--verify")
      verify.push_back(must(PublicKey::from_bytes(read_file(next())), "public key"));
    else if (a == "--stream")
      stream = true;
    else if (a == "--repeat")
      repeat = std::stoi(next());
    else
      rest.push_back(a);
  }
  if (signer) o.signer = &*signer;
  auto timed = [&](auto&& op) {
    auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i)
      op();
    if (repeat > 1 || stream)
      std::cerr
          << "ms="
          << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count()
          << "\n";
  };
  if (cmd == "encrypt" && rest.size() >= 2) {
    std::vector<PublicKey> to;
    for (size_t i = 2; i < rest.size(); ++i)
      to.push_back(must(PublicKey::from_bytes(read_file(rest[i])), "public key"));
    if (stream) {
      timed([&] {
        auto in = must(FileSource::open(rest[0]), "input");
        auto out = must(FileWriter::create(rest[1]), "output");
        if (!passwords.empty())
          must(encrypt_with_password(in, out, passwords[0], o), "encrypt");
        else
          must(encrypt(in, out, to, o), "encrypt");
      });
      return 0;
    }
    Bytes plain = read_file(rest[0]);
    Bytes out;
    timed([&] {
      out = !passwords.empty() ? must(encrypt_with_password(plain, passwords[0], o), "encrypt")
                               : must(encrypt(plain, to, o), "encrypt");
    });
    write_file(rest[1], armor(ArmorKind::Message, out));
    return 0;
  }
  if (cmd == "decrypt" && rest.size() == 2) {
    std::vector<Fingerprint> signers;
    if (stream) {
      timed([&] {
        auto in = must(FileSource::open(rest[0]), "input");
        auto out = must(FileWriter::create(rest[1]), "output");
        Message m = must(decrypt(in, out, keys, passwords), "decrypt");
        signers = m.verify(verify, now);
      });
    } else {
      Bytes msg = read_file(rest[0]);
      Message m;
      timed([&] {
        m = must(decrypt(msg, keys, passwords), "decrypt");
        signers = m.verify(verify, now);
      });
      write_file(rest[1], m.data);
    }
    for (const auto& f : signers)
      std::cout << f.hex() << "\n";
    return 0;
  }
  if (cmd == "sign" && rest.size() == 3) {
    SecretKey k = must(SecretKey::from_bytes(read_file(rest[0])), "secret key");
    write_file(rest[2], armor(ArmorKind::Signature,
                              must(sign_detached(read_file(rest[1]), k, now), "sign")));
    return 0;
  }
  if (cmd == "verify" && rest.size() >= 3) {
    std::vector<PublicKey> ks;
    for (size_t i = 2; i < rest.size(); ++i)
      ks.push_back(must(PublicKey::from_bytes(read_file(rest[i])), "public key"));
    auto fs = must(verify_detached(read_file(rest[1]), read_file(rest[0]), ks, now), "verify");
    for (const auto& f : fs)
      std::cout << f.hex() << "\n";
    return fs.empty() ? 1 : 0;
  }
  return usage();
}
