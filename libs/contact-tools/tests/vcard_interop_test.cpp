// Our vCards read by an independent reader (python3-vobject), and its vCards read by ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/text.hpp"
#include "contact-tools/vcard.hpp"

namespace avelin::contact_tools {
namespace {

// Finds the peer script from AVELIN_SOURCE_DIR, or from the working directory when that is unset.
std::string peer_script() {
  const char* src = std::getenv("AVELIN_SOURCE_DIR");
  return std::string(src ? src : ".") + "/libs/contact-tools/tests/vobject_peer.py";
}

// Returns all that the command prints. A command that cannot be started gives an empty string,
// which the callers' own checks then report.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the child and returns its status, so a crash of the script fails the test
  // even if it printed something.
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

// Hex needs no shell quoting. An empty value becomes '' because a missing word would shift the
// script's later arguments.
std::string hex(std::string_view s) { return s.empty() ? "''" : text::hex_lower(s); }

TEST(VcardInterop, VobjectReadsWhatWeWrite) {
  VcardContact a;
  a.addr = "ann@example.org";
  a.display_name = "Doe, Ann \\ x; y";
  a.key = "mDMEZQUJD+/==";
  a.profile_image = "/9j/4AAQSkZJRg==";
  a.biography = "first line\r\nEND:VCARD\r\nBEGIN:VCARD\r\nEMAIL:evil@example.org\r\nlast, line";
  a.timestamp = 1706745599;
  VcardContact b;
  b.addr = "bob@example.org";

  auto file = std::filesystem::temp_directory_path() / ("avelin-vcard-" + std::to_string(getpid()) + ".vcf");
  {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // reader starts.
    std::ofstream(file, std::ios::binary) << write_vcard({a, b});
  }
  std::string out = run("/usr/bin/python3 " + peer_script() + " read " + file.string());
  std::filesystem::remove(file);

  std::map<std::string, std::string> got;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end - pos);
    pos = end == std::string::npos ? out.size() : end + 1;
    // The key itself holds a space, as in "0 email", so the line is split at its last one.
    auto s2 = line.rfind(' ');
    got[line.substr(0, s2)] = text::from_hex(line.substr(s2 + 1)).value_or("?");
  }
  // Comparing whole maps also catches surplus entries, such as a third card started by the
  // biography. The second contact has no name, so its FN repeats the address.
  std::map<std::string, std::string> want = {
      {"0 email", "ann@example.org"},
      {"0 fn", "Doe, Ann \\ x; y"},
      {"0 key", "data:application/pgp-keys;base64,mDMEZQUJD+/=="},
      {"0 photo", "data:image/jpeg;base64,/9j/4AAQSkZJRg=="},
      {"0 note", "first line\nEND:VCARD\nBEGIN:VCARD\nEMAIL:evil@example.org\nlast, line"},
      {"0 rev", "20240131T235959Z"},
      {"1 email", "bob@example.org"},
      {"1 fn", "bob@example.org"},
  };
  EXPECT_EQ(got, want);
}

TEST(VcardInterop, WeReadWhatVobjectWrites) {
  // The length is 4 marker bytes plus 11 characters of text; 15 bytes make 20 Base64 characters
  // without padding.
  const std::string photo("\xff\xd8\xff\xe0 jpeg bytes", 15);
  std::string card = run("/usr/bin/python3 " + peer_script() + " write " + hex("Doe, Ann") + " " +
                         hex("ann@example.org") + " " + hex("one\ntwo;three\\four, five") + " " + hex(photo));
  auto cards = parse_vcard(card);
  ASSERT_EQ(cards.size(), 1u) << card;
  EXPECT_EQ(cards[0].addr, "ann@example.org");
  EXPECT_EQ(cards[0].display_name, "Doe, Ann");
  EXPECT_EQ(cards[0].biography, "one\ntwo;three\\four, five");
  EXPECT_EQ(cards[0].profile_image, "/9j/4CBqcGVnIGJ5dGVz");
}

}  // namespace
}  // namespace avelin::contact_tools
