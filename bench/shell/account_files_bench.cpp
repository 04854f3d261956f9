// The avblob answer (find the account, open, sniff the type, stream with ranges) against a
// bare handler that reads the file and answers its bytes, same page, same process,
// alternating: 1,000 images of 200 KB; and the peak memory of 50 seeks in a 500 MB video
// against the framework's own file stream. The pictures lie in /dev/shm, so that the disk
// plays no part in their figures; the video is a written file under /tmp. Both folders go at
// exit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "async/runtime.hpp"
#include "bench_desktop.hpp"
#include "bench_support.hpp"
#include "files/account_files.hpp"
#include "webview/testing.hpp"
#include "webview/webview.hpp"

namespace wv = avelin::webview;
namespace fs = std::filesystem;
using avelin::shell::AccountFileKind;
using wv::testing::pump_until;

namespace shell_account_files_bench {

// Without a display, start again inside a desktop of our own.
const bool g_display = avelin::bench::in_desktop(AVELIN_DESKTOP_ENV);

constexpr int kImages = 1000;
constexpr size_t kImageSize = 200 * 1000;
constexpr int64_t kVideoSize = 500LL * 1000 * 1000;

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// "VmHWM" (the peak since the reset) or "VmRSS" (now), in bytes.
double status_bytes(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::stod(line.substr(key.size() + 1)) * 1024;
  return 0;
}

struct Peak {
  double bytes = 0;   // of the process
  double growth = 0;  // over its size when the run began
};

// A fresh folder under `base`, removed when the program ends.
struct TempRoot {
  fs::path path;
  explicit TempRoot(const char* base) {
    std::string t = std::string(base) + "/avelin-blob-bench.XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    path = t;
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Made on first use (not before the program may start again inside a desktop), removed at
// exit; the rest of the set-up stays up until then.
const fs::path& temp_root(const char* base) {
  static std::map<std::string, TempRoot> roots;
  return roots.try_emplace(base, base).first->second.path;
}

struct Setup {
  fs::path picture_dir = temp_root("/dev/shm") / "accounts" / "u1" / "av.db-blobs";
  fs::path video_dir = temp_root("/tmp") / "accounts" / "u2" / "av.db-blobs";
  avelin::async::Runtime runtime{{.worker_threads = 2}};
  wv::App app{{.application_id = "org.avelin.ShellFilesBench", .data_folder = {}}};
  std::shared_ptr<wv::View> view;

  Setup() {
    fs::create_directories(picture_dir);
    fs::create_directories(video_dir);
    std::mt19937 rng(7);
    std::string body(kImageSize, '\0');
    for (auto& c : body) c = char(rng());
    std::memcpy(body.data(), "\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; i < kImages; ++i)
      std::ofstream(picture_dir / ("img" + std::to_string(i)), std::ios::binary) << body;
    {
      std::string chunk(1 << 20, '\0');
      for (auto& c : chunk) c = char(rng());
      std::memcpy(chunk.data(), "\0\0\0\x18" "ftypmp42", 12);
      std::ofstream v(video_dir / "video.mp4", std::ios::binary);
      for (int64_t left = kVideoSize; left > 0; left -= int64_t(chunk.size()))
        v.write(chunk.data(), std::streamsize(std::min<int64_t>(left, int64_t(chunk.size()))));
      if (!v.flush()) std::abort();
    }
    runtime.start();
    if (!app.start()) std::abort();
    auto ctx = app.main_context();
    ctx->register_scheme("bench", [](wv::SchemeRequest, wv::Responder r) {
      r.respond({.status = 200, .content_type = "text/html", .headers = {},
                 .body = wv::Body::text("<!doctype html><body>bench</body>")});
    });
    ctx->register_scheme("ours", [this](wv::SchemeRequest req, wv::Responder r) {
      req.view_label = "main";  // the bench's one view stands for the main window
      auto dirs = [this]() -> avelin::async::Awaitable<std::vector<fs::path>> {
        co_return std::vector<fs::path>{picture_dir, video_dir};
      };
      avelin::shell::account_file_protocol(runtime, AccountFileKind::Blob, dirs, std::move(req), std::move(r),
                                           "bench://app");
    });
    // The baseline: read the named file whole, in one read of its size, and answer its bytes.
    ctx->register_scheme("bare", [dir = picture_dir](wv::SchemeRequest req, wv::Responder r) {
      fs::path file = dir / fs::path(req.path).filename();
      std::error_code ec;
      std::vector<uint8_t> bytes(fs::file_size(file, ec));
      std::ifstream in(file, std::ios::binary);
      in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
      r.respond({.status = 200, .content_type = "image/png", .headers = {{"Access-Control-Allow-Origin", "*"}},
                 .body = wv::Body::bytes(std::move(bytes))});
    });
    // The baseline of the memory run: the framework's own stream of the file.
    ctx->register_scheme("stream", [dir = video_dir](wv::SchemeRequest req, wv::Responder r) {
      r.respond({.status = 200, .content_type = "video/mp4", .headers = {{"Access-Control-Allow-Origin", "*"}},
                 .body = wv::Body::file(dir / fs::path(req.path).filename())});
    });
    auto w = *app.create_window({.label = "bench", .width = 400, .height = 300, .title = {}, .icon = {},
                                 .visible = true});
    bool loaded = false;
    view = *w->add_view({});
    view->on_load_finished([&](const std::string&, bool) { loaded = true; });
    view->navigate("bench://app/index.html");
    pump_until([&] { return loaded; });
  }

  // Milliseconds the page took to fetch every image of `scheme`, eight at a time.
  double images(const std::string& scheme) {
    auto r = wv::testing::eval_wait(*view, "const t0 = performance.now(); let next = 0;"
                                           "const one = async () => { while (next < " + std::to_string(kImages) + ") {"
                                           "  const i = next++; const r = await fetch('" + scheme + "://localhost/u1/img' + i);"
                                           "  if ((await r.arrayBuffer()).byteLength !== " + std::to_string(kImageSize) + ") throw new Error('short'); } };"
                                           "await Promise.all([1,2,3,4,5,6,7,8].map(one));"
                                           "return performance.now() - t0;");
    if (!r) {
      fprintf(stderr, "%s\n", r.error().to_string().c_str());
      std::abort();
    }
    return r->to_number<double>();
  }

  // Peak resident bytes of this process over 50 seeks (1 MB read at each).
  Peak seeks(const std::string& scheme) {
    reset_peak();
    const double start = status_bytes("VmRSS");
    auto r = wv::testing::eval_wait(*view, "for (let i = 0; i < 50; i++) {"
                                           "  const at = Math.floor(i * 9.7e6);"
                                           "  const r = await fetch('" + scheme + "://localhost/u2/video.mp4', {headers: {Range: `bytes=${at}-${at + 999999}`}});"
                                           "  if (r.status !== 206 || (await r.arrayBuffer()).byteLength !== 1000000) throw new Error('range ' + r.status); }"
                                           "return 1;");
    if (!r) {
      fprintf(stderr, "%s\n", r.error().to_string().c_str());
      std::abort();
    }
    const double peak = status_bytes("VmHWM");
    return {peak, std::max(0.0, peak - start)};
  }
};

Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

void BM_BlobImages(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  auto& s = setup();
  std::vector<double> ratios;
  double ours = 0, bare = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double o = 0, b = 0;
    if (ours_first) o = s.images("ours");
    b = s.images("bare");
    if (!ours_first) o = s.images("ours");
    ours_first = !ours_first;
    ours += o;
    bare += b;
    ratios.push_back(o / b);
  }
  state.counters["ours_ms"] = ours / double(state.iterations());
  state.counters["bare_ms"] = bare / double(state.iterations());
  avelin::bench::ratio_counters(state, ratios);
}
BENCHMARK(BM_BlobImages)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VideoSeeksPeakMemory(benchmark::State& state) {
  if (!g_display) return state.SkipWithError("no display");
  auto& s = setup();
  std::vector<double> ratios;
  bool ours_first = false;
  for (auto _ : state) {
    Peak o, b;
    if (ours_first) o = s.seeks("ours");
    b = s.seeks("stream");
    if (!ours_first) o = s.seeks("ours");
    ours_first = !ours_first;
    ratios.push_back(o.bytes / b.bytes);
    state.counters["ours_peak_MB"] = o.bytes / 1e6;
    state.counters["bare_peak_MB"] = b.bytes / 1e6;
    // The whole process dwarfs what a run adds: what each side grew by, to see it.
    state.counters["ours_growth_MB"] = o.growth / 1e6;
    state.counters["bare_growth_MB"] = b.growth / 1e6;
  }
  avelin::bench::ratio_counters(state, ratios);
}
BENCHMARK(BM_VideoSeeksPeakMemory)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace shell_account_files_bench
