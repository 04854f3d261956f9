/*
 * Tests the key tables and the reading of settings through a `Context`. The reading tests each
 * start from a new `TestContext` and mostly put rows in with `set_raw_config`, past the checks of
 * the normal write, so that they can also store text no setter would accept. They then compare
 * what the getters make of it: defaults, parsed numbers, rules over several keys and the
 * environment override.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "context/context.hpp"
#include "provider/provider.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

using testing::TestContext;

TEST(ConfigKeys, NamesLookupsAndSerialisedForms) {
  // The number and order of keys are fixed here. A new key also changes the positions 61 and 92
  // below if it comes before them, and the count of blanks in the `SysConfigKeys` test.
  ASSERT_EQ(all_config_keys().size(), 92u);
  EXPECT_EQ(config_key_name(all_config_keys().front()), "addr");
  EXPECT_EQ(config_key_name(all_config_keys().back()), "std_header_protection_composing");
  EXPECT_EQ(config_key_from_str("sys.version"), Config::SysVersion);
  // Lookup is exact: no change of case, no trimming, and interface entries are not keys.
  for (std::string_view bad : {"Addr", "ADDR", "", " addr", "ui.theme"})
    EXPECT_EQ(config_key_from_str(bad), std::nullopt) << bad;
  for (Config k : all_config_keys()) {
    // Capitalised pieces between "_" and ".", joined.
    std::string expect;
    // Starts true so that the first letter is raised too: "bcc_self" gives "BccSelf" and
    // "sys.version" gives "SysVersion".
    bool up = true;
    for (char c : config_key_name(k)) {
      if (c == '_' || c == '.') {
        up = true;
        continue;
      }
      // `std::toupper` is undefined for negative values, which a plain `char` may hold, hence the
      // cast to unsigned.
      expect += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      up = false;
    }
    EXPECT_EQ(config_key_serialized_name(k), expect);
    EXPECT_EQ(config_key_from_serialized_name(expect), k);
    EXPECT_EQ(config_key_from_str(config_key_name(k)), k);
  }
  // Positions count from 0, so 91 is the last valid one and 92, the number of keys, gives none.
  EXPECT_EQ(config_key_from_position(61), Config::SysMsgsizeMaxRecommended);
  EXPECT_EQ(config_key_from_position(92), std::nullopt);
  // The two lookups do not accept each other's form: this one takes "SysVersion" only.
  EXPECT_EQ(config_key_from_serialized_name("sys.version"), std::nullopt);
}

// The check compares text, not numbers, so "01" is refused. None passes because it unsets the key,
// and `ShowEmails` takes "2" because it is not one of the bool-only keys.
TEST(ConfigKeys, BoolOnlyKeysTakeExactlyZeroOrOne) {
  struct Case {
    Config key;
    std::optional<std::string_view> value;
    bool ok;
  } cases[] = {{.key = Config::BccSelf, .value = "1", .ok = true},
               {.key = Config::BccSelf, .value = "0", .ok = true},
               {.key = Config::BccSelf, .value = std::nullopt, .ok = true},
               {.key = Config::BccSelf, .value = "true", .ok = false},
               {.key = Config::BccSelf, .value = "2", .ok = false},
               {.key = Config::BccSelf, .value = "", .ok = false},
               {.key = Config::BccSelf, .value = " 1", .ok = false},
               {.key = Config::BccSelf, .value = "01", .ok = false},
               {.key = Config::ShowEmails, .value = "2", .ok = true},
               {.key = Config::SignUnencrypted, .value = "yes", .ok = false}};
  for (const auto& c : cases) {
    auto r = check_bool_config_value(c.key, c.value);
    // The message names key and value, as all cases share this one line.
    EXPECT_EQ(r.has_value(), c.ok) << config_key_name(c.key) << " " << c.value.value_or("<none>");
    if (!r) {
      EXPECT_EQ(r.error().to_string(), "Boolean value must be either 0 or 1");
    }
  }
}

TEST(ReadingConfig, DefaultsComputedKeysAndStoredEmptyText) {
  // Nothing is stored yet, so the table below shows built-in defaults, computed values and, for
  // keys with neither, none.
  TestContext t;
  struct Case {
    Config key;
    std::optional<std::string> expect;
  } cases[] = {{.key = Config::ShowEmails, .expect = "2"},
               {.key = Config::GossipPeriod, .expect = "172800"},
               {.key = Config::ScanAllFoldersDebounceSecs, .expect = "60"},
               {.key = Config::ConfiguredMvboxFolder, .expect = std::nullopt},
               {.key = Config::ConfiguredInboxFolder, .expect = "INBOX"},
               {.key = Config::MdnsEnabled, .expect = "1"},
               {.key = Config::DebugLogging, .expect = "0"},
               {.key = Config::Addr, .expect = std::nullopt},
               {.key = Config::DeleteServerAfter, .expect = "0"},
               {.key = Config::SysVersion, .expect = "2.35.0"},
               {.key = Config::SysMsgsizeMaxRecommended, .expect = "18874368"}};
  for (const auto& c : cases)
    EXPECT_EQ(*t->get_config(c.key), c.expect) << config_key_name(c.key);

  // The first star opens the `Result`, the second the optional in it.
  auto keys = **t->get_config(Config::SysConfigKeys);
  EXPECT_TRUE(keys.starts_with(" addr "));
  EXPECT_TRUE(keys.ends_with(" std_header_protection_composing  "));
  // One blank leads, one follows each of the 92 names and one more ends the text: 1 + 92 + 1 = 94.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), ' '), 94);

  // An empty stored text is a value and hides the default "INBOX".
  ASSERT_TRUE(t->sql.set_raw_config("configured_inbox_folder", ""));
  EXPECT_EQ(*t->get_config(Config::ConfiguredInboxFolder), "");
  // With no `addr` of its own, the account answers with the configured address.
  ASSERT_TRUE(t->sql.set_raw_config("configured_addr", "me@example.org"));
  EXPECT_EQ(*t->get_config(Config::Addr), "me@example.org");

  // delete_server_after follows bcc_self first, then is_brisko.
  ASSERT_TRUE(t->sql.set_raw_config("is_brisko", "1"));
  // The derived text "1" means at once, which the typed reader turns into a delay of 0.
  EXPECT_EQ(*t->get_config(Config::DeleteServerAfter), "1");
  EXPECT_EQ(*t->get_config_delete_server_after(), 0);
  EXPECT_EQ(*t->get_max_smtp_rcpt_to(), 999u);
  // Now both flags are on, and bcc_self wins: "0", so no deletion.
  ASSERT_TRUE(t->sql.set_raw_config("bcc_self", "1"));
  EXPECT_EQ(*t->get_config(Config::DeleteServerAfter), "0");
  EXPECT_EQ(*t->get_config_delete_server_after(), std::nullopt);
  // An explicit value ends the derivation, though bcc_self is still on.
  ASSERT_TRUE(t->sql.set_raw_config("delete_server_after", "3600"));
  EXPECT_EQ(*t->get_config_delete_server_after(), 3600);
}

// Unreadable text gives none or 0, not an error. The two widths show the range check: 70000 fits
// 32 bits but not 16, -5 fits no unsigned type, and 99999999999 exceeds 2147483647.
TEST(ReadingConfig, NumbersAreStrictAndNeverErrors) {
  TestContext t;
  struct Case {
    const char* stored;
    std::optional<int32_t> as_i32;
    std::optional<uint16_t> as_u16;
  } cases[] = {{.stored = "42", .as_i32 = 42, .as_u16 = 42},
               {.stored = "+7", .as_i32 = 7, .as_u16 = 7},
               {.stored = "-5", .as_i32 = -5, .as_u16 = std::nullopt},
               {.stored = " 1", .as_i32 = std::nullopt, .as_u16 = std::nullopt},
               {.stored = "1 ", .as_i32 = std::nullopt, .as_u16 = std::nullopt},
               {.stored = "", .as_i32 = std::nullopt, .as_u16 = std::nullopt},
               {.stored = "+", .as_i32 = std::nullopt, .as_u16 = std::nullopt},
               {.stored = "0x10", .as_i32 = std::nullopt, .as_u16 = std::nullopt},
               {.stored = "70000", .as_i32 = 70000, .as_u16 = std::nullopt},
               {.stored = "99999999999", .as_i32 = std::nullopt, .as_u16 = std::nullopt}};
  for (const auto& c : cases) {
    ASSERT_TRUE(t->sql.set_raw_config("download_limit", c.stored));
    EXPECT_EQ(*t->get_config_parsed<int32_t>(Config::DownloadLimit), c.as_i32) << c.stored;
    EXPECT_EQ(*t->get_config_parsed<uint16_t>(Config::DownloadLimit), c.as_u16) << c.stored;
    // The plain reader folds none into 0, so it cannot tell "0x10" from "0".
    EXPECT_EQ(*t->get_config_int(Config::DownloadLimit), c.as_i32.value_or(0)) << c.stored;
  }
  EXPECT_EQ(*t->get_explicit_config_bool(Config::DeleteToTrash), std::nullopt);
  // Text that is no number counts as no choice, the same as the unset key before it.
  ASSERT_TRUE(t->sql.set_raw_config("delete_to_trash", "yes"));
  EXPECT_EQ(*t->get_explicit_config_bool(Config::DeleteToTrash), std::nullopt);
  ASSERT_TRUE(t->sql.set_raw_config("delete_to_trash", "1"));
  EXPECT_EQ(*t->get_explicit_config_bool(Config::DeleteToTrash), true);
  // The flag is now on but no trash folder is known, which is an error and not an empty target.
  auto target = t->get_delete_msgs_target(1);
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().to_string(), "No configured trash folder");

  // "0" switches deletion off; "abc" is read as 0 and so does the same.
  for (const char* v : {"0", "abc"}) {
    ASSERT_TRUE(t->sql.set_raw_config("delete_device_after", v));
    EXPECT_EQ(*t->get_config_delete_device_after(), std::nullopt) << v;
  }
  ASSERT_TRUE(t->sql.set_raw_config("delete_device_after", "86400"));
  EXPECT_EQ(*t->get_config_delete_device_after(), 86400);
}

// The provider comes from the primary transport's stored login settings; an account from
// before transports has its provider id among the settings instead.
TEST(ReadingConfig, ProviderOfThePrimaryTransport) {
  // The first two cases put a different provider into the settings than the transport has, to show
  // that an existing transport row decides alone, even when it names none. A known provider allows
  // 30 recipients here, no provider 50.
  struct Case {
    const char* name;
    std::optional<std::string> configured_param;  // none: no transport row
    std::optional<std::string> configured_provider;
    std::optional<std::string> provider;
    uint32_t max_rcpt_to;
  } cases[] = {
      {"transport names it", R"({"addr":"me@example.org","provider_id":"example.org"})",
       "provider.example", "example.org", 30},
      {"transport names none", R"({"addr":"me@example.org","provider_id":null})",
       "example.org", std::nullopt, 50},
      {"transport without the member", R"({"addr":"me@example.org"})", std::nullopt,
       std::nullopt, 50},
      {"unknown id", R"({"addr":"me@example.org","provider_id":"nowhere.invalid"})",
       std::nullopt, std::nullopt, 50},
      {"old account", std::nullopt, "example.org", "example.org", 30},
      {"old account without one", std::nullopt, std::nullopt, std::nullopt, 50},
  };
  for (const auto& c : cases) {
    // A new account for each case, so that no transport row is left from the one before.
    TestContext t;
    ASSERT_TRUE(t->sql.set_raw_config("configured_addr", "me@example.org"));
    if (c.configured_param) {
      // The row's address must equal `configured_addr`, as the provider is looked up by it.
      ASSERT_TRUE(t->sql.execute(
          "INSERT INTO transports (addr, entered_param, configured_param) VALUES (?, '{}', ?)",
          {"me@example.org", *c.configured_param}));
    }
    // None leaves the key unset.
    ASSERT_TRUE(t->sql.set_raw_config("configured_provider", c.configured_provider));
    auto p = t->get_configured_provider();
    ASSERT_TRUE(p) << c.name << ": " << p.error().to_string();
    // A null pointer stands for no provider. That is also the result for "nowhere.invalid", an id
    // that is stored but matches no known provider.
    EXPECT_EQ(*p ? std::optional<std::string>((*p)->id) : std::nullopt, c.provider) << c.name;
    EXPECT_EQ(*t->get_max_smtp_rcpt_to(), c.max_rcpt_to) << c.name;
  }
  // Without a configured address there is no provider, whatever the settings say.
  TestContext t;
  // The lookup ends at the missing address, before it gets to this setting.
  ASSERT_TRUE(t->sql.set_raw_config("configured_provider", "example.org"));
  EXPECT_EQ(*t->get_configured_provider(), nullptr);
}

TEST(ReadingConfig, EnvironmentOverridesEveryAccount) {
  TestContext t;
  ASSERT_TRUE(t->sql.set_raw_config("delete_server_after", "60"));
  ::setenv("AVELIN_DELETE_SERVER_AFTER", "3600", 1);
  // Both reads are done while the variable is set, but checked only after it is removed: it
  // belongs to the whole process, and later tests would see it too.
  auto v = t->get_config_delete_server_after();
  auto stored = t->is_config_stored(Config::DeleteServerAfter);
  ::unsetenv("AVELIN_DELETE_SERVER_AFTER");
  EXPECT_EQ(*v, 3600);
  // This answer comes from the row with "60", not from the variable.
  EXPECT_TRUE(*stored);
  // The override was not written to the database, so the stored value is back.
  EXPECT_EQ(*t->get_config_delete_server_after(), 60);
}

TEST(ReadingConfig, UiEntriesNeedTheirPrefix) {
  TestContext t;
  // A name without the prefix is refused for writing and reading alike, each with its own message.
  EXPECT_EQ(t->set_ui_config("theme", "dark").error().to_string(),
            "set_ui_config(): prefix missing.");
  EXPECT_EQ(t->get_ui_config("theme").error().to_string(), "get_ui_config(): prefix missing.");
  ASSERT_TRUE(t->set_ui_config("ui.theme", "dark"));
  EXPECT_EQ(*t->get_ui_config("ui.theme"), "dark");
  // Writing none removes the entry, and reading it then gives none, not an empty text.
  ASSERT_TRUE(t->set_ui_config("ui.theme", std::nullopt));
  EXPECT_EQ(*t->get_ui_config("ui.theme"), std::nullopt);
}

}  // namespace
}  // namespace avelin
