// App info and files: the icon, the built-in files, the slash rule, the limits, the map's
// exceptions, and the per-instance self address.
#include <gtest/gtest.h>

#include "chat/test_support/chat_fixture.hpp"
#include "e2ee/key.hpp"
#include "send/send_msg.hpp"
#include "webxdc/maps_register.hpp"
#include "webxdc/test_support/webxdc_fixture.hpp"
#include "webxdc/webxdc_info.hpp"

namespace avelin {
namespace {

using testing::ZipEntry;

// Turns content and failure into one string, so that a single comparison covers both; errors are
// told apart by their "error: " prefix.
std::string text(const Result<std::vector<uint8_t>>& r) {
  return r ? std::string(r->begin(), r->end()) : "error: " + r.error().to_string();
}

// Builds app messages in a chat and runs the info task to its end.
class Info : public ::testing::Test {
 protected:
  testing::ChatFixture f;
  // A default `chat` stands for the fixture's promoted one. `name` is the archive's file name,
  // which the tests expect as the app's name when the manifest gives none.
  Message app(std::vector<ZipEntry> entries, std::string name = "app.xdc", ChatId chat = {}) {
    auto p = f.t.dir.path() / name;
    testing::write_zip_python(p, entries);
    return testing::add_app_message(f.ctx(), chat == ChatId{} ? f.promoted : chat, p);
  }
  WebxdcAppInfo info(const Message& m) {
    auto i = testing::run_task(get_webxdc_info(f.ctx(), m));
    EXPECT_TRUE(i) << i.error().to_string();
    // The expectation above does not stop the test, so a failed call goes on with an empty info
    // instead of reading a missing value.
    return i.value_or(WebxdcAppInfo{});
  }
};

TEST_F(Info, IconNameLimitsAndSummary) {
  struct Case {
    std::vector<ZipEntry> entries;
    std::string icon;
    std::string name;
  };
  // The first three cases settle the icon: PNG before JPG, and a packed file under the reserved
  // name changes nothing. The others settle the name: blank, with outer spaces, with a direction
  // control in front, and made of such controls alone.
  const std::vector<Case> cases = {
      {{{"index.html", "x"}, {"icon.jpg", "j"}, {"icon.png", "p"}}, "icon.png", "app.xdc"},
      {{{"index.html", "x"}, {"icon.jpg", "j"}}, "icon.jpg", "app.xdc"},
      {{{"index.html", "x"}, {"__webxdc__/default-icon.png", "fake"}}, "__webxdc__/default-icon.png", "app.xdc"},
      {{{"index.html", "x"}, {"manifest.toml", "name = \"  \""}}, "__webxdc__/default-icon.png", "app.xdc"},
      {{{"index.html", "x"}, {"manifest.toml", "name = \" Chess \""}}, "__webxdc__/default-icon.png", " Chess "},
      {{{"index.html", "x"}, {"manifest.toml", "name = \"\\u202eexe.tset\""}}, "__webxdc__/default-icon.png", "exe.tset"},
      {{{"index.html", "x"}, {"manifest.toml", "name = \"\\u2066\\u202e\""}}, "__webxdc__/default-icon.png", "app.xdc"},
  };
  for (const auto& c : cases) {
    auto i = info(app(c.entries));
    EXPECT_EQ(i.icon, c.icon);
    EXPECT_EQ(i.name, c.name);
    EXPECT_EQ(i.send_update_interval, 1000u);
    // 18 MiB, that is 18 * 1024 * 1024 bytes.
    EXPECT_EQ(i.send_update_max_size, 18874368u);
    EXPECT_FALSE(i.internet_access);
    // A SHA-256 digest has 32 bytes, written as two hex digits each.
    EXPECT_EQ(i.self_addr.size(), 64u);
  }
  // Events have piled up over the whole loop; the cases with a blank name must have left this
  // warning among them.
  EXPECT_TRUE(testing::has_event_ending(f.t.take_events(), "empty name given in manifest"));
  // "Map" differs from "map" in case, so no map text is chosen and the summary stored in the
  // message shows. The request itself is still reported as written.
  Message m = app(testing::app_entries("request_integration = \"Map\""));
  m.param.set(Param::WebxdcSummary, "from updates").set(Param::WebxdcDocument, "doc");
  auto i = info(m);
  EXPECT_EQ(i.summary, "from updates");
  EXPECT_EQ(i.document, "doc");
  EXPECT_EQ(i.request_integration, "Map");
  Message text_msg = m;
  // The archive stays attached and only the type changes, so the refusal comes from the type
  // check.
  text_msg.viewtype = Viewtype::File;
  auto refused = testing::run_task(get_webxdc_info(f.ctx(), text_msg));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "No webxdc instance.");
  EXPECT_EQ(text(get_webxdc_blob(f.ctx(), text_msg, "index.html")), "error: No webxdc instance.");
}

TEST_F(Info, FilesTheSlashRuleAndTheNewerVersionPage) {
  // Holds an entry with a slash in its stored name and one under the reserved icon name, so each
  // rule of the lookup has something wrong to hit if it breaks. The manifest asks for a level
  // above the supported one.
  Message m = app({{"index.html", "start"}, {"a.js", "js"}, {"/index.html", "slashed"},
                   {"__webxdc__/default-icon.png", "fake"}, {"manifest.toml", "min_api = 2"}});
  const std::string page(kWebxdcNewerVersionPage);
  EXPECT_EQ(text(get_webxdc_blob(f.ctx(), m, "index.html")), page);
  EXPECT_EQ(text(get_webxdc_blob(f.ctx(), m, "/index.html")), page);
  // One slash is removed and "/index.html" is left. That is not the start page's name, so the
  // version check does not apply and the stored entry is returned.
  EXPECT_EQ(text(get_webxdc_blob(f.ctx(), m, "//index.html")), "slashed");
  EXPECT_EQ(text(get_webxdc_blob(f.ctx(), m, "/a.js")), "js");
  EXPECT_EQ(text(get_webxdc_blob(f.ctx(), m, "b.js")), "error: no entry found for b.js");
  auto icon = get_webxdc_blob(f.ctx(), m, "__webxdc__/default-icon.png");
  ASSERT_TRUE(icon);
  // The first four bytes of the PNG signature show that the built-in image came back and not the
  // packed "fake".
  EXPECT_EQ(std::vector<uint8_t>(icon->begin(), icon->begin() + 4), (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
  // With a slash in front the reserved name no longer matches, so the archive's own entry is
  // served.
  EXPECT_EQ(text(get_webxdc_blob(f.ctx(), m, "/__webxdc__/default-icon.png")), "fake");
  // Levels up to the supported one serve the app's real page, and so does a value that is not a
  // number.
  for (const char* level : {"min_api = 1", "min_api = 0", "min_api = \"x\""}) {
    // Index 10 is the first character of the value, so the first two archives are named "l1.xdc"
    // and "l0.xdc" and each level has a file of its own.
    Message ok = app(testing::app_entries(level), std::string("l") + level[10] + ".xdc");
    EXPECT_EQ(text(get_webxdc_blob(f.ctx(), ok, "index.html")), "<!DOCTYPE html><p>app</p>") << level;
  }
  Message nofile = m;
  // The type is still right but there is no file to open, which gives an error of its own.
  nofile.param.remove(Param::File);
  EXPECT_EQ(text(get_webxdc_blob(f.ctx(), nofile, "a.js")), "error: No webxdc instance file.");
}

TEST_F(Info, TheMapGetsInternetAndItsSummaryOthersNeither) {
  Message map = app(testing::app_entries("request_integration = \"map\""));
  // Asking to be the map gives nothing while the archive is not the program's own.
  auto i = info(map);
  EXPECT_FALSE(i.internet_access);
  EXPECT_EQ(i.summary, "");
  // Not a number, too large for 32 bits (the limit is 4294967295), and empty: each is read as no
  // map configured.
  for (const char* bad : {"x", "99999999999", ""}) {
    ASSERT_TRUE(f.ctx().set_config(Config::WebxdcIntegration, std::string(bad)));
    EXPECT_FALSE(info(map).internet_access) << bad;
  }
  // Now the configured id is that of this message, which alone switches on internet access and the
  // map's summary, though the archive is still not one of the program's own.
  ASSERT_TRUE(f.ctx().set_config(Config::WebxdcIntegration, std::to_string(id_value(map.id))));
  i = info(map);
  EXPECT_TRUE(i.internet_access);
  EXPECT_EQ(i.summary, "\U0001F30D Used as map. Delete to use default. Do not enter sensitive data");
  // Counted in bytes: 4 for the globe in UTF-8 and 64 for the ASCII text after it.
  EXPECT_EQ(i.summary.size(), 68u);
}

TEST_F(Info, SelfAddressSameForOneKeyDifferentBetweenKeys) {
  Message m = app(testing::app_entries());
  auto one = testing::run_task(get_webxdc_self_addr(f.ctx(), m));
  ASSERT_TRUE(one);
  // A second device: another account holding the same key pair and the same message.
  testing::TestContext device2, other;
  for (auto* t : {&device2, &other})
    ASSERT_TRUE((*t)->set_config(Config::ConfiguredAddr, "me@example.org"));
  // Giving this key pair to `device2` makes it the user's second device, while `other` has the
  // same address but a key of its own.
  auto pair = testing::run_task(self_keypair(f.ctx()));
  ASSERT_TRUE(pair);
  ASSERT_TRUE(save_self_keypair(*device2, *pair));
  // The message object is the same in all three calls, so the Message-ID is equal and only the key
  // can make a difference.
  auto two = testing::run_task(get_webxdc_self_addr(*device2, m));
  auto three = testing::run_task(get_webxdc_self_addr(*other, m));
  ASSERT_TRUE(two) << two.error().to_string();
  ASSERT_TRUE(three) << three.error().to_string();
  EXPECT_EQ(*one, *two);
  EXPECT_NE(*one, *three);
  Message another = app(testing::app_entries(), "b.xdc");
  // Same account and same content, but another message: the Message-ID alone must change the
  // address.
  EXPECT_NE(*testing::run_task(get_webxdc_self_addr(f.ctx(), another)), *one);
  // Finding no other character proves lower-case hex throughout.
  EXPECT_EQ(one->find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace avelin
