/*
 * Exercises a registry-like store of typed values kept in a file under the configuration folder.
 * The fixture redirects XDG_CONFIG_HOME before a test touches a key and puts it back afterwards,
 * so the user's own settings stay out of it. Several tests reopen a key by name instead of reusing
 * the handle, which shows what the store holds and not just what one object remembers.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace kelto::platform {
namespace {

constexpr char kKey[] = "Software\\Kelto\\Test";

// Points the store at a temporary configuration folder for one test.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied at once, because the setenv below may invalidate the pointer.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_.empty()) {
      ::unsetenv("XDG_CONFIG_HOME");
    } else {
      ::setenv("XDG_CONFIG_HOME", saved_.c_str(), 1);
    }
  }

  // A new fixture object is built for each test, so each one starts with an empty store.
  testing::TempDir dir_;
  std::string saved_;
};

TEST_F(RegistryTest, ValuesKeepTheirTypesAcrossReopening) {
  Result<RegistryKey> key = RegistryKey::Create(kKey);
  ASSERT_TRUE(key.ok()) << key.error().message();
  ASSERT_TRUE(key->Set(RegistryValue::String("Name", "Kelto 高速下载器 \"quoted\" \\ <&>")).ok());
  ASSERT_TRUE(key->Set(RegistryValue::String("Empty", "")).ok());
  // The largest 32-bit value, which would come back negative if it passed through a signed 32-bit
  // number.
  ASSERT_TRUE(key->Set(RegistryValue::Dword("Size", 0xFFFFFFFFu)).ok());
  ASSERT_TRUE(key->Set({"Expand", RegistryType::ExpandString, "%HOME%\\x", 0}).ok());

  Result<RegistryKey> reopened = RegistryKey::Open("software\\KELTO\\test");  // names ignore letter case
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ(*reopened->Get("NAME"), RegistryValue::String("Name", "Kelto 高速下载器 \"quoted\" \\ <&>"));
  EXPECT_EQ(*reopened->GetString("Empty"), "");
  EXPECT_EQ(*reopened->Get("Size"), RegistryValue::Dword("Size", 0xFFFFFFFFu));
  EXPECT_EQ(*reopened->GetString("Expand"), "%HOME%\\x");  // as stored, never expanded
  // Asking for a number as a string is an error, not a conversion.
  EXPECT_FALSE(reopened->GetString("Size").ok());
  EXPECT_FALSE(reopened->Get("Missing").ok());
}

TEST_F(RegistryTest, SetReplacesAndDeleteRemovesTheKeyOnly) {
  // A bystander key, read again at the end to show that deleting the other key leaves it alone.
  ASSERT_TRUE(RegistryKey::Create("Other")->Set(RegistryValue::Dword("Keep", 1)).ok());
  Result<RegistryKey> key = RegistryKey::Create(kKey);
  ASSERT_TRUE(key->Set(RegistryValue::String("A", "1")).ok());
  // "a" names the same value as "A", so this write replaces both its data and its type: the string
  // "1" becomes the number 2.
  ASSERT_TRUE(key->Set(RegistryValue::Dword("a", 2)).ok());
  EXPECT_EQ(*key->Get("A"), RegistryValue::Dword("A", 2));
  ASSERT_TRUE(RegistryKey::Create(kKey).ok());  // opening an existing key keeps its values
  EXPECT_TRUE(key->Get("A").ok());

  ASSERT_TRUE(DeleteRegistryKey(kKey).ok());
  EXPECT_FALSE(RegistryKey::Open(kKey).ok());
  EXPECT_FALSE(key->Set(RegistryValue::Dword("B", 1)).ok());  // a deleted key is not recreated by a write
  EXPECT_FALSE(DeleteRegistryKey(kKey).ok());
  EXPECT_EQ(*RegistryKey::Open("Other")->Get("Keep"), RegistryValue::Dword("Keep", 1));
}

TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
  ASSERT_TRUE(RegistryKey::Create(kKey).ok());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop changes it while the threads run.
    // Each thread opens its own handle, so the writers meet in the store and not in a shared
    // object.
    writers.emplace_back([t] {
      Result<RegistryKey> key = RegistryKey::Open(kKey);
      for (int i = 0; i < 10; ++i) {
        // Names never collide: thread 3 at step 9 writes "v39", so the four threads produce v0 to
        // v39. A writer that saved a stale copy of the store would drop a neighbour's value.
        EXPECT_TRUE(key->Set(RegistryValue::Dword("v" + std::to_string(t * 10 + i), static_cast<uint32_t>(i))).ok());
      }
    });
  }
  for (std::thread& w : writers) w.join();
  for (int n = 0; n < 40; ++n) EXPECT_TRUE(RegistryKey::Open(kKey)->Get("v" + std::to_string(n)).ok()) << n;
}

TEST_F(RegistryTest, BrokenStoreIsAnErrorAndIsNotOverwritten) {
  ASSERT_TRUE(RegistryKey::Create(kKey).ok());
  // Replaces the valid store with cut-off JSON. The file's place is spelled out here and must
  // follow the store if that moves.
  std::string store = dir_.write("kelto-registry/current_user.json", "{\"broken\": [");
  EXPECT_FALSE(RegistryKey::Open(kKey).ok());
  EXPECT_FALSE(RegistryKey::Create(kKey).ok());
  // Unchanged bytes mean that whatever can still be recovered from a damaged store is not lost to
  // a fresh one.
  EXPECT_EQ(*ReadFile(store), "{\"broken\": [");
}

}  // namespace
}  // namespace kelto::platform
