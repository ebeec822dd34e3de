// The download handler: the destination rule and its console lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/paths.h"
#include "main/download_handler.h"

namespace {

using quillory::download_file_name;

// Expected rule: take the last path segment after dropping the query and fragment. An empty
// segment, no path, "." or ".." fall back to "download.zip". Percent escapes are kept, so "%2e%2e"
// stays a literal name and is never a parent step, and user info and port never reach the name.
TEST(DownloadFileName, LastPieceOfTheUrlPath) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://example.com/files/report.pdf", "report.pdf"},
      {"https://example.com/files/report.pdf?v=2", "report.pdf"},
      {"https://example.com/files/report.pdf#page=3", "report.pdf"},
      {"https://example.com/a/b?next=/x/y.zip", "b"},  // a "/" in the query is not the path
      {"https://example.com/files/", "download.zip"},
      {"https://example.com/", "download.zip"},
      {"https://example.com", "download.zip"},
      {"https://example.com?x=1", "download.zip"},
      {"https://example.com/my%20report.pdf", "my%20report.pdf"},  // kept percent-encoded
      {"https://example.com/%2e%2e", "%2e%2e"},
      {"https://example.com/a/.", "download.zip"},
      {"https://example.com/a/..", "download.zip"},
      {"blob:quillory://localhost/0b6f4c3e-8d5a-4a1f-9a57-1f2e3d4c5b6a", "0b6f4c3e-8d5a-4a1f-9a57-1f2e3d4c5b6a"},
      {"https://user:pw@host:8080/dl/file.tar.gz", "file.tar.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.url), c.name) << c.url;
}

// Records each console line the handler prints, in order; the returned sink captures this, so a
// Printed must outlive every call that uses its sink.
struct Printed {
  std::vector<std::string> lines;
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
};

// The proposed "/proposed/x" is replaced by the downloads folder joined with the URL's last
// segment (query dropped: report.pdf), and two lines are printed: the source, then the new
// destination.
TEST(HandleDownload, RequestedGoesToTheDownloadsFolder) {
  Printed out;
  shell::DownloadEvent e = shell::DownloadRequested{"https://h/files/report.pdf?v=2", "/proposed/x"};
  EXPECT_TRUE(quillory::handle_download_in(e, std::filesystem::path("/home/u/Downloads"), out.sink()));
  EXPECT_EQ(std::get<shell::DownloadRequested>(e).destination, "/home/u/Downloads/report.pdf");
  EXPECT_EQ(out.lines, (std::vector<std::string>{"Download requested from: https://h/files/report.pdf?v=2",
                                                 "Saving to: /home/u/Downloads/report.pdf"}));
}

// With std::nullopt as the folder, the proposed path is kept as it is and only the request line is
// printed, with no "Saving to" line.
TEST(HandleDownload, WithoutADownloadsFolderTheProposalStays) {
  Printed out;
  shell::DownloadEvent e = shell::DownloadRequested{"https://h/a.txt", "/proposed/a.txt"};
  EXPECT_TRUE(quillory::handle_download_in(e, std::nullopt, out.sink()));
  EXPECT_EQ(std::get<shell::DownloadRequested>(e).destination, "/proposed/a.txt");
  EXPECT_EQ(out.lines, (std::vector<std::string>{"Download requested from: https://h/a.txt"}));
}

// A finished event prints a single line: a missing path reads "unknown location" and success
// prints as true or false. The folder "/x" that is passed in never shows in the line.
TEST(HandleDownload, FinishedLines) {
  struct Case {
    std::optional<std::string> path;
    bool success;
    const char* line;
  } cases[] = {
      {"/home/u/Downloads/a.txt", true, "Download finished: https://h/a.txt to /home/u/Downloads/a.txt, success: true"},
      {std::nullopt, true, "Download finished: https://h/a.txt to unknown location, success: true"},
      {"/home/u/Downloads/a.txt", false, "Download finished: https://h/a.txt to /home/u/Downloads/a.txt, success: false"},
  };
  for (const auto& c : cases) {
    Printed out;
    shell::DownloadEvent e = shell::DownloadFinished{"https://h/a.txt", c.path, c.success};
    EXPECT_TRUE(quillory::handle_download_in(e, std::filesystem::path("/x"), out.sink()));
    EXPECT_EQ(out.lines, std::vector<std::string>{c.line});
  }
}

// The "me:pw@" user info is printed as "***@" in both the request line and the finished line,
// while the saved name still comes from the URL path.
TEST(HandleDownload, CredentialsInTheUrlAreNotPrinted) {
  Printed out;
  shell::DownloadEvent requested = shell::DownloadRequested{"https://me:pw@h/files/a.txt", ""};
  quillory::handle_download_in(requested, std::filesystem::path("/d"), out.sink());
  shell::DownloadEvent finished = shell::DownloadFinished{"https://me:pw@h/files/a.txt", "/d/a.txt", true};
  quillory::handle_download_in(finished, std::filesystem::path("/d"), out.sink());
  EXPECT_EQ(std::get<shell::DownloadRequested>(requested).destination, "/d/a.txt");
  EXPECT_EQ(out.lines, (std::vector<std::string>{"Download requested from: https://***@h/files/a.txt", "Saving to: /d/a.txt",
                                                 "Download finished: https://***@h/files/a.txt to /d/a.txt, success: true"}));
}

// downloads_dir reads HOME at each call: HOME=/tmp/some-home gives /tmp/some-home/Downloads.
TEST(HandleDownload, DownloadsFolderFollowsHome) {
  const char* old = std::getenv("HOME");
  // The value is copied before setenv, because setenv may invalidate the pointer that getenv
  // returned.
  std::string saved = old ? old : "";
  setenv("HOME", "/tmp/some-home", 1);
  EXPECT_EQ(quillory::downloads_dir(), std::filesystem::path("/tmp/some-home/Downloads"));
  // Puts the environment back for later tests, unsetting HOME if it was absent before.
  if (old) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
