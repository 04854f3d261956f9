// The input records of the API: login parameters, message data and mute durations, read
// from both their forms, and the login record's trip through the core's record.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "api/types/account.hpp"
#include "api/types/chat.hpp"
#include "api/types/message.hpp"
#include "support/samples.hpp"
#include "tools/time_tools.hpp"

namespace avelin::api {
namespace {

using testing::read_error;

// Feeds JSON texts to the readers of the API's input records and checks either the value or the
// exact error message. Each small reader function follows the same path: parse the text to a tape,
// put a JsonIn over it, and let the record read itself from there, with a failure at any step
// returned as the error. The tables cover the object form and the positional array form. The login
// and mute records are then also converted to the core's types, and the login record back again.
Result<EnteredLoginParam> read_login(std::string_view text) {
  auto tape = parse_json(text);
  if (!tape) return std::unexpected(tape.error());
  JsonIn in(*tape);
  return EnteredLoginParam::deserialize_api(in);
}

// Object keys may be missing only where the field is optional, and with both required ones missing
// `addr` is the one reported. Numbers must be integers in range: 65536 is one past the u16 limit
// and 25.0 is refused although it is whole, while port 0 is accepted. An enum is read from its
// name or from a map with that name as its single key. The array form takes exactly 13 elements,
// so 12 and 14 fail with different messages.
TEST(EnteredLoginParamReader, TableOfInputs) {
  struct Case {
    std::string_view text;
    // Empty when the text must be accepted.
    std::string error;
  } cases[] = {
      {R"({"addr":"a@x.org","password":"pw"})", ""},
      {R"({"password":"pw"})", "missing field `addr`"},
      {R"({})", "missing field `addr`"},
      {R"({"addr":"a@x.org"})", "missing field `password`"},
      {R"({"addr":null,"password":"pw"})", "invalid type: null, expected a string"},
      {R"({"addr":"a","password":"p","imapSecurity":"SSL"})",
       "unknown variant `SSL`, expected one of: `automatic`, `ssl`, `starttls`, `plain`"},
      {R"({"addr":"a","password":"p","imapSecurity":{"ssl":null}})", ""},
      {R"({"addr":"a","password":"p","imapSecurity":{"ssl":null,"plain":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"addr":"a","password":"p","imapPort":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"addr":"a","password":"p","imapPort":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"addr":"a","password":"p","smtpPort":25.0})", "invalid type: floating point `25.0`, expected u16"},
      {R"({"addr":"a","password":"p","imapPort":0})", ""},
      {R"({"addr":"a","password":"p","ImapServer":"x"})", ""},
      {R"({"addr":"a","password":"p","imapServer":"x","imapServer":"x"})", "duplicate field `imapServer`"},
      {R"({"addr":"a","password":"p","certificateChecks":"acceptInvalidCertificates2"})",
       "unknown variant `acceptInvalidCertificates2`, expected one of: `automatic`, `strict`, "
       "`acceptInvalidCertificates`"},
      {R"({"addr":"a","password":"p","oauth2":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"(["a","p",null,null,null,null,null,null,null,null,null,null,null])", ""},
      {R"(["a","p",null,null,null,null,null,null,null,null,null,null])",
       "invalid length 12, expected struct EnteredLoginParam with 13 elements"},
      {R"(["a","p",null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 14, expected fewer elements in array"},
      {R"("a@x.org")", "invalid type: string \"a@x.org\", expected struct EnteredLoginParam"},
      {R"(null)", "invalid type: null, expected struct EnteredLoginParam"},
  };
  for (const auto& c : cases) {
    auto r = read_login(c.text);
    // A success is turned into an empty string, so accepted and refused texts go through one
    // comparison.
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error) << c.text;
  }
  // The table only shows that the miscased key is accepted; this shows that it is ignored and not
  // taken for imapServer.
  auto ignored = read_login(R"({"addr":"a","password":"p","ImapServer":"x"})");
  ASSERT_TRUE(ignored);
  EXPECT_FALSE(ignored->imap_server);
}

TEST(EnteredLoginParamReader, MinimalRecordGivesTheCoreDefaultsAndTheTripBackGivesNulls) {
  auto p = read_login(R"({"addr":"a@x.org","password":"pw"})");
  ASSERT_TRUE(p);
  avelin::EnteredLoginParam core = p->to_core();
  // Only two fields differ from a default core record, so the comparison proves that each option
  // left out of the JSON takes the core's default. The IMAP password is where the API's `password`
  // ends up.
  avelin::EnteredLoginParam want;
  want.addr = "a@x.org";
  want.imap.password = "pw";
  EXPECT_EQ(core, want);
  // The core has no notion of an unset option here, so a value equal to its default is written as
  // null.
  EXPECT_EQ(testing::written("EnteredLoginParam", EnteredLoginParam::from_core(core).to_json()),
            R"({"addr":"a@x.org","certificateChecks":null,"imapPort":null,"imapSecurity":null,)"
            R"("imapServer":null,"imapUser":null,"oauth2":null,"password":"pw","smtpPassword":null,)"
            R"("smtpPort":null,"smtpSecurity":null,"smtpServer":null,"smtpUser":null})");

  // Defaults sent explicitly come back as null; everything else survives the trip.
  auto full = read_login(R"({"addr":"b@x.org","password":"","imapServer":"imap.x.org","imapPort":0,
    "imapSecurity":"automatic","imapUser":"","smtpServer":"smtp.x.org","smtpPort":465,"smtpSecurity":"ssl",
    "smtpUser":"b","smtpPassword":"s","certificateChecks":"strict","oauth2":false})");
  // Port 0, "automatic", the empty user and oauth2 false are the defaults that return as null. The
  // empty password stays an empty string, because that field is required and has no null form.
  ASSERT_TRUE(full) << full.error().to_string();
  auto back = EnteredLoginParam::from_core(full->to_core());
  EXPECT_EQ(testing::written("EnteredLoginParam", back.to_json()),
            R"({"addr":"b@x.org","certificateChecks":"strict","imapPort":null,"imapSecurity":null,)"
            R"("imapServer":"imap.x.org","imapUser":null,"oauth2":null,"password":"","smtpPassword":"s",)"
            R"("smtpPort":465,"smtpSecurity":"ssl","smtpServer":"smtp.x.org","smtpUser":"b"})");

  // The core's second accept-invalid value is listed as the one API name and returns as the first.
  avelin::EnteredLoginParam old = core;
  // Two core values share one API name, so this trip does not restore the record:
  // AcceptInvalidCertificates2 goes out and AcceptInvalidCertificates comes back.
  old.certificate_checks = EnteredCertificateChecks::AcceptInvalidCertificates2;
  // False would be listed as null; true has to stay visible.
  old.oauth2 = true;
  auto listed = EnteredLoginParam::from_core(old);
  EXPECT_EQ(listed.certificate_checks, CertificateChecks::AcceptInvalidCertificates);
  EXPECT_EQ(listed.oauth2, true);
  EXPECT_EQ(listed.to_core().certificate_checks, EnteredCertificateChecks::AcceptInvalidCertificates);
}

// Same path as for the login record; the tape is a local that outlives the read.
Result<MessageData> read_data(std::string_view text) {
  auto tape = parse_json(text);
  if (!tape) return std::unexpected(tape.error());
  JsonIn in(*tape);
  return MessageData::read(in);
}

// No field is required, so an empty object is valid. An unknown key must be skipped with its whole
// nested value, or reading would go on in the middle of it. A location is exactly two numbers, and
// integers count as f64. The ids -1 and 4294967296 lie just outside the u32 range on either side.
// A repeated key is an error even where the field is optional.
TEST(MessageDataReader, TableOfInputs) {
  struct Case {
    std::string_view text;
    std::string error;
  } cases[] = {
      {"{}", ""},
      {R"({"viewtype":"Image","file":"/tmp/x.png","unknown":[1,{"a":2}]})", ""},
      {R"({"viewtype":"image"})",
       "unknown variant `image`, expected one of: `Unknown`, `Text`, `Image`, `Gif`, `Sticker`, `Audio`, "
       "`Voice`, `Video`, `File`, `Call`, `Webxdc`, `Vcard`"},
      {R"({"viewtype":{"Vcard":null}})", ""},
      {R"({"location":[1.5,2]})", ""},
      {R"({"location":[1.5]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"location":[1,2,3]})", "invalid length 3, expected fewer elements in array"},
      {R"({"location":["1",2]})", "invalid type: string \"1\", expected f64"},
      {R"({"quotedMessageId":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"quotedMessageId":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"text":"a","text":"b"})", "duplicate field `text`"},
      {R"({"text":7})", "invalid type: integer `7`, expected a string"},
      {R"([null,null,null,null,null,null,null,null,null])", ""},
      {R"([null,null,null,null,null,null,null,null])", "invalid length 8, expected struct MessageData with 9 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct MessageData"},
  };
  for (const auto& c : cases) {
    auto r = read_data(c.text);
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error) << c.text;
  }
  // In the array form the position alone names the field: "File" is third, the location sixth, the
  // quoted id eighth and the quoted text ninth. The values differ, so swapped fields would show.
  auto d = read_data(R"(["t","<b>t</b>","File","/f","n",[1,2],"o",12,"q"])");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->viewtype, Viewtype::File);
  EXPECT_EQ(d->location, (std::pair<double, double>{1, 2}));
  EXPECT_EQ(d->quoted_message_id, MsgId{12});
  EXPECT_EQ(d->quoted_text, "q");
}

TEST(SecurejoinOrigins, ReadByExactName) {
  // `read_error` gives an empty string when the reader accepts the text.
  auto source = [](std::string_view t) { return read_error(t, read_securejoin_source); };
  auto path = [](std::string_view t) { return read_error(t, read_securejoin_ui_path); };
  EXPECT_EQ(source("null"), "");
  EXPECT_EQ(source("\"Scan\""), "");
  EXPECT_EQ(source("\"scan\""),
            "unknown variant `scan`, expected one of: `Unknown`, `ExternalLink`, `InternalLink`, `Clipboard`, "
            "`ImageLoaded`, `Scan`");
  EXPECT_EQ(path("{\"NewContact\":null}"), "");
  EXPECT_EQ(path("\"Menu\""), "unknown variant `Menu`, expected one of: `Unknown`, `QrIcon`, `NewContact`");
}

// Joins reading and conversion, so an error of either one reaches the caller in the same way.
Result<MuteDuration> mute(std::string_view text) {
  auto tape = parse_json(text);
  if (!tape) return std::unexpected(tape.error());
  JsonIn in(*tape);
  AV_TRY(auto m, ApiMuteDuration::read(in));
  return m.to_core();
}

// A finite mute becomes the clock's time plus the duration: 1'700'000'000 + 3600 gives
// 1'700'003'600. The largest 64-bit duration overflows that sum. Ten trillion seconds does not,
// but system_clock counts nanoseconds in 64 bits and ends near 9.2 billion seconds. Both mute
// forever instead of wrapping to a time in the past. Zero and negative durations are errors.
// `kind` may come before or after `duration`, but both forms need the duration for Until.
TEST(MuteDurationReader, BothFormsAndTheOverflowThatMutesForever) {
  // Holds the clock still for the whole test; with a running clock the expected end times could
  // not be written down beforehand.
  test_clock::Scope clock(1'700'000'000);
  using std::chrono::seconds;
  auto until = [](int64_t t) { return MuteDuration::until_time(std::chrono::system_clock::time_point(seconds(t))); };
  struct Case {
    std::string_view text;
    // Holds either the expected value or the expected error, and so also decides which branch the
    // loop takes.
    Result<MuteDuration> want;
  } cases[] = {
      {R"({"kind":"NotMuted"})", MuteDuration::not_muted()},
      {R"({"kind":"Forever","extra":1})", MuteDuration::forever()},
      {R"({"kind":"Until","duration":3600})", until(1'700'003'600)},
      {R"({"duration":1,"kind":"Until"})", until(1'700'000'001)},
      {R"(["Until",3600])", until(1'700'003'600)},
      {R"(["Forever"])", MuteDuration::forever()},
      {R"({"kind":"Until","duration":9223372036854775807})", MuteDuration::forever()},
      // Beyond the clock's range, though the sum still fits in 64 bits.
      {R"({"kind":"Until","duration":10000000000000})", MuteDuration::forever()},
      {R"({"kind":"Until","duration":0})", fail("failed to read mute duration")},
      {R"({"kind":"Until","duration":-5})", fail("failed to read mute duration")},
      {R"({"kind":"Until"})", fail("missing field `duration`")},
      {R"({"duration":5})", fail("missing field `kind`")},
      {R"({"kind":"Later"})", fail("unknown variant `Later`, expected one of: `NotMuted`, `Forever`, `Until`")},
      {R"({"kind":"Until","duration":1.5})", fail("invalid type: floating point `1.5`, expected i64")},
      {R"(["Until"])", fail("invalid length 1, expected a kind and its duration")},
      {R"("Forever")", fail("invalid type: string \"Forever\", expected internally tagged enum MuteDuration")},
  };
  for (const auto& c : cases) {
    auto got = mute(c.text);
    if (c.want) {
      // Must end the test on an unexpected error, since the next line dereferences the result.
      ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().to_string(), c.want.error().to_string()) << c.text;
    }
  }
}

}  // namespace
}  // namespace avelin::api
