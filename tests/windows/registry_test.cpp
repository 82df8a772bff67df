// The real current-user hive: each test works below a key of its own.

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kelto::platform {
namespace {

// Gives each test a randomly named key under Software, writes through RegistryKey and reads back,
// partly through a second handle opened on the same path. Everything a test creates must lie below
// root_, because TearDown deletes only that tree.
class WindowsRegistryTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too; the result is dropped because the key may never have been
  // created.
  void TearDown() override { (void)DeleteRegistryKey(root_); }
  std::string root_ = "Software\\KeltoTest-" + std::to_string(std::random_device{}());
};

TEST_F(WindowsRegistryTest, ValuesRoundTripWithTheirTypes) {
  // Neither root_ nor "Uninstall" exists yet, so Create has to make the missing parents as well.
  std::string path = root_ + "\\Uninstall\\KeltoDownloader";
  Result<RegistryKey> key = RegistryKey::Create(path);
  ASSERT_TRUE(key.ok()) << key.error().message();
  ASSERT_TRUE(key->Set(RegistryValue::String("DisplayName", "Kelto 高速下载器")).ok());
  ASSERT_TRUE(key->Set(RegistryValue::String("Empty", "")).ok());
  ASSERT_TRUE(key->Set(RegistryValue{"Path", RegistryType::ExpandString, "%LOCALAPPDATA%\\Kelto", 0}).ok());
  ASSERT_TRUE(key->Set(RegistryValue::Dword("EstimatedSize", 0x12345678)).ok());
  ASSERT_TRUE(key->Set(RegistryValue::Dword("NoModify", 1)).ok());
  ASSERT_TRUE(key->Set(RegistryValue::Dword("NoModify", 0xFFFFFFFF)).ok());  // replaces

  Result<RegistryKey> reopened = RegistryKey::Open(path);
  ASSERT_TRUE(reopened.ok()) << reopened.error().message();
  EXPECT_EQ(reopened->GetString("displayname").value(), "Kelto 高速下载器");  // names ignore case
  EXPECT_EQ(reopened->GetString("Empty").value(), "");
  // Taken as stored, never expanded.
  EXPECT_EQ(reopened->Get("Path").value(),
            (RegistryValue{"Path", RegistryType::ExpandString, "%LOCALAPPDATA%\\Kelto", 0}));
  EXPECT_EQ(reopened->Get("EstimatedSize").value(), RegistryValue::Dword("EstimatedSize", 0x12345678));
  // The largest 32-bit value would expose a signed conversion on the way in or out.
  EXPECT_EQ(reopened->Get("NoModify").value().number, 0xFFFFFFFFu);
  // A number is not converted to text: asking for a string of another type is an error.
  EXPECT_FALSE(reopened->GetString("EstimatedSize").ok());
  EXPECT_FALSE(reopened->Get("Missing").ok());
}

TEST_F(WindowsRegistryTest, DeletedKeyIsGoneWithItsSubkeys) {
  std::string path = root_ + "\\App";
  Result<RegistryKey> key = RegistryKey::Create(path);
  ASSERT_TRUE(key.ok());
  // A key with subkeys is the harder case, as the plain Windows call RegDeleteKey refuses to
  // delete one.
  ASSERT_TRUE(RegistryKey::Create(path + "\\Nested").ok());
  ASSERT_TRUE(key->Set(RegistryValue::String("A", "b")).ok());

  ASSERT_TRUE(DeleteRegistryKey(path).ok());
  EXPECT_FALSE(RegistryKey::Open(path).ok());
  // `key` was opened before the deletion and is still held; reads through it must fail too.
  EXPECT_FALSE(key->Get("A").ok());
  EXPECT_FALSE(key->Set(RegistryValue::String("A", "c")).ok());  // not silently created again
  EXPECT_FALSE(RegistryKey::Open(path).ok());
  // Deleting a missing key is an error, unlike deleting a missing shortcut.
  EXPECT_FALSE(DeleteRegistryKey(path).ok());
  EXPECT_TRUE(RegistryKey::Open(root_).ok());  // only the named key went
}

}  // namespace
}  // namespace kelto::platform
