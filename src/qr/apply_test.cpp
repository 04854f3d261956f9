// Applying scanned configuration codes: proxies, withdrawing and reviving own invitations,
// and the kinds that configure nothing.
#include "qr/apply.hpp"

#include <gtest/gtest.h>

#include "async/task.hpp"
#include "chat/groups.hpp"
#include "context/context.hpp"
#include "mimeparser/test_support/mail_fixtures.hpp"
#include "qr/qr.hpp"
#include "securejoin/link.hpp"
#include "token/token.hpp"
#include "sql/sql.hpp"
#include "test_support/test_net.hpp"

namespace avelin {
namespace {

using testing::MailAccount;
using testing::test_runtime;

Result<void> apply_qr(Context& ctx, std::string text) {
  return async::block_on(test_runtime(), set_config_from_qr(ctx, std::move(text)));
}
std::string proxies(Context& ctx) { return ctx.get_config(Config::ProxyUrl)->value_or(""); }

TEST(SetConfigFromQr, KindsWithoutConfigurationChangeNothing) {
  MailAccount me("me@example.org");
  Context& ctx = me.ctx();
  const std::string fpr = "0123456789ABCDEF0123456789ABCDEF01234567";
  for (const std::string& text : std::vector<std::string>{
        "https://i.avelin.chat/#" + fpr + "&i=AbCdEfGhIjKlMnOp&s=AbCdEfGhIjKlMnOp&a=bob%40example.net",
        "OPENPGP4FPR:" + fpr + "#a=bob%40example.net", std::string("mailto:bob@example.net"),
        std::string("https://example.org/"), std::string("hello"),
        "AVBACKUP4:t&{\"node_id\":\"" + std::string(64, 'a') + "\",\"direct_addresses\":[]}"}) {
    auto r = apply_qr(ctx, text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().to_string(), "QR code does not contain config") << text;
  }
  EXPECT_EQ(*ctx.sql.count("SELECT COUNT(*) FROM tokens"), 0u);
  EXPECT_EQ(proxies(ctx), "");
}

TEST(SetConfigFromQr, AProxyGoesFirstOnce) {
  MailAccount me("me@example.org");
  Context& ctx = me.ctx();
  ASSERT_TRUE(ctx.set_config(Config::ProxyUrl, "socks5://a.example:1080\n\nsocks5://b.example:1081"));
  ASSERT_TRUE(apply_qr(ctx, "socks5://b.example:1081"));
  EXPECT_EQ(proxies(ctx), "socks5://b.example:1081\nsocks5://a.example:1080");
  EXPECT_TRUE(*ctx.get_config_bool(Config::ProxyEnabled));
  ASSERT_TRUE(apply_qr(ctx, "socks5://b.example:1081"));
  EXPECT_EQ(proxies(ctx), "socks5://b.example:1081\nsocks5://a.example:1080");
  ASSERT_TRUE(apply_qr(ctx, "https://t.me/socks?server=127.0.0.1&port=1090&user=u&pass=p%20w"));
  EXPECT_EQ(proxies(ctx).substr(0, proxies(ctx).find('\n')), "socks5://u:p%20w@127.0.0.1:1090");
}

TEST(SetConfigFromQr, WithdrawingAndRevivingAnInvitation) {
  MailAccount me("me@example.org");
  Context& ctx = me.ctx();
  ChatId group = *create_group(ctx, "Team");
  auto link = [&] { return *async::block_on(test_runtime(), get_securejoin_qr(ctx, group)); };
  std::string first = link();
  link();  // a second authentication code of the same invitation
  auto kind = [&](const std::string& l) { return qr_kind_name(async::block_on(test_runtime(), check_qr(ctx, l))->kind); };
  EXPECT_EQ(kind(first), "withdrawVerifyGroup");
  ASSERT_TRUE(apply_qr(ctx, first));
  EXPECT_EQ(*ctx.sql.count("SELECT COUNT(*) FROM tokens"), 0u);
  EXPECT_EQ(kind(first), "reviveVerifyGroup");
  ASSERT_TRUE(apply_qr(ctx, first));
  EXPECT_EQ(kind(first), "withdrawVerifyGroup");
  // The revived number is the one later links carry.
  std::string inv = first.substr(first.find("&i=") + 3, 24);
  EXPECT_NE(link().find("&i=" + inv + "&"), std::string::npos);
}

}  // namespace
}  // namespace avelin
