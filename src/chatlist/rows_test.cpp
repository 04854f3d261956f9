#include "chatlist/rows.hpp"

#include <gtest/gtest.h>

#include "message/message.hpp"
#include "sql/sql.hpp"
#include "test_support/test_context.hpp"

namespace avelin {
namespace {

TEST(ParamReaders, KeyTwoAndE) {
  struct Case {
    const char* text;
    std::optional<uint32_t> key2;
  } cases[] = {{.text = "2=12", .key2 = 12u},
               {.text = "2=0", .key2 = std::nullopt},
               {.text = "2=x", .key2 = std::nullopt},
               {.text = "a=1", .key2 = std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(params_key2_nonzero(*Params::from_str(c.text)), c.key2) << c.text;
  EXPECT_EQ(params_get_key_e(*Params::from_str("E=edited\nf=x")), "edited");
  EXPECT_EQ(params_get_key_e(*Params::from_str("f=x")), std::nullopt);
}

TEST(ParamReaders, SetupMessage) {
  auto msg = [](Viewtype vt, std::string_view param) {
    Message m = Message::create(vt);
    m.param = *Params::from_str(param);
    return m;
  };
  EXPECT_TRUE(msg(Viewtype::File, "S=6").is_setupmessage());
  EXPECT_FALSE(msg(Viewtype::Text, "S=6").is_setupmessage());
  EXPECT_FALSE(msg(Viewtype::File, "S=7").is_setupmessage());
}

TEST(ChatlistRows, WritableSkipsMailingListsWithoutListPost) {
  testing::TestContext t;
  auto rows = t->sql.query_map(
      "SELECT 10, 120, '', 20 UNION ALL SELECT 11, 140, '', 21 UNION ALL SELECT 12, 140, "
      "'p=list@x', NULL "
      "UNION ALL SELECT 13, 140, 'p=', 22",
      {}, read_writable_chatlist_entry_row,
      [](auto& it) -> Result<std::vector<std::pair<ChatId, std::optional<MsgId>>>> {
        std::vector<std::pair<ChatId, std::optional<MsgId>>> out;
        while (auto item = it.next()) {
          if (!*item) return std::unexpected((*item).error());
          if (**item) out.push_back(***item);
        }
        return out;
      });
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], (std::pair<ChatId, std::optional<MsgId>>{ChatId{10}, MsgId{20}}));
  EXPECT_EQ((*rows)[1], (std::pair<ChatId, std::optional<MsgId>>{ChatId{12}, std::nullopt}));
}

}  // namespace
}  // namespace avelin
