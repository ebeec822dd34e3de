// download_file through the headless driver against a local HTTP server:
// the final answer decides, the ZIP naming rule, what is printed, that a
// failed body never replaces a file, and that pending downloads hold no
// worker.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_ollama.h"
#include "files_driver.h"

namespace quillory::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Server = testing_support::FakeOllama;
using Mode = Server::Mode;

class Download : public ::testing::Test {
 protected:
  Download() { fs::create_directories(downloads()); }
  fs::path downloads() const { return home_.path() / "Downloads"; }
  std::string dl(const std::string& rest) const { return (downloads() / rest).string(); }
  std::string url(const std::string& path) const { return server_.address() + path; }
  // A proxy from the environment must not carry the test's requests.
  static std::vector<std::string> env() { return {"no_proxy=127.0.0.1", "NO_PROXY=127.0.0.1"}; }
  DriverRun get(const std::string& from, const std::string& filename) {
    return run_driver(home_.path(), {{"download_file", {{"url", from}, {"filename", filename}}}}, {}, env());
  }
  std::vector<std::string> requested(const std::string& from, const std::string& file, const std::string& name) {
    return {"Download requested from: " + from, "Saving to: " + dl(file), "Using filename: " + name};
  }

  TempHome home_;
  Server server_;
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Download, StoresTheFinalAnswerUnderTheZipRule) {
  server_.on("/files/report", {200, "report body", "text/plain"});
  server_.on("/zip", {200, "zip body", "text/plain"});
  server_.on("/get?type=application/zip", {200, "q", "text/plain"});
  server_.on("/archive", {200, "PK\x03\x04", "application/zip"});
  server_.on("/untyped", {200, "u", ""});
  server_.on("/odd-type", {200, "o", "text/caf\xc3\xa9"});
  server_.on("/empty", {200, "", "text/plain"});
  // A redirect's own type does not count, only the final answer's.
  server_.on("/old", {302, "", "application/zip", Mode::Respond, {{"Location", "/hop"}}});
  server_.on("/hop", {399, "", "text/plain", Mode::Respond, {{"Location", url("/files/report")}}});
  struct Case {
    std::string path, filename;
    std::string planned;  // the name before the answer came (steps 1 to 3 of the rule)
    std::string stored, body;
    std::vector<std::string> lines;  // after the three request lines
  };
  const Case cases[] = {
      {"/files/report", "report.txt", "report.txt", "report.txt", "report body", {"Content type of download: text/plain"}},
      {"/zip", "report", "report.zip", "report.zip", "zip body", {"Content type of download: text/plain"}},
      {"/zip", "report.zip", "report.zip", "report.zip", "zip body", {"Content type of download: text/plain"}},
      {"/zip", "report.ZIP", "report.ZIP.zip", "report.ZIP.zip", "zip body", {"Content type of download: text/plain"}},
      {"/get?type=application/zip", "q", "q.zip", "q.zip", "q", {"Content type of download: text/plain"}},
      {"/archive", "data", "data", "data.zip", "PK\x03\x04",
       {"Content type of download: application/zip", "Detected ZIP file, renamed to: " + dl("data.zip")}},
      {"/archive", "data.zip", "data.zip", "data.zip", "PK\x03\x04", {"Content type of download: application/zip"}},
      {"/untyped", "u", "u", "u", "u", {}},
      {"/odd-type", "o", "o", "o", "o", {"Content type of download: "}},
      {"/empty", "e", "e", "e", "", {"Content type of download: text/plain"}},
      {"/old", "r.txt", "r.txt", "r.txt", "report body", {"Content type of download: text/plain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " -> " + c.filename);
    auto r = get(url(c.path), c.filename);
    EXPECT_EQ(r.shown(1), "ok:null");
    EXPECT_EQ(r.lines, requested(url(c.path), c.planned, c.planned) + c.lines +
                           std::vector<std::string>{"File downloaded successfully to: " + dl(c.stored)});
    EXPECT_EQ(read_file(downloads() / c.stored), c.body);
    fs::remove(downloads() / c.stored);
    EXPECT_EQ(tree(downloads()), std::vector<std::string>{});
  }
  // The redirects were followed by GETs of the new targets.
  auto got = server_.received();
  std::vector<std::string> tail;
  for (std::size_t i = got.size() - 3; i < got.size(); ++i) tail.push_back(got[i].method + " " + got[i].target);
  EXPECT_EQ(tail, (std::vector<std::string>{"GET /old", "GET /hop", "GET /files/report"}));
}

TEST_F(Download, FailuresAreAnsweredNotPrintedAndWriteNothing) {
  server_.on("/gone", {404, "missing", "text/html"});
  server_.on("/to-gone", {301, "", "", Mode::Respond, {{"Location", "/gone"}}});
  server_.on("/odd", {599, "?", "text/plain"});
  server_.on("/not-modified", {304, "", ""});
  server_.on("/to-file", {302, "", "", Mode::Respond, {{"Location", "file:///etc/passwd"}}});
  server_.on("/to-ftp", {302, "", "", Mode::Respond, {{"Location", "ftp://127.0.0.1/x"}}});
  server_.on("/loop", {302, "", "", Mode::Respond, {{"Location", "/loop"}}});
  server_.on("/closed", {200, "", "", Mode::Close});
  server_.on("/ok", {200, "fine", "text/plain"});
  const std::string dead = "http://127.0.0.1:" + std::to_string(Server().port()) + "/x";
  const std::string no_scheme = "127.0.0.1:" + std::to_string(server_.port()) + "/ok";
  struct Case {
    std::string url;
    std::string error;  // the whole text, or a prefix ending in ": "
  };
  const Case cases[] = {
      {url("/gone"), "Download failed with status: 404 Not Found"},
      {url("/to-gone"), "Download failed with status: 404 Not Found"},
      {url("/odd"), "Download failed with status: 599 <unknown status code>"},
      {url("/not-modified"), "Download failed with status: 304 Not Modified"},
      {url("/to-file"), "Failed to download file: "},
      {url("/to-ftp"), "Failed to download file: "},
      {url("/loop"), "Failed to download file: "},
      {url("/closed"), "Failed to download file: "},
      {dead, "Failed to download file: "},
      {no_scheme, "Failed to download file: "},
      {"blob:quillory://localhost/0b6f4c3e", "Failed to download file: "},
      {"file:///etc/hostname", "Failed to download file: "},
      {"", "Failed to download file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = get(c.url, "f");
    std::string shown = r.shown(1);
    if (c.error.back() == ' ') {
      EXPECT_EQ(shown.rfind("err:" + c.error, 0), 0u) << shown;
      EXPECT_GT(shown.size(), c.error.size() + 4);
    } else {
      EXPECT_EQ(shown, "err:" + c.error);
    }
    EXPECT_EQ(r.lines, requested(c.url, "f", "f"));
    EXPECT_EQ(tree(downloads()), std::vector<std::string>{});
  }
  // Neither a URL without a scheme nor a refused scheme reached the server.
  for (const auto& got : server_.received()) EXPECT_NE(got.target, "/ok");
  // A folder missing under Downloads is a write failure.
  auto r = get(url("/ok"), "no/such/f");
  EXPECT_EQ(r.shown(1), "err:Failed to write file: No such file or directory");
}

TEST_F(Download, LargeChunkedBodyArrivesWhole) {
  std::mt19937 rng(7);
  std::string body(8 << 20, '\0');
  for (auto& b : body) b = static_cast<char>(rng());
  server_.on("/big", {200, body, "application/octet-stream", Mode::Respond, {}, 100000});
  auto r = get(url("/big"), "big.bin");
  EXPECT_EQ(r.shown(1), "ok:null");
  EXPECT_TRUE(read_file(downloads() / "big.bin") == body);
  EXPECT_EQ(tree(downloads()), std::vector<std::string>{"big.bin"});
}

TEST_F(Download, ABodyCutOffLeavesTheOldFile) {
  std::string part(3 << 20, 'p');
  server_.on("/sized", {200, part, "text/plain", Mode::HeadersThenClose});
  server_.on("/chunked", {200, part, "text/plain", Mode::HeadersThenClose, {}, 65536});
  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    std::ofstream(downloads() / "keep.bin") << "old";
    auto r = get(url(path), "keep.bin");
    EXPECT_EQ(r.shown(1).rfind("err:Failed to read file contents: ", 0), 0u) << r.shown(1);
    EXPECT_EQ(read_file(downloads() / "keep.bin"), "old");
    EXPECT_EQ(tree(downloads()), std::vector<std::string>{"keep.bin"});
  }
}

TEST_F(Download, CredentialsInTheUrlAreNotPrinted) {
  server_.on("/f", {200, "x", "text/plain"});
  const std::string with = "http://user:s3cret@127.0.0.1:" + std::to_string(server_.port()) + "/f";
  const std::string shown = "http://***@127.0.0.1:" + std::to_string(server_.port()) + "/f";
  auto r = get(with, "f");
  EXPECT_EQ(r.shown(1), "ok:null");
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0], "Download requested from: " + shown);
  for (const auto& line : r.lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  // The credentials were still used for the request.
  ASSERT_EQ(server_.received().size(), 1u);
  EXPECT_EQ(server_.received()[0].header("Authorization"), std::vector<std::string>{"Basic dXNlcjpzM2NyZXQ="});
}

TEST_F(Download, HungDownloadsHoldNoWorker) {
  constexpr int kHung = 16;
  server_.on("/slow", {200, "late", "text/plain", Mode::Hold});
  DriverProcess p(home_.path(), env());
  std::string batch;
  for (int i = 1; i <= kHung; ++i)
    batch += json{{"id", i}, {"cmd", "download_file"},
                  {"args", {{"url", url("/slow")}, {"filename", "slow" + std::to_string(i)}}}}.dump() + "\n";
  ASSERT_TRUE(p.send(batch));
  ASSERT_TRUE(server_.wait_held(kHung));

  const int save_id = kHung + 1;
  ASSERT_TRUE(p.send(json{{"id", save_id}, {"cmd", "save_flow"},
                          {"args", {{"id", "f"}, {"name", "n"}, {"data", "[]"}}}}.dump() + "\n"));
  std::string answers;
  for (int waited = 0; answers.find("\"id\":" + std::to_string(save_id)) == std::string::npos && waited < 300; ++waited)
    ASSERT_TRUE(p.read_answers(answers, 100));
  EXPECT_EQ(answers, "{\"id\":" + std::to_string(save_id) + ",\"ok\":null}\n");
  EXPECT_EQ(server_.held(), static_cast<std::size_t>(kHung));

  server_.release();
  auto f = p.finish();
  auto lines = split_lines(f.answers);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kHung));
  for (const auto& line : lines) EXPECT_EQ(json::parse(line)["ok"], nullptr) << line;
  for (int i = 1; i <= kHung; ++i) EXPECT_EQ(read_file(downloads() / ("slow" + std::to_string(i))), "late");
}

}  // namespace
}  // namespace quillory::testing
