#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scripted_runner.h"
#include "shelf.h"

namespace zelk {
namespace {

const std::string wrong_scheme =
    "It starts with \"https://\"; plain \"http://\" is taken from this computer only (127.0.0.1 or localhost).";
const std::string blank = "It holds a blank or a line break; in an address a blank is written \"%20\".";
const std::string control = "It holds a control character.";
const std::string host_not_ascii =
    "Its host holds characters other than plain ASCII; write the host in its \"xn--\" form.";
const std::string no_host = "It names no host after \"https://\".";
const std::string dash_host = "Its host starts with \"-\", which no host name does.";
const std::string user_part = "It names a user before its host (\"@\"); the Zelk fetches without one.";
const std::string too_long = "It is longer than 300 characters.";

std::string written_as(std::string_view shown, std::string_view encoded) {
  return "It holds \"" + std::string(shown) + "\", which is written \"" + std::string(encoded) + "\" in an address.";
}

std::string refusal(std::string_view address, std::string_view reason = wrong_scheme) {
  return "\"" + std::string(address) + "\" is not an address the Zelk fetches. " + std::string(reason);
}

struct AddressCase {
  std::string address;
  bool passes;
  std::string shown = {};   ///< how the refusal shows the address, when not whole
  std::string reason = {};  ///< what the refusal says keeps it from being fetched
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.address); }

class WebAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WebAddress, PassesOrNamesWhatKeepsItFromBeingFetched) {
  const AddressCase& c = GetParam();
  auto result = check_web_address(c.address);
  if (c.passes) {
    EXPECT_TRUE(result) << c.address;
  } else {
    ASSERT_FALSE(result) << c.address;
    EXPECT_EQ(result.error(), refusal(c.shown.empty() ? c.address : c.shown,
                                      c.reason.empty() ? wrong_scheme : c.reason));
  }
}

std::string of_length(std::size_t length) {
  std::string address = "https://example.org/";
  address.append(length - address.size(), 'a');
  return address;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebAddress,
    ::testing::Values(
        AddressCase{"https://example.org/app.yaml", true},
        AddressCase{"https://example.org", true},
        AddressCase{"https://example.org:8443/x?y=1#z", true},
        AddressCase{"https://a", true},
        AddressCase{of_length(300), true},
        AddressCase{of_length(301), false, of_length(100) + " ...", too_long},
        AddressCase{"https://example.org/a b", false, "", blank},
        AddressCase{"https://example.org/a\tb", false, "https://example.org/a\\tb", blank},
        AddressCase{"https://example.org/{x}", false, "", written_as("{", "%7B")},
        AddressCase{"https://example.org/\xc3\xa4", false, "", written_as("\xc3\xa4", "%C3%A4")},
        AddressCase{"https://example.org/\x7f", false, "https://example.org/\\x7f", control},
        AddressCase{"https://example.org/a\"b", false, "", written_as("\"", "%22")},
        AddressCase{"https://example.org/a'b", false, "", written_as("'", "%27")},
        AddressCase{"https://example.org/a\\b", false, "", written_as("\\", "%5C")},
        AddressCase{"https://example.org/<a>", false, "", written_as("<", "%3C")},
        AddressCase{"https://example.org/`a`", false, "", written_as("`", "%60")},
        AddressCase{"https://example.org/a|b", false, "", written_as("|", "%7C")},
        AddressCase{"https://example.org/a^b", false, "", written_as("^", "%5E")},
        AddressCase{"https://", false, "", no_host},
        AddressCase{"https:///x", false, "", no_host},
        AddressCase{"https://?x", false, "", no_host},
        AddressCase{"https://#x", false, "", no_host},
        AddressCase{"https://-x.org/a", false, "", dash_host},
        AddressCase{"https://user@example.org/a", false, "", user_part},
        AddressCase{"https://example.org/path@ok", true},
        AddressCase{"http://localhost", true},
        AddressCase{"http://localhost:8080/x", true},
        AddressCase{"http://127.0.0.1/shelf.yaml", true},
        AddressCase{"http://127.0.0.1:1/", true},
        AddressCase{"http://localhostx", false},
        AddressCase{"http://localhost.example.org/", false},
        AddressCase{"http://127.0.0.10/", false},
        AddressCase{"http://127.0.0.1@evil.org/", false, "", user_part},
        // A user part before the host sends curl to the host after the "@".
        AddressCase{"http://127.0.0.1:x@evil.org/shelf.yaml", false, "", user_part},
        AddressCase{"http://localhost:@evil.org/shelf.yaml", false, "", user_part},
        AddressCase{"http://localhost:8080@evil.org", false, "", user_part},
        AddressCase{"http://127.0.0.1:80@evil.org?x", false, "", user_part},
        AddressCase{"http://localhost@127.0.0.1/", false, "", user_part},
        AddressCase{"https://a:b@example.org/", false, "", user_part},
        AddressCase{"http://127.0.0.1:8080/path@ok", true},
        AddressCase{"http://localhost/x?to=a@b", true},
        AddressCase{"http://localhost#a@b", false},  // "#" straight after the name is no port or path
        // curl's globbing would turn one address into many requests.
        AddressCase{"https://example.org/[1-100000].yaml", false, "", written_as("[", "%5B")},
        AddressCase{"https://example.org/a[0]", false, "", written_as("[", "%5B")},
        AddressCase{"https://example.org/a]", false, "", written_as("]", "%5D")},
        AddressCase{"http://127.0.0.1:8080/[a-z]", false, "", written_as("[", "%5B")},
        AddressCase{"https://[::1]/x", false, "", "Its host holds \"[\", which no host name does."},
        AddressCase{"http://localhost?x", false},
        AddressCase{"http://example.org/", false},
        AddressCase{"ftp://example.org/x", false},
        AddressCase{"HTTPS://example.org/x", false},
        AddressCase{"-https://example.org/", false},
        AddressCase{"--output=/tmp/x", false},
        AddressCase{"", false},
        AddressCase{std::string("https://example.org/\0x", 21), false, "https://example.org/\\x00", control},
        // A host in letters other than ASCII, a blank in the host, and a stranger's text that
        // would redraw the console line are refused for what they are, and shown as text.
        AddressCase{"https://b\xc3\xbc" "cher.example/shelf.yaml", false, "", host_not_ascii},
        AddressCase{"https://zelk.app /shelf.yaml", false, "", blank},
        AddressCase{"https://example.org/\x1b[2K\rzelk add https://x", false,
                    "https://example.org/\\x1b[2K\\rzelk add https://x", control},
        AddressCase{"https://example.org/shelf\xe2\x80\xaelmy.yaml", false, "https://example.org/shelf\\u202elmy.yaml",
                    written_as("\\u202e", "%E2%80%AE")}));

// Someone may paste a whole page where an address belongs: the refusal shows it shortened to
// 100 characters by the one rule for shortened texts, so the message stays readable wherever
// it is shown.
TEST(WebAddress, ARefusedAddressIsShownShortenedTo100Characters) {
  struct Case {
    std::string address;
    std::string shown;
    std::string reason = blank;
  };
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "\xc3\xa4";
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word ";
  const std::vector<Case> cases{
      {"https://example.org/ " + std::string(79, 'a'), "https://example.org/ " + std::string(79, 'a')},
      {"https://example.org/ " + std::string(80, 'a'), "https://example.org/ " + std::string(79, 'a') + " ..."},
      {"https://example.org/ " + std::string(1 << 20, 'a'), "https://example.org/ " + std::string(79, 'a') + " ..."},
      {umlauts, umlauts.substr(0, 200) + " ...", written_as("\xc3\xa4", "%C3%A4")},
      // A pasted sentence ends after its last whole word that fits.
      {words, words.substr(0, 99) + " ..."},
  };
  for (const Case& c : cases) {
    auto result = check_web_address(c.address);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), refusal(c.shown, c.reason)) << c.address.size();
  }
}

TEST(CurlArguments, FetchOfASecureAddress) {
  EXPECT_EQ(curl_arguments("https://example.org/a.yaml", 65536, 20),
            (std::vector<std::string>{"--fail", "--silent", "--show-error", "--location", "--max-redirs",
                                      "3", "--proto", "=https", "--proto-redir", "=https",
                                      "--max-filesize", "65536", "--max-time", "20", "--",
                                      "https://example.org/a.yaml"}));
}

TEST(CurlArguments, PlainLocalAddressWidensOnlyItsOwnProtocol) {
  EXPECT_EQ(curl_arguments("http://127.0.0.1:8080/a.yaml", 65536, 20),
            (std::vector<std::string>{"--fail", "--silent", "--show-error", "--location", "--max-redirs",
                                      "3", "--proto", "=http,https", "--proto-redir", "=https",
                                      "--max-filesize", "65536", "--max-time", "20", "--",
                                      "http://127.0.0.1:8080/a.yaml"}));
}

TEST(CurlArguments, DownloadNamesItsOutputFileBeforeTheAddress) {
  EXPECT_EQ(curl_arguments("https://zelk.app/downloads/z.exe", 104857600, 840, "/h/update/z.exe"),
            (std::vector<std::string>{"--fail", "--silent", "--show-error", "--location", "--max-redirs",
                                      "3", "--proto", "=https", "--proto-redir", "=https",
                                      "--max-filesize", "104857600", "--max-time", "840", "--output",
                                      "/h/update/z.exe", "--", "https://zelk.app/downloads/z.exe"}));
}

TEST(AddressHost, Table) {
  EXPECT_EQ(address_host("https://zelk.app/shelf/shelf.yaml"), "zelk.app");
  EXPECT_EQ(address_host("http://localhost?x=1"), "localhost");
  EXPECT_EQ(address_host("https://example.org:8443/a"), "example.org:8443");
  EXPECT_EQ(address_host("https://user@Example.org#a"), "user@Example.org");
  EXPECT_EQ(address_host(""), "");
  EXPECT_EQ(address_host("app.yaml"), "app.yaml");
  EXPECT_EQ(address_host("folder/app.yaml"), "folder");
  EXPECT_EQ(address_host("HTTPS://x.org/a"), "HTTPS:");
}

const std::string secure = "https://example.org/app.yaml";

std::vector<std::string> fetch_args(const std::string& address) {
  return curl_arguments(address, 65536, 20);
}

TEST(FetchAddress, RunsCurlOnceWithTheExactArgumentsAndLimit) {
  ScriptedRunner runner;
  runner.on("curl", {}, ScriptedRunner::ok("name: x\n"));
  auto text = fetch_address(runner, secure);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "name: x\n");
  auto runs = runner.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].program, "curl");
  EXPECT_EQ(runs[0].args, fetch_args(secure));
  EXPECT_FALSE(runs[0].attached);
  EXPECT_EQ(runs[0].limit, std::chrono::seconds(30));
}

TEST(FetchAddress, RefusedAddressNeverReachesCurl) {
  ScriptedRunner runner;
  const std::vector<std::pair<std::string, std::string>> refused{{"-K/etc/passwd", wrong_scheme},
                                                                  {"http://example.org/app.yaml", wrong_scheme},
                                                                  {"https://-x/", dash_host},
                                                                  {"https://a b/", blank}};
  for (const auto& [address, reason] : refused) {
    auto text = fetch_address(runner, address);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), refusal(address, reason));
  }
  EXPECT_TRUE(runner.runs().empty());
}

TEST(FetchAddress, CurlMissing) {
  ScriptedRunner runner;
  runner.on("curl", {}, std::unexpected(RunError::not_found()));
  EXPECT_EQ(fetch_address(runner, secure).error(),
            "The program \"curl\" is not on this computer; the Zelk fetches with it. Download the "
            "file in your browser and add it from there.");
}

TEST(FetchAddress, RunnerFailures) {
  ScriptedRunner runner;
  runner.once("curl", {}, std::unexpected(RunError::timed_out()));
  runner.once("curl", {}, std::unexpected(RunError::os("Access is denied. (os error 5)")));
  EXPECT_EQ(fetch_address(runner, secure).error(),
            "https://example.org/app.yaml could not be fetched (no answer in time).");
  EXPECT_EQ(fetch_address(runner, secure).error(),
            "https://example.org/app.yaml could not be fetched (Access is denied. (os error 5)).");
}

TEST(FetchAddress, NonZeroExitQuotesCurlsLastErrorLine) {
  ScriptedRunner runner;
  runner.once("curl", {}, ScriptedRunner::failed(22, "curl: (22) The requested URL returned error: 404\n\n"));
  EXPECT_EQ(fetch_address(runner, secure).error(),
            "https://example.org/app.yaml could not be fetched.\n    It said: curl: (22) The "
            "requested URL returned error: 404");
}

TEST(FetchAddress, NonZeroExitWithBlankErrorsSaysNothingMore) {
  ScriptedRunner runner;
  runner.once("curl", {}, ScriptedRunner::failed(6, " \n\t\r\n"));
  EXPECT_EQ(fetch_address(runner, secure).error(), "https://example.org/app.yaml could not be fetched.");
}

TEST(FetchAddress, NoExitCodeCountsAsFailure) {
  ScriptedRunner runner;
  runner.once("curl", {}, RunOutput{"partial", "first\r\n  killed  \r\n", std::nullopt});
  EXPECT_EQ(fetch_address(runner, secure).error(),
            "https://example.org/app.yaml could not be fetched.\n    It said: killed");
}

TEST(FetchAddress, SizeLimitIsCheckedAfterTheRun) {
  ScriptedRunner runner;
  runner.once("curl", {}, ScriptedRunner::ok(std::string(65536, 'a')));
  runner.once("curl", {}, ScriptedRunner::ok(std::string(65537, 'a')));
  auto exact = fetch_address(runner, secure);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 65536u);
  EXPECT_EQ(fetch_address(runner, secure).error(),
            "https://example.org/app.yaml is too large to be a recipe: a recipe has at most 64 KiB (65,536 bytes).");
}


// Pieces of addresses, good and bad, joined at random: whatever passes the check must be
// harmless as curl's last argument.
TEST(WebAddress, NothingThatPassesCanBeReadAsAnOptionOrCarryOddCharacters) {
  const std::vector<std::string> pieces{"https://", "http://", "127.0.0.1", "localhost", ":", "8080", "/", "-",
                                        "--", "@", "?", "#", " ", "\t", "\n", "\r", std::string(1, '\0'), "\"",
                                        "'", "\\", "{", "|", "^", "`", "<", "\x7f", "\xc3\xa4", "a", "x.org",
                                        "-K", "=", "%20", "..", "shelf.yaml", "HTTPS://"};
  std::mt19937 random(61);
  int passed = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string address;
    const int count = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < count; ++i) address += pieces[random() % pieces.size()];
    if (!check_web_address(address)) continue;
    ++passed;
    ASSERT_FALSE(address.starts_with("-")) << address;
    for (char c : address) {
      const auto byte = static_cast<unsigned char>(c);
      ASSERT_TRUE(byte >= 33 && byte <= 126 && std::string_view("\"'\\<>`{}|^").find(c) == std::string_view::npos)
          << address;
    }
    ASSERT_TRUE(address.starts_with("https://") || address.starts_with("http://127.0.0.1") ||
                address.starts_with("http://localhost"))
        << address;
    auto args = curl_arguments(address, 65536, 20);
    ASSERT_EQ(args[args.size() - 2], "--");
    ASSERT_EQ(args.back(), address);
  }
  EXPECT_GT(passed, 500);  // the pieces do make good addresses too
}

}  // namespace
}  // namespace zelk
