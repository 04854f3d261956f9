// vCards carrying keys made by real peers: GnuPG (a private home folder) and OpenPGP.js
// (through the OpenPGP engine's interop peer under node). A version 6 key is refused as a
// key, and its card and the others are still imported.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "contact/contact.hpp"
#include "contact/test_support/contact_fixture.hpp"
#include "peer_shell/peer_shell.hpp"
#include "pgp/armor.hpp"
#include "base/base64.hpp"

namespace fs = std::filesystem;

namespace avelin {
namespace {

using testing::ContactTest;

using testing::sh;

// The key packets as a vCard 3.0 address book writes them: Base64 folded at 75 columns.
std::string folded_key_line(std::string_view armored) {
  auto a = pgp::dearmor(armored);
  EXPECT_TRUE(a) << armored;
  std::string b64 = base64::encode(
      std::string_view(reinterpret_cast<const char*>(a->data.data()), a->data.size()));
  std::string line = "KEY;TYPE=PGP;ENCODING=b:" + b64, out;
  for (size_t i = 0; i < line.size(); i += 74) out += (i ? "\r\n " : "") + line.substr(i, 74);
  return out + "\r\n";
}

std::string card(std::string_view addr, std::string_view key_line) {
  return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + std::string(addr) + "\r\nEMAIL;TYPE=INTERNET:" + std::string(addr) +
         "\r\n" + std::string(key_line) + "END:VCARD\r\n";
}

std::string json_field(const std::string& json, const std::string& name) {
  auto p = json.find("\"" + name + "\":\"");
  if (p == std::string::npos) return "";
  p += name.size() + 4;
  return json.substr(p, json.find('"', p) - p);
}

class PeerKeys : public ContactTest {
 protected:
  fs::path dir() { return t.dir.path(); }

  // A GnuPG key: its armoured export and fingerprint.
  std::pair<std::string, std::string> gpg_key(const std::string& addr) {
    testing::GpgHome gpg(dir() / "gnupg");
    EXPECT_EQ(gpg("--quick-gen-key '<" + addr + ">' ed25519 sign 0").rc, 0);
    fs::path out = dir() / (addr + ".gpg.asc");
    EXPECT_EQ(gpg("--armor --export -o " + testing::shell_quoted(out) + " '<" + addr + ">'").rc, 0);
    return {testing::read_file_text(out), gpg.fingerprint("<" + addr + ">")};
  }

  // An OpenPGP.js key (version 6 when asked).
  std::pair<std::string, std::string> openpgpjs_key(const std::string& addr, bool v6) {
    const char* src = std::getenv("AVELIN_SOURCE_DIR");
    fs::path peer = fs::path(src ? src : ".") / "libs/pgp/tests/interop";
    EXPECT_TRUE(fs::exists(peer / "node_modules" / "openpgp")) << "run npm ci in " << peer;
    fs::path pub = dir() / (addr + ".pub"), priv = dir() / (addr + ".sec");
    std::string args = "{\"email\":\"" + addr + "\",\"pub\":\"" + pub.string() + "\",\"priv\":\"" + priv.string() +
                       "\"" + (v6 ? ",\"v6\":true,\"type\":\"curve25519\"" : "") + "}";
    auto r = sh("cd " + peer.string() + " && node peer.mjs genkey '" + args + "' 2>&1");
    EXPECT_EQ(r.rc, 0) << r.out;
    return {testing::read_file_text(pub), json_field(r.out, "fingerprint")};
  }
};

TEST_F(PeerKeys, KeysFromGnupgAndOpenpgpjs) {
  auto [gpg_armored, gpg_fpr] = gpg_key("gpg@example.org");
  auto [js_armored, js_fpr] = openpgpjs_key("js@example.org", false);
  auto [v6_armored, v6_fpr] = openpgpjs_key("v6@example.org", true);
  ASSERT_EQ(gpg_fpr.size(), 40u);
  ASSERT_EQ(js_fpr.size(), 40u);
  ASSERT_EQ(v6_fpr.size(), 64u);

  const std::string text = card("gpg@example.org", folded_key_line(gpg_armored)) +
                           card("v6@example.org", folded_key_line(v6_armored)) +
                           card("js@example.org", folded_key_line(js_armored));
  (void)t.take_events();
  auto ids = import_vcard(ctx(), text);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(get(ids[0]).fingerprint, gpg_fpr);
  EXPECT_FALSE(get(ids[1]).fingerprint);  // imported as an address-contact
  EXPECT_EQ(get(ids[1]).addr, "v6@example.org");
  EXPECT_EQ(get(ids[2]).fingerprint, js_fpr);
  size_t refused = 0;
  for (const auto& e : t.take_events())
    if (e.starts_with("W: ") && e.find("Cannot decode key for v6@example.org") != std::string::npos) ++refused;
  EXPECT_EQ(refused, 1u);

  // The stored keys are the peers' own: exported again, GnuPG reads ours back.
  auto exported = run(make_vcard(ctx(), {ids[0]}));
  ASSERT_TRUE(exported);
  auto cards = contact_tools::parse_vcard(*exported);
  ASSERT_EQ(cards.size(), 1u);
  auto key = public_key_from_base64(*cards[0].key);
  ASSERT_TRUE(key);
  fs::path out = dir() / "back.gpg";
  auto bytes = key_to_bytes(*key);
  testing::write_file_text(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  testing::GpgHome gpg(dir() / "gnupg");
  auto shown = gpg("--with-colons --show-keys " + testing::shell_quoted(out));
  EXPECT_NE(shown.out.find("fpr:::::::::" + gpg_fpr), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace avelin
