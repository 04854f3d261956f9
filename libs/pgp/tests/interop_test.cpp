// Interop with real peers: GnuPG 2.2 (gpg in a private home folder) and OpenPGP.js 6
// (through tests/interop/peer.mjs under node). Both directions: what the engine writes
// they read, and what they write the engine reads. Nothing here reaches the network.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/text.hpp"
#include "peer_shell/peer_shell.hpp"
#include "pgp/armor.hpp"
#include "pgp/message.hpp"

namespace fs = std::filesystem;

namespace avelin::pgp {
namespace {

// Whole seconds since the Unix epoch. The tests hand it to key generation and to the verify calls
// as the current time.
int64_t now() {
  return static_cast<int64_t>(std::time(nullptr));
}

Bytes bytes_of(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

// The stream closes when the function returns, so a gpg or node process started afterwards finds
// the whole file. An existing file is truncated first, which lets loops reuse one name. Binary
// mode keeps the CR LF pairs of the samples byte for byte.
void write_file(const fs::path& p, ByteView data) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}
void write_file(const fs::path& p, std::string_view s) {
  write_file(p, as_bytes(s));
}
using avelin::testing::Proc;
using avelin::testing::sh;
Bytes read_file(const fs::path& p) {
  return avelin::testing::read_file_bytes(p);
}
std::string read_text(const fs::path& p) {
  return avelin::testing::read_file_text(p);
}
// Commands are built as one string for a shell, so a path has to pass through here before it is
// joined to a command line.
std::string q(const fs::path& p) {
  return avelin::testing::shell_quoted(p);
}

// Owns a fresh directory and deletes it with all its contents on destruction. Where a Gpg home
// lies inside, declare the TempDir first: locals are destroyed in reverse order, so the directory
// then goes last.
class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "avpgp-XXXXXX").string();
    // mkdtemp replaces the six X characters inside t itself, which is why it gets the mutable
    // buffer and why t, not d, is stored afterwards.
    char* d = mkdtemp(t.data());
    EXPECT_NE(d, nullptr);
    path_ = t;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, since an
    // exception must not leave a destructor.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view n) const { return path_ / n; }

 private:
  fs::path path_;
};

// A GnuPG home folder that makes and exports keys.
class Gpg : public avelin::testing::GpgHome {
 public:
  using GpgHome::GpgHome;
  // Generates a key; returns its fingerprint.
  std::string generate(const std::string& uid, const std::string& algo,
                       const std::string& sub_algo = "") const {
    // With no sub_algo, GnuPG gets the usage "default" and decides the key's layout itself. With
    // one, the primary is limited to sign and certify, and the second command below adds a
    // separate encryption subkey. The uid stands between single quotes, so it must not contain
    // one.
    Proc r = (*this)("--quick-gen-key '" + uid + "' " + algo +
                     (sub_algo.empty() ? " default" : " sign,cert") + " never");
    EXPECT_EQ(r.rc, 0) << r.out;
    // The new key is found again by its user id, so a uid must not be used twice within one home.
    std::string fpr = fingerprint(uid);
    if (!sub_algo.empty()) {
      Proc s = (*this)("--quick-add-key " + fpr + " " + sub_algo + " encr never");
      EXPECT_EQ(s.rc, 0) << s.out;
    }
    return fpr;
  }
  // The export goes through a file in the home named after the fingerprint, so exporting the same
  // key again targets the same path. Without --armor the result is binary packets, which
  // PublicKey::from_bytes can take directly.
  Bytes export_public(const std::string& fpr) const {
    fs::path f = home() / ("pub-" + fpr);
    EXPECT_EQ((*this)("--export -o " + q(f) + " " + fpr).rc, 0);
    return read_file(f);
  }
  Bytes export_secret(const std::string& fpr) const {
    fs::path f = home() / ("sec-" + fpr);
    EXPECT_EQ((*this)("--export-secret-keys -o " + q(f) + " " + fpr).rc, 0);
    return read_file(f);
  }
};

fs::path peer_script() {
  return fs::path(PGP_INTEROP_DIR) / "peer.mjs";
}

// Runs one OpenPGP.js operation; the result is its JSON line.
Proc js(const std::string& op, const std::string& json) {
  std::string arg = json;
  std::string escaped;
  // The JSON travels as one single-quoted shell argument. A single quote cannot be escaped inside
  // such quotes, so each one closes the string, adds an escaped quote and opens it again: it's
  // becomes it'\''s.
  for (char c : arg) {
    if (c == '\'')
      escaped += "'\\''";
    else
      escaped += c;
  }
  // Error output is merged into the result, so a failing assertion that prints r.out also shows
  // what node complained about. Callers therefore search the output for fragments instead of
  // parsing it whole.
  return sh("node " + q(peer_script()) + " " + op + " '" + escaped + "' 2>&1");
}

// Wraps a path as a JSON string without escaping anything, so the path must not contain double
// quotes or backslashes.
std::string jstr(const fs::path& p) {
  return "\"" + p.string() + "\"";
}

// Peer keys are slow to make, so one directory, one GnuPG home and one key of ours serve a whole
// suite. GnuPG and OpenPgpJs are two names for this type but separate suites to gtest, so the
// setup runs once for each. Files left in dir() stay visible to later tests of the same suite, so
// a test should write its inputs before it reads them.
struct Fixture : ::testing::Test {
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(fs::path(PGP_INTEROP_DIR) / "node_modules" / "openpgp"))
        << "OpenPGP.js missing: run scripts/bootstrap";
    dir_ = new TempDir();
    // The home lies inside dir_, so the directory has to exist first.
    gpg_ = new Gpg(*dir_ / "gnupg");
    // The time passed in is a minute back, so it lies behind the clock when the peers and the
    // later verify calls look at the key.
    ours_ = new SecretKey(*generate_key("<me@avelin.test>", now() - 60));
    write_file(*dir_ / "ours.pub.asc", armor(ArmorKind::PublicKey, ours_->public_key().to_bytes()));
    write_file(*dir_ / "ours.sec.asc", armor(ArmorKind::PrivateKey, ours_->to_bytes()));
    // The public half alone is imported. This home can encrypt to our key and check its
    // signatures, but cannot decrypt with it, so a message GnuPG manages to open was opened with
    // one of its own keys.
    Proc imp = (*gpg_)("--import " + q(*dir_ / "ours.pub.asc"));
    ASSERT_EQ(imp.rc, 0) << imp.out;
    gpg_cv_ = gpg_->generate("cv@gnupg.test", "future-default");
    gpg_rsa_ = gpg_->generate("rsa@gnupg.test", "rsa2048", "rsa2048");
  }
  static void TearDownTestSuite() {
    // The home goes before dir_, whose destructor removes the tree the home lies in. The pointers
    // are not reset, as the next suite's setup assigns them anew.
    delete gpg_;
    delete ours_;
    delete dir_;
  }
  static const TempDir& dir() { return *dir_; }
  static const Gpg& gpg() { return *gpg_; }
  static const SecretKey& ours() { return *ours_; }

  static inline TempDir* dir_ = nullptr;
  static inline Gpg* gpg_ = nullptr;
  static inline SecretKey* ours_ = nullptr;
  static inline std::string gpg_cv_, gpg_rsa_;
};

using GnuPG = Fixture;
using OpenPgpJs = Fixture;

// Repeats a 47-byte line until there are at least n bytes, then cuts to exactly n, so the text
// usually ends in mid-line. For n = 3000 that is 64 lines or 3008 bytes, with the last 8 dropped.
// The lines end in CR LF, the form text signatures are computed over, so text mode should not
// alter the data.
Bytes sample(size_t n) {
  std::string s;
  while (s.size() < n)
    s += "Line of an e-mail body, with some text in it.\r\n";
  s.resize(n);
  return bytes_of(s);
}

// ---------------------------------------------------------------- GnuPG

TEST_F(GnuPG, ReadsOurKeysMessagesAndSignatures) {
  PublicKey cv = *PublicKey::from_bytes(gpg().export_public(gpg_cv_));
  PublicKey rsa = *PublicKey::from_bytes(gpg().export_public(gpg_rsa_));
  // Beyond the 64 KiB of one part: the packets come in partial lengths.
  Bytes plain = sample(150000);
  struct Case {
    const char* name;
    const PublicKey* to;
    bool compress;
    bool anonymous;
  };
  // The rows vary the recipient's algorithm, compression and hidden recipients together. The two
  // booleans are compress and anonymous, in that order.
  for (Case c : {Case{"cv25519", &cv, false, false}, Case{"rsa", &rsa, true, false},
                 Case{"anonymous", &cv, true, true}}) {
    EncryptOptions o;
    o.signer = &ours();
    o.compress = c.compress;
    o.anonymous_recipients = c.anonymous;
    // GnuPG tries its key on every anonymous packet and reports the misses in its exit
    // code, so the anonymous message goes to its key alone.
    std::vector<PublicKey> to = {*c.to};
    // Named recipients include us as well, with our key at the front of the list. GnuPG has no
    // secret for that one and must get the session key through c.to.
    if (!c.anonymous) to.insert(to.begin(), ours().public_key());
    auto enc = encrypt(plain, to, o);
    ASSERT_TRUE(enc) << c.name << ": " << enc.error().to_string();
    fs::path in = dir() / "to-gpg.asc", out = dir() / "from-ours";
    write_file(in, armor(ArmorKind::Message, *enc));
    // --status-fd 1 sends the machine-readable status lines to standard output, where r.out picks
    // them up. The plaintext goes to a file through -o, so the two do not mix.
    Proc r = gpg()("--status-fd 1 -o " + q(out) + " --decrypt " + q(in));
    ASSERT_EQ(r.rc, 0) << c.name << ": " << r.out;
    // VALIDSIG is followed by the fingerprint of the key that made the signature, so this match
    // shows both that the signature is good and that our primary key made it.
    EXPECT_NE(r.out.find("[GNUPG:] VALIDSIG " + ours().fingerprint().hex()), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("DECRYPTION_OKAY"), std::string::npos);
    EXPECT_EQ(read_file(out), plain) << c.name;
  }
  // Detached signature over exact bytes.
  fs::path data = dir() / "signed-data", sig = dir() / "signed-data.asc";
  write_file(data, plain);
  write_file(sig, armor(ArmorKind::Signature, *sign_detached(plain, ours(), 0)));
  Proc v = gpg()("--status-fd 1 --verify " + q(sig) + " " + q(data));
  ASSERT_EQ(v.rc, 0) << v.out;
  EXPECT_NE(v.out.find("VALIDSIG " + ours().fingerprint().hex()), std::string::npos) << v.out;
  // GnuPG lists our key with its user id and both usages.
  Proc l = gpg()("--with-colons --list-keys " + ours().fingerprint().hex());
  EXPECT_NE(l.out.find("<me@avelin.test>"), std::string::npos);
  // In the capability field, small letters are what the primary key itself may do (sign, certify)
  // and capitals are what the key as a whole can do, here with encryption added by the subkey. The
  // next check finds the subkey's own record, with usage e and its curve.
  EXPECT_NE(l.out.find(":scESC:"), std::string::npos) << l.out;
  EXPECT_NE(l.out.find(":e:::::cv25519:"), std::string::npos) << l.out;
}

// The opposite direction: GnuPG signs and encrypts to our key, and the engine must open each
// message, recover the same bytes and name the right signer.
TEST_F(GnuPG, WeReadTheirDefaultsAndPartialLengths) {
  PublicKey them = *PublicKey::from_bytes(gpg().export_public(gpg_cv_));
  PublicKey rsa = *PublicKey::from_bytes(gpg().export_public(gpg_rsa_));
  Bytes plain = sample(200000);
  fs::path in = dir() / "plain";
  write_file(in, plain);
  struct Case {
    const char* name;
    std::string args;
    const PublicKey* signer;
  };
  std::string to = " -r " + ours().fingerprint().hex();
  // Each row's args choose the signing key with -u, and signer must point at that same key,
  // because the verification below compares against its fingerprint.
  for (const Case& c : {Case{"default", "-u " + gpg_cv_, &them},
                        Case{"zip", "--compress-algo zip -u " + gpg_rsa_, &rsa},
                        Case{"bzip2", "--compress-algo bzip2 -u " + gpg_cv_, &them},
                        Case{"uncompressed", "--compress-algo none -u " + gpg_cv_, &them},
                        Case{"armored", "--armor -u " + gpg_cv_, &them},
                        Case{"text signature", "--textmode -u " + gpg_rsa_, &rsa}}) {
    // One output path serves all the rows, and --yes in the command lets GnuPG overwrite it. The
    // command is spelled out here because the input has to come through a pipe.
    fs::path out = dir() / "from-gpg";
    // From a pipe, so that GnuPG writes partial body lengths.
    Proc r = sh("cat " + q(in) + " | gpg --homedir " + q(gpg().home()) +
                " --batch --yes --trust-model always --pinentry-mode loopback --passphrase '' " +
                c.args + to + " --sign --encrypt -o " + q(out) + " 2>&1");
    ASSERT_EQ(r.rc, 0) << r.out;
    Bytes msg = read_file(out);
    // decrypt is given binary packets, so the armor has to come off first. Only the row whose args
    // begin with --armor produces any.
    if (c.args.starts_with("--armor")) msg = dearmor(std::string(msg.begin(), msg.end()))->data;
    auto m = decrypt(msg, {ours()}, {});
    ASSERT_TRUE(m) << c.name << ": " << m.error().to_string();
    EXPECT_EQ(m->data, plain) << c.name;
    EXPECT_EQ(m->seipd_version, 1);
    // --textmode must be visible in the signature type, as the digest for a text signature is
    // taken over normalized line endings rather than the raw bytes.
    if (std::string_view(c.name) == "text signature") {
      EXPECT_EQ(m->signatures.at(0).type, SigType::Text);
    }
    // Both keys are offered as candidates, but the result has to be exactly the one that signed. A
    // key that is merely present must not be reported.
    EXPECT_EQ(m->verify({ours().public_key(), *c.signer}, now()),
              std::vector<Fingerprint>{c.signer->fingerprint()})
        << c.name;
  }
}

// Runs each kind of key through the same steps: parse, write back, verify the certificate, check a
// GnuPG signature, then encrypt for GnuPG to read. The new keys join the suite's shared home
// beside the two from the setup.
TEST_F(GnuPG, TheirKeysParseVerifyAndRoundTrip) {
  Gpg& g = *gpg_;
  std::string p256 = g.generate("p256@gnupg.test", "nistp256", "nistp256");
  std::string p384 = g.generate("p384@gnupg.test", "nistp384", "nistp384");
  std::string p521 = g.generate("p521@gnupg.test", "nistp521", "nistp521");
  std::string bp = g.generate("bp@gnupg.test", "brainpoolP256r1", "brainpoolP256r1");
  std::string bp384 = g.generate("bp384@gnupg.test", "brainpoolP384r1", "brainpoolP384r1");
  std::string bp512 = g.generate("bp512@gnupg.test", "brainpoolP512r1", "brainpoolP512r1");
  std::string dsa = g.generate("dsa@gnupg.test", "dsa2048");
  // A signing subkey: GnuPG signs with it, and binds it with an embedded back signature.
  std::string sub = g.generate("sub@gnupg.test", "future-default");
  ASSERT_EQ(g("--quick-add-key " + sub + " ed25519 sign never").rc, 0);
  Bytes data = sample(3000);
  fs::path df = dir() / "to-sign";
  write_file(df, data);
  for (const std::string& fpr : {gpg_cv_, gpg_rsa_, p256, p384, p521, bp, bp384, bp512, dsa, sub}) {
    Bytes exported = g.export_public(fpr);
    auto k = PublicKey::from_bytes(exported);
    ASSERT_TRUE(k) << fpr << ": " << k.error().to_string();
    EXPECT_EQ(k->fingerprint().hex(), fpr);
    // The written form must equal the export byte for byte, so parsing has to preserve the
    // encoding GnuPG chose and not just the meaning of the fields.
    EXPECT_EQ(k->to_bytes(), exported);
    EXPECT_TRUE(k->verify(now())) << fpr << ": " << k->verify(now()).error().to_string();
    // Their detached signature verifies here (RSA, EdDSA, ECDSA, DSA).
    fs::path sig = dir() / "their.sig";
    // fpr names the primary key, but for the key with a signing subkey GnuPG signs with the
    // subkey. verify_detached gets the same single certificate either way and has to find the
    // right key inside it.
    Proc s = g("--armor -u " + fpr + " -o " + q(sig) + " --detach-sign " + q(df));
    ASSERT_EQ(s.rc, 0) << s.out;
    auto a = dearmor_expect(read_text(sig), {ArmorKind::Signature});
    ASSERT_TRUE(a);
    auto v = verify_detached(data, a->data, {*k}, now());
    ASSERT_TRUE(v) << v.error().to_string();
    EXPECT_EQ(v->size(), 1u) << fpr;
    // An issuer other than fpr proves that the subkey really signed. Without this check the case
    // could pass on a primary key signature and never exercise the subkey path.
    if (fpr == sub) {
      auto sigs = *parse_packets(a->data);
      auto parsed = Signature::parse(sigs.at(0).body);
      ASSERT_TRUE(parsed);
      EXPECT_NE(parsed->issuer_fingerprints().at(0).hex(), fpr) << "made by the subkey";
    }
    // Encryption to their subkey (ECDH on every curve, RSA), decrypted by GnuPG.
    if (fpr == dsa) continue;  // ElGamal subkey: not an encryption target here
    EncryptOptions o;
    o.signer = &ours();
    auto enc = encrypt(data, {*k}, o);
    ASSERT_TRUE(enc) << fpr << ": " << enc.error().to_string();
    fs::path ef = dir() / "enc.pgp", out = dir() / "dec";
    write_file(ef, *enc);
    Proc d = g("-o " + q(out) + " --decrypt " + q(ef));
    ASSERT_EQ(d.rc, 0) << fpr << ": " << d.out;
    EXPECT_EQ(read_file(out), data);
  }
}

// Takes an RSA secret key out of GnuPG, opens a message with it, then damages the encrypted
// session key to see which error comes back.
TEST_F(GnuPG, ImportedRsaSecretKeyDecrypts) {
  auto sec = SecretKey::from_bytes(gpg().export_secret(gpg_rsa_));
  ASSERT_TRUE(sec) << sec.error().to_string();
  // The RSA primary key could decrypt, but its flags say certify and sign only.
  EXPECT_EQ(sec->decryption_keys(),
            std::vector<const KeyMaterial*>{&sec->cert().subkeys.at(0).key});
  Bytes plain = bytes_of("to an imported RSA key");
  fs::path in = dir() / "rsa-plain", out = dir() / "rsa-msg";
  write_file(in, plain);
  Proc r = gpg()("-r " + gpg_rsa_ + " -o " + q(out) + " --encrypt " + q(in));
  ASSERT_EQ(r.rc, 0) << r.out;
  // Our key is listed first although the message is not addressed to it, so a key that does not
  // fit must not stop the search before *sec is reached.
  auto m = decrypt(read_file(out), {ours(), *sec}, {});
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->data, plain);
  // The same packets under a wrong key: no session key, no padding oracle in the error.
  Bytes msg = read_file(out);
  auto packets = *parse_packets(msg);
  // The message has one recipient, so its first packet holds the RSA-encrypted session key.
  // Flipping one bit in the fifth byte from the end makes the RSA result unusable, while the
  // recipient's key id at the front still matches. The remaining packets are copied as they were.
  Packet pk = packets[0];
  pk.body[pk.body.size() - 5] ^= 0x40;
  pk.header.clear();
  Bytes bad;
  pk.write(bad);
  for (size_t i = 1; i < packets.size(); ++i)
    packets[i].write(bad);
  auto b = decrypt(bad, {*sec}, {});
  ASSERT_FALSE(b);
  // IntegrityFailure is the expected answer here, not the NoSessionKey that a wrong password gives
  // in the tests below. A damaged RSA block thus looks like changed data to the caller.
  EXPECT_TRUE(b.error().is(Errc::IntegrityFailure)) << b.error().to_string();
}

// GnuPG's password packets (version 4, with and without an encrypted session key): a
// wrong password tried first neither ends the search nor reads as a changed message.
TEST_F(GnuPG, WrongPasswordBeforeTheRightOne) {
  // A home of its own, because the passphrase in the options below would not suit the suite's
  // shared keys.
  TempDir d;
  Gpg g(d / "home", "--passphrase 'right words' --s2k-count 65536");
  ASSERT_EQ(g("--import " + q(dir() / "ours.pub.asc")).rc, 0);
  Bytes plain = bytes_of("to a password");
  fs::path in = d / "plain";
  write_file(in, plain);
  // With the empty form, GnuPG uses the key derived from the password directly, so a wrong
  // password still yields a key and shows itself only when the data is decrypted. With a recipient
  // added, the password unwraps a random session key instead.
  const std::vector<std::string> forms = {"", "-r " + ours().fingerprint().hex() + " --encrypt "};
  for (const std::string& to : forms) {
    fs::path out = d / "msg";
    Proc r = g(to + "-o " + q(out) + " --symmetric " + q(in));
    ASSERT_EQ(r.rc, 0) << r.out;
    Bytes msg = read_file(out);
    // No secret keys are passed, so in the second form, too, the password is the only way in.
    auto m = decrypt(msg, {}, {"wrong words", "right words"});
    ASSERT_TRUE(m) << to << ": " << m.error().to_string();
    EXPECT_EQ(m->data, plain);
    auto wrong = decrypt(msg, {}, {"wrong words"});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().is(Errc::NoSessionKey)) << to << ": " << wrong.error().to_string();
  }
}

// Follows a locked key through its life: it parses while locked, refuses to work, survives a wrong
// passphrase, unlocks, and is then stored and used without one.
TEST_F(GnuPG, PassphraseProtectedSecretKeyUnlocks) {
  TempDir d;
  Gpg g(d / "home", "--passphrase 'pass phrase'");
  std::string fpr = g.generate("locked@gnupg.test", "future-default");
  auto locked = SecretKey::from_bytes(g.export_secret(fpr));
  ASSERT_TRUE(locked) << locked.error().to_string();
  EXPECT_TRUE(locked->cert().primary.secret_protected);
  EXPECT_TRUE(locked->decryption_keys().empty());
  // The error text must mention the passphrase, so a user can tell a locked key from one that
  // cannot sign at all.
  auto no_sign = locked->signing_key(now());
  ASSERT_FALSE(no_sign);
  EXPECT_NE(no_sign.error().to_string().find("passphrase"), std::string::npos);
  // unlock returns a new result, and locked is used again below, so a failed attempt must leave it
  // fit for another try.
  auto wrong = locked->unlock("wrong");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().is(Errc::NoSessionKey));
  auto key = locked->unlock("pass phrase");
  ASSERT_TRUE(key) << key.error().to_string();
  // The unlocked key is written out and read back, and the rest of the test uses that copy. This
  // shows that the serialized form carries usable secrets, not just the object in memory.
  auto stored = SecretKey::from_bytes(key->to_bytes());
  ASSERT_TRUE(stored) << stored.error().to_string();
  EXPECT_FALSE(stored->cert().subkeys.at(0).key.secret_protected);

  Bytes plain = bytes_of("to a key that had a passphrase");
  fs::path in = d / "plain", out = d / "msg";
  write_file(in, plain);
  ASSERT_EQ(g("-r " + fpr + " -o " + q(out) + " --encrypt " + q(in)).rc, 0);
  auto m = decrypt(read_file(out), {*stored}, {});
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->data, plain);
  fs::path sig = d / "sig.asc";
  write_file(sig, armor(ArmorKind::Signature, *sign_detached(plain, *stored, 0)));
  Proc v = g("--status-fd 1 --verify " + q(sig) + " " + q(in));
  EXPECT_NE(v.out.find("VALIDSIG " + fpr), std::string::npos) << v.out;
}

// Makes the same kind of key twice with SHA-1 self signatures, once dated 2020 and once dated
// today. The first must be accepted and the second refused.
TEST_F(GnuPG, Sha1SelfSignaturesCountOnlyWhenOld) {
  struct Case {
    std::string time;
    bool counts;
  };
  for (const Case& c : {Case{"20200101T000000", true}, Case{"", false}}) {
    TempDir d;
    std::string extra = "--cert-digest-algo SHA1";
    // The exclamation mark freezes GnuPG's clock at the given time instead of letting it run on
    // from there. An empty time leaves the real clock in place.
    if (!c.time.empty()) extra += " --faked-system-time " + c.time + "!";
    Gpg g(d / "home", extra);
    std::string fpr = g.generate("sha1@gnupg.test", "rsa2048", "rsa2048");
    auto k = PublicKey::from_bytes(g.export_public(fpr));
    ASSERT_TRUE(k) << k.error().to_string();
    const Signature& self = *k->cert().users.at(0).sigs.at(0).sig;
    // Confirms that GnuPG really used SHA-1. With another digest the rows below would say nothing
    // about the rule being tested.
    ASSERT_EQ(self.hash_algo, HashAlgo::Sha1);
    // Both rows are judged at the real current time, so what separates them is the date inside the
    // signatures, not the moment of the check.
    EXPECT_EQ(bool(k->verify(now())), c.counts) << c.time;
    EXPECT_EQ(bool(k->encryption_subkey(now())), c.counts) << c.time;
  }
}

// ---------------------------------------------------------------- OpenPGP.js

TEST_F(OpenPgpJs, ReadsOurKeysMessagesAndSignatures) {
  fs::path pub = dir() / "ours.pub.asc", sec = dir() / "ours.sec.asc";
  Proc i = js("inspect", "{\"key\":" + jstr(pub) + "}");
  ASSERT_EQ(i.rc, 0) << i.out;
  EXPECT_NE(i.out.find(ours().fingerprint().hex()), std::string::npos);
  EXPECT_NE(i.out.find(ours().cert().subkeys[0].key.fingerprint.hex()), std::string::npos) << i.out;

  Bytes plain = sample(150000);  // in partial lengths
  // The peer's signers list is matched against the key id, not the full fingerprint.
  std::string id = ours().key_id().hex();
  struct Case {
    const char* name;
    bool v2, anonymous, compress, password;
  };
  // The four booleans are v2, anonymous, compress and password. The last row has no recipient key,
  // so the peer must open it from the password alone.
  for (Case c :
       {Case{"v1", false, false, true, false}, Case{"v2", true, false, false, false},
        Case{"v2 anonymous", true, true, true, false}, Case{"password", true, false, true, true}}) {
    EncryptOptions o;
    o.signer = &ours();
    o.seipd_v2 = c.v2;
    o.anonymous_recipients = c.anonymous;
    o.compress = c.compress;
    auto enc = c.password ? encrypt_with_password(plain, "shared secret", o)
                          : encrypt(plain, {ours().public_key()}, o);
    ASSERT_TRUE(enc) << enc.error().to_string();
    fs::path in = dir() / "to-js.asc", out = dir() / "from-js";
    write_file(in, armor(ArmorKind::Message, *enc));
    std::string args =
        "{\"in\":" + jstr(in) + ",\"out\":" + jstr(out) + ",\"verify\":[" + jstr(pub) + "]";
    // Completes the JSON object left open above, with either the password or the secret key that
    // opens the message, never both.
    args += c.password ? ",\"password\":\"shared secret\"}" : ",\"keys\":[" + jstr(sec) + "]}";
    Proc r = js("decrypt", args);
    ASSERT_EQ(r.rc, 0) << c.name << ": " << r.out;
    // The pattern includes both brackets, so it matches only if our key is the single signer
    // listed.
    EXPECT_NE(r.out.find("\"signers\":[\"" + id + "\"]"), std::string::npos)
        << c.name << ": " << r.out;
    EXPECT_EQ(read_file(out), plain) << c.name;
  }
  fs::path data = dir() / "js-signed", sig = dir() / "js-signed.asc";
  write_file(data, plain);
  write_file(sig, armor(ArmorKind::Signature, *sign_detached(plain, ours(), 0)));
  Proc v = js("verify",
              "{\"in\":" + jstr(data) + ",\"sig\":" + jstr(sig) + ",\"keys\":[" + jstr(pub) + "]}");
  ASSERT_EQ(v.rc, 0) << v.out;
  EXPECT_NE(v.out.find("\"signers\":[\"" + id + "\"]"), std::string::npos) << v.out;
}

// For each kind of key OpenPGP.js can make here, messages and signatures go both ways. After that
// come a version 6 key that must be refused and messages encrypted to a password.
TEST_F(OpenPgpJs, WeReadTheirKeysAndRfc9580Forms) {
  struct KeyCase {
    const char* name;
    std::string gen;
  };
  Bytes plain = sample(20000);
  fs::path in = dir() / "js-plain";
  write_file(in, plain);
  fs::path our_pub = dir() / "ours.pub.asc";
  // gen is a JSON fragment spliced in after the pub entry, so a non-empty one has to begin with a
  // comma. An empty one leaves the key type to the peer.
  for (const KeyCase& kc :
       {KeyCase{"ecc legacy", ""}, KeyCase{"curve25519", ",\"type\":\"curve25519\""},
        KeyCase{"rsa", ",\"type\":\"rsa\",\"rsaBits\":2048"},
        KeyCase{"p256", ",\"type\":\"ecc\",\"curve\":\"nistP256\""},
        KeyCase{"curve448", ",\"type\":\"curve448\""},
        KeyCase{"aead key", ",\"type\":\"curve25519\",\"aead\":\"ocb\""}}) {
    fs::path priv = dir() / "js.key", pub = dir() / "js.pub";
    Proc g = js("genkey", "{\"email\":\"js@peer.test\",\"priv\":" + jstr(priv) +
                              ",\"pub\":" + jstr(pub) + kc.gen + "}");
    ASSERT_EQ(g.rc, 0) << g.out;
    auto pa = dearmor_expect(read_text(pub), {ArmorKind::PublicKey});
    ASSERT_TRUE(pa);
    auto theirs = PublicKey::from_bytes(pa->data);
    ASSERT_TRUE(theirs) << kc.name << ": " << theirs.error().to_string();
    EXPECT_EQ(theirs->to_bytes(), pa->data);
    EXPECT_TRUE(theirs->verify(now())) << kc.name;
    EXPECT_NE(g.out.find(theirs->fingerprint().hex()), std::string::npos);
    auto sa = dearmor(read_text(priv));
    ASSERT_TRUE(sa);
    auto their_secret = SecretKey::from_bytes(sa->data);
    ASSERT_TRUE(their_secret) << their_secret.error().to_string();

    // They encrypt to our key (and theirs) and sign; in the AEAD case to their own key
    // only, which advertises version 2 data, so they write v6 session key packets, here
    // with the recipient hidden.
    bool aead = std::string_view(kc.gen).find("aead") != std::string_view::npos;
    fs::path out = dir() / "js-msg.asc";
    std::string to = aead ? "[" + jstr(pub) + "]" : "[" + jstr(our_pub) + "," + jstr(pub) + "]";
    Proc e = js("encrypt", "{\"in\":" + jstr(in) + ",\"out\":" + jstr(out) + ",\"to\":" + to +
                               ",\"sign\":" + jstr(priv) +
                               (aead ? ",\"aead\":\"ocb\",\"wildcard\":true" : "") + "}");
    ASSERT_EQ(e.rc, 0) << e.out;
    auto ma = dearmor_expect(read_text(out), {ArmorKind::Message});
    ASSERT_TRUE(ma);
    // Both secret keys are offered. Outside the AEAD case the message is addressed to both, and
    // this call does not show which one opened it, hence the second decryption with theirs alone.
    auto m = decrypt(ma->data, {ours(), *their_secret}, {});
    ASSERT_TRUE(m) << kc.name << ": " << m.error().to_string();
    EXPECT_EQ(m->data, plain);
    // Their own session key packet opens with their key alone (their algorithms).
    auto own = decrypt(ma->data, {*their_secret}, {});
    ASSERT_TRUE(own) << kc.name << ": " << own.error().to_string();
    EXPECT_EQ(own->data, plain);
    if (aead) {
      EXPECT_EQ(m->seipd_version, 2);
      // The first body byte of a session key packet is its version. In version 6 the next byte
      // gives the length of the recipient's key version and fingerprint, so 0 means that no
      // recipient is named.
      Packet first = (*parse_packets(ma->data))[0];
      EXPECT_EQ(first.body[0], 6) << "v6 session key packet";
      EXPECT_EQ(first.body[1], 0) << "anonymous recipient";
    }
    EXPECT_EQ(m->verify({*theirs}, now()).size(), 1u) << kc.name;
    // Encryption to their key, read by them.
    EncryptOptions o;
    o.signer = &ours();
    auto enc = encrypt(plain, {*theirs}, o);
    ASSERT_TRUE(enc) << kc.name << ": " << enc.error().to_string();
    fs::path back = dir() / "to-js2.asc", dec = dir() / "js-dec";
    write_file(back, armor(ArmorKind::Message, *enc));
    Proc d = js("decrypt", "{\"in\":" + jstr(back) + ",\"out\":" + jstr(dec) + ",\"keys\":[" +
                               jstr(priv) + "],\"verify\":[" + jstr(our_pub) + "]}");
    ASSERT_EQ(d.rc, 0) << kc.name << ": " << d.out;
    EXPECT_EQ(read_file(dec), plain);
    // Their detached signature.
    fs::path sig = dir() / "js.sig";
    Proc s = js("sign",
                "{\"in\":" + jstr(in) + ",\"out\":" + jstr(sig) + ",\"key\":" + jstr(priv) + "}");
    ASSERT_EQ(s.rc, 0) << s.out;
    auto sg = dearmor_expect(read_text(sig), {ArmorKind::Signature});
    ASSERT_TRUE(sg);
    EXPECT_EQ(verify_detached(plain, sg->data, {*theirs}, now())->size(), 1u) << kc.name;
  }
  // Their version 6 keys are refused cleanly, naming the fingerprint.
  {
    fs::path priv = dir() / "js6.key", pub = dir() / "js6.pub";
    Proc g =
        js("genkey", "{\"email\":\"v6@peer.test\",\"type\":\"curve25519\",\"v6\":true,\"priv\":" +
                         jstr(priv) + ",\"pub\":" + jstr(pub) + "}");
    ASSERT_EQ(g.rc, 0) << g.out;
    auto r = public_key_from_armor(read_text(pub));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(Errc::Unsupported));
    size_t at = g.out.find("\"fingerprint\":\"");
    ASSERT_NE(at, std::string::npos);
    // The search text is 15 characters long, so at + 15 is the first digit of the value. A version
    // 6 fingerprint has 32 bytes, hence 64 hex digits. The comparison is case-sensitive, so both
    // sides must print hex alike.
    std::string fpr = g.out.substr(at + 15, 64);
    EXPECT_NE(r.error().to_string().find(fpr), std::string::npos)
        << r.error().to_string() << " " << fpr;
  }
  // Password encryption in RFC 9580 form (OCB, GCM, EAX), and the older form.
  for (std::string mode : {"ocb", "gcm", "eax", ""}) {
    fs::path out = dir() / "js-pw.asc";
    // The empty mode leaves the setting out, and the peer then writes the older form. That is why
    // the version expected at the end is 1 for it and 2 for the three named modes.
    std::string aead = mode.empty() ? "" : ",\"aead\":\"" + mode + "\"";
    Proc e = js("encrypt", "{\"in\":" + jstr(in) + ",\"out\":" + jstr(out) +
                               ",\"password\":\"pw 1\"" + aead + "}");
    ASSERT_EQ(e.rc, 0) << e.out;
    auto ma = dearmor_expect(read_text(out), {ArmorKind::Message});
    ASSERT_TRUE(ma);
    auto info = inspect_message(ma->data);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->skesk_count, 1u);
    auto m = decrypt(ma->data, {}, {"pw 1"});
    ASSERT_TRUE(m) << mode << ": " << m.error().to_string();
    EXPECT_EQ(m->data, plain);
    EXPECT_EQ(m->seipd_version, mode.empty() ? 1 : 2);
  }
}

// Covers two ways of protecting a secret key with a passphrase. In both, the locked key must fail
// to decrypt, reject a wrong passphrase and work after the right one.
TEST_F(OpenPgpJs, PassphraseProtectedKeysUnlock) {
  Bytes plain = sample(5000);
  fs::path in = dir() / "js-locked-plain";
  write_file(in, plain);
  // Their AEAD protection (string-to-key usage 253) and the CFB form (254).
  for (std::string extra : {std::string(",\"aead\":\"gcm\""), std::string()}) {
    fs::path priv = dir() / "js-locked.key", pub = dir() / "js-locked.pub",
             out = dir() / "js-locked.asc";
    std::string pw = ",\"passphrase\":\"secret pass\"";
    Proc g = js("genkey", "{\"email\":\"locked@peer.test\",\"priv\":" + jstr(priv) +
                              ",\"pub\":" + jstr(pub) + pw + extra + "}");
    ASSERT_EQ(g.rc, 0) << g.out;
    Proc e = js("encrypt",
                "{\"in\":" + jstr(in) + ",\"out\":" + jstr(out) + ",\"to\":[" + jstr(pub) + "]}");
    ASSERT_EQ(e.rc, 0) << e.out;
    auto locked = SecretKey::from_bytes(dearmor(read_text(priv))->data);
    ASSERT_TRUE(locked) << locked.error().to_string();
    // The protected part begins with the usage byte, so this confirms that the peer really chose
    // the protection this round is meant to cover.
    EXPECT_EQ(locked->cert().primary.secret_body.at(0), extra.empty() ? 254 : 253);
    // The message is addressed to this very key, so the failure comes from the lock alone. The
    // same message opens below once the key is unlocked.
    EXPECT_FALSE(decrypt(*dearmor_message(read_text(out)), {*locked}, {}));
    auto wrong = locked->unlock("wrong");
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().is(Errc::NoSessionKey)) << wrong.error().to_string();
    auto key = locked->unlock("secret pass");
    ASSERT_TRUE(key) << key.error().to_string();
    auto m = decrypt(*dearmor_message(read_text(out)), {*key}, {});
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->data, plain);
  }
}

}  // namespace
}  // namespace avelin::pgp
