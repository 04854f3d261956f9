/*
 * Checks the normal form of reaction texts, the counts and text built from them, and loading from
 * the database. The first tests work in memory; the last writes rows by SQL and reads them back
 * through get_msg_reactions, before and after deleting the contact and the message they belong to.
 */
#include "reaction/reaction.hpp"

#include <gtest/gtest.h>

#include "test_support/test_context.hpp"

namespace avelin {
namespace {

const std::string kUp = "\xF0\x9F\x91\x8D";              // U+1F44D
const std::string kHeart = "\xE2\x9D\xA4\xEF\xB8\x8F";   // U+2764 U+FE0F

TEST(Reaction, Normalises) {
  // The two lengths on either side of the limit: 29 bytes stay, 30 are dropped.
  const std::string p29(29, 'x'), p30(30, 'y');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\t" + kUp + " " + kHeart + " " + kUp + " " + kUp, kHeart + " " + kUp},
      {" \t\r\n\f ", ""},
      {p30 + " " + p30, ""},
      {p29 + " " + p30, p29},
      {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},  // a no-break space does not split
      {"  b   a  ", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(reaction_from_text(c.in).reaction, c.out) << c.in;
  EXPECT_EQ(reaction_split_emojis(Reaction{}), std::vector<std::string>{""});
}

TEST(Reaction, CountsAndText) {
  Reactions r;
  // The contacts are added out of order, 12 first, so the ascending ids expected below come from
  // the map.
  r.by_contact[ContactId{12}] = reaction_from_text(kUp + " " + kHeart);
  r.by_contact[ContactId{10}] = reaction_from_text(kUp);
  r.by_contact[ContactId{11}] = reaction_from_text(kUp);
  auto counts = r.emoji_counts();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0], (std::pair{kUp, size_t{3}}));
  EXPECT_EQ(counts[1], (std::pair{kHeart, size_t{1}}));
  EXPECT_EQ(r.to_text(), kUp + "3 " + kHeart + "1");
  EXPECT_EQ(r.contact_ids(), (std::vector<ContactId>{ContactId{10}, ContactId{11}, ContactId{12}}));
  EXPECT_EQ(r.reaction_of(ContactId{99}).reaction, "");

  // Equal counts: byte order of the emoji, whatever the contact order.
  Reactions t;
  // The lower contact id has the later letter, so an order taken from the contacts would give "b1
  // a1".
  t.by_contact[ContactId{10}] = reaction_from_text("b");
  t.by_contact[ContactId{11}] = reaction_from_text("a");
  EXPECT_EQ(t.to_text(), "a1 b1");
  EXPECT_EQ(Reactions{}.to_text(), "");
}

TEST(Reaction, LoadsNormalisedAndCascades) {
  testing::TestContext t;
  auto& sql = t->sql;
  ASSERT_TRUE(sql.execute("INSERT INTO contacts (id, name, addr) VALUES (10, 'A', 'a@x.org')"));
  ASSERT_TRUE(sql.execute("INSERT INTO chats (id, type, name) VALUES (10, 100, 'A')"));
  ASSERT_TRUE(sql.execute(
      "INSERT INTO msgs (id, rfc724_mid, chat_id, from_id) VALUES (20, 'm@x', 10, 10)"));
  EXPECT_TRUE(get_msg_reactions(*t, MsgId{20})->empty());
  // Written past set_reaction_row, with duplicates and double spaces, to show that loading brings
  // the text into normal form.
  ASSERT_TRUE(sql.execute("INSERT INTO reactions (msg_id, contact_id, reaction) VALUES "
                          "(20, 10, ?), (20, 1, 'b  a a')",
                          {kUp + " " + kHeart + " " + kUp}));
  auto r = get_msg_reactions(*t, MsgId{20});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->reaction_of(ContactId{10}).reaction, kHeart + " " + kUp);
  EXPECT_EQ(r->reaction_of(ContactId{1}).reaction, "a b");
  // Deleting the contact takes its reaction along, and the one of contact 1 stays until the
  // message itself is deleted.
  ASSERT_TRUE(sql.execute("DELETE FROM contacts WHERE id=10"));
  EXPECT_EQ(get_msg_reactions(*t, MsgId{20})->contact_ids(),
            std::vector<ContactId>{kSelfContactId});
  ASSERT_TRUE(sql.execute("DELETE FROM msgs WHERE id=20"));
  EXPECT_TRUE(get_msg_reactions(*t, MsgId{20})->empty());
}

}  // namespace
}  // namespace avelin
