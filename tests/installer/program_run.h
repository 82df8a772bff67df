#pragma once

// Runs the built installer and uninstaller in a sandbox: a temporary HOME
// with the XDG folders inside it, so that no test touches the real user's
// folders. Header-only: the suite is made of *_test.cpp files.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
#include "support/temp_dir.h"

namespace kelto::testing {

inline const std::string kInstallerProgram = KELTO_TEST_INSTALLER_PATH;
inline const std::string kUninstallerProgram = KELTO_TEST_UNINSTALLER_PATH;
// The downloader file the installer carries.
inline const std::string kEmbeddedApp = KELTO_TEST_EMBEDDED_APP_PATH;
inline const std::string kEmbeddedNativeHost = KELTO_TEST_EMBEDDED_NATIVE_HOST_PATH;

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(FsPath(path), std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(FsPath(path), ec);
}

// Polls `done` every 20 ms for at most `limit`; true once it held.
template <typename F>
bool Eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A temporary HOME with XDG_CONFIG_HOME and XDG_DATA_HOME inside it. This test
// process reads the same folders (the registry store, the shortcuts) while it
// lives: its environment is pointed there and restored afterwards.
class Sandbox {
 public:
  Sandbox() {
    vars_ = {
        {"HOME", dir_.file("home")},
        {"XDG_CONFIG_HOME", dir_.file("home/.config")},
        {"XDG_DATA_HOME", dir_.file("home/.local/share")},
    };
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DESKTOP_DIR", "LOCALAPPDATA",
                             "DISPLAY", "WAYLAND_DISPLAY"}) {
      const char* old = std::getenv(name);
      if (old) saved_[name] = old;
      ::unsetenv(name);
    }
    for (const auto& [name, value] : vars_) ::setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::create_directories(FsPath(dir_.file("home")));
  }
  ~Sandbox() {
    for (const auto& [name, value] : vars_) ::unsetenv(name.c_str());
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  const TempDir& dir() const { return dir_; }
  std::string path(std::string_view name) const { return dir_.file(name); }
  std::string installDir() const { return path("home/.local/share/Programs/KeltoDownloader"); }
  std::string menuShortcut() const { return path("home/.local/share/applications/Kelto 高速下载器.desktop"); }
  std::string desktopShortcut() const { return path("home/Desktop/Kelto 高速下载器.desktop"); }
  std::string settingsDir() const { return path("home/.config/dudazaz"); }

  // Runs argv with the sandbox's environment (plus `extraEnv`), no display,
  // standard input from /dev/null and the outputs captured.
  RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                const std::string& cwd = {}) const {
    std::vector<std::string> env = {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
    for (const auto& [name, value] : vars_) env.push_back(name + "=" + value);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::string outPath = dir_.file("run.out");
    std::string errPath = dir_.file("run.err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    RunResult result;
    pid_t pid = 0;
    int err = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(err);
      return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
  }

 private:
  TempDir dir_;
  std::map<std::string, std::string> vars_;
  std::map<std::string, std::string> saved_;
};

}  // namespace kelto::testing
