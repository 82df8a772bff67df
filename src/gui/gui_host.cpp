#include "gui/gui_host.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <memory>
#include <optional>
#include <vector>

#include "base/format.h"
#include "gui/app_icon.h"
#include "gui/font_lookup.h"
#include "gui/fonts.h"
#include "gui/toolkit.h"

namespace kelto {
namespace {

// Frames drawn after the last input or change, so that hover, press and
// release states reach the screen before the loop sleeps again.
constexpr int kSettleFrames = 3;
// Longest sleep while idle. Only a text field's blinking caret needs a timed
// frame; otherwise posts and input wake the loop.
constexpr double kIdleWaitSeconds = 30.0;
constexpr double kCaretWaitSeconds = 0.4;
// How long a change from outside waits for more changes to show with it.
constexpr auto kUpdateGathering = std::chrono::milliseconds(40);
// As desktop toolkits do, the caret stops blinking (and stays drawn) this
// long after the last input, so an idle window draws nothing at all.
constexpr auto kCaretBlinkTimeout = std::chrono::seconds(10);

std::string glfwErrorText() {
  const char* description = nullptr;
  if (glfwGetError(&description) == GLFW_NO_ERROR || !description) return "unknown error";
  return description;
}

// What the window system told us since the loop last looked. Reached from
// GLFW's callbacks through the window's user pointer.
struct LoopState {
  bool inputSeen = false;
  // Keys pressed and released since the last frame. ImGui 1.86 reads key
  // state, not events, so a press and its release between two frames (fast
  // typing, pasted input, xdotool) would be lost; the loop shows such a key
  // as held for one frame.
  std::vector<int> pressed;
  std::vector<int> released;
};

void markInput(GLFWwindow* window) {
  if (auto* state = static_cast<LoopState*>(glfwGetWindowUserPointer(window))) state->inputSeen = true;
}

// Installed before ImGui's own callbacks, which call these after theirs.
void installActivityCallbacks(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { markInput(w); });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { markInput(w); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int, int, int) { markInput(w); });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { markInput(w); });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int) {
    markInput(w);
    auto* state = static_cast<LoopState*>(glfwGetWindowUserPointer(w));
    if (!state || key < 0 || key >= static_cast<int>(IM_ARRAYSIZE(ImGuiIO::KeysDown))) return;
    if (action == GLFW_PRESS) state->pressed.push_back(key);
    if (action == GLFW_RELEASE) state->released.push_back(key);
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int) { markInput(w); });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int) { markInput(w); });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { markInput(w); });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { markInput(w); });
  glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { markInput(w); });
}

void syncModifiers(ImGuiIO& io) {
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

// The screen's scale: 1 on an ordinary monitor, 2 on a HiDPI one.
float contentScale() {
  float x = 1, y = 1;
  if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &x, &y);
  float scale = std::max(x, y);
  if (!std::isfinite(scale) || scale < 0.5f) return 1;
  return std::min(scale, 4.0f);
}

// Owns GLFW, the window and the ImGui context for one run, and ends them in
// the right order on every way out.
class Host {
 public:
  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host() {
    if (app_) app_->SetWakeHook(nullptr);
    fonts_.reset();
    if (rendererUp_) ImGui_ImplOpenGL3_Shutdown();
    if (platformUp_) ImGui_ImplGlfw_Shutdown();
    if (context_) ImGui::DestroyContext(context_);
    if (window_) glfwDestroyWindow(window_);
    if (glfwUp_) glfwTerminate();
  }

  Result<void> Open(App& app, Window& spec) {
    if (!glfwInit()) return Errorf("无法打开窗口（没有可用的图形显示）：%s", glfwErrorText());
    glfwUp_ = true;
    Result<FontFaces> faces = FindFontFaces();
    if (!faces) return faces.error();

    scale_ = contentScale();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // shown after the first frame is ready
    int width = static_cast<int>(std::lround(spec.width() * scale_));
    int height = static_cast<int>(std::lround(spec.height() * scale_));
    int areaX = 0, areaY = 0, areaW = 0, areaH = 0;
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorWorkarea(monitor, &areaX, &areaY, &areaW, &areaH);
    if (areaW > 0 && areaH > 0) {
      width = std::min(width, areaW);
      height = std::min(height, areaH);
    }
    window_ = glfwCreateWindow(width, height, spec.title().c_str(), nullptr, nullptr);
    if (!window_) return Errorf("无法创建 OpenGL 3.3 窗口：%s", glfwErrorText());
    if (spec.minWidth() > 0 && spec.minHeight() > 0) {
      glfwSetWindowSizeLimits(window_, static_cast<int>(std::lround(spec.minWidth() * scale_)),
                              static_cast<int>(std::lround(spec.minHeight() * scale_)), GLFW_DONT_CARE, GLFW_DONT_CARE);
    }
    if (spec.centered() && areaW > 0 && areaH > 0) {
      glfwSetWindowPos(window_, areaX + (areaW - width) / 2, areaY + (areaH - height) / 2);
    }
    setIcon();
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(1);
    glfwSetWindowUserPointer(window_, &state_);
    installActivityCallbacks(window_);

    IMGUI_CHECKVERSION();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no imgui.ini beside the user's files
    io.LogFilename = nullptr;
    Theme().Apply(scale_, ImGui::GetStyle());

    Result<std::unique_ptr<FontSet>> fonts = FontSet::Open(*faces, scale_, io.Fonts);
    if (!fonts) return fonts.error();
    fonts_ = std::move(*fonts);

    if (!ImGui_ImplGlfw_InitForOpenGL(window_, true)) return Error("无法初始化窗口输入");
    platformUp_ = true;
    // The system clipboard, with pasted line breaks kept as blanks.
    io.ClipboardUserData = this;
    io.GetClipboardTextFn = [](void* host) -> const char* {
      auto* self = static_cast<Host*>(host);
      const char* text = glfwGetClipboardString(self->window_);
      self->pasted_ = PastedAsOneLine(text ? text : "");
      return self->pasted_.c_str();
    };
    io.SetClipboardTextFn = [](void* host, const char* text) {
      glfwSetClipboardString(static_cast<Host*>(host)->window_, text);
    };
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return Error("无法初始化 OpenGL 3.3 绘制");
    rendererUp_ = true;

    gui_ = std::make_unique<Gui>(fonts_.get(), scale_);
    fonts_->RebuildIfNeeded();
    io.FontDefault = fonts_->regular();

    app_ = &app;
    // glfwPostEmptyEvent may be called from any thread once GLFW is up.
    app.SetWakeHook([] { glfwPostEmptyEvent(); });
    return {};
  }

  void Run(App& app, Window& spec) {
    // The first frame is drawn hidden: it asks for the glyphs of every text
    // on screen, so the window appears with its atlas complete.
    drawFrame(spec, false);
    afterFrame();
    glfwShowWindow(window_);

    int settle = kSettleFrames;
    auto lastInput = std::chrono::steady_clock::now();
    auto lastFrame = lastInput;
    // A change from outside waits for its frame until this time: shortly
    // after it came, so that the other snapshots of the same engine tick are
    // shown by the same frame, and not sooner than the update interval after
    // the last frame.
    std::optional<std::chrono::steady_clock::time_point> updateAt;
    while (!spec.closed()) {
      // A blinking caret needs timed frames: only while the window has the
      // keyboard and the user was active lately.
      const auto now = std::chrono::steady_clock::now();
      const bool focused = glfwGetWindowAttrib(window_, GLFW_FOCUSED) == GLFW_TRUE;
      const bool blink = focused && now - lastInput < kCaretBlinkTimeout;
      ImGuiIO& io = ImGui::GetIO();
      if (io.ConfigInputTextCursorBlink != blink) {
        io.ConfigInputTextCursorBlink = blink;
        settle = std::max(settle, 1);  // show the caret as it now stays
      }
      const bool caret = blink && io.WantTextInput;
      if (settle > 0) {
        glfwPollEvents();
      } else {
        double wait = caret ? kCaretWaitSeconds : kIdleWaitSeconds;
        if (updateAt) wait = std::min(wait, std::max(0.0, secondsUntil(*updateAt)));
        glfwWaitEventsTimeout(wait);
      }
      bool activity = std::exchange(state_.inputSeen, false);
      if (activity) lastInput = std::chrono::steady_clock::now();
      app.RunPosted();
      if (spec.TakeInvalidated() && !updateAt) {
        const auto interval = spec.updateInterval();
        updateAt = std::max(std::chrono::steady_clock::now() + std::min<std::chrono::steady_clock::duration>(
                                                                    kUpdateGathering, interval),
                            lastFrame + interval);
      }
      if (glfwWindowShouldClose(window_)) {
        glfwSetWindowShouldClose(window_, GLFW_FALSE);
        spec.RequestClose();
        activity = true;
      }
      if (spec.closed()) break;
      const bool updateDue = updateAt && std::chrono::steady_clock::now() >= *updateAt;
      if (activity) {
        settle = kSettleFrames;
      } else if (settle == 0 && !caret && !updateDue) {
        continue;  // a timeout with nothing to show, or an update not due yet
      }
      if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED)) {
        settle = 0;
        updateAt.reset();
        continue;
      }
      holdQuickKeys();
      drawFrame(spec, true);
      releaseQuickKeys();
      lastFrame = std::chrono::steady_clock::now();
      updateAt.reset();  // this frame shows it
      if (afterFrame()) settle = kSettleFrames;
      if (settle > 0) --settle;
    }
  }

 private:
  // The downloader's icon for the title bar and the task switcher: every size
  // built in; the window system picks the one that suits.
  void setIcon() {
    Result<std::vector<IconImage>> icons = DecodeIcoBitmaps(AppIconIco());
    if (!icons || icons->empty()) return;
    std::vector<GLFWimage> images;
    for (IconImage& icon : *icons) images.push_back(GLFWimage{icon.width, icon.height, icon.rgba.data()});
    glfwSetWindowIcon(window_, static_cast<int>(images.size()), images.data());  // GLFW copies the pixels
  }

  static double secondsUntil(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t - std::chrono::steady_clock::now()).count();
  }

  // Keys pressed since the last frame count as down for this frame.
  void holdQuickKeys() {
    ImGuiIO& io = ImGui::GetIO();
    for (int key : state_.pressed) io.KeysDown[key] = true;
    syncModifiers(io);
    state_.pressed.clear();
  }

  // Keys released since the last frame go up after it; the next frame is
  // drawn at once so that they do not look held.
  void releaseQuickKeys() {
    if (state_.released.empty()) return;
    ImGuiIO& io = ImGui::GetIO();
    for (int key : state_.released) {
      if (glfwGetKey(window_, key) == GLFW_RELEASE) io.KeysDown[key] = false;
    }
    state_.released.clear();
    syncModifiers(io);
  }

  void drawFrame(Window& spec, bool present) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    gui_->BeginFrame();
    spec.DrawContent(*gui_);
    ImGui::Render();
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window_, &fbWidth, &fbHeight);
    glViewport(0, 0, fbWidth, fbHeight);
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(bg.x, bg.y, bg.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (present) glfwSwapBuffers(window_);
  }

  // Deferred actions and font growth; true when the next frame differs.
  bool afterFrame() {
    bool rebuilt = false;
    bool changed = gui_->BetweenFrames(&rebuilt);
    if (rebuilt) {
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    return changed;
  }

  bool glfwUp_ = false;
  bool platformUp_ = false;
  bool rendererUp_ = false;
  GLFWwindow* window_ = nullptr;
  ImGuiContext* context_ = nullptr;
  App* app_ = nullptr;
  float scale_ = 1;
  LoopState state_;
  std::string pasted_;  // the clipboard's text as last handed to ImGui
  std::unique_ptr<FontSet> fonts_;
  std::unique_ptr<Gui> gui_;
};

}  // namespace

Result<void> RunWindow(App& app, Window& window) {
  Host host;
  if (Result<void> opened = host.Open(app, window); !opened) return opened;
  host.Run(app, window);
  return {};
}

}  // namespace kelto
