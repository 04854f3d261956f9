/*
 * Checks the stock string table from three sides: the built-in defaults, the translations stored
 * over them, and the builders that fill either with arguments. Most tests make their own
 * StockStrings, so a translation stored in one cannot change the English texts another expects.
 * Expected values are complete literal texts, so rewording a default that is compared here means
 * changing the test too. The last test reads and writes one table from several threads.
 */
#include "stock_str/stock_str.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace avelin {
namespace {

TEST(StockStrings, ExactlyTheKnownIdsHaveDefaults) {
  int valid = 0;
  // The range runs past 230, the highest id, so a number accepted by mistake just above it would
  // raise the count checked below.
  for (uint32_t n = 0; n <= 300; ++n) {
    auto id = stock_message_from_u32(n);
    if (!id) continue;
    ++valid;
    std::string_view text = stock_default_text(*id);
    EXPECT_FALSE(text.empty()) << n;
    // Every "%" starts a placeholder of arguments 1 to 3 or is part of "%%".
    for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1)) {
      std::string_view rest = text.substr(i);
      if (rest.starts_with("%%")) {
        // Steps over the second "%" of the pair. Without this the search would find it next and
        // take it for the start of a placeholder, so "100%%" would fail the length check.
        ++i;
        continue;
      }
      // Must stop the test rather than go on, because the next check reads rest[1] to rest[3].
      ASSERT_GE(rest.size(), 4u) << n;
      EXPECT_TRUE(rest[1] >= '1' && rest[1] <= '3' && rest[2] == '$' &&
                  (rest[3] == 's' || rest[3] == 'd' || rest[3] == '@'))
          << n << ": " << text;
    }
  }
  EXPECT_EQ(valid, 112);
  // One number below the first id, two from gaps inside the range (3 to 7 and 114 to 116) and the
  // first one past the end.
  for (uint32_t n : {0u, 4u, 115u, 231u})
    EXPECT_FALSE(stock_message_from_u32(n)) << n;

  struct Case {
    StockMessage id;
    std::string_view text;
  };
  const Case cases[] = {
      {.id = StockMessage::NoMessages, .text = "No messages."},
      {.id = StockMessage::DeviceMessages, .text = "Device messages"},
      {.id = StockMessage::ConfigurationFailed, .text = "Error:\n\n“%1$s”"},
      {.id = StockMessage::YouChangedGroupName,
       .text = "You changed group name from \"%1$s\" to \"%2$s\"."},
      {.id = StockMessage::ProxyEnabledDescription,
       .text =
           "You are using a proxy. If you're having trouble connecting, try a different proxy."},
      {.id = StockMessage::UnencryptedChatHint,
       .text = "Messages in this chat use classic email and are not encrypted."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stock_default_text(c.id), c.text);
  EXPECT_EQ(static_cast<uint32_t>(StockMessage::UnencryptedChatHint), 230u);

  // The product pages complete three defaults.
  EXPECT_TRUE(
      stock_default_text(StockMessage::WelcomeMessage)
          .ends_with(std::string("you may point them to 👉 ") + std::string(kDownloadPageUrl)));
  EXPECT_TRUE(stock_default_text(StockMessage::UpdateReminder)
                  .ends_with(std::string("Please check ") + std::string(kDownloadPageUrl) +
                             " or your app store for updates."));
  EXPECT_TRUE(stock_default_text(StockMessage::DonationRequest)
                  .ends_with("in the future.\n\n" + std::string(kDonationPageUrl)));
}

TEST(StockStrings, TranslationsAreCheckedStoredAndShared) {
  // `same` is a copy and so a handle of the same table, while `other` has a table of its own; the
  // checks below rely on both.
  StockStrings strings = new_stock_strings();
  StockStrings same = strings;
  StockStrings other = new_stock_strings();
  EXPECT_EQ(stock_translated(strings, StockMessage::DeviceMessages), "Device messages");

  auto bad1 = strings.set_translation(StockMessage::NoMessages, "Keine %1$s");
  ASSERT_FALSE(bad1);
  EXPECT_EQ(bad1.error().to_string(),
            "translation Keine %1$s contains invalid %1 placeholder, default is No messages.");
  // The default "Message from %1$s" has argument 1 but not 2, so "%1$s" passes and "%2$s" is what
  // gets the text refused.
  auto bad2 = strings.set_translation(StockMessage::MessageFrom, "Von %1$s an %2$s");
  ASSERT_FALSE(bad2);
  EXPECT_EQ(bad2.error().to_string(),
            "translation Von %1$s an %2$s contains invalid %2 placeholder, default is Message "
            "from %1$s");
  // A refused text is not stored, so the lookup still falls back to the default.
  EXPECT_EQ(strings.translated(StockMessage::NoMessages), "No messages.");

  ASSERT_TRUE(strings.set_translation(StockMessage::MessageFrom, "Nachricht von %1$s"));
  ASSERT_TRUE(strings.set_translation(StockMessage::MessageFrom, "Nachricht von %1$s!"));
  // The second text has replaced the first, and the copied handle sees it although it was set
  // through `strings`.
  EXPECT_EQ(same.translated(StockMessage::MessageFrom), "Nachricht von %1$s!");
  EXPECT_EQ(other.translated(StockMessage::MessageFrom), "Message from %1$s");

  // Argument 3 is not checked; a builder without it leaves the placeholder.
  ASSERT_TRUE(strings.set_translation(StockMessage::SelfMsg, "Ich %3$s"));
  EXPECT_EQ(stock_me(strings), "Ich %3$s");

  // Unknown numbers are skipped; the first refused entry ends the call.
  auto r =
      other.set_translations({{3, "Entwurf"}, {4, "kein Text"}, {9, "Bild %2$s"}, {10, "Film"}});
  // The map is walked in ascending order: 3 is stored, 4 is skipped, 9 is refused because "Image"
  // has no argument 2, and 10 is never reached. That is why Draft is translated below while Video
  // keeps its default.
  ASSERT_FALSE(r);
  EXPECT_EQ(other.translated(StockMessage::Draft), "Entwurf");
  EXPECT_EQ(other.translated(StockMessage::Image), "Image");
  EXPECT_EQ(other.translated(StockMessage::Video), "Video");
  // An unknown number is no error: the call succeeds and still stores entry 2.
  EXPECT_TRUE(other.set_translations({{4, "x"}, {2, "Ich"}}));
  EXPECT_EQ(stock_me(other), "Ich");
}

TEST(StockStrings, PlaceholdersAreFilledInOnePass) {
  EXPECT_EQ(stock_replace1("a %1$s b %1$d c %1$@ d %2$s %%", "X"), "a X b X c X d %2$s %%");
  EXPECT_EQ(stock_replace2("%1$s %2$d %3$@", "Y"), "%1$s Y %3$@");
  EXPECT_EQ(stock_replace3("%3$s%3$s", "Z"), "ZZ");
  // The "%%" has to be consumed as a pair for the third "%" to open "%2$s": "a", "%%", "b". "%4$s"
  // and the lone "%" at the end match no argument and stay.
  EXPECT_EQ(stock_replace("%1$s%%%2$s %4$s %", {"a", "b"}), "a%%b %4$s %");

  // What an argument brings in is never filled again.
  EXPECT_EQ(stock_replace("%1$s and %2$s", {"%2$s", "%1$d"}), "%2$s and %1$d");
  StockStrings s;
  // Filling argument 1 first and argument 2 in a second pass would turn the member's name into
  // "Bob" and give "Member Bob added by Bob."
  EXPECT_EQ(stock_member_added(s, "%2$s", ContactId{20}, "Bob"), "Member %2$s added by Bob.");
  EXPECT_EQ(stock_group_name_changed(s, "%3$s", "%2$s", ContactId{20}, "%1$s"),
            "Group name changed from \"%3$s\" to \"%2$s\" by %1$s.");
}

TEST(StockStrings, BuildersPickTheTextByWhoActed) {
  StockStrings s;
  // The id alone picks the text: 1 is the user, 0 (the empty ContactId) is nobody known, and other
  // ids name the actor. The "ignored" names would show up in the result if the first two cases
  // used them.
  EXPECT_EQ(stock_member_added(s, "Alice", ContactId{1}, "ignored"), "You added member Alice.");
  EXPECT_EQ(stock_member_added(s, "Alice", ContactId{}, "ignored"), "Member Alice added.");
  EXPECT_EQ(stock_member_added(s, "Alice", ContactId{11}, "Bob"), "Member Alice added by Bob.");
  EXPECT_EQ(stock_member_removed(s, "Alice", ContactId{1}, ""), "You removed member Alice.");
  EXPECT_EQ(stock_member_removed(s, "Alice", ContactId{}, ""), "Member Alice removed.");
  EXPECT_EQ(stock_member_removed(s, "Alice", ContactId{12}, "Bob"), "Member Alice removed by Bob.");
  EXPECT_EQ(stock_group_name_changed(s, "old", "new", ContactId{1}, "ignored"),
            "You changed group name from \"old\" to \"new\".");
  EXPECT_EQ(stock_group_name_changed(s, "old", "new", ContactId{13}, "Bob"),
            "Group name changed from \"old\" to \"new\" by Bob.");
  EXPECT_EQ(stock_part_of_total_used(s, "1 GiB", "2 GiB"), "1 GiB of 2 GiB used");
  EXPECT_EQ(stock_connectivity_text(s, "timeout"), "Error: timeout");
  EXPECT_EQ(stock_connectivity_label(s), "Connecting…");
  EXPECT_EQ(stock_not_connected(s), "Not connected");
  EXPECT_EQ(stock_saved_messages(s), "Saved messages");
  EXPECT_EQ(stock_device_messages(s), "Device messages");
  EXPECT_EQ(stock_e2e_available(s), "End-to-end encryption available");
  EXPECT_EQ(stock_no_encryption(s), "No encryption");

  // Arguments go by number, not by position, so a translation may put the actor (2) before the
  // member (1).
  ASSERT_TRUE(s.set_translation(StockMessage::MemberAddedBy, "%2$s hat %1$s hinzugefügt."));
  EXPECT_EQ(stock_member_added(s, "Alice", ContactId{11}, "Bob"), "Bob hat Alice hinzugefügt.");
}

TEST(StockStrings, ContactIdTexts) {
  struct Case {
    ContactId id;
    const char* text;
  };
  // Covers the edges of the id ranges: 9 still gets a "Special" text, and 10 is the first to be
  // shown by its plain number.
  for (const Case& c : {Case{.id = ContactId{}, .text = "Contact#Undefined"},
                        Case{.id = ContactId{1}, .text = "Contact#Self"},
                        Case{.id = ContactId{2}, .text = "Contact#Info"},
                        Case{.id = ContactId{5}, .text = "Contact#Device"},
                        Case{.id = ContactId{7}, .text = "Contact#Special7"},
                        Case{.id = ContactId{9}, .text = "Contact#Special9"},
                        Case{.id = ContactId{10}, .text = "Contact#10"},
                        Case{.id = ContactId{42}, .text = "Contact#42"}})
    EXPECT_EQ(contact_id_stock_text(c.id), c.text) << c.text;
}

TEST(StockStrings, ConcurrentLookupsSeeWholeTexts) {
  StockStrings s;
  std::atomic<bool> stop{false};
  // The readers only count mismatches in this atomic; the test thread checks the total once they
  // have been joined.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        std::string v = s.translated(StockMessage::Draft);
        // Three texts are valid: the default until the first write, then the two the writer
        // alternates between. Anything else would be a torn or mixed read.
        if (v != "Draft" && v != "Entwurf" && v != "Brouillon") ++bad;
      }
    });
  for (int i = 0; i < 2000; ++i)
    ASSERT_TRUE(s.set_translation(StockMessage::Draft, i % 2 ? "Entwurf" : "Brouillon"));
  // Has to come before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& r : readers)
    r.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace avelin
