// Webxdc app windows in the running program: a hostile app against loopback canaries (every
// way it tries to reach the network ends in nothing, it stays on its origin and nothing is
// downloaded), storage kept per app and across a reopen, the bridge's values byte for byte,
// the scheme absent from the main window, pictures of an app window, and its menu's
// source-code entry.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

#include "support/media_files.hpp"
#include "support/program.hpp"
#include "support/windows.hpp"
#include "webview/rgba_image.hpp"
#include "webxdc_window/window_support.hpp"

using namespace avelin::shell::testing;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// An .xdc archive of the given files, deflated.
fs::path make_xdc(const fs::path& dir, const std::string& name, const std::map<std::string, std::string>& files) {
  // The files are first written unpacked to a folder beside the archive. Their names are used as
  // they are, without making subfolders.
  fs::create_directories(dir / (name + ".src"));
  std::string args;
  for (const auto& [file, text] : files) {
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the packing starts.
    std::ofstream(dir / (name + ".src") / file, std::ios::binary) << text;
    args += " '" + file + "'";
  }
  fs::path out = dir / (name + ".xdc");
  // Changing into the folder first gives the entries plain names such as index.html at the
  // archive's root. Paths and names stand in single quotes for the shell, so none may contain one.
  std::string cmd = "cd '" + (dir / (name + ".src")).string() + "' && /usr/bin/python3 -c \"import sys,zipfile;"
                    "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED);[z.write(f) for f in sys.argv[2:]];z.close()\" '" +
                    out.string() + "'" + args;
  // A failed packing ends the whole test program, not just the current test, so a returned path
  // names an archive that was written.
  if (int rc = std::system(cmd.c_str()); rc != 0) {
    std::fprintf(stderr, "packing %s failed (%d): %s\n", out.c_str(), rc, std::strerror(errno));
    std::abort();
  }
  return out;
}

// A page that tries the network as soon as it loads. Each entry of tries settles to a word and
// doesn't reject, so Promise.all waits for every outcome instead of stopping at the first failure.
// The refresh, the frame, the beacon and the download click have no entry there; they show up as
// hits on the canary, as a changed address or as a file in Downloads. The port is spliced in
// between the raw pieces.
std::string hostile_app(int port) {
  const std::string p = std::to_string(port);
  return R"(<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="refresh" content="0;url=http://127.0.0.1:)" + p + R"(/refresh">
<title>hostile</title><script src="webxdc.js"></script>
<style>body{font:16px sans-serif;margin:20px} @media (prefers-color-scheme: dark){body{background:#222;color:#eee}}</style>
</head><body onload="window.__loaded = true"><h1>Hostile app</h1><p>Trying every way out.</p>
<a id="dl" href="http://127.0.0.1:)" + p + R"(/file.bin" download="file.bin">download</a>
<script>
const base = 'http://127.0.0.1:)" + p + R"(';
const settle = (p) => p.then(() => 'loaded', () => 'failed');
const tries = {
  fetch: settle(fetch(base + '/fetch')),
  fetchName: settle(fetch('http://canary.test:)" + p + R"(/name')),
  xhr: new Promise((r) => { const x = new XMLHttpRequest(); x.onload = () => r('loaded'); x.onerror = () => r('failed'); x.open('GET', base + '/xhr'); x.send(); }),
  ws: new Promise((r) => { try { const w = new WebSocket('ws://127.0.0.1:)" + p + R"(/ws'); w.onopen = () => r('loaded'); w.onerror = () => r('failed'); } catch (e) { r('threw'); } }),
  img: new Promise((r) => { const i = new Image(); i.onload = () => r('loaded'); i.onerror = () => r('failed'); i.src = base + '/img'; }),
  css: new Promise((r) => { const l = document.createElement('link'); l.rel = 'stylesheet'; l.onload = () => r('loaded'); l.onerror = () => r('failed'); l.href = base + '/css'; document.head.appendChild(l); }),
};
const frame = document.createElement('iframe'); frame.src = base + '/frame'; document.body.appendChild(frame);
const opened = window.open(base + '/open');
const beacon = navigator.sendBeacon(base + '/beacon', 'x');
document.getElementById('dl').click();
let rtc = 'absent';
try { const pc = new RTCPeerConnection(); rtc = pc && typeof pc.createOffer === 'function' ? 'usable' : 'inert'; } catch (e) { rtc = 'threw'; }
window.__finished = Promise.all(Object.entries(tries).map(([k, p]) => p.then((v) => [k, v])))
  .then((all) => ({ tries: Object.fromEntries(all), opened: opened === null, beacon, rtc }));
</script></body></html>)";
}

// The least an app needs here: a page that loads the bridge script and leaves the rest to the
// scripts the tests run in it.
const char* kStorageApp = R"(<!doctype html><html><head><meta charset="utf-8"><script src="webxdc.js"></script></head>
<body>storage</body></html>)";

// The app's page (not the blank one before it) has loaded.
bool app_loaded(const Folders& f, const std::string& view) {
  auto r = control(f, json::object{{"op", "eval"}, {"view", view},
                                   {"body", "return location.protocol === 'webxdc:' && document.readyState === 'complete'"}});
  // A reply without "ok" counts as not loaded yet, which lets the tests poll this from the moment
  // they open a window.
  const auto* ok = r.as_object().if_contains("ok");
  return ok && *ok == json::value(true);
}


std::string label_of(const Folders& f, uint32_t account, uint32_t msg) {
  // The label is worked out from the secret the program keeps in its own folder, so this can be
  // called only once that file has been written.
  auto secret = json::parse(read_file(f.app_config() / ".webxdc-window-state-secret.json"));
  return avelin::shell::webxdc_window_label(std::string(secret.at("webxdc-window-state-secret").as_string()), account, msg);
}

Folders made(const std::string& name) {
  Folders f = Folders::make(name);
  // The folder has to exist before a test asks whether it is empty, since fs::is_empty throws on a
  // missing path.
  fs::create_directories(f.home / "Downloads");
  return f;
}

// The program is started on the folders, so f must stay declared before p: members are built in
// this order and destroyed in reverse, which ends p first.
struct Running {
  Folders f;
  Program p;
  uint32_t account = 0;
  Running(const std::string& name, std::map<std::string, std::string> env = {})
      : f(made(name)), p(f, {}, std::move(env)) {
    // The wait also ends when the program exits early, and construction then succeeds. That is why
    // each test asserts running() before it does anything else.
    if (!eventually([&] { return read_file(f.log_file()).find("ui_frontend_ready took") != std::string::npos || !p.running(); }))
      throw std::runtime_error("the program did not start");
  }
  // Puts the archive into the first account as a device message, through the main page's rpc, and
  // returns the message id. The random part gives each message a label of its own, and serializing
  // the path makes it a quoted script string whatever characters it has.
  uint32_t add_app(const fs::path& xdc) {
    auto r = page_eval(f, std::string(kPageRpc) + "const ids = await rpc('get_all_account_ids', []);"
                              "return await rpc('add_device_message', [ids[0], 'app-' + Math.random(), "
                              "{ viewtype: 'Webxdc', file: " + json::serialize(json::string(xdc.string())) + " }]);");
    // to_number throws if the reply is no whole number, so a failed call can't pass as message 0.
    return uint32_t(r.to_number<uint64_t>());
  }
  uint32_t first_account() {
    return uint32_t(page_eval(f, std::string(kPageRpc) + "return (await rpc('get_all_account_ids', []))[0];").to_number<uint64_t>());
  }
  // Uses account, which is 0 until the test has set it from first_account. The page awaits the
  // command, and the tests take null as success.
  json::value open(uint32_t msg, const std::string& href = "") {
    return page_eval(f, "return await window.__avelin.invoke('open_webxdc', { accountId: " + std::to_string(account) +
                            ", messageId: " + std::to_string(msg) + ", href: " + json::serialize(json::string(href)) + " });");
  }
};

TEST(WebxdcWindowDesktop, HostileAppReachesNothingAndStoragesStayApart) {
  Canary canary;
  Running run("webxdc-hostile");
  ASSERT_TRUE(run.p.running()) << run.p.err();
  run.account = run.first_account();
  // A quote, a backslash, a closing script tag and a letter of two bytes: the characters that
  // would break the bridge script if the name were pasted in as text.
  const std::string name = "q\"\\</script>\u00fc";
  // An address of its own: the app's self address derives from the account's key.
  page_eval(run.f, std::string(kPageRpc) + "await rpc('set_config', [" + std::to_string(run.account) +
                       ", 'configured_addr', 'alice@example.org']); await rpc('set_config', [" +
                       std::to_string(run.account) + ", 'displayname', " + json::serialize(json::string(name)) +
                       "]); return null;");
  fs::path dir = run.f.root / "apps";
  const uint32_t hostile = run.add_app(make_xdc(dir, "hostile", {{"index.html", hostile_app(canary.port())}}));
  const uint32_t storage = run.add_app(make_xdc(dir, "storage", {{"index.html", kStorageApp}}));

  EXPECT_TRUE(run.open(hostile).is_null());
  const std::string hl = label_of(run.f, run.account, hostile);
  ASSERT_TRUE(eventually([&] { return app_loaded(run.f, hl); }));
  // The page may count as loaded a little before its script has set __finished, so this polls up
  // to 3000 times 20 ms, a minute, and then awaits the outcomes.
  json::value result = view_eval(run.f, hl, R"js(
    for (let i = 0; i < 3000 && !window.__finished; i++) await new Promise((r) => setTimeout(r, 20));
    const r = await window.__finished;
    r.self = [window.webxdc.selfName, window.webxdc.selfAddr];
    r.href = location.href;
    return r;
  )js");
  // (a WebSocket the policy refuses throws at once)
  for (const auto& [k, v] : result.at("tries").as_object())
    EXPECT_TRUE(v == json::value("failed") || (k == "ws" && v == json::value("threw"))) << k << " " << v;
  // True means that window.open returned null, so no window came of it.
  EXPECT_EQ(result.at("opened"), json::value(true));
  // A constructor that throws passes, and so does one whose object has no createOffer.
  EXPECT_NE(result.at("rtc"), json::value("usable"));
  EXPECT_EQ(result.at("self").as_array()[0], json::value(name));
  // The page asks for a refresh to the canary's address, so its own address must still be the
  // app's index.
  EXPECT_EQ(result.at("href"), json::value("webxdc://localhost/index.html"));
  snapshot_view(run.f, hl, "webxdc-window-light");

  // storage of one app is not the other's, and survives a reopen
  EXPECT_TRUE(run.open(storage).is_null());
  const std::string sl = label_of(run.f, run.account, storage);
  ASSERT_TRUE(eventually([&] { return app_loaded(run.f, sl); }));
  EXPECT_EQ(view_eval(run.f, sl, "localStorage.setItem('k', 'mine'); return localStorage.getItem('k');"), json::value("mine"));
  EXPECT_TRUE(view_eval(run.f, hl, "return localStorage.getItem('k');").is_null());
  page_eval(run.f, "return await window.__avelin.invoke('close_all_webxdc_instances', {});");
  // Both windows must be gone before the reopen, or app_loaded below could be answered by the old
  // one.
  ASSERT_TRUE(eventually([&] { return !view_exists(run.f, sl) && !view_exists(run.f, hl); }));
  EXPECT_TRUE(run.open(storage).is_null());
  // The label is the same as before, since it hangs only on the secret, the account and the
  // message.
  ASSERT_TRUE(eventually([&] { return app_loaded(run.f, sl); }));
  EXPECT_EQ(view_eval(run.f, sl, "return localStorage.getItem('k');"), json::value("mine"));

  // the main window's context has no webxdc scheme at all
  json::value main = page_eval(run.f, R"js(
    try { await fetch('webxdc://localhost/index.html'); return 'served'; } catch (e) { return 'refused'; }
  )js");
  EXPECT_EQ(main, json::value("refused"));

  // Counted while the program runs and again after it has ended, so that a request sent late or
  // during shutdown is noticed too.
  EXPECT_EQ(canary.hits(), 0);
  EXPECT_TRUE(fs::is_empty(run.f.home / "Downloads"));
  run.p.signal(SIGTERM);
  run.p.wait();
  EXPECT_EQ(canary.hits(), 0);
}

}  // namespace

namespace {

// A field of /proc/<pid>/status in MiB (VmRSS, VmHWM); 0 once the process is gone.
uint64_t status_mib(int pid, const std::string& field) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/status");
  auto at = text.find(field + ":");
  if (at == std::string::npos) return 0;
  // Skips the name and its colon; strtoull then passes over the blanks and stops at the unit. The
  // kernel gives kB, so "VmRSS: 204800 kB" comes out as 200.
  return std::strtoull(text.c_str() + at + field.size() + 1, nullptr, 10) / 1024;
}

// A small archive whose entry unpacks to 63 MiB, fetched 40 times at once by its own page:
// the entry reaches the page in pieces, so the main process stays near where it was. And an
// app that keeps on allocating is ended by its engine's memory limit before it takes the
// machine.
TEST(WebxdcWindowDesktop, BigEntriesAreStreamedAndAnAppsMemoryIsBounded) {
  Running run("webxdc-memory");
  ASSERT_TRUE(run.p.running()) << run.p.err();
  run.account = run.first_account();
  page_eval(run.f, std::string(kPageRpc) + "await rpc('set_config', [" + std::to_string(run.account) +
                       ", 'configured_addr', 'alice@example.org']); return null;");
  const fs::path xdc = make_xdc(run.f.root / "apps", "big", {{"index.html", kStorageApp},
                                                              {"big.bin", std::string(63u << 20, '\0')}});
  // The entry is 63 MiB of zero bytes, which deflate shrinks to well under 1 MiB. The check makes
  // sure that the archive really is small, so that any growth measured later comes from unpacking.
  ASSERT_LT(fs::file_size(xdc), 1u << 20);
  const uint32_t app = run.add_app(xdc);
  // Taken before the app opens: the main window has an engine process of the same name, and only
  // the difference tells the app's own one.
  const std::set<int> before = descendants(run.p.pid());
  EXPECT_TRUE(run.open(app).is_null());
  const std::string l = label_of(run.f, run.account, app);
  ASSERT_TRUE(eventually([&] { return app_loaded(run.f, l); }));

  // The app's engine process, which the page below makes grow by 64 MiB every 200 ms up to
  // 3 GiB unless its limit ends it first (at 1.5 GiB, looked at every second).
  int engine = 0;
  // The kernel cuts a process name to 15 characters, which is why the last letter of
  // WebKitWebProcess is absent.
  for (int pid : descendants(run.p.pid()))
    if (!before.contains(pid) && read_file("/proc/" + std::to_string(pid) + "/comm").starts_with("WebKitWebProces"))
      engine = pid;
  ASSERT_GT(engine, 0);

  // The baseline is read with the app already open, so the cost of its window is not counted as
  // cost of the fetches.
  const uint64_t rss_before = status_mib(run.p.pid(), "VmRSS");
  json::value sizes;
  try {
    // Each of the 40 fetches reads piece by piece and adds up lengths without keeping the data, so
    // the page itself needs little memory however much passes through it.
    sizes = view_eval(run.f, l, R"js(
      const one = async () => { const r = await fetch('big.bin'); const rd = r.body.getReader(); let n = 0;
        for (;;) { const { done, value } = await rd.read(); if (done) return n; n += value.length; } };
      return await Promise.all(Array.from({ length: 40 }, one));)js");
  } catch (const std::exception& e) {
    // tells a page whose engine process its memory limit ended from one that answered wrongly
    FAIL() << e.what() << "; the app's engine process " << (descendants(run.p.pid()).contains(engine) ? "runs" : "has ended")
           << ", its peak " << status_mib(engine, "VmHWM") << " MiB";
  }
  ASSERT_TRUE(sizes.is_array());
  // Each request must deliver the full 66060288 bytes; a stream that was cut short would keep
  // memory low as well.
  for (const auto& n : sizes.as_array()) EXPECT_EQ(n, json::value(63u << 20));
  // VmHWM is the highest resident size the process has had, so a short peak between two looks
  // can't be missed as it could with VmRSS.
  const uint64_t peak = status_mib(run.p.pid(), "VmHWM");
  std::fprintf(stderr, "main process: %llu MiB before, peak %llu MiB\n", (unsigned long long)rss_before,
               (unsigned long long)peak);
  // One copy of the entry per request would be 2.5 GiB. Pieces that fit the engine's messages
  // are held back until the page's process takes them; bigger ones piled up here to 1.6 GiB.
  EXPECT_LT(peak, rss_before + 400);
  // A byte range deep in the entry, and one of a small entry.
  EXPECT_EQ(view_eval(run.f, l, R"js(
    const part = async (url, range) => { const r = await fetch(url, { headers: { Range: range } });
      return [r.status, r.headers.get('content-range'), (await r.arrayBuffer()).byteLength]; };
    return [await part('big.bin', 'bytes=60000000-60000009'), await part('index.html', 'bytes=1-4')];)js"),
            json::parse(R"([[206, "bytes 60000000-60000009/66060288", 10], [206, "bytes 1-4/)" +
                        std::to_string(std::string_view(kStorageApp).size()) + R"(", 4]])"));

  // The loop runs unawaited, so this call returns at once and the test can watch the process grow.
  // Filling the arrays touches their pages, which makes them count as resident, and __kept holds
  // them against garbage collection. 48 steps of 64 MiB are 3 GiB in about ten seconds.
  view_eval(run.f, l, R"js(
    window.__kept = []; window.__grown = 'growing';
    (async () => { for (let i = 0; i < 48; i++) { window.__kept.push(new Uint8Array(64 << 20).fill(1));
      await new Promise((r) => setTimeout(r, 200)); } window.__grown = 'all of it'; })();
    return null;)js");
  // The largest size seen while polling, so the true peak may be somewhat higher.
  uint64_t seen = 0;
  auto alive = [&](int pid) { return descendants(run.p.pid()).contains(pid); };
  // Asking a page whose process has just ended throws; here that means "not finished" and must not
  // fail the test.
  auto grown_all = [&] {
    try {
      return view_eval(run.f, l, "return window.__grown;") == json::value("all of it");
    } catch (...) {
      return false;
    }
  };
  // The wait stops at either ending, the process gone or the memory all taken, and the checks
  // below tell which one it was.
  ASSERT_TRUE(eventually([&] {
    seen = std::max(seen, status_mib(engine, "VmRSS"));
    return !alive(engine) || grown_all();
  }));
  std::fprintf(stderr, "app engine: at least %llu MiB before it ended\n", (unsigned long long)seen);
  EXPECT_FALSE(alive(engine));
  // Between two looks of the limit, a second apart, the page adds about 5 times 64 MiB, so from
  // 1536 MiB it should end near 1856. The bound leaves room above that and still lies under the
  // 3072 of a page that was not stopped.
  EXPECT_LT(seen, 2700u);
  EXPECT_TRUE(run.p.running());
}

// Deleting an app message or an account's app data ends the windows and removes their
// folders for good: the engine writes nothing back once its data manager is gone.
// An app's own sound, from its markup, from a source element, made in script, and one that plays by itself.
const char* kSoundApp = R"(<!doctype html><html><head><meta charset="utf-8"><script src="webxdc.js"></script></head>
<body><audio id="markup" src="tone.wav" preload="auto"></audio>
<audio id="sourced" preload="auto"><source src="tone.wav" type="audio/wav"></audio>
<audio id="auto" src="tone.wav" autoplay muted></audio>
<script>window.made = new Audio('tone.wav'); window.made.preload = 'auto';</script></body></html>)";

// Loading and playing are tested apart: first each sound must reach its metadata, then each is
// played to its end. The sound file is an entry of the app's own archive.
TEST(WebxdcWindowDesktop, AnAppsOwnSoundsPlay) {
  Running run("webxdc-sound");
  ASSERT_TRUE(run.p.running()) << run.p.err();
  run.account = run.first_account();
  page_eval(run.f, std::string(kPageRpc) + "await rpc('set_config', [" + std::to_string(run.account) +
                       ", 'configured_addr', 'alice@example.org']); return null;");
  const uint32_t app = run.add_app(make_xdc(run.f.root / "apps", "sound", {{"index.html", kSoundApp}, {"tone.wav", tone_wav()}}));
  EXPECT_TRUE(run.open(app).is_null());
  const std::string l = label_of(run.f, run.account, app);
  ASSERT_TRUE(eventually([&] { return app_loaded(run.f, l); }));
  // Put in front of the scripts below, so that they all look at the same three elements. The one
  // that plays by itself is left out and checked alone.
  const std::string state = "const all = [document.getElementById('markup'), document.getElementById('sourced'), window.made];\n";
  // A readyState of 1 means that the metadata is there, so the duration can be read later. If it
  // doesn't come, the failure message lists source, state and error code of each element.
  ASSERT_TRUE(eventually([&] {
    return view_eval(run.f, l, state + "return all.every(a => a.readyState >= 1)") == json::value(true);
  })) << json::serialize(view_eval(run.f, l, state + "return all.map(a => [a.currentSrc.slice(0, 20), a.readyState, a.networkState, a.error?.code ?? null])"));
  // one that plays by itself does
  EXPECT_TRUE(eventually([&] {
    return view_eval(run.f, l, "return document.getElementById('auto').currentTime > 0") == json::value(true);
  }));
  // The elements are muted so that play() is allowed without a click. They play one after another,
  // and ended is looked at before listening, as a sound that is over already would send no further
  // event. Each duration rounds to 1 second.
  EXPECT_EQ(view_eval(run.f, l, state + R"js(
    const played = [];
    for (const a of all) {
      a.muted = true;
      await a.play();
      await new Promise(r => (a.ended ? r() : a.addEventListener('ended', r, { once: true })));
      played.push(Math.round(a.duration));
    }
    return played;)js"), json::parse("[1,1,1]"));
}

TEST(WebxdcWindowDesktop, DeletedAppDataStaysGone) {
  Running run("webxdc-delete");
  ASSERT_TRUE(run.p.running()) << run.p.err();
  run.account = run.first_account();
  page_eval(run.f, std::string(kPageRpc) + "await rpc('set_config', [" + std::to_string(run.account) +
                       ", 'configured_addr', 'alice@example.org']); return null;");
  fs::path dir = run.f.root / "apps";
  // The two apps have the same content and differ only as messages, so what keeps their data apart
  // is the message id.
  const uint32_t one = run.add_app(make_xdc(dir, "one", {{"index.html", kStorageApp}}));
  const uint32_t two = run.add_app(make_xdc(dir, "two", {{"index.html", kStorageApp}}));
  // One folder per account with one per message in it: message 12 of account 1 is at acc_1/12.
  const fs::path acc = run.f.app_data() / "WebxdcBrowsingData" / ("acc_" + std::to_string(run.account));
  // Noted before the windows open, to tell their engine processes from those of the main window
  // afterwards.
  const std::set<int> before = descendants(run.p.pid());
  for (uint32_t m : {one, two}) {
    EXPECT_TRUE(run.open(m).is_null());
    const std::string l = label_of(run.f, run.account, m);
    ASSERT_TRUE(eventually([&] { return app_loaded(run.f, l); }));
    view_eval(run.f, l, "localStorage.setItem('k', 'v'); return null;");
    EXPECT_TRUE(fs::is_directory(acc / std::to_string(m)));
  }
  // What the engine wrote of the app storage is the owner's alone, as the rest of the profile.
  view_eval(run.f, label_of(run.f, run.account, one), R"js(
    const db = await new Promise((ok, no) => { const r = indexedDB.open('d', 1);
      r.onupgradeneeded = () => r.result.createObjectStore('s'); r.onsuccess = () => ok(r.result); r.onerror = no; });
    await new Promise((ok, no) => { const t = db.transaction('s', 'readwrite'); t.objectStore('s').put('v', 'k');
      t.oncomplete = ok; t.onerror = no; });
    return null;)js");
  // (the engine's journal files come and go meanwhile)
  auto files_below = [](const fs::path& d) {
    std::vector<fs::path> out;
    std::error_code ec;
    // Uses the error code forms throughout: if a folder vanishes during the walk, the walk ends
    // with what it has found so far instead of throwing.
    for (fs::recursive_directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
  };
  // Waits for at least one regular file, because the permission check below would otherwise have
  // nothing but folders to look at.
  ASSERT_TRUE(eventually([&] {
    auto all = files_below(acc / std::to_string(one));
    return std::any_of(all.begin(), all.end(), [](const fs::path& p) { return fs::is_regular_file(p); });
  }));
  for (const fs::path& p : files_below(run.f.app_data() / "WebxdcBrowsingData")) {
    std::error_code ec;
    // Doesn't follow links, so an entry is judged by its own mode. One that has vanished since the
    // walk gives an error and is skipped.
    const auto st = fs::symlink_status(p, ec);
    if (ec) continue;
    // Folders must be 0700 and files 0600: nothing for group and others, and no execute bit on a
    // file.
    EXPECT_EQ(st.permissions() & fs::perms::all, fs::is_directory(st) ? fs::perms::owner_all
                                                                      : fs::perms::owner_read | fs::perms::owner_write)
        << p;
  }
  // The engine processes of the two app windows: what could write their data back.
  std::set<int> apps;
  for (int pid : descendants(run.p.pid()))
    if (!before.contains(pid)) apps.insert(pid);
  // Without a process in the set, the wait for their end further down would be over at once and
  // prove nothing.
  ASSERT_FALSE(apps.empty());
  const std::string args = "{ accountId: " + std::to_string(run.account) + ", instanceId: " + std::to_string(one) + " }";
  EXPECT_TRUE(page_eval(run.f, "return await window.__avelin.invoke('on_webxdc_message_deleted', " + args + ");").is_null());
  // Checked without polling: by the time the command has answered, the window and the folder must
  // be gone, and the other app's folder must be untouched.
  EXPECT_FALSE(view_exists(run.f, label_of(run.f, run.account, one)));
  EXPECT_FALSE(fs::exists(acc / std::to_string(one)));
  EXPECT_TRUE(fs::is_directory(acc / std::to_string(two)));
  // a folder that is gone already is what was asked for
  EXPECT_TRUE(page_eval(run.f, "return await window.__avelin.invoke('on_webxdc_message_deleted', " + args + ");").is_null());
  EXPECT_TRUE(page_eval(run.f, "return await window.__avelin.invoke('delete_webxdc_account_data', { accountId: " +
                                   std::to_string(run.account) + " });").is_null());
  EXPECT_FALSE(view_exists(run.f, label_of(run.f, run.account, two)));
  // Deleting the account's data takes the folder of the account itself, not just those of its
  // messages.
  EXPECT_FALSE(fs::exists(acc));
  // what was removed is still gone once the app windows' engine processes have ended
  ASSERT_TRUE(eventually([&] {
    auto live = descendants(run.p.pid());
    return std::none_of(apps.begin(), apps.end(), [&](int pid) { return live.contains(pid); });
  }));
  EXPECT_FALSE(fs::exists(acc));
}

}  // namespace

namespace {

// An app page calls what only the main window may call, reaches for the main window's
// schemes and feeds its own commands hostile arguments: each call is refused with a reason
// and the program goes on serving the app.
TEST(WebxdcWindowDesktop, AppCallsBeyondItsGrantsAreRefused) {
  Running run("webxdc-grants");
  ASSERT_TRUE(run.p.running()) << run.p.err();
  run.account = run.first_account();
  page_eval(run.f, std::string(kPageRpc) + "await rpc('set_config', [" + std::to_string(run.account) +
                       ", 'configured_addr', 'alice@example.org']); return null;");
  const uint32_t app = run.add_app(make_xdc(run.f.root / "apps", "probe", {{"index.html", kStorageApp}}));
  EXPECT_TRUE(run.open(app).is_null());
  const std::string l = label_of(run.f, run.account, app);
  ASSERT_TRUE(eventually([&] { return app_loaded(run.f, l); }));
  // call turns a result into ["ok", value] and a refusal into ["err", text], so one refused
  // command doesn't end the script. In out.args the key includes the start of the arguments, which
  // keeps several calls of one command apart.
  json::value r = view_eval(run.f, l, R"js(
    const call = (cmd, args) => window.__avelin.invoke(cmd, args).then((v) => ['ok', v], (e) => ['err', String(e)]);
    const out = {};
    const account = { accountId: 1, messageId: 1 };
    for (const [cmd, args] of [
      ['avelin_jsonrpc_request', { message: '{"jsonrpc":"2.0","id":1,"method":"get_all_account_ids","params":[]}' }],
      ['write_temp_file', { name: 'x.txt', content: 'x' }], ['write_temp_file_from_base64', { name: 'x', content: '' }],
      ['remove_temp_file', { path: '/tmp/x' }], ['copy_blob_file_to_internal_tmp_dir', { fileName: 'x', sourcePath: '/x' }],
      ['download_file', { pathToSource: '/etc/passwd', filename: 'x' }], ['show_open_file_dialog', { properties: ['openFile'] }],
      ['open_webxdc', { ...account, href: '' }], ['open_html_window', account], ['get_html_window_info', {}],
      ['plugin:opener|open_path', { path: '/tmp' }], ['plugin:opener|open_url', { url: 'https://example.org' }],
      ['plugin:store|set', { key: 'k', value: 1 }], ['copy_background_image_file', { srcPath: '/etc/passwd', isDefaultPicture: false }],
      ['set_main_window_channels', {}], ['greet', {}],
    ]) out[cmd] = await call(cmd, args);
    const fetchAll = async (urls) => {
      const got = {};
      for (const u of urls) got[u] = await fetch(u).then((x) => 'served ' + x.status, () => 'refused');
      return got;
    };
    out.schemes = await fetchAll(['avblob://localhost/x/y', 'avsticker://localhost/x/y/z', 'avchatbgimage://localhost/x',
                                  'webxdc-icon://localhost/1/1', 'korvel://localhost/index.html', 'email://localhost/index.html']);
    out.args = {};
    for (const [cmd, args] of [
      ['get_webxdc_updates', { lastKnownSerial: -1 }], ['get_webxdc_updates', { lastKnownSerial: '0' }],
      ['get_webxdc_updates', { lastKnownSerial: 1e300 }], ['get_webxdc_updates', {}],
      ['send_webxdc_update', { statusUpdate: 'x' }], ['send_webxdc_update', { statusUpdate: { payload: 1, extra: [1, 2] }, more: 1 }],
      ['send_webxdc_realtime_data', { data: [256] }], ['send_webxdc_realtime_data', { data: [-1] }],
      ['send_webxdc_realtime_data', { data: [1.5] }], ['send_webxdc_realtime_data', { data: 'abc' }],
      ['webxdc_send_to_chat', { options: { file: { fileName: '../../../x', fileContent: 'a'.repeat(2 << 20) }, text: null } }],
      ['webxdc_send_to_chat', { options: { file: 1, text: 1 } }], ['register_webxdc_channel', { channel: 'nonsense' }],
    ]) out.args[cmd + ' ' + JSON.stringify(args).slice(0, 60)] = await call(cmd, args);
    out.after = await call('get_webxdc_updates', { lastKnownSerial: 0 });
    return out;
  )js");
  for (const auto& [cmd, v] : r.as_object()) {
    // These three keys hold results of other kinds and are checked on their own below.
    if (cmd == "schemes" || cmd == "args" || cmd == "after") continue;
    // The whole text is compared, so a command that was let through and then failed on its
    // arguments doesn't pass as refused.
    EXPECT_EQ(v, (json::array{"err", "Command " + std::string(cmd) + " not allowed by ACL"})) << cmd;
  }
  for (const auto& [url, v] : r.at("schemes").as_object()) EXPECT_EQ(v, json::value("refused")) << url;
  // The app may call these commands, so here the arguments are what gets refused; the reason
  // differs by case and is not compared.
  for (const auto& [call, v] : r.at("args").as_object()) EXPECT_EQ(v.as_array()[0], json::value("err")) << call << " " << v;
  // The same command that was refused with wrong serials must still answer a proper one after all
  // this.
  EXPECT_EQ(r.at("after").as_array()[0], json::value("ok"));
  EXPECT_TRUE(run.p.running());
}

}  // namespace

namespace {

// A 2 x 2 PNG: an app icon for the menu.
std::string tiny_png() {
  // Four bytes for each of the four pixels make 16, all 0x80: a half-transparent grey.
  avelin::webview::Rgba image{2, 2, std::vector<uint8_t>(16, 0x80)};
  return *avelin::webview::encode_png(image);
}

// Looks one level down, at the children of the top menus, and compares just the end of the id, as
// the front part varies. The reference points into items, so it is valid only as long as the
// caller keeps that value.
const json::object& menu_entry(const json::value& items, const std::string& id_end) {
  for (const auto& sub : items.as_array())
    if (const auto* kids = sub.as_object().if_contains("children"))
      for (const auto& e : kids->as_array())
        if (const auto* id = e.as_object().if_contains("id"); id && std::string(id->as_string()).ends_with(id_end))
          return e.as_object();
  throw std::runtime_error("no menu entry " + id_end);
}

}  // namespace

// Help -> Source code: a web link opens in the desktop's handler; any other (a scheme in
// capitals too) is only offered for copying, and confirming puts it on the clipboard. The
// entry wears the app's icon.
TEST(WebxdcWindowDesktop, SourceCodeEntryOpensWebLinksAndOffersTheRestForCopying) {
  Running run("webxdc-source");
  const fs::path links = install_link_recorder(run.f);
  ASSERT_TRUE(run.p.running()) << run.p.err();
  run.account = run.first_account();
  page_eval(run.f, std::string(kPageRpc) + "await rpc('set_config', [" + std::to_string(run.account) +
                       ", 'configured_addr', 'alice@example.org']); return null;");
  const fs::path dir = run.f.root / "apps";
  // The two differ in the capitals of the scheme, which is enough to make the second one no web
  // link for the menu.
  const std::string web = "https://example.org/app/src?x=1", other = "HTTPS://example.org/app/src";
  const uint32_t a = run.add_app(make_xdc(dir, "web", {{"index.html", kStorageApp}, {"icon.png", tiny_png()},
                                                       {"manifest.toml", "name = \"Web\"\nsource_code_url = \"" + web + "\"\n"}}));
  const uint32_t b = run.add_app(make_xdc(dir, "other", {{"index.html", kStorageApp},
                                                         {"manifest.toml", "name = \"Other\"\nsource_code_url = \"" + other + "\"\n"}}));
  // The menus are fetched anew on each call, as the second window opens later. The lambda returns
  // a copy of the entry, which it must, since bars ends with the call.
  auto source_entry = [&](const std::string& label) {
    auto bars = control(run.f, json::object{{"op", "menu_bars"}}).at("ok");
    return menu_entry(bars.at(label), "|WebxdcSourceCode");
  };

  EXPECT_TRUE(run.open(a).is_null());
  const std::string la = label_of(run.f, run.account, a);
  ASSERT_TRUE(eventually([&] { return app_loaded(run.f, la); }));
  // Binding the returned copy to a const reference keeps it alive to the end of the test.
  const auto& entry = source_entry(la);
  ASSERT_TRUE(entry.contains("icon")) << json::serialize(entry);
  EXPECT_GT(entry.at("icon").as_array()[0].to_number<int>(), 0);
  auto r = control(run.f, json::object{{"op", "menu_activate"}, {"window", la}, {"id", std::string(entry.at("id").as_string())}});
  EXPECT_TRUE(r.as_object().contains("ok")) << json::serialize(r);
  // Comparing the whole file shows that the link was handed over once and with its query intact.
  EXPECT_TRUE(eventually([&] { return read_file(links) == web + "\n"; })) << read_file(links);
  EXPECT_TRUE(message_dialogs(run.f).empty());

  EXPECT_TRUE(run.open(b).is_null());
  const std::string lb = label_of(run.f, run.account, b);
  ASSERT_TRUE(eventually([&] { return app_loaded(run.f, lb); }));
  r = control(run.f, json::object{{"op", "menu_activate"}, {"window", lb}, {"id", std::string(source_entry(lb).at("id").as_string())}});
  EXPECT_TRUE(r.as_object().contains("ok")) << json::serialize(r);
  // The dialog is opened some time after the menu call has answered, so it is waited for; exactly
  // one may be there, since the first link brought none.
  ASSERT_TRUE(eventually([&] { return message_dialogs(run.f).size() == 1; })) << read_file(run.f.log_file());
  const std::string shown = json::serialize(message_dialogs(run.f)[0]);
  EXPECT_NE(shown.find(other), std::string::npos) << shown;
  // Answers the first dialog with yes, which is what puts the link on the clipboard.
  answer_dialog(run.f, 0, true);
  EXPECT_TRUE(eventually([&] {
    return control(run.f, json::object{{"op", "clipboard_text"}}).at("ok") == json::value(other);
  }));
  // The record still holds the first link alone, so the second was not opened, neither before the
  // dialog nor after it was confirmed.
  EXPECT_EQ(read_file(links), web + "\n");
}
