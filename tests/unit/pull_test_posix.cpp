/*
 * Runs pull_image against real Unix sockets in the test's own folder. The cases are a one-shot
 * server thread that records the request and answers with fixed bytes, a socket with no listener,
 * and a listener that never accepts or answers. The last test goes through start_app with scripted
 * runs and checks one path: when the API stays silent past the context's silence limit, the start
 * carries on and leaves the fetch to podman run.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "apps_start.h"
#include "envfile.h"
#include "platform.h"
#include "pull.h"
#include "test_context.h"
#include "test_folder.h"
#include "test_recipes.h"

namespace zelk {
namespace {

// A one-shot API endpoint on a real Unix socket: it takes one connection, reads the request
// up to its blank line, answers with the given bytes in small pieces and closes.
class OneShotSocketServer {
 public:
  // The socket is bound and listening before the thread starts, so a client connecting right after
  // construction finds it. The thread accepts one client and reads until the blank line that ends
  // the request. It then sends the answer in 100-byte pieces, so the client must join lines across
  // reads.
  OneShotSocketServer(std::string path, std::string answer) : path_(std::move(path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and strncpy leaves its last byte alone, so sun_path always ends in a
    // zero; a longer path is cut short.
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    thread_ = std::thread([this, answer = std::move(answer)] {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[1024];
      while (request_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request_.append(buffer, static_cast<std::size_t>(got));
      }
      for (std::size_t at = 0; at < answer.size(); at += 100) {
        std::string_view piece = std::string_view(answer).substr(at, 100);
        // MSG_NOSIGNAL makes a send to a closed client return an error instead of raising SIGPIPE,
        // which would end the test process.
        if (::send(client, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
      }
      ::close(client);
    });
  }
  ~OneShotSocketServer() { finish(); }

  /// Waits for the one exchange to end and gives the request as the server read it.
  std::string finish() {
    // Joining first makes request_ complete before it is read here. The joinable check and the
    // reset to -1 let the destructor call this again with no effect.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    ::unlink(path_.c_str());
    return request_;
  }

 private:
  std::string path_;
  int listener_ = -1;
  std::string request_;
  std::thread thread_;
};

// The last line repeats Download complete for one layer, so a repeated status must not upset the
// pull.
const std::string podman_answer =
    "HTTP/1.0 200 OK\r\nApi-Version: 1.41\r\nLibpod-Api-Version: 4.3.1\r\nServer: Libpod/4.3.1 (linux)\r\n"
    "X-Reference-Id: 0xc0005ae038\r\nDate: Wed, 09 Dec 2026 05:06:12 GMT\r\n\r\n"
    "{\"status\":\"Already exists\",\"progressDetail\":{},\"id\":\"79bc92d0ac6e\"}\n"
    "{\"status\":\"Pulling fs layer\",\"progressDetail\":{},\"id\":\"ab436e628f52\"}\n"
    "{\"status\":\"Download complete\",\"progressDetail\":{},\"id\":\"ab436e628f52\"}\n"
    "{\"status\":\"Download complete\",\"progressDetail\":{},\"id\":\"ab436e628f52\"}\n";

TEST(PullImageOverUnixSocket, SendsTheRequestAndFollowsTheAnswerToItsEnd) {
  TestFolder home;
  TestContext fake(home.path());
  const std::string socket_path = path_to_utf8(home.path() / "api.sock");
  OneShotSocketServer server(socket_path, podman_answer);
  CommandContext ctx = fake.context();
  auto pulled = pull_image(ctx, socket_path, "127.0.0.1:5000/zelk/bb:1.0");
  // The streamed message, and with it error(), is evaluated only when the expectation fails.
  EXPECT_TRUE(pulled) << pulled.error().text;
  // The server must receive the request byte for byte as pull_request builds it.
  EXPECT_EQ(server.finish(),
            "POST /v1.41/images/create?fromImage=127.0.0.1:5000/zelk/bb&tag=1.0 HTTP/1.0\r\n"
            "Host: podman\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(fake.output.text, "");
}

TEST(PullImageOverUnixSocket, AnErrorInTheStreamFails) {
  TestFolder home;
  TestContext fake(home.path());
  const std::string socket_path = path_to_utf8(home.path() / "api.sock");
  OneShotSocketServer server(
      socket_path,
      "HTTP/1.0 200 OK\r\nApi-Version: 1.41\r\n\r\n"
      "{\"progressDetail\":{},\"errorDetail\":{\"message\":\"manifest unknown\"},\"error\":\"manifest unknown\"}\n");
  CommandContext ctx = fake.context();
  EXPECT_FALSE(pull_image(ctx, socket_path, "127.0.0.1:5000/zelk/none:1.0"));
}

TEST(PullImageOverUnixSocket, NoListenerFails) {
  TestFolder home;
  TestContext fake(home.path());
  CommandContext ctx = fake.context();
  auto pulled = pull_image(ctx, path_to_utf8(home.path() / "nobody.sock"), "a/b:1");
  ASSERT_FALSE(pulled);
  // The failure text includes an (os error ...) part from the failed connect.
  EXPECT_NE(pulled.error().text.find("(os error "), std::string::npos) << pulled.error().text;
}

// A runtime's API that takes the connection and the request and then says nothing: the kernel
// accepts for the listener, which never reads or writes.
class SilentSocket {
 public:
  // Listens with a backlog of 4 but never accepts: the kernel completes the connection and buffers
  // the request, yet no byte ever comes back.
  explicit SilentSocket(std::string path) : path_(std::move(path)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
  }
  ~SilentSocket() {
    ::close(listener_);
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int listener_ = -1;
};

// The scripted runs make the image look missing (image exists fails) and name this socket as the
// API in the format find_podman_api reads on Linux. The probe answers 200 so the app counts as
// ready.
TEST(PullImageOverUnixSocket, ARuntimeThatNeverAnswersIsLeftToFetchTheImageItself) {
  TestFolder home;
  const std::vector<Recipe> recipes{read_test_recipe(solo_recipe_text)};
  TestContext fake(home.path(), recipes);
  const std::string socket_path = path_to_utf8(home.path() / "api.sock");
  SilentSocket silent(socket_path);
  ASSERT_TRUE(write_settings(home.path(), "solo", "TORVO_PORT=40123\nSOLO_KEY=a\nSOLO_TOKEN=b\n"));
  fake.runner.on("podman", {}, ScriptedRunner::ok());
  fake.runner.on("podman", {"ps"}, ScriptedRunner::ok(""));
  fake.runner.on("podman", {"image", "exists"}, ScriptedRunner::failed(1));
  fake.runner.on("podman", {"volume", "exists"}, ScriptedRunner::failed(1));
  fake.runner.on("podman", {"info"}, ScriptedRunner::ok("true " + socket_path + "\n"));
  fake.runner.on("docker", {}, std::unexpected(RunError::not_found()));
  fake.runner.on("df", {}, ScriptedRunner::failed(1));
  fake.probe_answer = [](std::uint16_t, std::string_view) { return std::optional<std::uint16_t>(200); };
  CommandContext ctx = fake.context();
  // A 200 ms silence limit keeps the wait on the silent socket short.
  ctx.api_silence_limit = std::chrono::milliseconds(200);

  // As the install line shows, runtime_table[0] is Podman here; once the silence limit passes, the
  // start goes on.
  auto port = start_app(ctx, runtime_table[0], recipes[0], {});
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(fake.output.text,
            "Installing Solo with Podman; it takes about 1.0 GB on disk ...\n"
            "Podman's API stopped answering while it fetched the image. Podman fetches it itself instead, "
            "without progress lines ...\n"
            "Waiting for Solo to answer on port 40123 ...\n"
            "Solo is ready: http://127.0.0.1:40123/app\n");
  // The run that follows names the recipe's image: the runtime fetches it.
  const std::vector<std::string> lines = fake.runner.run_lines();
  ASSERT_FALSE(lines.empty());
  // The last run is attached and names localhost/zelk/solo:1.0, the image the API never delivered.
  EXPECT_TRUE(lines.back().starts_with("attached: podman run ")) << lines.back();
  EXPECT_TRUE(lines.back().ends_with(" localhost/zelk/solo:1.0")) << lines.back();
}

}  // namespace
}  // namespace zelk
