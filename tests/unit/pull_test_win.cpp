/*
 * Tests pull_image over a real Windows named pipe, served by a one-thread server that reads one
 * HTTP request up to its blank line and answers with a scripted text. Each test gets its own pipe
 * name from unique_pipe_name, so tests and processes don't collide. The server thread starts in
 * the constructor, and finish joins it, closes the pipe and returns the request it read, which the
 * tests compare byte for byte. Other cases cover an error line in the progress stream, a pipe name
 * with no server, and a server that never answers.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pull.h"
#include "test_context.h"
#include "test_folder.h"
#include "wide_win.h"

namespace zelk {
namespace {

// A one-shot API endpoint on a real named pipe, as Podman's machine offers on Windows.
class OneShotPipeServer {
 public:
  OneShotPipeServer(std::string path, std::string answer) {
    // One instance, 64 KiB buffers each way, blocking byte mode; the pipe exists before the
    // constructor returns, so the client's open in pull_image can find it.
    pipe_ = CreateNamedPipeW(to_wide(path).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536,
                             65536, 0, nullptr);
    EXPECT_NE(pipe_, INVALID_HANDLE_VALUE);
    thread_ = std::thread([this, answer = std::move(answer)] {
      // ERROR_PIPE_CONNECTED means the client opened the pipe between its creation and this call,
      // which still counts as a connection.
      if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
      char buffer[1024];
      // Reads only up to the header's blank line: the expected request has Content-Length: 0, so
      // no body is awaited after it.
      while (request_.find("\r\n\r\n") == std::string::npos) {
        DWORD got = 0;
        if (!ReadFile(pipe_, buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
        request_.append(buffer, got);
      }
      // The answer goes out in 100-byte pieces, so the client must join reads that split the
      // status line, headers and JSON lines.
      for (std::size_t at = 0; at < answer.size(); at += 100) {
        const std::string_view piece = std::string_view(answer).substr(at, 100);
        DWORD written = 0;
        if (!WriteFile(pipe_, piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr)) break;
      }
      // Flushing waits for the client to read every byte before the disconnect, which would drop
      // anything still unread.
      FlushFileBuffers(pipe_);
      DisconnectNamedPipe(pipe_);
    });
  }
  ~OneShotPipeServer() { finish(); }

  // Joining first means request_ is no longer written by the thread when it is returned; the
  // destructor calls this again, and then it only returns request_.
  std::string finish() {
    if (thread_.joinable()) thread_.join();
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
    return request_;
  }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::string request_;
  std::thread thread_;
};

std::string unique_pipe_name() {
  static std::atomic<int> counter{0};
  return "\\\\.\\pipe\\zelk-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(counter.fetch_add(1));
}

TEST(PullImageOverNamedPipe, SendsTheRequestAndFollowsTheAnswerToItsEnd) {
  TestFolder home;
  TestContext fake(home.path());
  const std::string pipe = unique_pipe_name();
  OneShotPipeServer server(pipe,
                           "HTTP/1.0 200 OK\r\nApi-Version: 1.41\r\n\r\n"
                           "{\"status\":\"Pulling fs layer\",\"progressDetail\":{},\"id\":\"ab43\"}\n"
                           "{\"status\":\"Download complete\",\"progressDetail\":{},\"id\":\"ab43\"}\n");
  CommandContext ctx = fake.context();
  auto pulled = pull_image(ctx, pipe, "docker.io/n8nio/n8n:2.40.7");
  EXPECT_TRUE(pulled) << pulled.error().text;
  EXPECT_EQ(server.finish(),
            "POST /v1.41/images/create?fromImage=docker.io/n8nio/n8n&tag=2.40.7 HTTP/1.0\r\n"
            "Host: podman\r\nContent-Length: 0\r\n\r\n");
}

TEST(PullImageOverNamedPipe, AnErrorInTheStreamFails) {
  TestFolder home;
  TestContext fake(home.path());
  const std::string pipe = unique_pipe_name();
  OneShotPipeServer server(pipe, "HTTP/1.0 200 OK\r\n\r\n{\"error\":\"manifest unknown\"}\n");
  CommandContext ctx = fake.context();
  EXPECT_FALSE(pull_image(ctx, pipe, "a/b:1"));
}

TEST(PullImageOverNamedPipe, NoPipeFails) {
  TestFolder home;
  TestContext fake(home.path());
  CommandContext ctx = fake.context();
  EXPECT_FALSE(pull_image(ctx, unique_pipe_name(), "a/b:1"));
}

// A pipe whose server takes the connection and the request and then says nothing: the pull
// gives up after the silence limit and says that the runtime went silent.
TEST(PullImageOverNamedPipe, AServerThatNeverAnswersIsGivenUpAfterTheSilence) {
  TestFolder home;
  TestContext fake(home.path());
  const std::string pipe = unique_pipe_name();
  const HANDLE server = CreateNamedPipeW(to_wide(pipe).c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                         65536, 65536, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  CommandContext ctx = fake.context();
  // 200 ms keeps the test short; nothing ever reads from or writes to the server end, so the
  // client only ever meets silence.
  ctx.api_silence_limit = std::chrono::milliseconds(200);
  auto pulled = pull_image(ctx, pipe, "a/b:1");
  // Closed only after pull_image returns, so the silence limit, not a broken pipe, is what ends
  // the pull.
  CloseHandle(server);
  ASSERT_FALSE(pulled);
  EXPECT_TRUE(pulled.error().silent) << pulled.error().text;
}

}  // namespace
}  // namespace zelk
