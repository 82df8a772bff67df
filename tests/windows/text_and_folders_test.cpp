// UTF-8 and UTF-16 at the system's boundary, and the user's known folders.

#include <gtest/gtest.h>

#include <string>

#include "platform/shell_folders.h"
#include "platform/user_folders.h"
#include "platform/wide_text.h"

#include <windows.h>

namespace kelto::platform {
namespace {

// Checks that text survives conversion between UTF-8 and UTF-16, and that the folder lookups give
// drive-letter paths. The environment test changes variables of the whole process, so it saves
// them first and puts them back before checking any result.
TEST(WindowsTextTest, Utf8AndUtf16RoundTrip) {
  for (std::string text : {"", "plain", "Kelto 高速下载器", "C:\\用户\\下载\\é", "\xF0\x9F\x93\xA5 emoji"}) {
    EXPECT_EQ(Utf8FromWide(WideFromUtf8(text)), text);
  }
  EXPECT_EQ(WideFromUtf8("高速"), L"\u9AD8\u901F");
  EXPECT_EQ(WideFromUtf8("\xF0\x9F\x93\xA5"), L"\xD83D\xDCE5");  // a surrogate pair
  // The literal is split because a hex escape takes every hex digit after it, so "\xFFb" would be
  // read as one escape.
  EXPECT_EQ(WideFromUtf8("a\xFF" "b"), L"a\xFFFD" L"b");
  EXPECT_EQ(Utf8FromWide(std::wstring(L"a\xD800" L"b")), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(WideFromUtf8(std::string("a\0b", 3)).size(), 3u);  // zeros are kept, not ends
}

// The length test comes first and guards both indexes; "C:\" just passes, while a network path
// starting with two backslashes fails.
bool absolute(const std::string& path) { return path.size() >= 3 && path[1] == ':' && path[2] == '\\'; }

TEST(WindowsFoldersTest, KnownFoldersAreAbsolute) {
  for (auto folder : {UserConfigDir, UserHomeDir, LocalAppDataDir, ProgramsMenuDir, DesktopDir}) {
    Result<std::string> path = folder();
    ASSERT_TRUE(path.ok()) << path.error().message();
    EXPECT_TRUE(absolute(*path)) << *path;
  }
  EXPECT_EQ(ProgramFileName("卸载"), "卸载.exe");
}

TEST(WindowsFoldersTest, EnvironmentNamesTheConfigAndLocalFolders) {
  struct Saved {
    const wchar_t* name;
    std::wstring value;
  } saved[] = {{L"APPDATA", {}}, {L"LOCALAPPDATA", {}}};
  for (Saved& s : saved) {
    wchar_t buffer[32768];
    DWORD n = GetEnvironmentVariableW(s.name, buffer, 32768);
    // An unset variable gives n = 0 and so an empty value, which the restore loop turns into a
    // null pointer that removes the variable again.
    s.value.assign(buffer, n);
  }
  SetEnvironmentVariableW(L"APPDATA", L"D:\\漫游");
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"D:\\本地");
  Result<std::string> config = UserConfigDir();
  Result<std::string> local = LocalAppDataDir();
  // Unset, the shell's own answer takes over.
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  Result<std::string> fallback = LocalAppDataDir();
  // Restoring comes before the assertions because a failed ASSERT_TRUE returns from the test at
  // once.
  for (const Saved& s : saved) SetEnvironmentVariableW(s.name, s.value.empty() ? nullptr : s.value.c_str());

  EXPECT_EQ(config.value(), "D:\\漫游");
  EXPECT_EQ(local.value(), "D:\\本地");
  ASSERT_TRUE(fallback.ok()) << fallback.error().message();
  EXPECT_TRUE(absolute(*fallback)) << *fallback;
}

}  // namespace
}  // namespace kelto::platform
