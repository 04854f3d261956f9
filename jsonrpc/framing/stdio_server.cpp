#include "framing/stdio_server.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>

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
// The largest request and what one take of the input adds past it.
constexpr size_t kLongLineRoom = api::kMaxRequestBytes + 8 * kBurst;

// The output side: replies are appended in the order they are handed in, and whoever finds no
// write under way writes everything there is, so that one system call carries all replies
// ready together and a stalled reader of the output holds back one thread only.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : file_(out) {}
  explicit LineWriter(int fd) : fd_(fd) {}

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
      put(now);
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
  // A client gone before its replies loses them, as it would on a stream.
  void put(std::string_view s) {
    if (file_) {
      std::fwrite(s.data(), 1, s.size(), file_);
      std::fflush(file_);
      return;
    }
    while (!s.empty()) {
      const ssize_t k = ::write(fd_, s.data(), s.size());
      if (k < 0 && errno == EINTR) continue;
      if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLOUT, 0};
        (void)::poll(&p, 1, -1);
        continue;
      }
      if (k <= 0) return;
      s.remove_prefix(size_t(k));
    }
  }

  std::FILE* file_ = nullptr;
  int fd_ = -1;
  std::mutex mu_;
  std::condition_variable room_;
  std::string pending_;
  size_t in_flight_ = 0;
  bool writing_ = false;
};

// Where the requests come from: `take` appends to `buf` what the input holds, waiting for
// the first byte; false at its end.
class Input {
 public:
  virtual ~Input() = default;
  virtual bool take(std::string& buf) = 0;
};

// A descriptor (pipe, file, terminal), one read(2) a time: it returns as soon as there are
// bytes and takes all of them, up to a burst, with no second call to learn that there are none.
class DescriptorInput final : public Input {
 public:
  explicit DescriptorInput(int fd) : fd_(fd) {}
  bool take(std::string& buf) override {
    for (;;) {
      const ssize_t n = ::read(fd_, chunk_, sizeof chunk_);
      if (n > 0) {
        buf.append(chunk_, size_t(n));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      // A descriptor set not to block is waited on here.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLIN, 0};
        (void)::poll(&p, 1, -1);
        continue;
      }
      return false;  // its end, or an error that ends it as well
    }
  }

 private:
  int fd_;
  char chunk_[kBurst];
};

// A stream, which may have no descriptor behind it.
class StreamInput final : public Input {
 public:
  explicit StreamInput(std::istream& in) : in_(in) {}
  bool take(std::string& buf) override {
    // Waits for the first byte, then takes whatever the stream already holds: every
    // complete line read goes on at once, a partial one waits for its end.
    if (in_.peek() == std::istream::traits_type::eof()) return false;
    const size_t before = buf.size();
    while (buf.size() - before < 4 * kBurst) {
      std::streamsize n = in_.readsome(chunk_, sizeof chunk_);
      if (n <= 0) break;
      buf.append(chunk_, size_t(n));
    }
    // A stream that cannot tell what it holds gives a byte at a time.
    if (buf.size() == before) buf.push_back(char(in_.get()));
    return true;
  }

 private:
  std::istream& in_;
  char chunk_[kBurst];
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

// Answers the complete lines at the front of `buf` in order and drops them from it; the
// first `scanned` bytes are known to hold no newline (a long line comes in many reads),
// updated for the next call. Each request that does not wait runs to its end here, on the
// runtime worker that read it, and all their replies go out in one write: a request costs no
// hand-over between threads, a burst one write.
void answer_lines(JsonRpcEndpoint& ep, LineWriter& out, std::string& buf, size_t& scanned) {
  std::string ready;
  size_t from = 0;
  for (size_t nl; (nl = buf.find('\n', std::max(from, scanned))) != std::string::npos; from = nl + 1) {
    std::string_view line(buf.data() + from, nl - from);
    if (blank(line)) continue;
    std::optional<std::string> reply = ep.handle_message_here(line);
    if (!reply) continue;
    if (ready.empty()) ready = std::move(*reply);
    else ready += *reply;
    ready.push_back('\n');
  }
  buf.erase(0, from);
  scanned = buf.size();
  if (!ready.empty()) out.write(std::move(ready));
}

// The reading loop, on a runtime worker: it waits for input (and for a client that does not
// take its replies) inside a blocking section, so that the runtime serves its other tasks
// meanwhile.
void read_and_answer(JsonRpcEndpoint& ep, LineWriter& writer, Input& in) {
  std::string buf;
  size_t scanned = 0;
  // The bytes so far of a line longer than any request, which is dropped as it comes.
  std::optional<uint64_t> dropping;
  // Its reply goes after those of the lines before it, which are answered by then.
  auto refuse = [&] {
    writer.write(too_large_reply(*dropping) + "\n");
    dropping.reset();
  };
  for (;;) {
    // A long line has its buffer grown to the room of the largest request at once: doubled
    // near the limit, it would hold its old and its new copy, twice the limit, for a moment.
    if (buf.size() > 4 * kBurst && buf.capacity() < kLongLineRoom) buf.reserve(kLongLineRoom);
    {
      async::BlockingSection waiting;
      // A client that does not take its replies is read no further until it does.
      writer.wait_room(kBacklog);
      if (!in.take(buf)) break;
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

void serve(std::shared_ptr<api::RpcApi> api, async::Runtime& rt, Input& in, LineWriter& writer) {
  auto ep = JsonRpcEndpoint::create(std::move(api), rt.executor());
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
}  // namespace

void run_stdio_server(std::shared_ptr<api::RpcApi> api, async::Runtime& rt, std::istream& in, std::FILE* out) {
  StreamInput input(in);
  LineWriter writer(out);
  serve(std::move(api), rt, input, writer);
}

void run_stdio_server(std::shared_ptr<api::RpcApi> api, async::Runtime& rt, int in_fd, int out_fd) {
  DescriptorInput input(in_fd);
  LineWriter writer(out_fd);
  serve(std::move(api), rt, input, writer);
}

}  // namespace avelin::rpc
