// Protection at rest of API-key settings: the sealed form, the legacy plain
// form, failures that never quote a value, and where the master key lives
// (key file always; the system keyring where scripts/tests/15-keyring.sh
// provides a private one).
#include "secrets/protected_value.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "secrets/master_key_keyring.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

const std::string kUndecryptable = "stored value cannot be decrypted with this user's key";

class EnvVar {
 public:
  explicit EnvVar(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~EnvVar() { set(saved_); }
  void set(const std::optional<std::string>& v) {
    if (v) ::setenv(name_, v->c_str(), 1);
    else ::unsetenv(name_);
  }
  const std::optional<std::string>& saved() const { return saved_; }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class ProtectedValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quillory-pv-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    bus_.set(std::nullopt);  // the file store unless a test says otherwise
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path app_dir(const std::string& name = "app") {
    fs::path p = root_ / name;
    fs::create_directories(p);
    return p;
  }

  // Runs f with standard output captured; returns what was printed.
  template <class F>
  static std::string printed(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }

  fs::path root_;
  EnvVar bus_{"DBUS_SESSION_BUS_ADDRESS"};
};

std::string file_line(const fs::path& dir) {
  return "API keys are protected with the key file " + (dir / "master.key").string() + "\n";
}

TEST_F(ProtectedValueTest, RoundTripsEveryKindOfValueWithoutKeepingItInClear) {
  auto p = make_default_protector(app_dir());
  const std::vector<std::string> values = {
      "sk-proj-abc123XYZ",
      std::string(10000, 'k'),
      "cl\xc3\xa9 \xf0\x9f\x94\x91",
      std::string("nul\0inside", 10),
      "$qpv1$looks-like-our-marker",
      "-",  // one byte; "-" is outside the Base64 alphabet, so the clear-text check holds
  };
  for (const auto& v : values) {
    auto stored = p->protect("openai_api_key", v);
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->rfind("$qpv1$", 0), 0u);
    EXPECT_EQ(stored->find(v), std::string::npos);
    auto again = p->protect("openai_api_key", v);
    ASSERT_TRUE(again.ok());
    EXPECT_NE(*stored, *again) << "each value gets a fresh nonce";
    auto plain = p->reveal("openai_api_key", *stored);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(*plain, v);
  }
}

TEST_F(ProtectedValueTest, EmptyAndLegacyPlainValuesPassUnchanged) {
  auto p = make_default_protector(app_dir());
  auto stored = p->protect("gemini_api_key", "");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, "");
  for (std::string legacy : {"", "AIzaPlainKeyFromBefore", "sk-ant-api03-xyz"}) {
    auto plain = p->reveal("gemini_api_key", legacy);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(*plain, legacy);
  }
}

TEST_F(ProtectedValueTest, ValueMovedToAnotherKeyDoesNotOpen) {
  auto p = make_default_protector(app_dir());
  const std::string secret = "sk-secret-for-openai";
  auto stored = p->protect("openai_api_key", secret);
  ASSERT_TRUE(stored.ok());
  auto moved = p->reveal("anthropic_api_key", *stored);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), kUndecryptable);
}

TEST_F(ProtectedValueTest, DamagedValuesFailWithoutQuotingThem) {
  auto p = make_default_protector(app_dir());
  const std::string secret = "sk-very-secret-value";
  auto stored = p->protect("openai_api_key", secret);
  ASSERT_TRUE(stored.ok());
  std::string flipped = *stored;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  std::string truncated = stored->substr(0, stored->size() - 8);
  const std::vector<std::string> damaged = {
      flipped,                                   // altered ciphertext or nonce
      truncated,                                 // cut short
      "$qpv1$",                                  // marker alone
      "$qpv1$" + secret,                         // not Base64 at all
      "$qpv1$c2stdmVyeS1zZWNyZXQtdmFsdWU=",      // Base64, but too short to be sealed
      *stored + "AAAA",                          // trailing bytes
  };
  for (const auto& d : damaged) {
    auto r = p->reveal("openai_api_key", d);
    ASSERT_FALSE(r.ok()) << d;
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(r.error().find(secret), std::string::npos) << r.error();
    if (d.size() > 6) {
      EXPECT_EQ(r.error().find(d.substr(6)), std::string::npos) << r.error();
    }
  }
}

TEST_F(ProtectedValueTest, KeyFileIsPrivateAnnouncedOnceAndReusedByLaterInstances) {
  fs::path dir = app_dir();
  std::string stored;
  std::string out = printed([&] {
    auto p = make_default_protector(dir);
    EXPECT_FALSE(fs::exists(dir / "master.key")) << "the store is chosen at first use";
    stored = p->protect("openai_api_key", "sk-one").value();
    p->protect("openai_api_key", "sk-two").value();
    p->reveal("openai_api_key", stored).value();
  });
  EXPECT_EQ(out, file_line(dir));
  EXPECT_EQ(out.find("sk-"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::lstat((dir / "master.key").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "no temporary file left behind";

  auto later = make_default_protector(dir);
  auto plain = later->reveal("openai_api_key", stored);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(*plain, "sk-one");
}

TEST_F(ProtectedValueTest, AppDirsDoNotShareAKey) {
  auto a = make_default_protector(app_dir("a"));
  auto b = make_default_protector(app_dir("b"));
  auto from_a = a->protect("openai_api_key", "sk-of-a").value();
  auto from_b = b->protect("openai_api_key", "sk-of-b").value();
  auto r1 = b->reveal("openai_api_key", from_a);
  auto r2 = a->reveal("openai_api_key", from_b);
  ASSERT_FALSE(r1.ok());
  ASSERT_FALSE(r2.ok());
  EXPECT_EQ(r1.error(), kUndecryptable);
  EXPECT_EQ(r2.error(), kUndecryptable);
}

TEST_F(ProtectedValueTest, UnreachableBusFallsBackToTheKeyFile) {
  // A bus that takes the connection and never answers must not stall us.
  fs::path silent = root_ / "silent-bus";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", silent.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);

  const std::string addresses[] = {"disabled:", "unix:path=/nonexistent/quillory-bus", "garbage",
                                   "unix:path=" + silent.string()};
  int n = 0;
  for (const auto& address : addresses) {
    bus_.set(address);
    fs::path dir = app_dir("bus-" + std::to_string(n++));
    std::string out = printed([&] {
      auto p = make_default_protector(dir);
      EXPECT_TRUE(p->protect("openai_api_key", "sk-x").ok());
    });
    EXPECT_EQ(out, file_line(dir)) << address;
  }
  ::close(listener);
}

TEST_F(ProtectedValueTest, FirstUseFromManyThreadsMakesOneKey) {
  fs::path dir = app_dir();
  std::string out = printed([&] {
    auto p = make_default_protector(dir);
    std::vector<std::thread> threads;
    std::vector<int> good(16, 0);
    for (int i = 0; i < 16; ++i) {
      threads.emplace_back([&, i] {
        std::string v = "sk-thread-" + std::to_string(i);
        auto s = p->protect("openai_api_key", v);
        good[i] = s.ok() && p->reveal("openai_api_key", *s).value() == v;
      });
    }
    for (auto& t : threads) t.join();
    for (int g : good) EXPECT_TRUE(g);
  });
  EXPECT_EQ(out, file_line(dir));
}

TEST_F(ProtectedValueTest, ExistingKeyFileIsNeverReplaced) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& key_file);
  };
  const Case cases[] = {
      {"wrong size", [](const fs::path& f) { std::ofstream(f) << "short"; }},
      {"symlink", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "elsewhere", f); }},
      {"directory", [](const fs::path& f) { fs::create_directory(f); }},
  };
  for (const auto& c : cases) {
    fs::path dir = app_dir(c.name);
    c.prepare(dir / "master.key");
    auto p = make_default_protector(dir);
    auto r = p->protect("openai_api_key", "sk-never-stored");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().rfind("API key protection is unavailable: ", 0), 0u) << r.error();
    EXPECT_EQ(r.error().find("sk-never-stored"), std::string::npos);
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "master.key"))) << c.name;
    EXPECT_FALSE(fs::is_regular_file(dir / "elsewhere"));
  }
}

TEST_F(ProtectedValueTest, KeyFileOpenToOthersIsNarrowedAndStillUsed) {
  fs::path dir = app_dir();
  auto stored = make_default_protector(dir)->protect("openai_api_key", "sk-kept").value();
  fs::permissions(dir / "master.key", fs::perms(0644));
  auto plain = make_default_protector(dir)->reveal("openai_api_key", stored);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(*plain, "sk-kept");
  EXPECT_EQ(fs::status(dir / "master.key").permissions(), fs::perms(0600));
}

// Needs a Secret Service on a private session bus; 15-keyring.sh starts one
// and sets QUILLORY_TEST_KEYRING=1, so a developer's own keyring is never
// written to.
class ProtectedValueKeyringTest : public ProtectedValueTest {
 protected:
  void SetUp() override {
    ProtectedValueTest::SetUp();
    bus_.set(bus_.saved());
    const char* wanted = std::getenv("QUILLORY_TEST_KEYRING");
    if (wanted == nullptr || std::string(wanted) != "1") {
      GTEST_SKIP() << "no private keyring (run scripts/tests/15-keyring.sh)";
    }
    ASSERT_TRUE(keyring_reachable()) << "QUILLORY_TEST_KEYRING=1 but no Secret Service answers";
  }
  void TearDown() override {
    for (const auto& dir : used_) clear_keyring_key(dir);
    ProtectedValueTest::TearDown();
  }
  fs::path keyring_dir(const std::string& name) {
    used_.push_back(app_dir(name));
    return used_.back();
  }
  std::vector<fs::path> used_;
};

const std::string kKeyringLine = "API keys are protected with the system keyring\n";

TEST_F(ProtectedValueKeyringTest, StoresTheMasterKeyInTheKeyringAndReusesIt) {
  fs::path dir = keyring_dir("kr");
  std::string stored;
  std::string out = printed([&] {
    auto p = make_default_protector(dir);
    stored = p->protect("openai_api_key", "sk-in-keyring").value();
  });
  EXPECT_EQ(out, kKeyringLine);
  EXPECT_FALSE(fs::exists(dir / "master.key"));
  auto in_keyring = load_keyring_key(dir);
  ASSERT_TRUE(in_keyring.ok()) << in_keyring.error();
  EXPECT_TRUE(in_keyring->has_value());

  out = printed([&] {
    auto plain = make_default_protector(dir)->reveal("openai_api_key", stored);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(*plain, "sk-in-keyring");
  });
  EXPECT_EQ(out, kKeyringLine);

  auto other = make_default_protector(keyring_dir("kr-other"))->reveal("openai_api_key", stored);
  ASSERT_FALSE(other.ok()) << "each app folder has its own keyring item";
  EXPECT_EQ(other.error(), kUndecryptable);
}

TEST_F(ProtectedValueKeyringTest, AnExistingKeyFileKeepsBeingUsed) {
  fs::path dir = keyring_dir("file-first");
  bus_.set(std::nullopt);
  auto stored = make_default_protector(dir)->protect("openai_api_key", "sk-filed").value();
  bus_.set(bus_.saved());
  std::string out = printed([&] {
    auto plain = make_default_protector(dir)->reveal("openai_api_key", stored);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(*plain, "sk-filed");
  });
  EXPECT_EQ(out, file_line(dir));
  EXPECT_FALSE(load_keyring_key(dir).value().has_value()) << "no second key made in the keyring";
}

TEST_F(ProtectedValueKeyringTest, ValuesSealedUnderTheKeyringSurviveAFallbackToTheFile) {
  fs::path dir = keyring_dir("fallback");
  auto early = make_default_protector(dir)->protect("openai_api_key", "sk-early").value();

  bus_.set(std::nullopt);  // the keyring is gone for a while
  auto offline = make_default_protector(dir);
  auto unreadable = offline->reveal("openai_api_key", early);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error(), kUndecryptable);
  auto late = offline->protect("openai_api_key", "sk-late").value();

  bus_.set(bus_.saved());  // and back
  auto p = make_default_protector(dir);
  EXPECT_EQ(p->reveal("openai_api_key", early).value(), "sk-early");
  EXPECT_EQ(p->reveal("openai_api_key", late).value(), "sk-late");
}

}  // namespace
}  // namespace quillory
