// The Windows texts of the installer and the uninstaller, byte for byte.

#include <gtest/gtest.h>

#include "installer/shell_integration.h"
#include "installer/uninstall/uninstall.h"

namespace kelto {
namespace {

using platform::RegistryValue;

// The folder contains a quote, so "Team's" must appear as "Team''s" in each of the three values
// built from it. The text ends at the closing brace with no line break after it.
TEST(ShellTextsTest, ShortcutScriptQuotesEveryValueAndNamesBothFolders) {
  const std::string expected =
      "$ws = New-Object -ComObject WScript.Shell\n"
      "$targets = @()\n"
      "$targets += (Join-Path ([Environment]::GetFolderPath('Programs')) 'Kelto 高速下载器.lnk')\n"
      "$targets += (Join-Path ([Environment]::GetFolderPath('Desktop')) 'Kelto 高速下载器.lnk')\n"
      "foreach ($p in $targets) {\n"
      "  $s = $ws.CreateShortcut($p)\n"
      "  $s.TargetPath = 'D:\\Team''s Apps\\KeltoDownloader.exe'\n"
      "  $s.WorkingDirectory = 'D:\\Team''s Apps'\n"
      "  $s.IconLocation = 'D:\\Team''s Apps\\KeltoDownloader.exe,0'\n"
      "  $s.Description = 'Kelto 高速下载器'\n"
      "  $s.Save()\n"
      "}";
  EXPECT_EQ(shortcutScript("D:\\Team's Apps\\KeltoDownloader.exe", "D:\\Team's Apps", true), expected);
}

// Leaving out the desktop target blanks its line instead of removing it, so the loop starts on the
// fifth line in both forms.
TEST(ShellTextsTest, ShortcutScriptWithoutDesktopHasAnEmptyFourthLine) {
  const std::string expected =
      "$ws = New-Object -ComObject WScript.Shell\n"
      "$targets = @()\n"
      "$targets += (Join-Path ([Environment]::GetFolderPath('Programs')) 'Kelto 高速下载器.lnk')\n"
      "\n"
      "foreach ($p in $targets) {\n"
      "  $s = $ws.CreateShortcut($p)\n"
      "  $s.TargetPath = 'C:\\K\\KeltoDownloader.exe'\n"
      "  $s.WorkingDirectory = 'C:\\K'\n"
      "  $s.IconLocation = 'C:\\K\\KeltoDownloader.exe,0'\n"
      "  $s.Description = 'Kelto 高速下载器'\n"
      "  $s.Save()\n"
      "}";
  EXPECT_EQ(shortcutScript("C:\\K\\KeltoDownloader.exe", "C:\\K", false), expected);
}

TEST(ShellTextsTest, QuotePowerShellDoublesEverySingleQuote) {
  EXPECT_EQ(quotePowerShell(""), "");
  EXPECT_EQ(quotePowerShell("plain"), "plain");
  EXPECT_EQ(quotePowerShell("'"), "''");
  // Quotes that already stand in pairs are not taken as escaped: three in the input become six,
  // four before and two after the last letter.
  EXPECT_EQ(quotePowerShell("a''b'"), "a''''b''");
  // PowerShell reads these as single quotes too.
  EXPECT_EQ(quotePowerShell("D:\\It\u2019s"), "D:\\It\u2019\u2019s");
  // Each typographic quote is doubled with itself and not turned into a plain one, so the path
  // keeps its exact characters.
  EXPECT_EQ(quotePowerShell("\u2018\u201A\u201B"), "\u2018\u2018\u201A\u201A\u201B\u201B");
  // Neighbours that are not quotes stay single; invalid bytes pass through.
  EXPECT_EQ(quotePowerShell("\u201C\u2017\xE2\x80"), "\u201C\u2017\xE2\x80");
}

TEST(ShellTextsTest, EstimatedSizeIsKibibytesPlusOneMebibyte) {
  // The size is divided by 1024, rounded down, and 1024 is added: 2047 gives 1 + 1024 = 1025, and
  // 1023 gives 0 + 1024. An unknown size gives the fixed 25600, whereas a known size of 0 still
  // gives 1024. In the last case 2^32 + 2 is cut to 2, which gives 1026.
  const std::pair<std::optional<int64_t>, uint32_t> cases[] = {
      {1048576, 2048}, {1023, 1024}, {2047, 1025}, {0, 1024}, {std::nullopt, 25600},
      {(int64_t{4} << 40) + 2048, 1026},  // 2^42 / 1024 wraps to 0 in 32 bits
  };
  for (const auto& [size, kib] : cases) EXPECT_EQ(estimatedSizeKiB(size), kib) << size.value_or(-1);
}

TEST(ShellTextsTest, UninstallEntryHoldsElevenTypedValues) {
  // The last argument is already in KiB and goes into EstimatedSize unchanged, so a caller has to
  // convert the byte count first.
  std::vector<RegistryValue> values = uninstallEntryValues(
      "C:\\Users\\a\\AppData\\Local\\Programs\\KeltoDownloader",
      "C:\\Users\\a\\AppData\\Local\\Programs\\KeltoDownloader\\KeltoDownloader.exe",
      "C:\\Users\\a\\AppData\\Local\\Programs\\KeltoDownloader\\卸载.exe", 2048);
  // The uninstall commands wrap the path in double quotes so that a folder with spaces stays one
  // argument. The --silent switch stands after the closing quote, or it would become part of the
  // file name.
  const std::vector<RegistryValue> expected = {
      RegistryValue::String("DisplayName", "Kelto 高速下载器"),
      RegistryValue::String("DisplayVersion", "1.0.0"),
      RegistryValue::String("Publisher", "KeltoDownloader"),
      RegistryValue::String("HelpLink", ""),
      RegistryValue::String("InstallLocation", "C:\\Users\\a\\AppData\\Local\\Programs\\KeltoDownloader"),
      RegistryValue::String("DisplayIcon",
                            "C:\\Users\\a\\AppData\\Local\\Programs\\KeltoDownloader\\KeltoDownloader.exe"),
      RegistryValue::String("UninstallString",
                            "\"C:\\Users\\a\\AppData\\Local\\Programs\\KeltoDownloader\\卸载.exe\""),
      RegistryValue::String("QuietUninstallString",
                            "\"C:\\Users\\a\\AppData\\Local\\Programs\\KeltoDownloader\\卸载.exe\" --silent"),
      RegistryValue::Dword("NoModify", 1),
      RegistryValue::Dword("NoRepair", 1),
      RegistryValue::Dword("EstimatedSize", 2048),
  };
  // Comparing whole vectors fixes the order and the type of the values as well as their contents.
  EXPECT_EQ(values, expected);
}

TEST(ShellTextsTest, RemovalScriptDeletesTheShortcutFromBothFolders) {
  // Both folders are always tried, even if no desktop shortcut was made. SilentlyContinue lets a
  // missing file pass without an error.
  EXPECT_EQ(removalScript(),
            "$names = @('Kelto 高速下载器.lnk')\n"
            "foreach ($n in $names) {\n"
            "  Remove-Item -Force -ErrorAction SilentlyContinue (Join-Path ([Environment]::GetFolderPath('Desktop')) $n)\n"
            "  Remove-Item -Force -ErrorAction SilentlyContinue (Join-Path ([Environment]::GetFolderPath('Programs')) $n)\n"
            "}");
}

TEST(ShellTextsTest, SelfDeleteCommandWaitsThenDeletesFileAndFolder) {
  // Windows does not delete a program that is still running, so two pings to the local machine
  // give the uninstaller about a second to exit. The commands are joined by `&`, so each runs
  // whatever the one before returned. `rmdir` has no /s and thus removes the folder only when it
  // is empty, leaving other files in place.
  EXPECT_EQ(selfDeleteCommand("C:\\P\\Kelto\\卸载.exe", "C:\\P\\Kelto"),
            "cmd.exe /c ping -n 2 127.0.0.1 >nul & del /f /q \"C:\\P\\Kelto\\卸载.exe\" & rmdir \"C:\\P\\Kelto\" 2>nul");
}

TEST(ShellTextsTest, UninstallerMessages) {
  // The folder is shown as given, with its single backslash, since this text goes to the user and
  // not into a script.
  EXPECT_EQ(confirmationText("D:\\Tools"),
            "确定要卸载 Kelto 高速下载器 吗？\n\n安装位置：D:\\Tools\n\n卸载会删除程序文件，但不会删除你已下载的文件。");
  EXPECT_EQ(cannotLocateText("boom"), "无法定位卸载程序：\nboom");
}

TEST(ShellTextsTest, SilentSwitchIgnoresLetterCase) {
  // The last entry starts with the long s (U+017F), which equals "s" under Unicode case folding.
  // An ASCII-only comparison would reject it.
  for (const char* yes : {"--silent", "/silent", "/SILENT", "--Silent", "--ſilent"}) EXPECT_TRUE(isSilentSwitch(yes)) << yes;
  // The whole argument has to match: a single dash, a trailing space or an extra letter is enough
  // to refuse it.
  for (const char* no : {"-silent", "silent", "--silent ", "/silentx", "//silent", "--sil", ""}) {
    EXPECT_FALSE(isSilentSwitch(no)) << no;
  }
}

}  // namespace
}  // namespace kelto
