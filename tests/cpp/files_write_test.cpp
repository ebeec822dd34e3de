// write_file's absolute paths: only those the user picked in the save
// dialog, matched byte for byte; every other absolute path is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "backend_fixture.h"
#include "commands/files.h"
#include "dispatch/dispatch.h"
#include "dispatch/worker_pool.h"
#include "shell/chosen_paths.h"

namespace quillory::testing {
namespace {

namespace fs = std::filesystem;

class WriteFileChosen : public ::testing::Test {
 protected:
  WriteFileChosen() {
    fs::create_directories(picked_dir());
    chosen_->record(picked().string());
  }
  fs::path picked_dir() const { return home_.path() / "elsewhere"; }
  fs::path picked() const { return picked_dir() / "report.txt"; }

  shell::Answer write(const std::string& path, std::shared_ptr<const shell::ChosenPaths> chosen) {
    Services s;
    s.pool = &pool_;
    s.chosen_paths = std::move(chosen);
    Dispatch dispatch(file_write_commands(), s, pool_);
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    shell::Invocation call{"write_file", "{\"path\":" + json_string(path) + ",\"contents\":\"bmV3\"}", "main",
                           shell::Reply([promise](shell::Answer a) { promise->set_value(std::move(a)); })};
    EXPECT_TRUE(dispatch.invoke_handler(call));
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }

  TempHome home_;
  WorkerPool pool_{2};
  std::shared_ptr<shell::ChosenPaths> chosen_ = std::make_shared<shell::ChosenPaths>();
};

TEST_F(WriteFileChosen, APickedPathIsWritten) {
  EXPECT_EQ(show(write(picked().string(), chosen_)), "ok:null");
  EXPECT_EQ(read_file(picked()), "new");
}

TEST_F(WriteFileChosen, AnyOtherAbsolutePathIsRefused) {
  const std::string why =
      "\": an absolute path must be one chosen in the save dialog; other paths must be relative to the Downloads "
      "folder";
  const fs::path others[] = {
      picked_dir() / "other.txt",
      picked().string() + "/",
      picked_dir() / "." / "report.txt",
      picked_dir().string() + "//report.txt",
      home_.path() / ".bashrc",
  };
  for (const auto& p : others) {
    SCOPED_TRACE(p);
    EXPECT_EQ(show(write(p.string(), chosen_)), "err:Invalid path \"" + p.string() + why);
  }
  // Without a dialog (the headless driver) no absolute path is taken.
  EXPECT_EQ(show(write(picked().string(), nullptr)), "err:Invalid path \"" + picked().string() + why);
  EXPECT_TRUE(fs::is_empty(picked_dir()));
  EXPECT_FALSE(fs::exists(home_.path() / ".bashrc"));
}

}  // namespace
}  // namespace quillory::testing
