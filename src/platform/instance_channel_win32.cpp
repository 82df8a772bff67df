/*
 * Passes a list of strings from one process to another of the same user over a named pipe and
 * confirms it with "OK". Listen creates the pipe and starts a thread whose serve loop connects,
 * receives, decodes, calls the receiver, replies and disconnects. HandOffToRunning is the client:
 * it derives the same pipe name from the folder, checks who made the pipe, sends, then waits for
 * the reply. Both sides share the length-prefixed message helpers, whose overlapped reads and
 * writes go through finish, so that a wait can end by time-out or, on the listening side, by the
 * stop event.
 */
#include "platform/instance_channel.h"

// windows.h first: sddl.h needs its definitions.
#include "platform/windows_api.h"

#include <sddl.h>

#include <cstdio>
#include <memory>

#include "base/format.h"
#include "base/strings.h"
#include "platform/wide_text.h"

namespace kelto::platform {
namespace {

// How long one side waits for the other's bytes.
constexpr DWORD kTransferTimeoutMs = 5000;
// Sizes the pipe's own buffers and is no limit on a message: writeAll and readExactly loop until
// everything has passed.
constexpr DWORD kBufferSize = 64 * 1024;

// Named after the settings folder as Windows compares paths (the instance
// lock's mutex is named the same way).
std::wstring pipeName(const std::string& folder) {
  // Lower-casing first makes C:\Data and c:\data reach the same pipe.
  const uint64_t hash = Fnv1a64(ToLowerAscii(folder));
  wchar_t name[96];
  // The padded hash fixes the length: 9 characters of prefix, 16 of name and dash, 16 hex digits,
  // 41 in all plus the terminator.
  std::swprintf(name, 96, L"\\\\.\\pipe\\KeltoDownloader-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

// The text form of this process's user SID.
Result<std::wstring> userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return SystemError("OpenProcessToken", "", GetLastError());
  UniqueHandle owned(token);
  DWORD size = 0;
  // This call is expected to fail and only reports the size needed. If it leaves size at 0, the
  // one-byte buffer keeps the pointer valid and the second call reports the error.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
  if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
    return SystemError("GetTokenInformation", "", GetLastError());
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) {
    return SystemError("ConvertSidToStringSid", "", GetLastError());
  }
  std::wstring sid(text);
  // The system allocated the text, so it is freed here, once sid has its own copy.
  LocalFree(text);
  return sid;
}

// Waits for an overlapped operation on `pipe`; false on a time-out (the
// operation is then cancelled), an error, or `stop` being set.
bool finish(HANDLE pipe, OVERLAPPED& ov, BOOL started, DWORD* transferred, HANDLE stop) {
  // ERROR_IO_PENDING is the normal answer of an overlapped call. The last error must still be that
  // of the read or write, so call this straight after starting it.
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  HANDLE events[2] = {ov.hEvent, stop};
  // Without a stop event only the operation is waited for. If both events are set, the lowest
  // index wins, so a completed transfer still counts.
  DWORD waited = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, kTransferTimeoutMs);
  if (waited != WAIT_OBJECT_0) {
    CancelIo(pipe);
    // Cancelling only asks for the end. Waiting for it matters because the system may still use ov
    // and the caller's buffer, which go out of scope after the return.
    GetOverlappedResult(pipe, &ov, transferred, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &ov, transferred, FALSE) != 0;
}

bool writeAll(HANDLE pipe, std::string_view data, HANDLE stop) {
  while (!data.empty()) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD written = 0;
    // WriteFile may take only part of the data, so each pass has a fresh event and time limit and
    // drops what was written. The count comes from finish, not from this call.
    BOOL started = WriteFile(pipe, data.data(), static_cast<DWORD>(data.size()), nullptr, &ov);
    if (!finish(pipe, ov, started, &written, stop) || written == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

bool readExactly(HANDLE pipe, char* out, size_t size, HANDLE stop) {
  while (size > 0) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD read = 0;
    BOOL started = ReadFile(pipe, out, static_cast<DWORD>(size), nullptr, &ov);
    // A pass may bring fewer bytes than asked: of 10, 4 may come first and the next pass asks for
    // 6. Zero bytes count as failure, so true means that out is completely filled.
    if (!finish(pipe, ov, started, &read, stop) || read == 0) return false;
    out += read;
    size -= read;
  }
  return true;
}

bool sendMessage(HANDLE pipe, std::string_view payload, HANDLE stop) {
  const uint32_t size = static_cast<uint32_t>(payload.size());
  // Lowest byte first, whatever the machine's order: "OK" goes out as 2, 0, 0, 0 and then its two
  // letters.
  const char length[4] = {static_cast<char>(size), static_cast<char>(size >> 8), static_cast<char>(size >> 16),
                          static_cast<char>(size >> 24)};
  return writeAll(pipe, std::string_view(length, 4), stop) && writeAll(pipe, payload, stop);
}

std::optional<std::string> receiveMessage(HANDLE pipe, HANDLE stop) {
  unsigned char length[4];
  if (!readExactly(pipe, reinterpret_cast<char*>(length), 4, stop)) return std::nullopt;
  // The bytes 44, 1, 0, 0 give 44 + 256 = 300. The top byte is widened before the shift because 24
  // places could overflow an int.
  const size_t size = length[0] | (length[1] << 8) | (length[2] << 16) | (static_cast<size_t>(length[3]) << 24);
  // Checked before allocating, so that a length sent by the other end cannot demand an arbitrary
  // amount of memory.
  if (size > kMaxHandOffBytes) return std::nullopt;
  std::string payload(size, '\0');
  if (!readExactly(pipe, payload.data(), size, stop)) return std::nullopt;
  return payload;
}

// The process at the other end of `pipe` runs as `sid`.
bool processOfUser(ULONG pid, const std::wstring& sid) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  // Any failure from here on counts as a different user, so the caller sends nothing when the
  // owner cannot be established.
  if (!process.valid()) return false;
  HANDLE token = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &token)) return false;
  UniqueHandle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::unique_ptr<char[]> buffer(new char[size ? size : 1]);
  if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) return false;
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) return false;
  bool same = sid == text;
  LocalFree(text);
  return same;
}

}  // namespace

struct InstanceChannel::Endpoint {
  UniqueHandle pipe;
  UniqueHandle stop;  // set to end the thread's wait
};

InstanceChannel::InstanceChannel(std::unique_ptr<Endpoint> endpoint, Receiver receive)
    : endpoint_(std::move(endpoint)), receive_(std::move(receive)) {
  // Started in the body, when endpoint_ and receive_ are already set, since serve uses both at
  // once.
  thread_ = std::thread([this] { serve(); });
}

InstanceChannel::~InstanceChannel() {
  // The order matters: the event wakes the thread, and the join keeps endpoint_ and receive_ alive
  // until serve has returned.
  SetEvent(endpoint_->stop.get());
  thread_.join();
}

Result<std::unique_ptr<InstanceChannel>> InstanceChannel::Listen(const std::string& folder, Receiver receive) {
  Result<std::wstring> sid = userSid();
  if (!sid) return sid.error();
  // Only this user may open the pipe (full access for the user's SID, no
  // one else, nothing inherited).
  const std::wstring descriptor = L"D:P(A;;GA;;;" + *sid + L")";
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptor.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return SystemError("ConvertStringSecurityDescriptor", "", GetLastError());
  }
  security.lpSecurityDescriptor = sd;
  auto endpoint = std::make_unique<Endpoint>();
  // The first instance only: a pipe of that name made by anyone before us
  // makes this fail rather than share the name.
  endpoint->pipe = UniqueHandle(CreateNamedPipeW(
      pipeName(folder).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kBufferSize, kBufferSize, 0,
      &security));
  // Saved at once, because LocalFree could replace the error of CreateNamedPipeW.
  const DWORD created = GetLastError();
  LocalFree(sd);
  if (!endpoint->pipe.valid()) return SystemError("CreateNamedPipe", folder, created);
  // Manual-reset, so once set it stays set for both the waits inside finish and the check at the
  // end of the serve loop.
  endpoint->stop = UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!endpoint->stop.valid()) return SystemError("CreateEvent", "", GetLastError());
  return std::unique_ptr<InstanceChannel>(new InstanceChannel(std::move(endpoint), std::move(receive)));
}

// The channel's thread: one hand-off at a time, each bounded in time.
void InstanceChannel::serve() {
  HANDLE pipe = endpoint_->pipe.get();
  HANDLE stop = endpoint_->stop.get();
  for (;;) {
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    BOOL connected = ConnectNamedPipe(pipe, &ov);
    // A client that connected before this call makes it fail with ERROR_PIPE_CONNECTED, which is
    // as good as success, so both outcomes are folded into that code.
    DWORD error = connected ? ERROR_PIPE_CONNECTED : GetLastError();
    if (error == ERROR_IO_PENDING) {
      HANDLE events[2] = {event.get(), stop};
      DWORD waited = WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (waited != WAIT_OBJECT_0) {
        CancelIo(pipe);
        DWORD ignored = 0;
        // ov lives in this loop pass, so the cancelled connect must be over before returning.
        GetOverlappedResult(pipe, &ov, &ignored, TRUE);
        return;
      }
      DWORD ignored = 0;
      error = GetOverlappedResult(pipe, &ov, &ignored, FALSE) ? ERROR_PIPE_CONNECTED : GetLastError();
    }
    if (error == ERROR_PIPE_CONNECTED) {
      std::optional<std::string> payload = receiveMessage(pipe, stop);
      std::optional<std::vector<std::string>> args =
          payload ? DecodeHandOff(*payload) : std::optional<std::vector<std::string>>();
      if (args) {
        // Runs on the channel's thread and before the reply, so "OK" tells the client that the
        // receiver has returned.
        receive_(std::move(*args));
        sendMessage(pipe, "OK", stop);
        // Disconnecting discards what the client has not read yet, so this waits until the reply
        // has been read.
        FlushFileBuffers(pipe);
      }
    }
    // Done after failures too: the pipe has a single instance, which can take the next client only
    // once it is disconnected.
    DisconnectNamedPipe(pipe);
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
  }
}

Result<void> HandOffToRunning(const std::string& folder, const std::vector<std::string>& args) {
  const std::wstring name = pipeName(folder);
  UniqueHandle pipe;
  // A busy pipe is waited for and tried once more; any other error, such as no pipe of that name,
  // ends the attempt at once.
  for (int attempt = 0; attempt < 2 && !pipe.valid(); ++attempt) {
    pipe = UniqueHandle(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr));
    if (pipe.valid()) break;
    const DWORD error = GetLastError();
    if (error != ERROR_PIPE_BUSY) return SystemError("CreateFile", Utf8FromWide(name), error);
    WaitNamedPipeW(name.c_str(), kTransferTimeoutMs);  // another hand-off is being served
  }
  if (!pipe.valid()) return SystemError("CreateFile", "pipe", GetLastError());
  // The pipe's maker must be of this user: another user's process that took
  // the name first gets nothing.
  Result<std::wstring> sid = userSid();
  ULONG server = 0;
  if (!sid || !GetNamedPipeServerProcessId(pipe.get(), &server) || !processOfUser(server, *sid)) {
    return Error("the running downloader's pipe belongs to another user");
  }
  if (!sendMessage(pipe.get(), EncodeHandOff(args), nullptr)) return Error("send to the running downloader failed");
  // The wait includes the time the receiver takes, so an error here does not prove that the
  // arguments were not handled.
  std::optional<std::string> reply = receiveMessage(pipe.get(), nullptr);
  if (!reply || *reply != "OK") return Error("no confirmation from the running downloader");
  return {};
}

}  // namespace kelto::platform
