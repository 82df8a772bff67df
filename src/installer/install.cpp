#include "installer/install.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/utf8.h"
#include "installer/gzip_reader.h"
#include "installer/layout.h"
#include "installer/payload.h"
#include "installer/shell_integration.h"
#include "installer/uninstall/browser_hosts.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/process.h"
#include "platform/shell_folders.h"

namespace kelto {
namespace {

// Extracted programs must be runnable; the umask may take bits away.
constexpr unsigned kProgramPermissions = 0755;

// `path` anchored at the working folder when it is relative. The shortcuts and
// the uninstall entry record the install folder this way: a relative folder
// would make them depend on whichever folder they are later read from.
// On Windows "\Tools" and "D:Tools" are not absolute either; the system's
// own resolution (current drive, that drive's working folder) handles them.
std::string absolutePath(const std::string& path) {
  if (FsPath(path).is_absolute()) return path;
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(FsPath(path), ec);
  return ec ? path : CleanPath(PathText(full));
}

}  // namespace

std::string defaultInstallDir() {
  Result<std::string> base = platform::LocalAppDataDir();
  return JoinPath(JoinPath(base.ok() ? *base : std::string(), "Programs"), kAppProgram);
}

Result<void> extractGzip(std::span<const unsigned char> gzip, const std::string& targetPath) {
  Result<GzipReader> reader = GzipReader::Open(gzip);
  if (!reader.ok()) return reader.error();
  Result<platform::OutputFile> target = platform::OutputFile::Create(targetPath, kProgramPermissions);
  if (!target.ok()) return target.error();
  std::vector<unsigned char> buffer(256 * 1024);
  for (;;) {
    Result<size_t> n = reader->Read(buffer.data(), buffer.size());
    if (!n.ok()) return n.error();  // the target closes with its object; its close outcome is moot
    if (*n == 0) break;
    if (Result<void> written = target->Write(buffer.data(), *n); !written.ok()) return written.error();
  }
  return target->Close();
}

Result<void> extractPayload(std::string_view entryName, const std::string& targetPath) {
  Result<std::span<const unsigned char>> entry = openPayloadEntry(entryName);
  if (!entry.ok()) return entry.error();
  return extractGzip(*entry, targetPath);
}

Result<void> install(std::string_view folderText, bool createDesktopShortcut) {
  std::string folder(TrimUnicodeSpace(folderText));
  if (folder.empty()) return Error("安装目录不能为空");

  if (Result<void> made = platform::CreateFolders(folder); !made.ok()) return Errorf("创建安装目录失败：%v", made.error());

  std::string appPath = JoinPath(folder, platform::ProgramFileName(kAppProgram));
  if (Result<void> app = extractPayload(kAppPayload, appPath); !app.ok()) return Errorf("释放主程序失败：%v", app.error());

  std::string uninstallerPath = JoinPath(folder, platform::ProgramFileName(kUninstallerProgram));
  if (Result<void> un = extractPayload(kUninstallerPayload, uninstallerPath); !un.ok()) {
    return Errorf("释放卸载程序失败：%v", un.error());
  }

  std::string hostPath = JoinPath(folder, platform::ProgramFileName(kNativeHostProgram));
  if (Result<void> host = extractPayload(kNativeHostPayload, hostPath); !host.ok()) {
    return Errorf("释放浏览器连接程序失败：%v", host.error());
  }

  std::string recorded = absolutePath(folder);
  std::string recordedApp = JoinPath(recorded, platform::ProgramFileName(kAppProgram));
  if (Result<void> made = createShortcuts(recordedApp, recorded, createDesktopShortcut); !made.ok()) {
    return Errorf("创建快捷方式失败：%v", made.error());
  }
  if (Result<void> entry = writeUninstallRegistry(recorded, recordedApp); !entry.ok()) {
    return Errorf("写入卸载信息失败：%v", entry.error());
  }
  // The browsers start the host by this absolute path, from anywhere.
  const std::string recordedHost = JoinPath(recorded, platform::ProgramFileName(kNativeHostProgram));
  if (Result<void> hosts = writeBrowserHosts(recorded, recordedHost); !hosts.ok()) {
    return Errorf("写入浏览器集成信息失败：%v", hosts.error());
  }
  return {};
}

void launchApp(const std::string& exePath, const std::string& workingDir) {
  // The downloader opens its own window and outlives the installer; whether it
  // started is not the installer's concern.
  // A relative path names a file below the installer's working folder, not
  // below `workingDir`, which the child enters before it starts the program.
  (void)platform::StartProcess({absolutePath(exePath)}, {.workingDir = workingDir});
}

}  // namespace kelto
