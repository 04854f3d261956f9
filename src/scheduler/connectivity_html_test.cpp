/*
 * Checks the text of the connectivity page and the answer of all_work_done against states that the
 * tests force onto an account context. The fixture owns a runtime and a context, and start()
 * brings the I/O loops up. A test then writes states into the loops' stores, quota into the server
 * records or notes into the trash flags, and renders the page again with page(). Tests of a
 * stopped account ask before start(), while store() is used only after it. Expected text is
 * compared as exact strings, with markup and escaping included.
 */
#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "async/testing.hpp"
#include "configure/transports.hpp"
#include "context/context.hpp"
#include "scheduler/loops.hpp"
#include "scheduler/scheduler.hpp"
#include "scheduler/server_state.hpp"
#include "test_support/test_context.hpp"
#include "tools/time_tools.hpp"

namespace avelin {
namespace {

using async::testing::eventually;
using K = DetailedConnectivity::Kind;

// The whole-page tests match this head byte for byte, so a change to the style sheet has to be
// made here too. The class names in it are the ones the expected dots and bars below refer to.
const std::string kHead =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\" />\n"
    "<meta name=\"viewport\" content=\"initial-scale=1.0; user-scalable=no\" />\n<style>\n"
    "ul { list-style-type: none; padding-left: 1em; }\n"
    ".dot { height: 0.9em; width: 0.9em; border: 1px solid #888; border-radius: 50%; "
    "display: inline-block; position: relative; left: -0.1em; top: 0.1em; }\n"
    ".bar { width: 90%; border: 1px solid #888; border-radius: .5em; margin-top: .2em; "
    "margin-bottom: 1em; position: relative; left: -0.2em; }\n"
    ".progress { min-width:1.8em; height: 1em; border-radius: .45em; color: white; "
    "text-align: center; padding-bottom: 2px; }\n"
    ".red { background-color: #f33b2d; }\n.green { background-color: #34c759; }\n"
    ".yellow { background-color: #fdc625; }\n</style>\n</head>\n<body>";
const std::string kGreen = "<span class=\"green dot\"></span>";
const std::string kRed = "<span class=\"red dot\"></span>";

// Each test gets its own runtime and context, so config values, states and quota do not carry over
// from one test to the next.
struct ConnectivityHtmlTest : ::testing::Test {
  ConnectivityHtmlTest() {
    rt.start();
    // The ASSERT macros return from the function and cannot be used in a constructor, hence
    // EXPECT. The domain of this address is the example.org that the pages show.
    EXPECT_TRUE(t->set_config(Config::ConfiguredAddr, "me@example.org"));
  }
  // stop_io runs as a task on the runtime, so it has to finish before the runtime itself is
  // stopped.
  ~ConnectivityHtmlTest() override {
    (void)async::block_on(rt, t->stop_io());
    rt.stop();
  }
  // ASSERT_TRUE needs a void function, and when it fails it leaves start() only, not the test that
  // called it.
  void start() {
    ASSERT_TRUE(async::block_on(rt, t->start_io()));
    // The SMTP loop's first run ends in a known state before the fixture sets its own.
    eventually([&] {
      auto s = t->scheduler().smtp_connectivity();
      return s && (s->get().kind == K::Idle || s->get().kind == K::Error);
    });
  }
  // Blocks until the page is rendered on the runtime. An error is recorded as a test failure and
  // gives an empty string, so the caller can go on comparing.
  std::string page() {
    auto r = async::block_on(rt, t->get_connectivity_html());
    EXPECT_TRUE(r) << r.error().to_string();
    return r ? *r : "";
  }
  // Inbox loop, then the move-folder loop.
  ConnectivityStore store(size_t i) { return t->scheduler().connectivity_stores().at(i); }
  // Replaces the quota record of transport 1, the fixture's own account, stamped with the current
  // time.
  void quota(QuotaRoots roots) {
    t->server_records().set_quota(1, QuotaInfo{std::move(roots), system_time_now()});
  }
  // Cuts from the storage heading to the end of the page, closing tags included, so a comparison
  // also proves that nothing follows the section. Without the heading the result is empty.
  std::string storage_of(const std::string& p) {
    auto at = p.find("<h3>Storage on example.org</h3><ul>");
    return at == std::string::npos ? "" : p.substr(at);
  }

  // Members are destroyed in reverse order, so the runtime outlives the context declared after it.
  async::Runtime rt{{.worker_threads = 2}};
  testing::TestContext t;
};

// start() is not called here. Both pages are complete: one heading stands in place of the
// incoming, outgoing and storage sections, and turning the proxy on puts its note in front of that
// heading.
TEST_F(ConnectivityHtmlTest, StoppedOrPausedSaysNotConnectedAfterTheProxyNote) {
  EXPECT_EQ(page(), kHead + "<h3>Not connected</h3>\n</body></html>\n");
  ASSERT_TRUE(t->set_config(Config::ProxyEnabled, "1"));
  EXPECT_EQ(page(), kHead +
                        "<h3>Proxy Enabled</h3><ul><li>You are using a proxy. If you're having "
                        "trouble connecting, try a different proxy.</li></ul>"
                        "<h3>Not connected</h3>\n</body></html>\n");
}

// The folder name and the error text contain characters that are special in HTML, to prove that
// both are escaped. No quota is recorded, so the storage section says Not connected.
TEST_F(ConnectivityHtmlTest, WholePageOfARunningAccount) {
  ASSERT_TRUE(t->set_config(Config::ConfiguredMvboxFolder, "A&B"));
  start();
  store(0).set_quietly({K::Idle, {}});
  store(1).set_quietly(DetailedConnectivity::make_error("<x>"));
  t->scheduler().smtp_connectivity()->set_quietly({K::Uninitialized, {}});
  EXPECT_EQ(page(), kHead +
                        "<h3>Incoming Messages</h3><ul>"
                        "<li>" + kGreen + " <b>example.org:</b> Connected</li>"
                        "<li>" + kRed + " <b>A&amp;B:</b> Error: &lt;x&gt;</li></ul>"
                        "<h3>Outgoing Messages</h3><ul><li>" + kRed +
                        " You did not try to send a message recently.</li></ul>"
                        "<h3>Storage on example.org</h3><ul><li>Not connected</li></ul>"
                        "</body></html>\n");
}

TEST_F(ConnectivityHtmlTest, TrashFolderMissingIsShownWhileAnyLoopNotesIt) {
  start();
  // The text runs on to the closing list tag, so a match also proves that the note is the last
  // line of its list.
  const std::string note =
      "<li><span class=\"yellow dot\"></span> <b>example.org:</b> No trash folder found on the "
      "server: deleted messages are removed at once.</li></ul>";
  EXPECT_EQ(page().find(note), std::string::npos);
  auto flags = t->scheduler().trash_missing_flags();
  ASSERT_EQ(flags.size(), 2u);  // the inbox and the move-folder loop
  flags[0].set(true);
  flags[1].set(true);
  EXPECT_TRUE(t->scheduler().trash_folder_missing());
  const std::string p = page();
  auto at = p.find(note);
  ASSERT_NE(at, std::string::npos) << p;
  // Both loops belong to the same transport, so two set flags must still give one line. The search
  // resumes one character after the first hit and would find a second copy.
  EXPECT_EQ(p.find(note, at + 1), std::string::npos) << "once per transport\n" << p;
  EXPECT_LT(at, p.find("<h3>Outgoing Messages</h3>"));
  flags[0].set(false);
  flags[1].set(false);
  EXPECT_EQ(page().find(note), std::string::npos);
}

// Two transports: a folder line per inbox loop in the transports' order, and a storage
// section per transport with the primary's first, each with its own server's quota.
TEST_F(ConnectivityHtmlTest, OneStorageSectionPerTransportPrimaryFirst) {
  ConfiguredLoginParamJson second;
  second.addr = "me@second.example";
  second.certificate_checks = ConfiguredCertificateChecks::Automatic;
  ASSERT_TRUE(save_transport(*t, {}, second, 1));
  // The primary address decides only the order of the storage sections, where second.example now
  // comes first. The incoming list keeps the order of the transports, with example.org on top.
  ASSERT_TRUE(t->set_config(Config::ConfiguredAddr, "me@second.example"));
  start();
  auto stores = t->scheduler().connectivity_stores();
  ASSERT_EQ(stores.size(), 4u);  // two inbox loops, then two move-folder loops
  // The move-folder loops are set to Idle as well, yet the expected page has no line for them;
  // this test configures no move folder name.
  for (auto& s : stores) s.set_quietly({K::Idle, {}});
  t->scheduler().smtp_connectivity()->set_quietly({K::Uninitialized, {}});
  using R = imap_proto::QuotaResource;
  // Different figures per transport show that no section borrows the other's quota: 1 of 10 gives
  // a 10 percent bar for transport 1, 5 of 10 gives 50 percent for transport 2.
  t->server_records().set_quota(1, QuotaInfo{QuotaRoots{{"", {R{"MESSAGE", 1, 10}}}}, system_time_now()});
  t->server_records().set_quota(2, QuotaInfo{QuotaRoots{{"", {R{"MESSAGE", 5, 10}}}}, system_time_now()});
  auto bar = [](int percent) {
    return "<div class=\"bar\"><div class=\"progress green\" style=\"width: " +
           std::to_string(percent) + "%\">" + std::to_string(percent) + "%</div></div>";
  };
  EXPECT_EQ(page(), kHead +
                        "<h3>Incoming Messages</h3><ul>"
                        "<li>" + kGreen + " <b>example.org:</b> Connected</li>"
                        "<li>" + kGreen + " <b>second.example:</b> Connected</li></ul>"
                        "<h3>Outgoing Messages</h3><ul><li>" + kRed +
                        " You did not try to send a message recently.</li></ul>"
                        "<h3>Storage on second.example</h3><ul><li><b>Messages:</b> 5 of 10 used" +
                        bar(50) + "</li></ul>"
                        "<h3>Storage on example.org</h3><ul><li><b>Messages:</b> 1 of 10 used" +
                        bar(10) + "</li></ul>"
                        "</body></html>\n");
}

// The inbox loop and the SMTP loop get the same state because the two sections word it
// differently. Preparing, for example, reads as Updating for the folder but as a successfully sent
// last message for outgoing mail.
TEST_F(ConnectivityHtmlTest, OutgoingAndFolderTextsPerState) {
  start();
  struct Case {
    DetailedConnectivity state;
    std::string folder, outgoing;
  };
  const Case cases[] = {
      {{K::Connecting, {}}, "<span class=\"yellow dot\"></span> <b>example.org:</b> Connecting…",
       "<span class=\"yellow dot\"></span> Connecting…"},
      {{K::Preparing, {}}, kGreen + " <b>example.org:</b> Updating…",
       kGreen + " Your last message was sent successfully."},
      {{K::Working, {}}, kGreen + " <b>example.org:</b> Updating…", kGreen + " Sending…"},
      {{K::InterruptingIdle, {}}, kGreen + " <b>example.org:</b> Connected",
       kGreen + " Your last message was sent successfully."},
      {{K::NotConfigured, {}}, kRed + " <b>example.org:</b> Not configured", kRed + " Not configured"},
      {{K::Uninitialized, {}}, kRed + " <b>example.org:</b> Not started",
       kRed + " You did not try to send a message recently."},
  };
  for (const auto& c : cases) {
    store(0).set_quietly(c.state);
    t->scheduler().smtp_connectivity()->set_quietly(c.state);
    const std::string p = page();
    // The folder line is matched as one list item, so more items may follow it. The outgoing check
    // spans the heading and the end of the list, so its item must be the only one.
    EXPECT_NE(p.find("<li>" + c.folder + "</li>"), std::string::npos) << c.folder << "\n" << p;
    EXPECT_NE(p.find("<h3>Outgoing Messages</h3><ul><li>" + c.outgoing + "</li></ul>"),
              std::string::npos)
        << c.outgoing << "\n" << p;
  }
}

TEST_F(ConnectivityHtmlTest, StorageLinesAndBars) {
  start();
  // Width and printed percentage are separate arguments because only the width stops at 100: 150
  // of 100 draws a full bar labelled 150%.
  auto bar = [](std::string colour, int width, int percent) {
    return "<div class=\"bar\"><div class=\"progress " + colour + "\" style=\"width: " +
           std::to_string(width) + "%\">" + std::to_string(percent) + "%</div></div>";
  };
  using R = imap_proto::QuotaResource;
  struct Case {
    const char* name;
    QuotaRoots roots;
    std::string lines;
  };
  // STORAGE counts in units of 1024 bytes, so 1536 is 1.50 MiB and 1048576 is 1 GiB; the share is
  // about 0.15 percent and shows as 0. A limit of 0 also shows as 0 percent, so it must not be
  // divided by.
  const Case cases[] = {
      {"single root: no label, sizes in powers of 1024",
       {{"User quota", {R{"STORAGE", 1536, 1048576}}}},
       "<li>1.50 MiB of 1 GiB used" + bar("green", 0, 0) + "</li>"},
      {"colours at 79, 80, 94, 95; over 100 is capped in width",
       {{"q", {R{"MESSAGE", 79, 100}, R{"MESSAGE", 80, 100}, R{"MESSAGE", 94, 100},
               R{"MESSAGE", 95, 100}, R{"MESSAGE", 150, 100}, R{"X<Y", 1, 0}}}},
       "<li><b>Messages:</b> 79 of 100 used" + bar("green", 79, 79) +
           "</li><li><b>Messages:</b> 80 of 100 used" + bar("yellow", 80, 80) +
           "</li><li><b>Messages:</b> 94 of 100 used" + bar("yellow", 94, 94) +
           "</li><li><b>Messages:</b> 95 of 100 used" + bar("red", 95, 95) +
           "</li><li><b>Messages:</b> 150 of 100 used" + bar("red", 100, 150) +
           "</li><li><b>X&lt;Y:</b> 1 of 0 used" + bar("green", 0, 0) + "</li>"},
      {"two roots: labelled unless the name is empty",
       {{"", {R{"MESSAGE", 1, 10}}}, {"b&c", {R{"STORAGE", 1, 2}}}},
       "<li><b>Messages:</b> 1 of 10 used" + bar("green", 10, 10) +
           "</li><li><b>b&amp;c:</b> 1 KiB of 2 KiB used" + bar("green", 50, 50) + "</li>"},
      {"no root at all", {},
       "<li>Warning: example.org claims to support quota but gives no information</li>"},
  };
  for (const auto& c : cases) {
    quota(c.roots);
    EXPECT_EQ(storage_of(page()),
              "<h3>Storage on example.org</h3><ul>" + c.lines + "</ul></body></html>\n")
        << c.name;
  }
  // A record can hold an error in place of roots. The page shows only the outermost context,
  // escaped, and leaves out the inner text.
  t->server_records().set_quota(
      1, QuotaInfo{std::unexpected(Error("inner").context("Not <supported>")), system_time_now()});
  EXPECT_EQ(storage_of(page()),
            "<h3>Storage on example.org</h3><ul><li>Not &lt;supported&gt;</li></ul></body></html>\n");
  // The name of a single root is left off the page, and this event is where it can still be found.
  EXPECT_TRUE(testing::has_event_ending(t.take_events(), "connectivity: root name hidden: \"User quota\""));
}

TEST_F(ConnectivityHtmlTest, AllWorkDoneOnlyWhenEveryLoopRests) {
  // A failed call reads as true, so the EXPECT_FALSE checks cannot pass because of an error.
  auto done = [&] { return async::block_on(rt, all_work_done(*t)).value_or(true); };
  EXPECT_FALSE(done());  // stopped
  start();
  const size_t n = t->scheduler().connectivity_stores().size();
  for (size_t i = 0; i < n; ++i) store(i).set_quietly({K::Idle, {}});
  // An SMTP loop in the Error state counts as resting, so it does not hold the answer back.
  t->scheduler().smtp_connectivity()->set_quietly(DetailedConnectivity::make_error("down"));
  EXPECT_TRUE(done());
  for (K busy : {K::Uninitialized, K::Connecting, K::Preparing, K::Working, K::InterruptingIdle}) {
    // One busy store is enough while the others stay idle. InterruptingIdle counts as busy here
    // although the page shows it as Connected.
    store(n - 1).set_quietly({busy, {}});
    EXPECT_FALSE(done());
  }
  store(n - 1).set_quietly({K::NotConfigured, {}});
  EXPECT_TRUE(done());
}

}  // namespace
}  // namespace avelin
