#pragma once

// Drives ImGui without a display: a context of its own, the real fonts, and
// simulated mouse and keys. Each Frame() draws the given content, then runs
// what a frame deferred (taps, font growth), as the GUI host does.

#include <imgui.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "gui/font_lookup.h"
#include "gui/fonts.h"
#include "gui/gui.h"

namespace kelto::testing {

class HeadlessGui {
 public:
  using Content = std::function<void(Gui&)>;

  explicit HeadlessGui(float width = 1000, float height = 720) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    Theme().Apply(1.0f, ImGui::GetStyle());
    Result<FontFaces> faces = FindFontFaces();
    EXPECT_TRUE(faces.ok()) << (faces.ok() ? "" : faces.error().message());
    if (faces) {
      auto fonts = FontSet::Open(*faces, 1.0f, io.Fonts);
      EXPECT_TRUE(fonts.ok());
      if (fonts) fonts_ = std::move(*fonts);
    }
    gui_ = std::make_unique<Gui>(fonts_.get(), 1.0f);
    gui_->SetTracing(true);
    if (fonts_) {
      fonts_->RebuildIfNeeded();
      io.FontDefault = fonts_->regular();
    } else {
      io.Fonts->Build();
    }
  }
  ~HeadlessGui() {
    gui_.reset();
    fonts_.reset();  // before the atlas it fills
    ImGui::DestroyContext(context_);
  }

  Gui& gui() { return *gui_; }
  FontSet* fonts() { return fonts_.get(); }

  void Frame(const Content& content) {
    ImGui::NewFrame();
    gui_->BeginFrame();
    content(*gui_);
    ImGui::Render();
    gui_->BetweenFrames(nullptr);
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.KeysDown) down = false;
  }

  // ImGui's clipboard becomes `text`: pastes read it, copies write it.
  void UseClipboard(std::string& text) {
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = &text;
    io.GetClipboardTextFn = [](void* data) { return static_cast<std::string*>(data)->c_str(); };
    io.SetClipboardTextFn = [](void* data, const char* copied) { *static_cast<std::string*>(data) = copied; };
  }

  bool Has(const std::string& key) const { return gui_->traced().count(key) > 0; }
  ItemRect Rect(const std::string& key) const {
    auto it = gui_->traced().find(key);
    EXPECT_NE(it, gui_->traced().end()) << "not drawn in the last frame: " << key;
    return it == gui_->traced().end() ? ItemRect{} : it->second;
  }

  // Moves the mouse onto the item drawn under `key`, presses and releases it.
  // Three frames go first: a popup that just opened is measured over its
  // first two frames and placed after that.
  void Click(const std::string& key, const Content& content, bool twice = false) {
    for (int i = 0; i < 3; ++i) Frame(content);
    ItemRect r = Rect(key);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(r.centerX(), r.centerY());
    Frame(content);
    for (int i = 0; i < (twice ? 2 : 1); ++i) {
      io.MouseDown[0] = true;
      Frame(content);
      io.MouseDown[0] = false;
      Frame(content);
    }
  }

  void Type(const std::string& utf8, const Content& content) {
    ImGui::GetIO().AddInputCharactersUTF8(utf8.c_str());
    Frame(content);
  }

  void Press(ImGuiKey key, const Content& content) {
    ImGui::GetIO().KeysDown[key] = true;
    Frame(content);
    Frame(content);
  }

 private:
  ImGuiContext* context_ = nullptr;
  std::unique_ptr<FontSet> fonts_;
  std::unique_ptr<Gui> gui_;
};

}  // namespace kelto::testing
