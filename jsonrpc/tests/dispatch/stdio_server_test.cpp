// The stdio server over real pipes, read as a stream and as descriptors (also ones set not to
// block): lines split wherever the writes of the client end, long lines, blank lines, a last
// line without its newline, bursts answered in full, and requests that wait answered after
// those that do not, then cancelled by the end of the input; a request that does not wait
// answered by the thread that read it, also among ones that wait, each answered once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <istream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "framing/stdio_server.hpp"
#include "rpc_fixture.hpp"

namespace avelin::testing {
namespace {

namespace json = boost::json;

// Which threads last took input from the pipe and last wrote output to it.
struct StreamThreads {
  std::mutex mu;
  std::thread::id reader, writer;
};

// The server's input, noting the thread that asks the pipe for more.
class NotedInput : public __gnu_cxx::stdio_filebuf<char> {
 public:
  NotedInput(int fd, StreamThreads& t) : stdio_filebuf(fd, std::ios::in), threads_(t) {}

 protected:
  int_type underflow() override {
    {
      std::lock_guard lk(threads_.mu);
      threads_.reader = std::this_thread::get_id();
    }
    return stdio_filebuf::underflow();
  }

 private:
  StreamThreads& threads_;
};

struct NotedOutput {
  int fd;
  StreamThreads* threads;
};

// The server's output on `fd`, noting the thread that writes each piece.
std::FILE* noted_output(NotedOutput* o) {
  cookie_io_functions_t io{};
  io.write = [](void* c, const char* data, size_t n) -> ssize_t {
    auto* out = static_cast<NotedOutput*>(c);
    {
      std::lock_guard lk(out->threads->mu);
      out->threads->writer = std::this_thread::get_id();
    }
    return ::write(out->fd, data, n);
  };
  io.close = [](void* c) { return ::close(static_cast<NotedOutput*>(c)->fd); };
  return fopencookie(o, "w", io);
}

// How the server is given its pipes.
enum class Carrier { Stream, Descriptors, NonBlockingDescriptors };

struct StdioServer : RpcFixture {
  explicit StdioServer(Carrier carrier = Carrier::Stream) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    to_server = in[1];
    from_server = fdopen(out[0], "r");
    output = {out[1], &threads};
    if (carrier == Carrier::NonBlockingDescriptors) {
      // A read finds the pipe empty and a write finds it full, which must wait rather than end.
      if (fcntl(in[0], F_SETFL, O_NONBLOCK) != 0 || fcntl(out[1], F_SETFL, O_NONBLOCK) != 0) std::abort();
    }
    if (carrier != Carrier::Stream) {
      server = std::thread([this, r = in[0], w = out[1]] {
        rpc::run_stdio_server(api, rt, r, w);
        ::close(r);
        ::close(w);
      });
      return;
    }
    server = std::thread([this, r = in[0]] {
      NotedInput buf(r, threads);
      std::istream is(&buf);
      std::FILE* os = noted_output(&output);
      rpc::run_stdio_server(api, rt, is, os);
      std::fclose(os);
    });
  }
  ~StdioServer() override {
    end_input();
    server.join();
    std::fclose(from_server);
  }

  void write(std::string_view s) {
    while (!s.empty()) {
      ssize_t k = ::write(to_server, s.data(), s.size());
      ASSERT_GT(k, 0);
      s.remove_prefix(size_t(k));
    }
  }
  void end_input() {
    if (to_server >= 0) ::close(std::exchange(to_server, -1));
  }
  // The next reply; an empty object once the output has ended.
  json::object reply() {
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&line, &cap, from_server);
    std::string text = n > 0 ? std::string(line, size_t(n)) : std::string();
    std::free(line);
    if (text.empty()) return {};
    EXPECT_EQ(text.back(), '\n');
    return json::parse(text).as_object();
  }
  static std::string request(std::string_view id, std::string_view method, std::string_view params) {
    return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"method":")" + std::string(method) +
           R"(","params":)" + std::string(params) + "}";
  }

  int to_server = -1;
  std::FILE* from_server = nullptr;
  StreamThreads threads;
  NotedOutput output{};
  std::thread server;
};

// What either carrier does alike.
struct StdioCarrier : StdioServer, ::testing::WithParamInterface<Carrier> {
  StdioCarrier() : StdioServer(GetParam()) {}
};
INSTANTIATE_TEST_SUITE_P(Carriers, StdioCarrier,
                         ::testing::Values(Carrier::Stream, Carrier::Descriptors, Carrier::NonBlockingDescriptors),
                         [](const ::testing::TestParamInfo<Carrier>& info) {
                           switch (info.param) {
                             case Carrier::Stream:
                               return "Stream";
                             case Carrier::Descriptors:
                               return "Descriptors";
                             case Carrier::NonBlockingDescriptors:
                               return "NonBlockingDescriptors";
                           }
                           return "";
                         });

TEST_P(StdioCarrier, LinesAreTakenWhereverTheWritesEnd) {
  // A complete line is answered while the one after it is still partial.
  const std::string second = request("2", "check_email_validity", R"(["bob@example.org"])");
  write(request("1", "check_email_validity", R"(["alice@example.org"])") + "\n" + second.substr(0, 20));
  EXPECT_EQ(reply().at("id"), json::value(1));
  // Blank lines are no messages; a carriage return before the newline is white space.
  write(second.substr(20) + "\r\n\n  \t\n");
  EXPECT_EQ(json::serialize(reply()), R"({"jsonrpc":"2.0","id":2,"result":true})");
  // A line far longer than any one read.
  const std::string long_text(3 << 20, 'a');
  write(request("\"long\"", "get_all_account_ids", "[\"" + long_text + "\"]") + "\n");
  EXPECT_EQ(json::serialize(reply()),
            R"({"jsonrpc":"2.0","id":"long","error":{"code":-32602,"message":"This method takes an array of 0 arguments"}})");
  // A text that is no request still gets its answer among the others.
  write("{\n");
  EXPECT_EQ(reply().at("error").at("code"), json::value(-32700));
  // The last line counts without its newline.
  write(request("3", "get_all_account_ids", "[]"));
  end_input();
  EXPECT_EQ(json::serialize(reply()), R"({"jsonrpc":"2.0","id":3,"result":[]})");
  EXPECT_TRUE(reply().empty());
}

TEST_F(StdioServer, ARequestThatDoesNotWaitIsAnsweredByTheThreadThatReadIt) {
  // One request in flight at a time, as a client that waits for each answer sends them.
  for (int k = 0; k < 3; ++k) {
    write(request(std::to_string(k), "check_email_validity", R"(["a@b.org"])") + "\n");
    EXPECT_EQ(reply().at("id"), json::value(k));
    std::lock_guard lk(threads.mu);
    EXPECT_EQ(threads.reader, threads.writer) << "request " << k;
    EXPECT_NE(threads.reader, server.get_id()) << "the caller's thread only waits";
  }
}

TEST_P(StdioCarrier, AByteAtATime) {
  const std::string line = request("\"x\"", "check_email_validity", R"(["a@b.org"])") + "\n";
  for (char c : line) write(std::string_view(&c, 1));
  EXPECT_EQ(json::serialize(reply()), R"({"jsonrpc":"2.0","id":"x","result":true})");
}

TEST_P(StdioCarrier, ABurstIsAnsweredInFull) {
  constexpr int kLines = 5000;
  std::string burst;
  for (int k = 0; k < kLines; ++k) burst += request(std::to_string(k), "check_email_validity", R"(["a@b.org"])") + "\n";
  std::thread client([&] { write(burst); });
  std::set<int64_t> ids;
  for (int k = 0; k < kLines; ++k) ids.insert(reply().at("id").as_int64());
  client.join();
  EXPECT_EQ(ids.size(), size_t(kLines));
  EXPECT_EQ(*ids.rbegin(), kLines - 1);
}

TEST_P(StdioCarrier, RequestsThatWaitAndOnesThatDoNotInterleavedAreEachAnsweredOnce) {
  // In one burst, so that the reader answers some while the others finish on workers: a
  // reply that comes back to the reader while it still starts its request must not be lost
  // nor sent twice. The reader's own replies keep the order of their requests.
  constexpr int kRounds = 600;
  enum Kind { AtOnce, Waits, Fails };
  const char* methods[] = {"check_email_validity", "sleep", "no_such_method"};
  const char* params[] = {R"(["a@b.org"])", "[0]", "[]"};
  std::string burst;
  for (int k = 0; k < 3 * kRounds; ++k) burst += request(std::to_string(k), methods[k % 3], params[k % 3]) + "\n";
  std::thread client([&] { write(burst); });
  std::set<int64_t> ids;
  int64_t last_at_once = -1;
  for (int n = 0; n < 3 * kRounds; ++n) {
    json::object r = reply();
    ASSERT_FALSE(r.empty()) << "the output ended after " << n << " replies";
    const int64_t id = r.at("id").as_int64();
    EXPECT_TRUE(ids.insert(id).second) << "id " << id << " answered twice";
    switch (Kind(id % 3)) {
      case AtOnce:
        EXPECT_EQ(json::serialize(r), R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":true})");
        EXPECT_GT(id, last_at_once) << "answered out of turn";
        last_at_once = id;
        break;
      case Waits:
        EXPECT_EQ(json::serialize(r), R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":null})");
        break;
      case Fails:
        EXPECT_EQ(r.at("error").at("code"), json::value(-32601)) << json::serialize(r);
        EXPECT_FALSE(r.contains("result"));
        break;
    }
  }
  client.join();
  EXPECT_EQ(ids.size(), size_t(3 * kRounds));
  end_input();
  EXPECT_TRUE(reply().empty()) << "no reply beyond one per request";
}

TEST_P(StdioCarrier, WaitingRequestsAnswerLaterAndEndWithTheInput) {
  write(request("\"later\"", "sleep", "[0]") + "\n" + request("\"never\"", "sleep", "[600]") + "\n");
  // What waits is answered through the queue once it is done.
  EXPECT_EQ(json::serialize(reply()), R"({"jsonrpc":"2.0","id":"later","result":null})");
  write(request("4", "check_email_validity", R"(["nobody"])") + "\n");
  EXPECT_EQ(json::serialize(reply()), R"({"jsonrpc":"2.0","id":4,"result":false})");
  // The end of the input cancels the 10-minute sleep: the server ends and says no more.
  end_input();
  EXPECT_TRUE(reply().empty());
}

}  // namespace
}  // namespace avelin::testing
