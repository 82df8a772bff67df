#include "gui/gui_host.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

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
#include "gui/frame_signature.h"
#include "gui/quick_clicks.h"
#include "gui/quick_keys.h"
#include "gui/toolkit.h"

namespace kelto {
namespace {

using Clock = std::chrono::steady_clock;

// Frames drawn after the last input or change, so that hover, press and
// release states settle; those that draw what is on screen are not rendered.
constexpr int kSettleFrames = 3;
// During continuous input (the pointer moving, keys repeating) frames come at
// most this often; the input of the meantime is gathered into the next one.
constexpr auto kFrameInterval = std::chrono::milliseconds(33);
// Frames come at most this often while key events wait in the queue.
constexpr auto kQueuedKeyInterval = std::chrono::milliseconds(4);
// Longest sleep; a wake-up with nothing to do draws nothing.
constexpr double kIdleWaitSeconds = 30.0;
// How long posted functions wait for more of the same engine tick.
constexpr auto kUpdateGathering = std::chrono::milliseconds(40);
// As desktop toolkits do, the caret stops blinking (and stays drawn) this
// long after the last input, so an idle window draws nothing at all.
constexpr auto kCaretBlinkTimeout = std::chrono::seconds(10);
// ImGui's caret blink: shown for 0.8 s of every 1.2 s.
constexpr float kCaretPeriod = 1.2f;
constexpr float kCaretShown = 0.8f;

std::string glfwErrorText() {
  const char* description = nullptr;
  if (glfwGetError(&description) == GLFW_NO_ERROR || !description) return "unknown error";
  return description;
}

// What the window system told us since the loop last looked. Reached from
// GLFW's callbacks through the window's user pointer.
struct LoopState {
  bool inputSeen = false;
  bool exposed = false;       // the window's pixels must be drawn again
  bool focusGained = false;
  QuickKeys keys;
  QuickClicks clicks;
  std::vector<std::string> dropped;
};

LoopState* stateOf(GLFWwindow* window) { return static_cast<LoopState*>(glfwGetWindowUserPointer(window)); }

void markInput(GLFWwindow* window) {
  if (LoopState* state = stateOf(window)) state->inputSeen = true;
}

void markExposed(GLFWwindow* window) {
  if (LoopState* state = stateOf(window)) state->exposed = state->inputSeen = true;
}

// Installed before ImGui's own callbacks, which call these after theirs.
void installActivityCallbacks(GLFWwindow* window) {
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
    markInput(w);
    if (LoopState* state = stateOf(w)) state->clicks.Moved(x, y);
  });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int) { markInput(w); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int) {
    markInput(w);
    if (LoopState* state = stateOf(w)) state->clicks.Changed(button, action == GLFW_PRESS);
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double, double) { markInput(w); });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int, int action, int mods) {
    markInput(w);
    LoopState* state = stateOf(w);
    if (!state) return;
    if (action == GLFW_PRESS) state->keys.Pressed(key, mods);
    if (action == GLFW_RELEASE) state->keys.Released(key);
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int codepoint) {
    markInput(w);
    if (LoopState* state = stateOf(w)) state->keys.Typed(codepoint);
  });
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
    markExposed(w);
    if (LoopState* state = stateOf(w); state && focused) state->focusGained = true;
  });
  glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** items) {
    markInput(w);
    LoopState* state = stateOf(w);
    if (!state) return;
    for (int i = 0; i < count; ++i) state->dropped.emplace_back(items[i]);
  });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { markExposed(w); });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { markExposed(w); });
  glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int) { markExposed(w); });
}

// Seconds from the last frame until the caret of the active text field
// appears or disappears; nothing when no caret blinks.
std::optional<double> caretChangeIn() {
  if (!ImGui::GetIO().ConfigInputTextCursorBlink) return std::nullopt;
  const ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetActiveID());
  if (!state) return std::nullopt;
  const float t = state->CursorAnim;
  if (t < 0) return kCaretShown - t;  // just typed: shown, then the cycle starts
  const float phase = std::fmod(t, kCaretPeriod);
  return phase <= kCaretShown ? kCaretShown - phase : kCaretPeriod - phase;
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
    // Without these GLFW takes the title, stored as Latin-1 where the
    // window system expects its class to be ASCII.
    glfwWindowHintString(GLFW_X11_CLASS_NAME, spec.className().c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, spec.className().c_str());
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
    buildFrame(spec);
    afterFrame();
    glfwShowWindow(window_);

    int settle = kSettleFrames;
    bool mustRender = true;  // the next frame is rendered even if it draws the same
    const auto never = Clock::time_point::max();
    auto lastInput = Clock::now();
    auto lastFrame = lastInput - kFrameInterval;
    auto lastUpdate = lastInput - spec.updateInterval();
    auto caretAt = never;   // the caret's next blink change
    auto updateAt = never;  // when the posted functions run
    while (!spec.closed()) {
      ImGuiIO& io = ImGui::GetIO();
      auto now = Clock::now();
      const bool focused = glfwGetWindowAttrib(window_, GLFW_FOCUSED) == GLFW_TRUE;
      spec.SetFocused(focused);
      const bool blink = focused && now - lastInput < kCaretBlinkTimeout;
      if (io.ConfigInputTextCursorBlink != blink) {
        io.ConfigInputTextCursorBlink = blink;
        settle = std::max(settle, 1);  // show the caret as it now stays
      }

      // Clicks of one batch are shown a frame each, and so are keys that
      // need a frame of their own, without the pace of continuous input:
      // the keys typed meanwhile would wait behind them.
      if (state_.clicks.Pending() || state_.keys.Pending()) settle = std::max(settle, 1);
      const auto interval = state_.keys.Pending() ? kQueuedKeyInterval : kFrameInterval;
      auto due = updateAt;
      if (settle > 0) due = std::min(due, lastFrame + interval);
      if (blink) due = std::min(due, caretAt);
      const double wait = due == never ? kIdleWaitSeconds : secondsUntil(due);
      if (wait > 0) {
        glfwWaitEventsTimeout(wait);
      } else {
        glfwPollEvents();
      }
      now = Clock::now();

      if (std::exchange(state_.inputSeen, false)) {
        lastInput = now;
        settle = kSettleFrames;
      }
      if (std::exchange(state_.exposed, false)) mustRender = true;
      if (std::exchange(state_.focusGained, false)) spec.FocusGained();
      if (!state_.dropped.empty()) spec.Dropped(std::exchange(state_.dropped, {}));
      if (spec.TakeInvalidated()) settle = std::max(settle, 1);  // the window's own handlers changed it

      // Posted functions (engine updates above all) run together, at most
      // once per update interval, and shortly after the first of them so
      // that the rest of the same engine tick is shown with it.
      if (updateAt == never && app.HasPosted()) {
        updateAt = std::max(now + std::min<Clock::duration>(kUpdateGathering, spec.updateInterval()),
                            lastUpdate + spec.updateInterval());
      }
      bool updated = false;
      if (now >= updateAt) {
        updateAt = never;
        lastUpdate = now;
        app.RunPosted();
        updated = spec.TakeInvalidated();
      }

      if (glfwWindowShouldClose(window_)) {
        glfwSetWindowShouldClose(window_, GLFW_FALSE);
        spec.RequestClose();
        settle = std::max(settle, 1);
      }
      if (spec.closed()) break;
      if (glfwGetWindowAttrib(window_, GLFW_ICONIFIED)) {
        settle = 0;
        caretAt = never;
        continue;
      }
      const bool settleDue = settle > 0 && now >= lastFrame + interval;
      const bool caretDue = blink && now >= caretAt;
      if (!settleDue && !caretDue && !updated) continue;

      state_.keys.Hold(io);
      state_.clicks.Advance();
      buildFrame(spec);
      present(spec, std::exchange(mustRender, false));
      state_.keys.Release(io);
      lastFrame = Clock::now();
      if (std::optional<double> in = caretChangeIn()) {
        // A little late rather than early, so that the frame sees the change.
        caretAt = lastFrame + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*in + 0.005));
      } else {
        caretAt = never;
      }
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

  static double secondsUntil(Clock::time_point t) {
    return std::chrono::duration<double>(t - Clock::now()).count();
  }

  void buildOnce(Window& spec) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    state_.clicks.Apply(ImGui::GetIO());
    ImGui::NewFrame();
    gui_->BeginFrame();
    spec.DrawContent(*gui_);
    ImGui::Render();
  }

  void buildFrame(Window& spec) {
    gui_->BuildFrame([&] { buildOnce(spec); }, [&] { uploadAtlas(); });
  }

  // The frame's draw commands name the atlas's texture: a new atlas is
  // uploaded before a frame is built with it.
  void uploadAtlas() {
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    shown_.Forget();
  }

  // Renders the frame built last and puts it on screen, unless it draws
  // exactly what is there already.
  void present(Window& spec, bool force) {
    ImDrawData* data = ImGui::GetDrawData();
    if (!data) return;
    if (!shown_.Changed(*data) && !force) return;
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window_, &fbWidth, &fbHeight);
    glViewport(0, 0, fbWidth, fbHeight);
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glClearColor(bg.x, bg.y, bg.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(data);
    glfwSwapBuffers(window_);
    spec.CountShownFrame();
  }

  // Deferred actions and font growth; true when the next frame differs.
  bool afterFrame() {
    bool rebuilt = false;
    bool changed = gui_->BetweenFrames(&rebuilt);
    if (rebuilt) uploadAtlas();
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
  FrameSignature shown_;  // the frame on screen
};

}  // namespace

Result<void> RunWindow(App& app, Window& window) {
  Host host;
  if (Result<void> opened = host.Open(app, window); !opened) return opened;
  host.Run(app, window);
  return {};
}

}  // namespace kelto
