/*
 * Builds and applies what Windows shows of the installation. Texts and values come from functions
 * without side effects, shortcutScript and uninstallEntryValues, while the others act on the
 * system. A script passes from runPowerShellScript through writeTempScript into a file and then to
 * runHidden; the uninstall entry is computed as a list and written value by value. Errors go back
 * to the caller at the first failing step.
 */
#include "installer/shell_integration.h"

#include "base/format.h"
#include "base/path.h"
#include "base/utf8.h"
#include "installer/layout.h"
#include "platform/files.h"
#include "platform/shell_folders.h"
#include "platform/process.h"
#include "platform/temp_file.h"

namespace kelto {

Result<void> writeUninstallRegistry(const std::string& installFolder, const std::string& exePath) {
  Result<platform::RegistryKey> key = platform::RegistryKey::Create(kUninstallKey);
  if (!key.ok()) return key.error();
  std::string uninstallerPath = JoinPath(installFolder, platform::ProgramFileName(kUninstallerProgram));
  // Only the metadata is read, never the content.
  Result<platform::FileInfo> info = platform::StatPath(exePath);
  // A failed look at the program is no error here: the size then becomes the fixed fallback.
  uint32_t size = estimatedSizeKiB(info.ok() ? std::optional<int64_t>(info->size) : std::nullopt);
  for (const platform::RegistryValue& value : uninstallEntryValues(installFolder, exePath, uninstallerPath, size)) {
    // Stops at the first value that cannot be written; those already set stay in the key.
    if (Result<void> written = key->Set(value); !written.ok()) return written;
  }
  return {};
}

Result<std::string> writeTempScript(std::string_view content) {
  // Windows PowerShell reads a script without this mark in the system's ANSI code page, which
  // would garble the Chinese shortcut name and non-ASCII paths.
  std::string data(platform::kUtf8ByteOrderMark);
  data += content;
  return platform::CreateTempFileWith("dudazaz-setup-", ".ps1", data);
}

Result<void> runHidden(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessOptions options;
  options.hideWindow = true;
  options.nullStdio = true;
  Result<int> status = platform::RunProcess(argv, options);
  // Two separate failures: the program did not start or could not be waited for, or it ran and
  // reported a nonzero status.
  if (!status.ok()) return status.error();
  if (*status != 0) return Errorf("exit status %d", *status);
  return {};
}

Result<void> runPowerShellScript(std::string_view script, const std::string& powershell) {
  Result<std::string> file = writeTempScript(script);
  if (!file.ok()) return file.error();
  // The result is kept while the file is removed, so a failed removal cannot replace the script's
  // own outcome. runHidden waits, so PowerShell is done with the file by then.
  Result<void> ran = runHidden(powershell, {"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", *file});
  (void)platform::RemovePath(*file);
  return ran;
}

std::string quotePowerShell(std::string_view text) {
  std::string out;
  // Walks by code point, since the typographic quotes take three bytes in UTF-8; i moves on by the
  // decoded size.
  for (size_t i = 0; i < text.size();) {
    DecodedRune r = DecodeRune(text, i);
    std::string_view piece = text.substr(i, r.size);
    out += piece;
    bool quote = r.codePoint == '\'' || (r.codePoint >= 0x2018 && r.codePoint <= 0x201B);
    // Doubles the same character rather than adding an ASCII quote: It's becomes It''s, and a
    // U+2019 becomes two U+2019.
    if (quote) out += piece;
    i += r.size;
  }
  return out;
}

std::string shortcutScript(std::string_view exePath, std::string_view installFolder, bool desktop) {
  std::string name = quotePowerShell(std::string(kShortcutName) + ".lnk");
  // The desktop line is a line of the script, not a quoted value: only the
  // name inside it is quoted.
  std::string desktopLine =
      desktop ? "$targets += (Join-Path ([Environment]::GetFolderPath('Desktop')) '" + name + "')" : std::string();
  // The arguments fill the %s marks in order, with exePath used twice, for target and icon.
  // Without a desktop shortcut the fourth line is blank, so the line count stays the same.
  return Format(
      "$ws = New-Object -ComObject WScript.Shell\n"
      "$targets = @()\n"
      "$targets += (Join-Path ([Environment]::GetFolderPath('Programs')) '%s')\n"
      "%s\n"
      "foreach ($p in $targets) {\n"
      "  $s = $ws.CreateShortcut($p)\n"
      "  $s.TargetPath = '%s'\n"
      "  $s.WorkingDirectory = '%s'\n"
      "  $s.IconLocation = '%s,0'\n"
      "  $s.Description = '%s'\n"
      "  $s.Save()\n"
      "}",
      name, desktopLine, quotePowerShell(exePath), quotePowerShell(installFolder), quotePowerShell(exePath),
      quotePowerShell(kProductName));
}

uint32_t estimatedSizeKiB(std::optional<int64_t> appSize) {
  // A negative size counts as unknown too; past this test the cast to unsigned keeps the value.
  if (!appSize || *appSize < 0) return 25600;
  // For a program of 10485760 bytes: 10240 KiB plus 1024 gives 11264.
  return static_cast<uint32_t>(static_cast<uint64_t>(*appSize) / 1024 + 1024);
}

std::vector<platform::RegistryValue> uninstallEntryValues(std::string_view installFolder, std::string_view exePath,
                                                          std::string_view uninstallerPath, uint32_t estimatedSize) {
  using platform::RegistryValue;
  // The quotes keep a path with spaces together as one program name; --silent is appended after
  // the closing quote so that it stays an argument.
  std::string quotedUninstaller = "\"" + std::string(uninstallerPath) + "\"";
  return {
      RegistryValue::String("DisplayName", kProductName),
      RegistryValue::String("DisplayVersion", kProductVersion),
      RegistryValue::String("Publisher", "KeltoDownloader"),
      RegistryValue::String("HelpLink", ""),
      RegistryValue::String(kInstallLocationValue, std::string(installFolder)),
      RegistryValue::String("DisplayIcon", std::string(exePath)),
      RegistryValue::String("UninstallString", quotedUninstaller),
      RegistryValue::String("QuietUninstallString", quotedUninstaller + " --silent"),
      RegistryValue::Dword("NoModify", 1),
      RegistryValue::Dword("NoRepair", 1),
      RegistryValue::Dword("EstimatedSize", estimatedSize),
  };
}

}  // namespace kelto
