/*
 * Launches Windows programs from an argument list or a ready-made command line, with or without
 * waiting for them. Each launch first settles the program file in findProgram, then makes the
 * process in create, which hands back the process handle. For argument lists start joins the two
 * steps; StartCommandLine runs them itself so that its text reaches the child as written. The
 * waiting functions hold the handle until they have an exit code or give up, while the others drop
 * it at once, which leaves the child running.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "platform/wide_text.h"
#include "platform/windows_api.h"
#include "platform/windows_command_line.h"

namespace kelto::platform {
namespace {

// A path whose attributes can't be read counts as no file, and so does a folder, so a folder named
// like a program is passed over in the search.
bool isFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// On success `get` returns the length without the terminating zero; when the buffer is too small
// it returns the size needed, which is above MAX_PATH here. The range test thus tells a result
// from both kinds of failure, and the empty string it gives then is skipped by findProgram.
std::wstring systemFolder(UINT (*get)(wchar_t*, UINT)) {
  wchar_t buffer[MAX_PATH + 1];
  UINT n = get(buffer, MAX_PATH + 1);
  return n > 0 && n <= MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// The program file for `name`: a name with a folder part is taken as it is;
// a bare name is looked for in each folder of PATH, then in the system
// folders. Without an extension, ".com" and ".exe" are tried; batch files are
// never picked, because cmd.exe would read their arguments by rules of its own.
Result<std::wstring> findProgram(const std::string& name) {
  if (name.empty()) return Error("start process: no program given");
  // A colon ends a folder part too, so "C:tool" is not searched for in PATH. For "a.b\tool" `base`
  // is 4 and the dot search starts there, so the dot in the folder's name is not taken for an
  // extension.
  size_t base = name.find_last_of("\\/:");
  base = base == std::string::npos ? 0 : base + 1;
  bool hasExtension = name.find('.', base) != std::string::npos;
  std::wstring wide = WideFromUtf8(name);
  std::vector<std::wstring> names;
  // A dotted name is tried as given before the endings are added: "tool.v2" yields tool.v2,
  // tool.v2.com and tool.v2.exe, in this order.
  if (hasExtension) names.push_back(wide);
  names.push_back(wide + L".com");
  names.push_back(wide + L".exe");

  if (base > 0) {
    for (const std::wstring& candidate : names) {
      if (isFile(candidate)) return candidate;
    }
    return Errorf("start %s: file not found", name);
  }
  std::vector<std::wstring> folders;
  std::string path = EnvironmentText(L"PATH");
  for (std::string_view entry : Split(path, ';')) {
    entry = TrimAsciiSpace(entry);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
    // An empty entry, as from ";;", is dropped and does not stand for the current folder.
    if (!entry.empty()) folders.push_back(WideFromUtf8(entry));
  }
  folders.push_back(systemFolder(GetSystemDirectoryW));
  folders.push_back(systemFolder(GetWindowsDirectoryW));
  // Folders form the outer loop, so an earlier folder wins: its tool.exe is chosen even when a
  // later folder holds tool.com.
  for (std::wstring& folder : folders) {
    if (folder.empty()) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    for (const std::wstring& candidate : names) {
      if (isFile(folder + candidate)) return folder + candidate;
    }
  }
  return Errorf("start %s: executable file not found in %%PATH%%", name);
}

// Creates the process and returns its handle.
Result<UniqueHandle> create(const std::string& name, const std::wstring& program, std::wstring commandLine,
                            const ProcessOptions& options) {
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // A group of its own, like a session of its own elsewhere: the console's
  // Ctrl-C for this program does not reach the child.
  DWORD flags = CREATE_NEW_PROCESS_GROUP;
  // SW_HIDE asks a windowed program to start hidden, and CREATE_NO_WINDOW keeps a console program
  // from showing a console. Which kind the child is isn't known here, so both are set.
  if (options.hideWindow) {
    startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }

  // These live outside the block below because the attribute list lies in `attributeBuffer` and
  // points at `inherited`; they must last until CreateProcessW has run and the list is deleted.
  UniqueHandle nul;
  HANDLE inherited[1] = {};
  std::vector<char> attributeBuffer;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = nullptr;
  if (options.nullStdio) {
    // The TRUE makes the handle inheritable. Naming it in the handle list is not enough: a listed
    // handle must be inheritable as well.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    nul = UniqueHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!nul.valid()) return SystemError("open", "NUL", GetLastError());
    startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = startup.StartupInfo.hStdOutput = startup.StartupInfo.hStdError = nul.get();
    // Only this handle is inherited, not whatever else another thread has
    // made inheritable at the same moment.
    SIZE_T size = 0;
    // This call is expected to fail; it only reports how many bytes a list with one attribute
    // takes.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributeBuffer.resize(size);
    attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
      return Errorf("start %s: %s", name, SystemMessage(GetLastError()));
    }
    inherited[0] = nul.get();
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
      // The error code is read before the cleanup, which could overwrite it; the same order is
      // kept after CreateProcessW.
      DWORD err = GetLastError();
      DeleteProcThreadAttributeList(attributes);
      return Errorf("start %s: %s", name, SystemMessage(err));
    }
    startup.lpAttributeList = attributes;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  std::wstring folder = WideFromUtf8(options.workingDir);
  PROCESS_INFORMATION info{};
  // Giving the program file apart from the command line stops Windows from searching for it or
  // guessing where its name ends. CreateProcessW may write into the command line, which is why
  // `create` takes its own copy. Inheritance is on only together with the handle list; the null
  // environment passes on this process's, and a null folder its current folder.
  BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, options.nullStdio, flags,
                                nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info);
  DWORD err = GetLastError();
  if (attributes) DeleteProcThreadAttributeList(attributes);
  if (!started) return Errorf("start %s: %s", name, SystemMessage(err));
  // The caller gets just the process handle, so the thread handle has to be closed here or it
  // would leak.
  CloseHandle(info.hThread);
  return UniqueHandle(info.hProcess);
}

// The path found serves as the program file alone; the command line is built from argv as the
// caller gave it, and errors name argv[0].
Result<UniqueHandle> start(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) return Error("start process: no program given");
  Result<std::wstring> program = findProgram(argv[0]);
  if (!program.ok()) return program.error();
  return create(argv[0], *program, WideFromUtf8(WindowsCommandLine(argv)), options);
}

}  // namespace

// In text mode the C runtime turns "\n" into "\r\n" on output, and on input it undoes this and
// stops at a Ctrl-Z byte. Binary mode passes bytes through unchanged; stderr keeps its mode.
void UseBinaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

Result<void> StartProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Result<UniqueHandle> process = start(argv, options);
  if (!process.ok()) return process.error();
  return {};
}

// Waits without a limit. A nonzero exit code is still a result, not an error, so callers must look
// at the number. Codes above INT_MAX come out negative: 0xC0000005 becomes -1073741819.
Result<int> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Result<UniqueHandle> process = start(argv, options);
  if (!process.ok()) return process.error();
  if (WaitForSingleObject(process->get(), INFINITE) != WAIT_OBJECT_0) {
    return Errorf("wait %s: %s", argv[0], SystemMessage(GetLastError()));
  }
  DWORD code = 0;
  // The wait has shown that the process ended, so even 259 (STILL_ACTIVE) is the child's own exit
  // code here.
  if (!GetExitCodeProcess(process->get(), &code)) return Errorf("wait %s: %s", argv[0], SystemMessage(GetLastError()));
  return static_cast<int>(code);
}

// Three outcomes: an error when starting or waiting fails, an empty optional when time runs out,
// else the exit code. After a timeout the child is not ended; it runs on without anyone waiting
// for it.
Result<std::optional<int>> RunProcessFor(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                                         const ProcessOptions& options) {
  Result<UniqueHandle> process = start(argv, options);
  if (!process.ok()) return process.error();
  DWORD waited = WaitForSingleObject(process->get(), static_cast<DWORD>(timeout.count()));
  if (waited == WAIT_TIMEOUT) return std::optional<int>();
  if (waited != WAIT_OBJECT_0) return Errorf("wait %s: %s", argv[0], SystemMessage(GetLastError()));
  DWORD code = 0;
  if (!GetExitCodeProcess(process->get(), &code)) return Errorf("wait %s: %s", argv[0], SystemMessage(GetLastError()));
  return std::optional<int>(static_cast<int>(code));
}

// `program` is used to find the file and to name it in errors. `commandLine` is not built from it,
// so it must carry the program's name as its first word and do its own quoting.
Result<void> StartCommandLine(const std::string& program, const std::string& commandLine,
                              const ProcessOptions& options) {
  Result<std::wstring> found = findProgram(program);
  if (!found.ok()) return found.error();
  Result<UniqueHandle> process = create(program, *found, WideFromUtf8(commandLine), options);
  if (!process.ok()) return process.error();
  return {};
}

Result<std::string> CurrentExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Errorf("GetModuleFileName: %s", SystemMessage(GetLastError()));
    // A full buffer means the name may have been cut short.
    if (n < buffer.size()) return Utf8FromWide(std::wstring_view(buffer.data(), n));
    // The buffer grows 260, 520, 1040 and so on to 33280 characters, beyond the longest path
    // Windows supports, so a buffer still full at that size ends the loop.
    if (buffer.size() >= 32768) return Error("GetModuleFileName: path too long");
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kelto::platform
