// The file and folder commands through the headless driver, under a
// temporary home: path rules, argument rules, Base64, what is printed, and
// that a failed write leaves what was there.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files_driver.h"

namespace quillory::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FileCommands : public ::testing::Test {
 protected:
  FileCommands() { fs::create_directories(downloads()); }
  fs::path downloads() const { return home_.path() / "Downloads"; }
  std::string dl(const std::string& rest) const { return (downloads() / rest).string(); }
  DriverRun run(const std::string& cmd, json args, DriverOptions o = {}) {
    return run_one(home_.path(), cmd, std::move(args), std::move(o));
  }
  std::vector<std::string> downloads_tree() const { return tree(downloads()); }

  TempHome home_;
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// ---- path rules ----

TEST_F(FileCommands, PathRulesRefuseBeforeAnythingIsTouched) {
  const std::string nul("a\0b", 3);
  struct Case {
    std::string cmd;
    json args;
    std::string error;
    std::vector<std::string> lines;  // what is printed before the refusal
  };
  auto item = [](const std::string& path) { return json::array({{{"path", path}, {"content", "x"}}}); };
  const Case cases[] = {
      {"export_content", {{"folderName", "a/../b"}, {"items", json::array()}},
       R"(Invalid folder name "a/../b": it must not contain "..")", {"Exporting content to folder: a/../b"}},
      {"export_content", {{"folderName", ".."}, {"items", json::array()}},
       R"(Invalid folder name "..": it must not contain "..")", {"Exporting content to folder: .."}},
      {"export_content", {{"folderName", "/tmp/out"}, {"items", json::array()}},
       R"(Invalid folder name "/tmp/out": it must be a relative path)", {"Exporting content to folder: /tmp/out"}},
      {"export_content", {{"folderName", nul}, {"items", json::array()}},
       R"(Invalid folder name "a\0b": it contains a NUL byte)", {}},
      {"export_content", {{"folderName", "out"}, {"items", item("images/../../x.png")}},
       R"(Invalid path "images/../../x.png": it must not contain "..")", {"Exporting content to folder: out"}},
      {"export_content", {{"folderName", "out"}, {"items", item("/etc/x")}},
       R"(Invalid path "/etc/x": it must be a relative path)", {"Exporting content to folder: out"}},
      {"export_content", {{"folderName", "out"}, {"items", item("x" + nul)}},
       R"(Invalid path "xa\0b": it contains a NUL byte)", {}},
      {"save_file", {{"fileName", "../escape"}, {"data", "YQ"}},
       R"(Invalid file name "../escape": it must not contain "..")", {"Saving file: ../escape"}},
      {"save_file", {{"fileName", "/tmp/escape"}, {"data", "YQ"}},
       R"(Invalid file name "/tmp/escape": it must be a relative path)", {"Saving file: /tmp/escape"}},
      {"save_file", {{"fileName", nul}, {"data", "YQ"}}, R"(Invalid file name "a\0b": it contains a NUL byte)", {}},
      {"write_file", {{"path", "sub/.."}, {"contents", "YQ"}},
       R"(Invalid path "sub/..": it must not contain "..")", {"Writing file to: sub/.."}},
      {"write_file", {{"path", dl("w.bin")}, {"contents", "YQ"}},
       "Invalid path \"" + dl("w.bin") +
           "\": an absolute path must be one chosen in the save dialog; other paths must be relative to the "
           "Downloads folder",
       {"Writing file to: " + dl("w.bin")}},
      {"write_file", {{"path", nul}, {"contents", "YQ"}}, R"(Invalid path "a\0b": it contains a NUL byte)", {}},
      {"download_file", {{"url", "http://127.0.0.1:9/f"}, {"filename", "../f"}},
       R"(Invalid file name "../f": it must not contain "..")", {}},
      {"download_file", {{"url", "http://127.0.0.1:9/f"}, {"filename", "/tmp/f"}},
       R"(Invalid file name "/tmp/f": it must be a relative path)", {}},
      {"download_file", {{"url", "http://127.0.0.1:9/f"}, {"filename", nul}},
       R"(Invalid file name "a\0b": it contains a NUL byte)", {}},
      {"create_dir", {{"path", "d" + nul}, {"recursive", true}}, R"(Invalid path "da\0b": it contains a NUL byte)", {}},
      {"exists_dir", {{"path", nul}}, R"(Invalid path "a\0b": it contains a NUL byte)", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    auto r = run(c.cmd, c.args);
    EXPECT_EQ(r.shown(1), "err:" + c.error);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(downloads_tree(), std::vector<std::string>{});
  }
  EXPECT_FALSE(fs::exists("/tmp/escape"));
  EXPECT_FALSE(fs::exists(home_.path() / "escape"));
}

TEST_F(FileCommands, DotsThatAreNotAParentComponentAreNames) {
  auto r = run_driver(home_.path(), {{"save_file", {{"fileName", "..a"}, {"data", "YQ"}}},
                                     {"save_file", {{"fileName", "a..b"}, {"data", "YQ"}}},
                                     {"write_file", {{"path", "..."}, {"contents", "YQ"}}}});
  EXPECT_EQ(r.shown(1), "ok:" + json(dl("..a")).dump());
  EXPECT_EQ(r.shown(2), "ok:" + json(dl("a..b")).dump());
  EXPECT_EQ(r.shown(3), "ok:null");
  EXPECT_EQ(downloads_tree(), (std::vector<std::string>{"...", "..a", "a..b"}));
}

TEST_F(FileCommands, WriteFileTakesRelativePathsInsideDownloadsNotTheCurrentFolder) {
  fs::path cwd = home_.path() / "cwd";
  fs::create_directories(cwd);
  fs::create_directories(downloads() / "sub");
  auto r = run("write_file", {{"path", "sub/w.txt"}, {"contents", "aGk"}}, {cwd});
  EXPECT_EQ(r.shown(1), "ok:null");
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Writing file to: sub/w.txt", "File written successfully: sub/w.txt"}));
  EXPECT_EQ(read_file(downloads() / "sub" / "w.txt"), "hi");
  EXPECT_TRUE(tree(cwd).empty());
}

// ---- Base64 ----

TEST_F(FileCommands, Base64IsStrictWithOptionalPadding) {
  struct Case {
    std::string text;
    bool ok;
    std::string bytes_or_error;
  };
  const Case cases[] = {
      {"", true, ""},
      {"YQ", true, "a"},
      {"YQ==", true, "a"},
      {"YWI", true, "ab"},
      {"YWI=", true, "ab"},
      {"YWJj", true, "abc"},
      {"+/+/", true, "\xfb\xff\xbf"},
      {"YQ=", false, "Invalid padding"},                 // padding that does not complete the group
      {"YQ===", false, "Invalid byte 61, offset 2."},    // a third "="
      {"YWJj=", false, "Invalid padding"},
      {"=", false, "Invalid padding"},
      {"Y", false, "Encoded text cannot have a 6-bit remainder."},
      {"YWJjZ", false, "Encoded text cannot have a 6-bit remainder."},
      {"YR", false, "Invalid last symbol 82, offset 1."},  // low bits set
      {"YQ\n", false, "Invalid byte 10, offset 2."},
      {"YW Jj", false, "Invalid byte 32, offset 2."},
      {"YQ==YQ==", false, "Invalid byte 61, offset 2."},
      {"-_-_", false, "Invalid byte 45, offset 0."},    // the URL-safe alphabet is not taken
  };
  std::vector<Request> requests;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    requests.push_back({"save_file", {{"fileName", "f" + std::to_string(i)}, {"data", cases[i].text}}});
  auto r = run_driver(home_.path(), requests);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE("\"" + c.text + "\"");
    fs::path file = downloads() / ("f" + std::to_string(i));
    if (c.ok) {
      EXPECT_EQ(r.shown(static_cast<int>(i) + 1), "ok:" + json(file.string()).dump());
      EXPECT_EQ(read_file(file), c.bytes_or_error);
    } else {
      EXPECT_EQ(r.shown(static_cast<int>(i) + 1), "err:Failed to decode base64 data: " + c.bytes_or_error);
      EXPECT_FALSE(fs::exists(file));
      EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), "Failed to decode base64 data: " + c.bytes_or_error),
                r.lines.end());
    }
  }
}

TEST_F(FileCommands, EachCommandWordsItsDecodingFailure) {
  auto w = run("write_file", {{"path", "w"}, {"contents", "YQ="}});
  EXPECT_EQ(w.shown(1), "err:Failed to decode base64 content: Invalid padding");
  EXPECT_EQ(w.lines, (std::vector<std::string>{"Writing file to: w", "Failed to decode base64 content: Invalid padding"}));

  auto s = run("save_file", {{"fileName", "s"}, {"data", "YQ="}});
  EXPECT_EQ(s.lines, (std::vector<std::string>{"Saving file: s", "Failed to decode base64 data: Invalid padding"}));

  auto e = run("export_content",
               {{"folderName", "out"}, {"items", json::array({{{"path", "a.png"}, {"content", "YQ="}, {"is_binary", true}}})}});
  EXPECT_EQ(e.lines, (std::vector<std::string>{
                         "Exporting content to folder: out", "Creating output directory: " + dl("out"),
                         "Saving file to: " + dl("out/a.png"),
                         "Failed to decode base64 for " + dl("out/a.png") + ": Invalid padding",
                         R"(Failed to save 1 of 1 file: "a.png")"}));
  EXPECT_EQ(downloads_tree(), std::vector<std::string>{"out"});
}

// ---- export_content ----

TEST_F(FileCommands, ExportWritesTheFolderAndPrintsEachStep) {
  json items = json::array({
      {{"path", "images/image_1_A.png"}, {"content", "iVBORw0KGgo="}, {"is_binary", true}},
      {"images/image_2_B.png", "iVBORw0KGgo", true},  // the array form
      {{"path", "a/b/c.txt"}, {"content", "deep"}, {"is_binary", nullptr}},
      {{"path", "conversation.md"}, {"content", "# T\r\n\xc3\xa9\n"}, {"is_binary", false}, {"extra", 1}},
      {"looks.txt", "YQ==", nullptr},  // text, although it reads as Base64
  });
  auto r = run("export_content", {{"folderName", "tarnwell_outputs_x"}, {"items", items}});
  const std::string out = dl("tarnwell_outputs_x");
  EXPECT_EQ(r.shown(1), "ok:" + json(out).dump());
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "Exporting content to folder: tarnwell_outputs_x",
                         "Creating output directory: " + out,
                         "Creating directory: " + out + "/images",
                         "Creating directory: " + out + "/a/b",
                         "Saving file to: " + out + "/images/image_1_A.png",
                         "Saved binary file: " + out + "/images/image_1_A.png",
                         "Saving file to: " + out + "/images/image_2_B.png",
                         "Saved binary file: " + out + "/images/image_2_B.png",
                         "Saving file to: " + out + "/a/b/c.txt",
                         "Saved text file: " + out + "/a/b/c.txt",
                         "Saving file to: " + out + "/conversation.md",
                         "Saved text file: " + out + "/conversation.md",
                         "Saving file to: " + out + "/looks.txt",
                         "Saved text file: " + out + "/looks.txt",
                         "Export completed to: " + out,
                     }));
  EXPECT_EQ(read_file(out + "/images/image_1_A.png"), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(read_file(out + "/images/image_2_B.png"), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(read_file(out + "/a/b/c.txt"), "deep");
  EXPECT_EQ(read_file(out + "/conversation.md"), "# T\r\n\xc3\xa9\n");
  EXPECT_EQ(read_file(out + "/looks.txt"), "YQ==");
  EXPECT_EQ(tree(out), (std::vector<std::string>{"a", "a/b", "a/b/c.txt", "conversation.md", "images",
                                                 "images/image_1_A.png", "images/image_2_B.png", "looks.txt"}));
}

TEST_F(FileCommands, ExportFolderEdges) {
  // No items: the folder (and Downloads) are created. An empty name is
  // Downloads itself. An existing folder is reused, its other files kept,
  // and of two items with one path the later wins.
  fs::remove_all(downloads());
  auto empty = run("export_content", {{"folderName", "e"}, {"items", json::array()}});
  EXPECT_EQ(empty.shown(1), "ok:" + json(dl("e")).dump());
  EXPECT_TRUE(fs::is_directory(downloads() / "e"));

  write(downloads() / "e" / "keep.txt", "kept");
  auto reuse = run("export_content", {{"folderName", "e"},
                                      {"items", json::array({{{"path", "x"}, {"content", "1"}},
                                                             {{"path", "x"}, {"content", "2"}}})}});
  EXPECT_EQ(reuse.shown(1), "ok:" + json(dl("e")).dump());
  EXPECT_EQ(read_file(downloads() / "e" / "x"), "2");
  EXPECT_EQ(read_file(downloads() / "e" / "keep.txt"), "kept");

  // Downloads joined with "": the folder's path and "/".
  auto root = run("export_content", {{"folderName", ""}, {"items", json::array({{{"path", "r.md"}, {"content", "r"}}})}});
  EXPECT_EQ(root.shown(1), "ok:" + json(downloads().string() + "/").dump());
  EXPECT_EQ(read_file(downloads() / "r.md"), "r");
}

TEST_F(FileCommands, ExportWritesWhatItCanThenNamesTheItemsThatFailed) {
  fs::create_directories(downloads() / "out" / "taken");
  json items = json::array({
      {{"path", "bad.png"}, {"content", "not base64"}, {"is_binary", true}},
      {{"path", "good.md"}, {"content", "g"}},
      {{"path", "taken"}, {"content", "a folder stands here"}},
      {{"path", ""}, {"content", "names the folder itself"}},
  });
  auto r = run("export_content", {{"folderName", "out"}, {"items", items}});
  EXPECT_EQ(r.shown(1), R"(err:Failed to save 3 of 4 files: "bad.png", "taken", "")");
  EXPECT_EQ(read_file(downloads() / "out" / "good.md"), "g");
  EXPECT_EQ(r.lines.back(), R"(Failed to save 3 of 4 files: "bad.png", "taken", "")");
  EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "Export completed to: " + dl("out")), 0);
  EXPECT_NE(std::find(r.lines.begin(), r.lines.end(),
                      "Failed to write text file " + dl("out/taken") + ": Is a directory"),
            r.lines.end());
  EXPECT_EQ(tree(downloads() / "out"), (std::vector<std::string>{"good.md", "taken"}));
}

TEST_F(FileCommands, ExportSubFolderThatCannotBeMadeEndsTheCallBeforeAnyFile) {
  fs::create_directories(downloads() / "out");
  write(downloads() / "out" / "file", "in the way");
  json items = json::array({{{"path", "first.md"}, {"content", "1"}}, {{"path", "file/x.png"}, {"content", "2"}}});
  auto r = run("export_content", {{"folderName", "out"}, {"items", items}});
  EXPECT_EQ(r.shown(1).rfind("err:Failed to create directory " + dl("out/file") + ": ", 0), 0u) << r.shown(1);
  EXPECT_FALSE(fs::exists(downloads() / "out" / "first.md"));
}

TEST_F(FileCommands, ExportItemsAreCheckedWholeBeforeAnythingIsPrinted) {
  const std::string prefix = "err:invalid args `items` for command `export_content`: ";
  struct Case {
    json items;
    std::string why;
  };
  const Case cases[] = {
      {json::array({{{"path", "a"}}}), "missing field `content`"},
      {json::array({{{"content", "c"}}}), "missing field `path`"},
      {json::array({{{"path", 5}, {"content", "c"}}}), "invalid type: integer `5`, expected a string"},
      {json::array({{{"path", "a"}, {"content", nullptr}}}), "invalid type: null, expected a string"},
      {json::array({{{"path", "a"}, {"content", "c"}, {"is_binary", "yes"}}}),
       "invalid type: string \"yes\", expected a boolean"},
      {json::array({{{"path", "a"}, {"content", "c"}, {"is_binary", 1}}}), "invalid type: integer `1`, expected a boolean"},
      {json::array({json::array({"a", "c"})}), "invalid length 2, expected struct ExportItem with 3 elements"},
      {json::array({json::array({"a", "c", false, 1})}), "invalid length 4, expected struct ExportItem with 3 elements"},
      {json::array({json::array({"a", 1, false})}), "invalid type: integer `1`, expected a string"},
      {json::array({json::array({"a", "c", "x"})}), "invalid type: string \"x\", expected a boolean"},
      {json::array({"a.md"}), "invalid type: string \"a.md\", expected struct ExportItem"},
      {json::array({{{"path", "ok"}, {"content", "ok"}}, nullptr}), "invalid type: null, expected struct ExportItem"},
      {json::object(), "invalid type: a map, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items.dump());
    auto r = run("export_content", {{"folderName", "out"}, {"items", c.items}});
    EXPECT_EQ(r.shown(1), prefix + c.why);
    EXPECT_TRUE(r.lines.empty());
  }
  // Duplicate keys need raw JSON text; an escaped key is the same key.
  for (const char* item : {R"({"path":"a","path":"b","content":"c"})", R"({"path":"a","content":"c","is_binary":true,"is_binary":false})",
                           R"({"path":"a","p\u0061th":"b","content":"c"})"}) {
    SCOPED_TRACE(item);
    DriverProcess p(home_.path());
    p.send(std::string(R"({"id":1,"cmd":"export_content","args":{"folderName":"out","items":[)") + item + "]}}\n");
    auto f = p.finish();
    auto answer = json::parse(f.answers);
    std::string key = std::string(item).find("is_binary\":false") != std::string::npos ? "is_binary" : "path";
    EXPECT_EQ(answer["err"], prefix.substr(4) + "duplicate field `" + key + "`");
    EXPECT_EQ(split_lines(f.out).size(), 2u) << f.out;  // banner and migration line only
  }
  // Unknown keys, even repeated, are ignored.
  DriverProcess p(home_.path());
  p.send(R"({"id":1,"cmd":"export_content","args":{"folderName":"out","items":[{"x":1,"x":2,"path":"a","content":"c"}]}})" "\n");
  EXPECT_EQ(json::parse(p.finish().answers)["ok"], dl("out"));
  EXPECT_EQ(downloads_tree(), (std::vector<std::string>{"out", "out/a"}));
}

// ---- save_file, write_file ----

TEST_F(FileCommands, SaveFileLinesAndAnswer) {
  auto r = run("save_file", {{"fileName", "notes.txt"}, {"data", "aGVsbG8="}});
  EXPECT_EQ(r.shown(1), "ok:" + json(dl("notes.txt")).dump());
  EXPECT_EQ(r.lines, (std::vector<std::string>{"Saving file: notes.txt", "File saved successfully: " + dl("notes.txt")}));
  EXPECT_EQ(read_file(downloads() / "notes.txt"), "hello");

  auto missing = run("save_file", {{"fileName", "no/such/dir.txt"}, {"data", ""}});
  EXPECT_EQ(missing.shown(1), "err:Failed to write file: No such file or directory");
  EXPECT_EQ(missing.lines, (std::vector<std::string>{"Saving file: no/such/dir.txt",
                                                     "Failed to write file: No such file or directory"}));
  auto empty = run("save_file", {{"fileName", "empty"}, {"data", ""}});
  EXPECT_EQ(empty.shown(1), "ok:" + json(dl("empty")).dump());
  EXPECT_EQ(read_file(downloads() / "empty"), "");
}

TEST_F(FileCommands, FailedWritesKeepTheOldFileAndLeaveNoPart) {
  // A file-size limit on the driver makes every large write fail part-way.
  const std::string big(2 << 20, 'n');
  const std::string big64 = [&] {
    std::string s;
    for (std::size_t i = 0; i < big.size() / 3; ++i) s += "bmJu";  // "nnn"
    return s;
  }();
  fs::create_directories(downloads() / "out");
  for (const char* name : {"keep.txt", "out/keep.md", "out/keep.png"}) write(downloads() / name, "old");
  DriverOptions limited;
  limited.max_file_size = 1 << 20;
  auto r = run_driver(home_.path(),
                      {{"save_file", {{"fileName", "keep.txt"}, {"data", big64}}},
                       {"write_file", {{"path", "keep.txt"}, {"contents", big64}}},
                       {"export_content", {{"folderName", "out"},
                                           {"items", json::array({{{"path", "keep.md"}, {"content", big}},
                                                                  {"keep.png", big64, true}})}}}},
                      limited);
  EXPECT_EQ(r.shown(1), "err:Failed to write file: File too large");
  EXPECT_EQ(r.shown(2), "err:Failed to write file: File too large");
  EXPECT_EQ(r.shown(3), R"(err:Failed to save 2 of 2 files: "keep.md", "keep.png")");
  for (const char* name : {"keep.txt", "out/keep.md", "out/keep.png"}) EXPECT_EQ(read_file(downloads() / name), "old") << name;
  EXPECT_EQ(downloads_tree(), (std::vector<std::string>{"keep.txt", "out", "out/keep.md", "out/keep.png"}));
}

TEST_F(FileCommands, ReplacedFilesKeepTheirPermissionsNewOnesFollowTheMask) {
  write(downloads() / "private.txt", "old");
  fs::permissions(downloads() / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
  mode_t old_mask = ::umask(027);  // inherited by the driver
  auto r = run_driver(home_.path(), {{"save_file", {{"fileName", "private.txt"}, {"data", "bmV3"}}},
                                     {"save_file", {{"fileName", "fresh.txt"}, {"data", "bmV3"}}}});
  ::umask(old_mask);
  EXPECT_EQ(r.shown(1), "ok:" + json(dl("private.txt")).dump());
  auto mode = [](const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_EQ(read_file(downloads() / "private.txt"), "new");
  EXPECT_EQ(mode(downloads() / "private.txt"), 0600u);
  EXPECT_EQ(mode(downloads() / "fresh.txt"), 0640u);
}

// ---- folders ----

TEST_F(FileCommands, DirectoryCommandsLinesAndAnswers) {
  fs::path cwd = home_.path() / "cwd";
  fs::create_directories(cwd);
  write(cwd / "file", "x");
  struct Case {
    std::string cmd;
    json args;
    std::string answer;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"create_dir", {{"path", "a/b/c"}, {"recursive", false}}, "ok:null",
       {"Creating directory: a/b/c", "Directory created successfully: a/b/c"}},
      {"create_dir", {{"path", "a/b/c"}, {"recursive", true}}, "ok:null",
       {"Creating directory: a/b/c", "Directory created successfully: a/b/c"}},
      {"create_dir", {{"path", "file"}, {"recursive", true}}, "err:Failed to create directory: Not a directory",
       {"Creating directory: file", "Failed to create directory: Not a directory"}},
      {"create_dir", {{"path", "a"}}, "err:invalid args `recursive` for command `create_dir`: command create_dir missing required key recursive", {}},
      {"exists_dir", {{"path", "a/b"}}, "ok:true", {"Checking if directory exists: a/b", "Directory a/b exists: true"}},
      {"exists_dir", {{"path", "file"}}, "ok:true", {"Checking if directory exists: file", "Directory file exists: true"}},
      {"exists_dir", {{"path", "nope"}}, "ok:false", {"Checking if directory exists: nope", "Directory nope exists: false"}},
      {"get_downloads_dir", json::object(), "ok:" + json(downloads().string()).dump(),
       {"Getting downloads directory", "Downloads directory: " + downloads().string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    auto r = run(c.cmd, c.args, {cwd});
    EXPECT_EQ(r.shown(1), c.answer);
    EXPECT_EQ(r.lines, c.lines);
  }
  EXPECT_TRUE(fs::is_directory(cwd / "a" / "b" / "c"));
  // The Downloads folder need not exist to be named.
  fs::remove_all(downloads());
  EXPECT_EQ(run("get_downloads_dir", json::object()).shown(1), "ok:" + json(downloads().string()).dump());
}

TEST_F(FileCommands, PathsThatAreNotUtf8AreAnsweredAsValidText) {
  fs::path odd = home_.path() / "h\xff";
  fs::create_directories(odd / "Downloads");
  const std::string shown = (home_.path() / "h\xef\xbf\xbd" / "Downloads").string();
  auto r = run_driver(odd, {{"get_downloads_dir", json::object()},
                            {"save_file", {{"fileName", "s"}, {"data", "YQ"}}},
                            {"export_content", {{"folderName", "e"}, {"items", json::array()}}}});
  // run_driver parses every answer line, so invalid UTF-8 would fail there.
  EXPECT_EQ(r.shown(1), "ok:" + json(shown).dump());
  EXPECT_EQ(r.shown(2), "ok:" + json(shown + "/s").dump());
  EXPECT_EQ(r.shown(3), "ok:" + json(shown + "/e").dump());
  EXPECT_EQ(read_file(odd / "Downloads" / "s"), "a");
}

}  // namespace
}  // namespace quillory::testing
