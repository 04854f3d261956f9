/*
 * Checks the vCard reader, the timestamp parser and the writer against literal card texts. Reading
 * tests are tables run through expect_cards, which compares each field of each card, including
 * those that must be absent. Writing tests compare the exact output and then read it back. One
 * test changes the process time zone and has to restore it, since local timestamps depend on it.
 */
#include "contact-tools/vcard.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace avelin::contact_tools {
namespace {

constexpr int64_t kRev = 1706745599;  // 2024-01-31 23:59:59 UTC

// The defaults are expectations too: a key, photo or note left out must be absent from the card,
// and a missing rev means that the timestamp must be an error, whether REV was absent or
// unreadable.
struct Expect {
  std::string addr, name;
  std::optional<std::string> key = std::nullopt, photo = std::nullopt, note = std::nullopt;
  std::optional<int64_t> rev = std::nullopt;
};

void expect_cards(std::string_view text, const std::vector<Expect>& want) {
  auto got = parse_vcard(text);
  // Stops before the loop could index past the end of got. ASSERT leaves only this helper, so the
  // caller goes on with its next row.
  ASSERT_EQ(got.size(), want.size()) << text;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].addr, want[i].addr);
    EXPECT_EQ(got[i].display_name, want[i].name);
    EXPECT_EQ(got[i].key, want[i].key);
    EXPECT_EQ(got[i].profile_image, want[i].photo);
    EXPECT_EQ(got[i].biography, want[i].note);
    if (want[i].rev) {
      ASSERT_TRUE(got[i].timestamp) << got[i].timestamp.error().to_string();
      EXPECT_EQ(*got[i].timestamp, *want[i].rev);
    } else {
      EXPECT_FALSE(got[i].timestamp);
    }
  }
}

// What address books write: a phone's vCard 3.0 export with groups, a web mail export with
// TYPE=INTERNET, a 4.0 card with a folded KEY data URL, lower-case names and a BOM.
TEST(VcardRead, AddressBookExports) {
  // The phone row expects no revision because the dashed REV form is not read, and its second
  // address is ignored. The photo's folded line is joined without checking that it is Base64. In
  // the 4.0 row FN equals the address and so reads as no name, and 00:59:59 at +0100 is 23:59:59
  // UTC the day before, which is kRev.
  struct Case {
    const char* what;
    std::string text;
    std::vector<Expect> cards;
  } cases[] = {
      {"phone 3.0 export",
       "\xEF\xBB\xBF"
       "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Phone//EN\r\nN:Doe;John;;;\r\nFN:John Doe\r\n"
       "item1.EMAIL;type=INTERNET;type=pref:john@example.org\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n"
       "item2.EMAIL;type=INTERNET:second@example.org\r\n"
       "PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQ\r\n NotBase64!!\r\nREV:2024-01-31T23:59:59Z\r\nEND:VCARD\r\n",
       {{.addr = "john@example.org", .name = "John Doe", .photo = "/9j/4AAQNotBase64!!"}}},
      {"web mail export, two cards",
       "BEGIN:VCARD\nVERSION:3.0\nFN:Ann\nEMAIL;TYPE=INTERNET:ann@example.com\nEMAIL;TYPE=INTERNET;PREF=1:"
       "other@example.com\nNOTE:likes tea\\, coffee\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\n"
       "EMAIL;TYPE=INTERNET:Bob <bob@example.com>\nREV:20240131T235959Z\nEND:VCARD\n",
       {{.addr = "ann@example.com", .name = "Ann", .note = "likes tea, coffee"},
        {.addr = "bob@example.com", .name = "Bob", .rev = kRev}}},
      {"4.0 with a folded key",
       "BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:k@example.org\r\nFN:k@example.org\r\n"
       "KEY;PREF=1:data:application/pgp-keys;base64,mDMEZ\r\n ABCD\r\n\tEFGH==\r\n"
       "KEY:data:application/pgp-keys;base64,SECOND\r\nREV:20240201T005959+0100\r\nEND:VCARD",
       {{.addr = "k@example.org", .name = "", .key = "mDMEZABCDEFGH==", .rev = kRev}}},
      {"lower case",
       "begin:vcard\nversion:4.0\nemail:low@example.org\nfn:Low\nkey:data:application/pgp-keys;base64\\,QUJD\n"
       "rev:20240201T005959+01:00\nend:vcard",
       {{.addr = "low@example.org", .name = "Low", .key = "QUJD", .rev = kRev}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_cards(c.text, c.cards);
  }
}

TEST(VcardRead, LenientRules) {
  // In the row with two BEGINs the second is skipped as an unknown line and the first EMAIL wins.
  // In the key row, removing ";" and "PREF=1" leaves ";TYPE=PGP;ENCODING=b", whose leading ';'
  // matches no known form, so the next KEY is taken. A card without an address is still returned.
  struct Case {
    const char* what;
    std::string text;
    std::vector<Expect> cards;
  } cases[] = {
      {"no card", "EMAIL:a@b\nEND:VCARD", {}},
      {"unfinished card", "BEGIN:VCARD\nEMAIL:a@b\n", {}},
      {"BEGIN with spaces", " BEGIN:VCARD\nEMAIL:a@b\nEND:VCARD", {}},
      {"two BEGINs read as one", "BEGIN:VCARD\nEMAIL:a@b\nBEGIN:VCARD\nEMAIL:c@d\nEND:VCARD",
       {{.addr = "a@b", .name = ""}}},
      {"EMAILS and EMAIL_X are other properties; EMAIL-X is EMAIL",
       "BEGIN:VCARD\nEMAILS:x@y\nEMAIL_X:y@z\nEMAIL-X:z@w\nEND:VCARD", {{.addr = "z@w", .name = ""}}},
      {"leading space kept", "BEGIN:VCARD\nEMAIL: a@b\nEND:VCARD", {{.addr = " a@b", .name = ""}}},
      {"key forms",
       "BEGIN:VCARD\nKEY;PREF=1;TYPE=PGP;ENCODING=b:NOTTAKEN\nKEY;TYPE=PGP;ENCODING=b:TAKEN\nEND:VCARD\n"
       "BEGIN:VCARD\nKEY;PGP;ENCODING=BASE64:OLD\nEND:VCARD",
       {{.addr = "", .name = "", .key = "TAKEN"}, {.addr = "", .name = "", .key = "OLD"}}},
      {"PNG photo ignored, JPEG parameters taken",
       "BEGIN:VCARD\nPHOTO:data:image/png;base64,iVBO\nPHOTO;ENCODING=b;TYPE=JPEG:anything\nEND:VCARD",
       {{.addr = "", .name = "", .photo = "anything"}}},
      {"escapes", "BEGIN:VCARD\nFN:Doe\\, John \\\\ \\x\nNOTE:one\\ntwo\\;three\nEND:VCARD",
       {{.addr = "", .name = "Doe, John \\ \\x", .note = "one\ntwo;three"}}},
      {"bad REV", "BEGIN:VCARD\nEMAIL:a@b\nREV:2024-01-31\nEND:VCARD", {{.addr = "a@b", .name = ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_cards(c.text, c.cards);
  }
  // Without REV the timestamp keeps its initial value, an error with this text.
  EXPECT_EQ(parse_vcard("BEGIN:VCARD\nEND:VCARD")[0].timestamp.error().to_string(), "No timestamp in vcard");
}

TEST(VcardRead, LocalTimeRevision) {
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned; afterwards old is only
  // tested for null.
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // Berlin is one hour ahead of UTC in winter, so 00:59:59 on 1 February is kRev.
  EXPECT_EQ(parse_vcard_timestamp("20240201T005959").value_or(0), kRev);
  EXPECT_EQ(parse_vcard_timestamp("20240331T023000").error().to_string(),  // skipped hour
            "Could not apply local timezone to parsed date and time");
  // 02:30 occurs twice that night, once in summer time and once in winter time, and the parser
  // refuses to choose.
  EXPECT_FALSE(parse_vcard_timestamp("20241027T023000"));  // repeated hour
  // The sign is U+2212, not a hyphen. West of UTC the same clock time comes later, hence one hour
  // more.
  EXPECT_EQ(parse_vcard_timestamp("20240131T235959\u22120100").value_or(0), kRev + 3600);
  EXPECT_FALSE(parse_vcard_timestamp("20240230T000000Z"));
  EXPECT_FALSE(parse_vcard_timestamp("20240131T235959Zjunk"));
  // An unset TZ must be unset again, as an empty value is not the same as none.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Fills just the two text fields; key, photo, note and timestamp stay as VcardContact starts them.
VcardContact card(std::string addr, std::string name) {
  VcardContact c;
  c.addr = std::move(addr);
  c.display_name = std::move(name);
  return c;
}

TEST(VcardWrite, LayoutAndRoundTrip) {
  EXPECT_EQ(write_vcard({}), "");
  VcardContact a = card("ann@host", "Doe, Ann");
  // The line break inside the Base64 text has to vanish, since in the output it would end the KEY
  // line.
  a.key = "QUJD\r\nREVG";
  a.profile_image = "/9j/";
  a.biography = "Hi";
  a.timestamp = kRev;
  VcardContact b = card("bob@host", "");
  // Cards are separated by CRLF, but the last one ends without it. The comma after "base64" is
  // escaped, as in the FN line.
  EXPECT_EQ(write_vcard({a, b}),
            "BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:ann@host\r\nFN:Doe\\, Ann\r\n"
            "KEY:data:application/pgp-keys;base64\\,QUJDREVG\r\nPHOTO:data:image/jpeg;base64\\,/9j/\r\n"
            "NOTE:Hi\r\nREV:20240131T235959Z\r\nEND:VCARD\r\n"
            "BEGIN:VCARD\r\nVERSION:4.0\r\nEMAIL:bob@host\r\nFN:bob@host\r\nEND:VCARD");
  // Reads the writer's own output, which proves that the reader accepts the escaped comma in the
  // data URLs.
  auto back = parse_vcard(write_vcard({a, b}));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].display_name, "Doe, Ann");
  EXPECT_EQ(back[0].key, "QUJDREVG");
  EXPECT_EQ(back[0].profile_image, "/9j/");
  EXPECT_EQ(back[0].timestamp.value_or(0), kRev);
  EXPECT_EQ(back[1].display_name, "");  // the address written as FN reads as no name
  EXPECT_EQ(back[1].get_display_name(), "bob@host");

  VcardContact far = card("x@y", "");
  // 2^60 seconds is about 1.3e13 days, far beyond a four-digit year, so the REV line is left out
  // instead of written wrongly.
  far.timestamp = int64_t(1) << 60;
  EXPECT_EQ(write_vcard({far}).find("REV:"), std::string::npos);
}

// A peer's status is outside input: its line breaks must not end the card and start one
// that carries another address and key.
TEST(VcardWrite, MultiLineTextCannotInjectACard) {
  // The name is attacked as well as the note: its CRLF is written as one escaped break, which the
  // name cleaning on reading turns into one space.
  VcardContact a = card("ann@host", "Ann\r\nEMAIL:evil@x");
  a.biography = "line one\r\nEND:VCARD\r\nBEGIN:VCARD\r\nEMAIL:evil@x\r\nKEY:data:application/pgp-keys;base64,"
                "RVZJTA==\nsecond; line\\";
  auto back = parse_vcard(write_vcard({a}));
  ASSERT_EQ(back.size(), 1u);
  // The first EMAIL would win anyway, so the count of cards, the missing key and the intact note
  // below carry the proof.
  EXPECT_EQ(back[0].addr, "ann@host");
  EXPECT_EQ(back[0].key, std::nullopt);
  EXPECT_EQ(back[0].display_name, "Ann EMAIL:evil@x");
  EXPECT_EQ(back[0].biography,
            "line one\nEND:VCARD\nBEGIN:VCARD\nEMAIL:evil@x\nKEY:data:application/pgp-keys;base64,"
            "RVZJTA==\nsecond; line\\");
}

}  // namespace
}  // namespace avelin::contact_tools
