/*
 * Checks what a contact shows of itself: its colour, its image, its status and whether it was seen
 * lately. The fixture tests change a contact through its static setters, or through plain SQL, and
 * then load it again, so they see what was stored and not a stale object. Event counts depend on
 * emptying the queue with drain() just before the step under test.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "contact/contact.hpp"
#include "contact/test_support/contact_fixture.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using testing::ContactTest;
using Profile = ContactTest;

using testing::kFpr;
// A 1x1 PNG.
using testing::kPngBase64;

TEST(ContactColor, FromKeyOrAddress) {
  Contact keyed;
  keyed.id = ContactId{10};
  keyed.addr = "a@x.org";
  keyed.fingerprint = std::string(kFpr);
  const uint32_t by_key = str_to_color(kFpr);
  EXPECT_EQ(keyed.get_color(), by_key);
  keyed.addr = "other@x.org";
  EXPECT_EQ(keyed.get_color(), by_key);

  // The account's own contact is grey only while it has no fingerprint; once it has one, it is
  // coloured by the key like any other contact.
  Contact self;
  self.id = contact_id::SELF;
  EXPECT_EQ(self.get_color(), 0x808080u);
  self.fingerprint = std::string(kFpr);
  EXPECT_EQ(self.get_color(), by_key);

  Contact plain;
  plain.id = ContactId{11};
  plain.addr = "Ann@X.org";
  EXPECT_EQ(plain.get_color(), str_to_color("ann@x.org"));
  EXPECT_LE(str_to_color("ann@x.org"), 0xFFFFFFu);
  EXPECT_NE(str_to_color("ann@x.org"), str_to_color("bob@x.org"));
}

TEST_F(Profile, ImagesAndIcons) {
  ContactId plain = add("", "plain@x.org");
  ContactId keyed = add("", "k@x.org", Origin::IncomingFrom, kFpr);
  // Loads the contact anew on each call and unwraps the Result, so what is left is an optional
  // path: false means "no image", not "failed".
  auto img = [&](ContactId id, bool fallback = true) { return *get(id).get_profile_image_ex(ctx(), fallback); };
  EXPECT_FALSE(img(keyed));
  auto unencrypted = img(plain);
  ASSERT_TRUE(unencrypted);
  EXPECT_TRUE(std::filesystem::exists(*unencrypted));
  EXPECT_EQ(img(plain), unencrypted);  // written once
  auto device = img(contact_id::DEVICE);
  ASSERT_TRUE(device);
  EXPECT_NE(device, unencrypted);
  EXPECT_FALSE(img(contact_id::SELF));
  EXPECT_EQ(get_asset_icon(ctx(), "archive", {}).error().to_string(),
            "Asset icon names start with \"icon-\"");

  // The result has two layers: the outer one tells whether storing worked, the inner one whether
  // the text was usable Base64.
  auto blob = store_base64_blob(ctx(), kPngBase64);
  ASSERT_TRUE(blob && *blob);
  EXPECT_TRUE((*blob)->ends_with(".png"));
  ASSERT_TRUE(Contact::update_avatar_param(ctx(), keyed, **blob));
  auto shown = img(keyed);
  ASSERT_TRUE(shown);
  // The stored name begins with "$BLOBDIR/", which is 9 characters long; substr(9) leaves the bare
  // file name.
  EXPECT_EQ(shown->filename().string(), (*blob)->substr(9));
  ASSERT_TRUE(Contact::update_avatar_param(ctx(), plain, **blob));
  EXPECT_EQ(img(plain), unencrypted);         // the icon wins for address-contacts...
  EXPECT_EQ(img(plain, false)->filename(), shown->filename());  // ...unless asked otherwise

  EXPECT_FALSE(*store_base64_blob(ctx(), "not base64!"));
  // Data that decodes but is not recognised as an image is still stored, just without a file
  // extension.
  auto unknown = store_base64_blob(ctx(), "QUJDRA==");
  ASSERT_TRUE(unknown && *unknown);
  EXPECT_EQ((*unknown)->find('.'), std::string::npos);
}

// The avatar parameter used to take any path, so a peer's data could make the user
// interface show (and an export send) any file of the computer.
TEST_F(Profile, AvatarOnlyFromTheBlobFolder) {
  ContactId keyed = add("", "k@x.org", Origin::IncomingFrom, kFpr);
  auto outside = t.dir.path() / "secret.png";
  std::ofstream(outside) << "secret";
  // An absolute path, a file URL and the bare folder prefix with no file name after it must all be
  // refused.
  for (std::string bad : {outside.string(), "file://" + outside.string(), std::string("$BLOBDIR/")}) {
    EXPECT_FALSE(Contact::update_avatar_param(ctx(), keyed, bad)) << bad;
  }
  // Writing the row directly bypasses the check in update_avatar_param, which proves that reading
  // the image checks the path too.
  ASSERT_TRUE(ctx().sql.execute("UPDATE contacts SET param=? WHERE id=?", {"i=" + outside.string(), keyed}));
  EXPECT_FALSE(*get(keyed).get_profile_image(ctx()));

  drain();
  ASSERT_TRUE(Contact::update_avatar_param(ctx(), keyed, std::nullopt));
  EXPECT_EQ(events_of<event::ContactsChanged>().size(), 1u);
}

TEST_F(Profile, StatusAndSeen) {
  ContactId ann = add("Ann", "ann@x.org");
  drain();
  ASSERT_TRUE(Contact::set_status(ctx(), ann, "busy"));
  // Setting the same status again succeeds but emits nothing, hence the single event below.
  ASSERT_TRUE(Contact::set_status(ctx(), ann, "busy"));
  EXPECT_EQ(events_of<event::ContactsChanged>().size(), 1u);
  EXPECT_EQ(get(ann).status, "busy");
  // The account's own status lives in the configuration; the contacts row stays empty.
  ASSERT_TRUE(Contact::set_status(ctx(), contact_id::SELF, "mine"));
  EXPECT_EQ(*ctx().get_config(Config::Selfstatus), "mine");
  EXPECT_EQ(*ctx().sql.query_value<std::string>("SELECT status FROM contacts WHERE id=1"), "");
  EXPECT_FALSE(Contact::set_status(ctx(), ContactId{999}, "x"));

  Contact c;
  const int64_t now = unix_time_now();
  // The window includes its last second: 600 seconds ago is recent, 601 is not. A time in the
  // future also counts as recent.
  for (auto [seen, recent] : {std::pair{now - 600, true}, {now - 601, false}, {now + 1000, true}}) {
    c.last_seen = seen;
    EXPECT_EQ(c.was_seen_recently(), recent) << now - seen;
  }
}

}  // namespace
}  // namespace avelin
