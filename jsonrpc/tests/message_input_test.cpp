// The message input record turned into an unsaved core message: view type, text, HTML,
// file, location and quote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/types/message.hpp"
#include "context/context.hpp"
#include "support/api_fixture.hpp"

namespace avelin::api {
namespace {

using testing::ApiFixture;
using testing::run;

using MessageInput = ApiFixture;

// Turns JSON text into a core message and checks what ends up in its fields and parameters. The
// text is parsed into a tape, MessageData is read from it, and the data is then moved into
// to_core_message, which is run to its end; the first step that fails ends the conversion with its
// error. Some tests also call setters on a Message directly, to check rules that one conversion
// can't show, such as a second call after a first.
Result<Message> convert(Context& ctx, std::string_view json) {
  auto tape = parse_json(json);
  if (!tape) return std::unexpected(tape.error());
  JsonIn in(*tape);
  AV_TRY(auto data, MessageData::read(in));
  return run(std::move(data).to_core_message(ctx));
}

TEST_F(MessageInput, ViewTypeTextAndHtml) {
  // No member is required: an empty object gives a text message with empty text, no parameters and
  // the default id.
  auto empty = convert(ctx(), "{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->viewtype, Viewtype::Text);
  EXPECT_EQ(empty->text, "");
  EXPECT_EQ(empty->id, MsgId{});
  EXPECT_FALSE(empty->mime_modified);
  EXPECT_TRUE(empty->param.empty());

  auto html = convert(ctx(), R"({"text":"hi","html":"<b>hi</b>","overrideSenderName":"Bot","filename":"x.txt"})");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->text, "hi");
  EXPECT_EQ(html->param.get(Param::SendHtml), "<b>hi</b>");
  // The flag goes together with the HTML parameter; the message without HTML above leaves it
  // false.
  EXPECT_TRUE(html->mime_modified);
  EXPECT_EQ(html->param.get(Param::OverrideSenderName), "Bot");
  EXPECT_FALSE(html->param.exists(Param::Filename));  // a name without a file is ignored
}

TEST_F(MessageInput, FileIsCopiedIntoTheBlobFolderOnce) {
  std::filesystem::path src = t.dir.path() / "report.pdf";
  std::ofstream(src) << "%PDF-1.4 content";
  // The path is put into the JSON without escaping, so the temporary folder's path must hold no
  // quote or backslash.
  auto file = convert(ctx(), R"({"file":")" + src.string() + R"("})");
  ASSERT_TRUE(file) << file.error().to_string();
  // With no view type given, a file makes the message a File, and the shown name comes from the
  // last part of the path.
  EXPECT_EQ(file->viewtype, Viewtype::File);
  EXPECT_EQ(file->param.get(Param::Filename), "report.pdf");
  EXPECT_FALSE(file->param.exists(Param::MimeType));
  auto path = file->get_file(ctx());
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), ctx().get_blobdir());
  EXPECT_TRUE(std::filesystem::exists(src));  // a file outside the blob folder is copied

  // A given view type and name replace those defaults. The content is not checked against them:
  // this one starts with a PDF header and still becomes an Image.
  auto image = convert(ctx(), R"({"file":")" + src.string() + R"(","viewtype":"Image","filename":"shown.png"})");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->viewtype, Viewtype::Image);
  EXPECT_EQ(image->param.get(Param::Filename), "shown.png");
  // The same content gives the same blob name; only the extension follows the shown name.
  EXPECT_EQ(image->get_file(ctx())->stem(), path->stem());

  auto missing = convert(ctx(), R"({"file":"/nonexistent/file.bin"})");
  EXPECT_FALSE(missing);

  Message m = Message::create(Viewtype::File);
  std::filesystem::create_directories(t.dir.path() / "d");
  std::ofstream(t.dir.path() / "d" / "plain") << "x";
  // Set beforehand to show that set_file_from_path removes the type left from before, and doesn't
  // merely leave it unset.
  m.param.set(Param::MimeType, "text/plain");
  ASSERT_TRUE(m.set_file_from_path(ctx(), t.dir.path() / "d" / "plain", std::nullopt));
  EXPECT_EQ(m.param.get(Param::Filename), "plain");
  EXPECT_FALSE(m.param.exists(Param::MimeType));
}

TEST_F(MessageInput, LocationAtZeroStoresNothing) {
  auto at = convert(ctx(), R"({"location":[52.5,13.25]})");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->param.get_float(Param::Latitude), 52.5);
  EXPECT_EQ(at->param.get_float(Param::Longitude), 13.25);
  // The pair 0,0 counts as no location, so neither an error nor a parameter results.
  auto zero = convert(ctx(), R"({"location":[0,0]})");
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->param.exists(Param::Latitude));

  Message m = Message::create(Viewtype::Text);
  m.set_location(1, 2);
  // A call with 0,0 returns without touching the parameters, so it can't be used to clear a
  // location.
  m.set_location(0, 0);  // earlier values stay
  EXPECT_EQ(m.param.get_float(Param::Latitude), 1);
}

TEST_F(MessageInput, QuoteFromAMessageOrFromText) {
  MsgId quoted = add({.chat = single, .text = "original words", .from = alice});
  // When both are given the message id wins: the quote text comes from the stored message and the
  // typed text is dropped. Only a quoted message can supply the reply reference.
  auto both = convert(ctx(), R"({"quotedMessageId":)" + std::to_string(id_value(quoted)) + R"(,"quotedText":"ignored"})");
  ASSERT_TRUE(both) << both.error().to_string();
  EXPECT_EQ(both->quoted_text(), "original words");
  EXPECT_TRUE(both->in_reply_to.has_value());

  auto text = convert(ctx(), R"({"quotedText":"as typed"})");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->quoted_text(), "as typed");
  EXPECT_FALSE(text->param.exists(Param::ProtectQuote));

  // An id with no row fails while loading, before any quote is set, and the prefix of the error
  // tells the two stages apart.
  auto missing = convert(ctx(), R"({"quotedMessageId":99999})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("Failed to load quoted message: ")) << missing.error().to_string();

  // The row still loads, but without its rfc724_mid there is nothing for a reply to refer to, so
  // the failure moves on to setting the quote.
  exec("UPDATE msgs SET rfc724_mid='' WHERE id=?", {int64_t(id_value(quoted))});
  auto no_mid = convert(ctx(), R"({"quotedMessageId":)" + std::to_string(id_value(quoted)) + "}");
  ASSERT_FALSE(no_mid);
  EXPECT_TRUE(no_mid.error().to_string().starts_with("Failed to set quote: ")) << no_mid.error().to_string();
}

}  // namespace
}  // namespace avelin::api
