// The sticker collections of an account, driven through the dispatcher on drafts of type
// Sticker (no servers needed to make one).
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "rpc_fixture.hpp"

namespace avelin::testing {
namespace {

namespace json = boost::json;

struct Stickers : RpcFixture {
  Stickers() {
    EXPECT_EQ(ok("add_account", "[]"), json::value(1));
    json::value contact = ok("create_contact", "[1, \"bob@example.org\", \"Bob\"]");
    chat = json::serialize(ok("create_chat_by_contact_id", "[1, " + json::serialize(contact) + "]"));
  }
  // A sticker draft whose file is shown under `name`; its message id.
  std::string sticker_named(const std::string& name) {
    std::filesystem::path webp = std::filesystem::path(std::getenv("AVELIN_SOURCE_DIR")) / "fuzz/image-probe/corpus/lossy.webp";
    std::string params = "[1, " + chat + ", null, " + json::serialize(json::value(webp.string())) + ", " +
                         json::serialize(json::value(name)) + ", null, \"Sticker\"]";
    EXPECT_TRUE(call("misc_set_draft", params));
    json::value draft = ok("get_draft", "[1, " + chat + "]");
    EXPECT_EQ(draft.at("viewType"), "Sticker");
    return json::serialize(draft.at("id"));
  }
  std::string chat;
};

TEST_F(Stickers, SavedNameKeepsOnlyAPlainExtension) {
  std::filesystem::path folder(std::string(ok("misc_get_sticker_folder", "[1]").as_string()));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(folder.filename(), "stickers");
  EXPECT_EQ(ok("misc_get_sticker_folder", "[1]"), json::value(folder.string()));
  EXPECT_EQ(json::serialize(ok("misc_get_stickers", "[1]")), "{}");

  // The sender picks the file name; only 1 to 8 ASCII letters or digits stay as extension.
  struct Case {
    std::string name, suffix;
  } cases[] = {
      {"cat.webp", ".webp"},
      {"cat.PNG2", ".PNG2"},
      {"cat.verylongext", ""},
      {"cat.we-bp", ""},
      {"cat.w\xc3\xa9", ""},
      {"cat", ""},
  };
  for (const auto& c : cases) {
    std::string id = sticker_named(c.name);
    ASSERT_TRUE(call("misc_save_sticker", "[1, " + id + ", \"cats\"]")) << c.name;
    EXPECT_TRUE(std::filesystem::exists(folder / "cats" / (id + c.suffix))) << c.name;
  }
  json::object listed = ok("misc_get_stickers", "[1]").as_object();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.at("cats").as_array().size(), 1u);  // only the .webp one
}

}  // namespace
}  // namespace avelin::testing
