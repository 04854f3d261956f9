#include "framing/stdio_server.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/types/json_reader.hpp"
#include "async/blocking.hpp"
#include "async/task.hpp"
#include "framing/endpoint.hpp"

namespace avelin::rpc {

namespace {
constexpr size_t kBurst = size_t(64) << 10;
// Replies not yet taken by the client: once they reach this, no more input is read until they
// have gone down, so that a client that stops reading its replies holds its requests in the
// pipe rather than in this process.
constexpr size_t kBacklog = size_t(1) << 20;

// The output side: replies are appended in the order they are handed in, and whoever finds no
// write under way writes everything there is, so that one system call carries all replies
// ready together and a stalled reader of the output holds back one thread only.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}

  void write(std::string text) {
    std::unique_lock lk(mu_);
    if (pending_.empty()) pending_ = std::move(text);
    else pending_ += text;
    if (writing_) return;  // the write under way takes this along
    writing_ = true;
    while (!pending_.empty()) {
      std::string now = std::move(pending_);
      pending_.clear();
      in_flight_ = now.size();
      lk.unlock();
      std::fwrite(now.data(), 1, now.size(), out_);
      std::fflush(out_);
      lk.lock();
      in_flight_ = 0;
      room_.notify_all();
    }
    writing_ = false;
  }

  // Blocks while `limit` bytes or more are not written yet.
  void wait_room(size_t limit) {
    std::unique_lock lk(mu_);
    room_.wait(lk, [&] { return pending_.size() + in_flight_ < limit; });
  }

 private:
  std::FILE* out_;
  std::mutex mu_;
  std::condition_variable room_;
  std::string pending_;
  size_t in_flight_ = 0;
  bool writing_ = false;
};

// Replies of requests that waited come through the endpoint's queue.
async::Awaitable<void> write_queued_replies(std::shared_ptr<JsonRpcEndpoint> ep, LineWriter& out) {
  for (;;) {
    auto next = ep->next_output();
    std::optional<std::string> msg = co_await std::move(next);
    if (!msg) break;
    msg->push_back('\n');
    while (msg->size() < kBurst) {
      std::optional<std::string> more = ep->try_next_output();
      if (!more) break;
      *msg += *more;
      msg->push_back('\n');
    }
    out.write(std::move(*msg));
  }
}

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

// Moves the complete lines at the front of `buf` into `lines`. The first `scanned` bytes are
// known to hold no newline (a long line comes in many reads); updated for the next call.
void split_lines(std::string& buf, size_t& scanned, std::vector<std::string>& lines) {
  size_t from = 0;
  for (size_t nl; (nl = buf.find('\n', std::max(from, scanned))) != std::string::npos; from = nl + 1) {
    std::string_view line(buf.data() + from, nl - from);
    if (!blank(line)) lines.emplace_back(line);
  }
  buf.erase(0, from);
  scanned = buf.size();
}
// Answers the lines in `buf`'s complete ones in order; each request that does not wait runs
// to its end here, on the runtime worker that read it, and all their replies go out in one
// write: a request costs no hand-over between threads, a burst one write.
void answer_lines(JsonRpcEndpoint& ep, LineWriter& out, std::string& buf, size_t& scanned) {
  std::vector<std::string> lines;
  split_lines(buf, scanned, lines);
  std::string ready;
  for (std::string& line : lines) {
    std::optional<std::string> reply = ep.handle_message_here(std::move(line));
    if (!reply) continue;
    ready += *reply;
    ready.push_back('\n');
  }
  if (!ready.empty()) out.write(std::move(ready));
}

// The reading loop, on a runtime worker: it waits for input (and for a client that does not
// take its replies) inside a blocking section, so that the runtime serves its other tasks
// meanwhile.
void read_and_answer(JsonRpcEndpoint& ep, LineWriter& writer, std::istream& in) {
  std::string buf;
  size_t scanned = 0;
  // The bytes so far of a line longer than any request, which is dropped as it comes.
  std::optional<uint64_t> dropping;
  // Its reply goes after those of the lines before it, which are answered by then.
  auto refuse = [&] {
    writer.write(too_large_reply(*dropping) + "\n");
    dropping.reset();
  };
  char chunk[kBurst];
  for (;;) {
    {
      async::BlockingSection waiting;
      // A client that does not take its replies is read no further until it does.
      writer.wait_room(kBacklog);
      // Waits for the first byte, then takes whatever the stream already holds: every
      // complete line read goes on at once, a partial one waits for its end.
      if (in.peek() == std::istream::traits_type::eof()) break;
      const size_t before = buf.size();
      while (buf.size() < 4 * kBurst) {
        std::streamsize n = in.readsome(chunk, sizeof chunk);
        if (n <= 0) break;
        buf.append(chunk, size_t(n));
      }
      // A stream that cannot tell what it holds gives a byte at a time.
      if (buf.size() == before) buf.push_back(char(in.get()));
    }
    if (dropping) {
      const size_t nl = buf.find('\n');
      *dropping += std::min(nl, buf.size());
      if (nl == std::string::npos) {
        buf.clear();
        continue;
      }
      buf.erase(0, nl + 1);
      scanned = 0;
      refuse();
    }
    answer_lines(ep, writer, buf, scanned);
    if (buf.size() > api::kMaxRequestBytes) {
      dropping = buf.size();
      std::string().swap(buf);
      scanned = 0;
    }
  }
  // A last line without its newline still counts.
  if (dropping) refuse();
  else if (!blank(buf)) {
    buf.push_back('\n');
    answer_lines(ep, writer, buf, scanned);
  }
}
}  // namespace

void run_stdio_server(std::shared_ptr<api::RpcApi> api, async::Runtime& rt, std::istream& in, std::FILE* out) {
  auto ep = JsonRpcEndpoint::create(std::move(api), rt.executor());
  LineWriter writer(out);
  auto queued = async::spawn(rt, write_queued_replies(ep, writer));
  std::promise<void> read_all;
  boost::asio::post(rt.executor(), [&] {
    read_and_answer(*ep, writer, in);
    read_all.set_value();
  });
  read_all.get_future().wait();
  ep->close();
  (void)queued.wait();
  writer.write({});
}

}  // namespace avelin::rpc
