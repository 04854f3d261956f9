/*
 * Runs the login parameters through stored JSON, log texts, the strict certificate decision and
 * the legacy configuration keys. Two JSON constants feed the reading, writing and text tests, and
 * faulty variants are made from them by changing one piece of text at a time. The legacy key tests
 * work on a test context instead, writing raw settings and loading them, or saving an object and
 * inspecting the settings it leaves.
 */
#include "transport/login_param.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>

#include "test_support/test_context.hpp"

namespace avelin {
namespace {

// Compact and in field order, as the writer must emit it, because the round trip compares the
// whole text. The smtp half holds empty values, so a filled and an unset server are both covered.
constexpr std::string_view kEntered =
    R"({"addr":"a@b.example","imap":{"server":"imap.b.example","port":993,"security":"Ssl",)"
    R"("user":"u","password":"p"},"smtp":{"server":"","port":0,"security":"Automatic",)"
    R"("user":"","password":""},"certificate_checks":"Strict","oauth2":false})";

constexpr std::string_view kConfigured =
    R"({"addr":"a@b.example","imap":[{"connection":{"host":"imap.b.example","port":993,)"
    R"("security":"Tls"},"user":"a@b.example"}],"imap_user":"","imap_password":"pw",)"
    R"("smtp":[],"smtp_user":"","smtp_password":"pw","provider_id":null,)"
    R"("certificate_checks":"AcceptInvalidCertificates2","oauth2":true})";

// Swaps only the first occurrence. A pattern that is not found records a failure and then makes
// the string's replace throw out_of_range, so a case cannot quietly run on unchanged text.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string s(text);
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  s.replace(at, from.size(), to);
  return s;
}

TEST(LoginParamJson, WrittenFormsReadBackUnchanged) {
  auto entered = parse_entered_login_param(kEntered);
  ASSERT_TRUE(entered) << entered.error().to_string();
  EXPECT_EQ(to_json_string(*entered), kEntered);
  EXPECT_EQ(entered->imap.security, Socket::Ssl);
  auto configured = parse_configured_login_param(kConfigured);
  ASSERT_TRUE(configured) << configured.error().to_string();
  EXPECT_EQ(to_json_string(*configured), kConfigured);
  // The name ending in 2 keeps its own value; folding it into AcceptInvalidCertificates would
  // change the text written back.
  EXPECT_EQ(configured->certificate_checks, ConfiguredCertificateChecks::AcceptInvalidCertificates2);
  EXPECT_TRUE(configured->smtp.empty());
}

TEST(LoginParamJson, StrictReadingCases) {
  struct Case {
    const char* what;
    std::string text;
    bool configured;  // which reader
    bool accepted;
  };
  const std::string dup_oauth = replaced(kEntered, R"("oauth2":false)", R"("oauth2":false,"oauth2":true)");
  // Ports have to fit uint16_t: 65535 is read, while 70000 is refused instead of wrapping to 4464.
  // An absent provider_id is accepted because the field is optional, but a number in its place is
  // still a type error. A candidate knows only Tls, Starttls and Plain, so the name Ssl fails
  // there although the entered form uses it.
  const std::vector<Case> cases = {
      {"missing oauth2", replaced(kEntered, R"(,"oauth2":false)", ""), false, false},
      {"missing nested password", replaced(kEntered, R"(,"password":"p")", ""), false, false},
      {"unknown member skipped", replaced(kEntered, R"("oauth2":false)", R"("oauth2":false,"x":[1,{}])"),
       false, true},
      {"repeated member", dup_oauth, false, false},
      {"repeated nested member", replaced(kEntered, R"("user":"u")", R"("user":"u","user":"v")"),
       false, false},
      {"lower-case checks", replaced(kEntered, R"("Strict")", R"("strict")"), false, false},
      {"Ssl in a candidate", replaced(kConfigured, R"("Tls")", R"("Ssl")"), true, false},
      {"port 70000", replaced(kEntered, "993", "70000"), false, false},
      {"port -1", replaced(kEntered, "993", "-1"), false, false},
      {"port 65535", replaced(kEntered, "993", "65535"), false, true},
      {"port as text", replaced(kEntered, "993", R"("993")"), false, false},
      {"trailing garbage", std::string(kEntered) + "x", false, false},
      {"trailing white space", std::string(kEntered) + " \n", false, true},
      {"provider_id absent", replaced(kConfigured, R"("provider_id":null,)", ""), true, true},
      {"provider_id number", replaced(kConfigured, R"("provider_id":null)", R"("provider_id":1)"),
       true, false},
      {"missing smtp list", replaced(kConfigured, R"("smtp":[],)", ""), true, false},
      {"oauth2 as number", replaced(kConfigured, R"("oauth2":true)", R"("oauth2":1)"), true, false},
  };
  for (const auto& c : cases) {
    bool ok = c.configured ? parse_configured_login_param(c.text).has_value()
                           : parse_entered_login_param(c.text).has_value();
    EXPECT_EQ(ok, c.accepted) << c.what;
  }
  auto dup = parse_entered_login_param(dup_oauth);
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().to_string().find("oauth2"), std::string::npos);
}

TEST(LoginParamJson, ProviderIdResolvesOrIsLost) {
  auto known = ConfiguredLoginParam::from_json(
      replaced(kConfigured, R"("provider_id":null)", R"("provider_id":"example.net")"));
  ASSERT_TRUE(known);
  ASSERT_NE(known->provider, nullptr);
  EXPECT_EQ(known->to_json().provider_id, "example.net");
  auto unknown = ConfiguredLoginParam::from_json(
      replaced(kConfigured, R"("provider_id":null)", R"("provider_id":"no.such.provider")"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->provider, nullptr);
  // The unknown id is not kept: it is written back as null, which makes the text equal to the
  // unmodified constant.
  EXPECT_EQ(to_json_string(unknown->to_json()), kConfigured);
}

TEST(LoginParamJson, TransportDataRecords) {
  TransportData d{*parse_configured_login_param(kConfigured), *parse_entered_login_param(kEntered),
                  -5};
  auto back = transport_data_from_json(*parse_json_strict(boost::json::serialize(transport_data_json(d))));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, d);
  // 9223372036854775808 is 2^63, one above the int64_t maximum, so it must be refused and not wrap
  // to a negative time. The other two lack the timestamp or give a number as address.
  for (std::string_view bad : {R"({"addr":"x","timestamp":9223372036854775808})",
                               R"({"addr":"x"})", R"({"addr":1,"timestamp":1})"})
    EXPECT_FALSE(removed_transport_data_from_json(*parse_json_strict(bad))) << bad;
  // The int64_t minimum still fits. Member order does not matter, and the extra y is skipped.
  EXPECT_TRUE(removed_transport_data_from_json(
      *parse_json_strict(R"({"timestamp":-9223372036854775808,"addr":"x","y":0})")));
}

TEST(LoginParamText, PasswordsNeverPrinted) {
  EnteredLoginParam empty;
  empty.addr = "a";
  // The parts after the protocol are user, password, server, port, security and login method, so
  // the first 0 stands for an empty password and the second for port 0.
  EXPECT_EQ(entered_login_param_text(empty),
            "a imap:unset:0:unset:0:Automatic:AUTH_NORMAL smtp:unset:0:unset:0:Automatic:"
            "AUTH_NORMAL cert_automatic");
  auto e = *parse_entered_login_param(kEntered);
  e.oauth2 = true;
  e.imap.password = "s3cret";
  EXPECT_EQ(entered_login_param_text(e),
            "a@b.example imap:u:***:imap.b.example:993:Ssl:OAUTH2 smtp:unset:0:unset:0:"
            "Automatic:OAUTH2 cert_strict");
  ConfiguredLoginParam c;
  EXPECT_TRUE(configured_login_param_text(c).ends_with("] smtp:[] provider:none cert_old_automatic"));
  auto full = *ConfiguredLoginParam::from_json(kConfigured);
  const std::string t = configured_login_param_text(full);
  EXPECT_EQ(t, "a@b.example imap:[imap.b.example:993:tls:a@b.example] smtp:[] provider:none "
               "cert_accept_invalid_certificates2");
  EXPECT_EQ(t.find("pw"), std::string::npos);
}

// An explicit choice of checks decides alone. Both automatic modes follow the provider, and
// without a provider the answer is strict.
TEST(LoginParamTls, StrictTlsTable) {
  Provider lenient;
  lenient.id = "lenient";
  lenient.strict_tls = false;
  using C = ConfiguredCertificateChecks;
  struct Case {
    C checks;
    const Provider* provider;
    bool proxy;
    bool strict;
  };
  const std::vector<Case> cases = {
      // Old accounts without provider: strict with or without a proxy (never lenient by
      // default).
      {C::OldAutomatic, nullptr, true, true},
      {C::OldAutomatic, nullptr, false, true},
      {C::OldAutomatic, &lenient, true, false},
      {C::Automatic, &lenient, false, false},
      {C::Automatic, nullptr, false, true},
      {C::Strict, &lenient, false, true},
      {C::AcceptInvalidCertificates, nullptr, true, false},
      {C::AcceptInvalidCertificates2, nullptr, false, false},
  };
  for (const auto& c : cases) {
    ConfiguredLoginParam p;
    p.certificate_checks = c.checks;
    p.provider = c.provider;
    EXPECT_EQ(p.strict_tls(c.proxy), c.strict)
        << static_cast<int>(c.checks) << " provider " << (c.provider != nullptr) << " proxy "
        << c.proxy;
  }
}

class LegacyKeys : public ::testing::Test {
 protected:
  testing::TestContext t;
  // ASSERT_TRUE needs a void function and leaves only this helper, so the calling test goes on
  // after a failed write. Passing nullopt unsets the key.
  void set(Config k, std::optional<std::string_view> v) { ASSERT_TRUE(t->set_config(k, v)); }
};

TEST_F(LegacyKeys, AllUnsetLoadsDefaults) {
  auto p = EnteredLoginParam::load(*t);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, EnteredLoginParam{});
}

TEST_F(LegacyKeys, LoadQuirks) {
  struct Case {
    Config key;
    const char* stored;
    std::function<bool(const EnteredLoginParam&)> holds;
  };
  // Ports and security values that cannot be used fall back to the default: "993 " and "-993" give
  // port 0, though a leading plus is accepted. In ServerFlags, 2 (binary 10) and 3 (11) give
  // oauth2, but 6 (110) does not, because the bit of 4 rules it out. The address is trimmed and
  // lower-cased while the password keeps its spaces, and SmtpCertificateChecks has no effect on
  // the result.
  const std::vector<Case> cases = {
      {Config::Addr, " Me@X.example ", [](auto& p) { return p.addr == "me@x.example"; }},
      {Config::MailPort, "993 ", [](auto& p) { return p.imap.port == 0; }},
      {Config::MailPort, "-993", [](auto& p) { return p.imap.port == 0; }},
      {Config::MailPort, "+993", [](auto& p) { return p.imap.port == 993; }},
      {Config::SendPort, "70000", [](auto& p) { return p.smtp.port == 0; }},
      {Config::MailSecurity, "7", [](auto& p) { return p.imap.security == Socket::Automatic; }},
      {Config::MailSecurity, "-1", [](auto& p) { return p.imap.security == Socket::Automatic; }},
      {Config::SendSecurity, "3", [](auto& p) { return p.smtp.security == Socket::Plain; }},
      {Config::ImapCertificateChecks, "x",
       [](auto& p) { return p.certificate_checks == EnteredCertificateChecks::Automatic; }},
      {Config::ImapCertificateChecks, "3",
       [](auto& p) {
         return p.certificate_checks == EnteredCertificateChecks::AcceptInvalidCertificates2;
       }},
      {Config::ServerFlags, "2", [](auto& p) { return p.oauth2; }},
      {Config::ServerFlags, "3", [](auto& p) { return p.oauth2; }},
      {Config::ServerFlags, "6", [](auto& p) { return !p.oauth2; }},
      {Config::ServerFlags, "4", [](auto& p) { return !p.oauth2; }},
      {Config::ServerFlags, "0", [](auto& p) { return !p.oauth2; }},
      {Config::SmtpCertificateChecks, "2",
       [](auto& p) { return p.certificate_checks == EnteredCertificateChecks::Automatic; }},
      {Config::MailPw, " pw ", [](auto& p) { return p.imap.password == " pw "; }},
  };
  // Each key is unset again at the end of its round, so a case sees its own value alone.
  for (const auto& c : cases) {
    set(c.key, c.stored);
    auto p = EnteredLoginParam::load(*t);
    ASSERT_TRUE(p) << c.stored;
    EXPECT_TRUE(c.holds(*p)) << config_key_name(c.key) << "=" << c.stored;
    set(c.key, std::nullopt);
  }
  // Numbers outside 0 to 3 fail the load, unlike the text x above, which is not a number and gives
  // Automatic.
  for (const char* bad : {"4", "-1"}) {
    set(Config::ImapCertificateChecks, bad);
    auto p = EnteredLoginParam::load(*t);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().to_string(), "Unknown imap_certificate_checks value");
  }
}

TEST_F(LegacyKeys, SaveClearsAndRoundTrips) {
  for (Config k : {Config::MailServer, Config::MailPort, Config::MailUser, Config::MailPw,
                   Config::SendServer, Config::SendPw, Config::ServerFlags,
                   Config::ImapCertificateChecks})
    set(k, "1");
  set(Config::SmtpCertificateChecks, "2");
  // Saving empty values must unset the keys filled above; a leftover "0" or empty string would
  // differ from nullopt.
  EnteredLoginParam empty;
  ASSERT_TRUE(empty.save(*t));
  for (Config k : {Config::MailServer, Config::MailPort, Config::MailUser, Config::MailPw,
                   Config::SendServer, Config::SendPw, Config::ServerFlags,
                   Config::ImapCertificateChecks})
    EXPECT_EQ(*t->get_config(k), std::nullopt) << config_key_name(k);
  // Save leaves this key alone, just as load ignores it.
  EXPECT_EQ(*t->get_config(Config::SmtpCertificateChecks), "2");

  auto p = *parse_entered_login_param(kEntered);
  p.addr = "A@B.example";
  p.certificate_checks = EnteredCertificateChecks::AcceptInvalidCertificates2;
  p.oauth2 = true;
  p.smtp.port = 587;
  p.smtp.security = Socket::Starttls;
  ASSERT_TRUE(p.save(*t));
  // The checks are stored as their enum number and oauth2 as the flag value 2, the forms that load
  // reads back.
  EXPECT_EQ(*t->get_config(Config::ImapCertificateChecks), "3");
  EXPECT_EQ(*t->get_config(Config::ServerFlags), "2");
  auto back = EnteredLoginParam::load(*t);
  ASSERT_TRUE(back);
  // The address comes back lower-cased, so the expected object is adjusted before the whole
  // comparison.
  p.addr = "a@b.example";
  EXPECT_EQ(*back, p);
}

}  // namespace
}  // namespace avelin
