// The toolkit under the window: posting to the GUI thread, fonts grown on
// demand, entries, drop-downs, dialogs and the path functions.

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <cfloat>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/path.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "gui/headless_gui.h"
#include "platform/files.h"
#include "platform/reveal.h"
#include "support/temp_dir.h"
#include "gui/app.h"
#include "gui/dialogs.h"
#include "gui/frame_signature.h"
#include "gui/quick_clicks.h"
#include "gui/quick_keys.h"
#include "gui/toolkit.h"
#include "gui/widgets.h"

// fontconfig keeps a few allocations from its first parse for the life of
// the process; LeakSanitizer would count them against every test here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kelto {
namespace {

using testing::HeadlessGui;
using testing::TempDir;
using namespace std::chrono_literals;

// ---- App ----

TEST(AppTest, PostedFunctionsRunInPostingOrderOnTheCallingThread) {
  App app("io.kelto.test");
  std::atomic<int> wakes = 0;
  app.SetWakeHook([&] { ++wakes; });
  constexpr int kPerThread = 500;
  std::vector<std::vector<int>> seen(2);
  std::vector<std::thread> posters;
  for (int t = 0; t < 2; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) app.Post([&seen, t, i] { seen[t].push_back(i); });
    });
  }
  const std::thread::id gui = std::this_thread::get_id();
  size_t ran = 0;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ran < 2 * kPerThread && std::chrono::steady_clock::now() < deadline) {
    app.WaitPosted(10ms);
    ran += app.RunPosted();
  }
  for (auto& p : posters) p.join();
  app.Post([&] { EXPECT_EQ(std::this_thread::get_id(), gui); });
  ran += app.RunPosted();
  EXPECT_EQ(ran, 2u * kPerThread + 1);
  EXPECT_EQ(wakes.load(), 2 * kPerThread + 1);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(order[i], i);
  }
}

TEST(AppTest, FunctionsPostedWhileRunningWaitForTheNextRound) {
  App app("io.kelto.test");
  std::vector<int> order;
  app.Post([&] {
    order.push_back(1);
    app.Post([&] { order.push_back(3); });
  });
  app.Post([&] { order.push_back(2); });
  EXPECT_EQ(app.RunPosted(), 2u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(app.WaitPosted(0ms));
  EXPECT_EQ(app.RunPosted(), 1u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(app.WaitPosted(1ms));
}

// ---- fonts ----

TEST(FontsTest, ChineseFaceUsesSimplifiedFormsAndBoldAndIcons) {
  Result<FontFaces> faces = FindFontFaces();
  ASSERT_TRUE(faces.ok()) << faces.error().message();
  EXPECT_FALSE(faces->regular.file.empty());
  if (EndsWith(faces->regular.file, "NotoSansCJK-Regular.ttc")) {
    EXPECT_EQ(faces->regular.index, 2) << "face 2 of Noto Sans CJK is the Simplified Chinese one";
  }
  EXPECT_FALSE(faces->bold.file.empty());
  EXPECT_FALSE(faces->icons.file.empty()) << "fonts-font-awesome is part of the set-up";
}

TEST(FontsTest, AtlasStartsSmallAndGrowsWithTheTextsShown) {
  HeadlessGui h;
  FontSet* fonts = h.fonts();
  ASSERT_NE(fonts, nullptr);
  // Start-up builds Latin and punctuation, not thousands of Chinese glyphs.
  EXPECT_LT(fonts->requestedCount(), 400u);
  EXPECT_NE(fonts->regular()->FindGlyphNoFallback(kIconDownload), nullptr);
  EXPECT_NE(fonts->regular()->FindGlyphNoFallback(kIconFolderOpen), nullptr);

  const std::string rare = "龘齉";  // not among any text of the program
  EXPECT_EQ(fonts->regular()->FindGlyphNoFallback(0x9F98), nullptr);
  Label label;
  label.text = rare + " 文件名.iso";
  h.Frame([&](Gui& gui) {
    ImGui::Begin("w");
    label.Draw(gui);
    ImGui::End();
  });
  // The frame asked for the glyphs; the atlas was rebuilt after it.
  EXPECT_FALSE(fonts->HasPending());
  EXPECT_NE(fonts->regular()->FindGlyphNoFallback(0x9F98), nullptr);
  EXPECT_NE(fonts->bold()->FindGlyphNoFallback(0x9F98), nullptr);
  EXPECT_NE(fonts->regular()->FindGlyphNoFallback(0x4EF6), nullptr);  // 件
}

// A frame that shows a character for the first time is built again once the
// atlas has it: the frame put on screen draws the character, never the
// replacement glyph.
TEST(FontsTest, NewCharactersAreDrawnInTheirFirstShownFrame) {
  HeadlessGui h;
  FontSet* fonts = h.fonts();
  ASSERT_NE(fonts, nullptr);
  Label label;
  label.text = "齾";  // not among any text of the program
  const bool rebuilt = h.gui().BuildFrame([&] {
    ImGui::NewFrame();
    h.gui().BeginFrame();
    ImGui::Begin("w");
    label.Draw(h.gui());
    ImGui::End();
    ImGui::Render();
  });
  EXPECT_TRUE(rebuilt);
  const ImFontGlyph* glyph = fonts->regular()->FindGlyphNoFallback(0x9F7E);
  ASSERT_NE(glyph, nullptr);
  bool drawn = false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int i = 0; i < data->CmdListsCount; ++i) {
    for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) drawn = drawn || (v.uv.x == glyph->U0 && v.uv.y == glyph->V0);
  }
  EXPECT_TRUE(drawn) << "the frame's quads use the new glyph";
  h.gui().BetweenFrames(nullptr);
}

// The configured sizes are em sizes: a Chinese character is as tall as the
// size, and the line (ascent and descent of the face) is taller.
TEST(FontsTest, TextSizesAreTheEmOfTheChineseFace) {
  HeadlessGui h;
  FontSet* fonts = h.fonts();
  ASSERT_NE(fonts, nullptr);
  fonts->Need("最");
  fonts->RebuildIfNeeded();
  for (const auto& [font, em] : {std::pair{fonts->regular(), FontSet::kTextSize},
                                 std::pair{fonts->badge(), FontSet::kBadgeTextSize}}) {
    SCOPED_TRACE(em);
    EXPECT_EQ(font->FontSize, fonts->LineHeightForEm(em));
    EXPECT_GT(font->FontSize, em * 1.3f) << "Noto Sans CJK's line is about 1.45 em";
    const ImFontGlyph* glyph = font->FindGlyphNoFallback(0x6700);  // 最
    ASSERT_NE(glyph, nullptr);
    EXPECT_GE(glyph->AdvanceX, em) << "a Chinese character is one em wide";
    EXPECT_LE(glyph->AdvanceX, em + 1);
  }
}

TEST(FontsTest, ScriptsTheChineseFaceLacksComeFromAnotherFont) {
  HeadlessGui h;
  FontSet* fonts = h.fonts();
  ASSERT_NE(fonts, nullptr);
  const char32_t alef = 0x05D0;  // Hebrew: DejaVu has it, Noto Sans CJK does not
  Result<FontFace> face = FindFaceForCodePoint(alef);
  if (!face) GTEST_SKIP() << "no installed font has Hebrew letters";
  fonts->Need("א.txt");
  EXPECT_TRUE(fonts->RebuildIfNeeded());
  EXPECT_NE(fonts->regular()->FindGlyphNoFallback(alef), nullptr);
  // A code point no font has is asked for once, and never again.
  fonts->Need("\xEE\x80\x80");  // U+E000, private use
  EXPECT_TRUE(fonts->RebuildIfNeeded());
  fonts->Need("\xEE\x80\x80");
  EXPECT_FALSE(fonts->HasPending());
}

// ---- entry and drop-down ----

TEST(EntryTest, EnterSubmitsTheTypedTextAndSetTextReplacesAnEditedField) {
  HeadlessGui h;
  Entry entry;
  entry.placeholder = "保存位置";
  std::vector<std::string> submitted;
  entry.onSubmitted = [&](const std::string& text) { submitted.push_back(text); };
  auto draw = [&](Gui& gui) {
    ImGui::Begin("w");
    entry.Draw(gui, "entry", 300);
    ImGui::End();
  };
  h.Click("entry", draw);
  h.Type("下载/文件", draw);
  EXPECT_EQ(entry.text, "下载/文件");
  h.Press(ImGuiKey_Enter, draw);
  EXPECT_EQ(submitted, (std::vector<std::string>{"下载/文件"}));

  h.Click("entry", draw);
  h.Type("x", draw);
  entry.SetText("replaced");
  h.Frame(draw);
  h.Frame(draw);
  EXPECT_EQ(entry.text, "replaced");
}

// After a long text was entered and the field emptied from outside (a link
// added), entering the field again starts its view afresh: ImGui would take
// up its old edit state, scrolled far to the right, and show neither caret
// nor placeholder.
TEST(EntryTest, AFieldEmptiedFromOutsideStartsItsViewAfresh) {
  HeadlessGui h;
  Entry entry;
  entry.placeholder = "粘贴链接";
  bool focus = false;
  entry.onSubmitted = [&](const std::string&) {
    entry.SetText("");
    focus = true;  // as the window does: the field keeps the keyboard
  };
  auto draw = [&](Gui& gui) {
    ImGui::Begin("w");
    if (std::exchange(focus, false)) ImGui::SetKeyboardFocusHere();
    entry.Draw(gui, "entry", 200);
    ImGui::End();
  };
  h.Click("entry", draw);
  h.Type("http://example.com/" + std::string(300, 'a') + ".iso", draw);
  ASSERT_GT(ImGui::GetCurrentContext()->InputTextState.ScrollX, 100) << "a long text scrolls the field";
  h.Press(ImGuiKey_Enter, draw);
  h.Frame(draw);
  EXPECT_EQ(entry.text, "");
  EXPECT_NE(ImGui::GetActiveID(), 0u) << "the field has the keyboard again";
  EXPECT_EQ(ImGui::GetCurrentContext()->InputTextState.ScrollX, 0) << "caret and placeholder in view";
}

TEST(EntryTest, PasteComesFromTheClipboard) {
  HeadlessGui h;
  std::string clipboard = "http://example.com/粘贴.iso";
  ImGuiIO& io = ImGui::GetIO();
  h.UseClipboard(clipboard);
  Entry entry;
  auto draw = [&](Gui& gui) {
    ImGui::Begin("w");
    entry.Draw(gui, "entry", 300);
    ImGui::End();
  };
  h.Click("entry", draw);
  io.KeyCtrl = true;
  h.Press(ImGuiKey_V, draw);
  EXPECT_EQ(entry.text, clipboard);
  h.Press(ImGuiKey_A, draw);
  clipboard.clear();
  h.Press(ImGuiKey_C, draw);
  io.KeyCtrl = false;
  EXPECT_EQ(clipboard, entry.text);
}

TEST(SelectTest, ChoosingRunsTheHandlerOnlyOnAChange) {
  Select select;
  select.options = {"1", "2", "4"};
  std::vector<std::string> changes;
  select.onChanged = [&](const std::string& v) { changes.push_back(v); };
  EXPECT_EQ(select.Shown(), "(Select one)");
  select.SetSelected("3");
  EXPECT_EQ(select.selected, -1);
  select.SetSelected("2");
  select.SetSelected("2");
  EXPECT_EQ(changes, (std::vector<std::string>{"2"}));
  EXPECT_EQ(select.Shown(), "2");

  HeadlessGui h;
  auto draw = [&](Gui& gui) {
    ImGui::Begin("w");
    select.Draw(gui, "select", 100);
    ImGui::End();
  };
  h.Click("select", draw);
  h.Click("select/4", draw);
  EXPECT_EQ(changes, (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(select.Selected(), "4");
}

// ---- dialogs ----

TEST(DialogsTest, DialogsShowOneAtATimeAndAnswerOnce) {
  HeadlessGui h;
  Dialogs dialogs;
  std::vector<bool> answers;
  dialogs.ShowError("第一个错误");
  dialogs.ShowConfirm("取消任务", "确定吗？", [&](bool yes) { answers.push_back(yes); });
  dialogs.ShowConfirm("取消任务", "再确定吗？", [&](bool yes) { answers.push_back(yes); });
  auto draw = [&](Gui& gui) { dialogs.Draw(gui); };
  h.Frame(draw);
  EXPECT_TRUE(h.Has("dialog/ok"));
  EXPECT_FALSE(h.Has("dialog/yes"));
  h.Click("dialog/ok", draw);
  ASSERT_EQ(dialogs.Count(), 2u);
  EXPECT_EQ(dialogs.Current()->message, "确定吗？");
  h.Click("dialog/yes", draw);
  h.Press(ImGuiKey_Escape, draw);  // declines the last one
  h.Frame(draw);
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  EXPECT_EQ(dialogs.Count(), 0u);
}

// A dialog that opens, or a list that shrinks, settles within the frames
// BuildFrame builds: the frame shown has the dialog whole and no stale
// scrollbar. A still frame asks for nothing more.
TEST(LayoutTest, WhatOpensOrShrinksSettlesWithinTheFramesOfOneBuild) {
  HeadlessGui h;
  Dialogs dialogs;
  int rows = 200;
  bool scrollbar = false;  // the list's, as drawn
  auto draw = [&](Gui& gui) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::BeginChild("list", ImVec2(0, 300));
    for (int i = 0; i < rows; ++i) ImGui::Text("row %d", i);
    scrollbar = ImGui::GetCurrentWindow()->ScrollbarY;
    ImGui::EndChild();
    ImGui::End();
    dialogs.Draw(gui);
  };
  // As BuildFrame does: build again while the layout is pending.
  auto settles = [&] {
    h.Frame(draw);
    for (int again = 0; again < Gui::kLayoutFrames && LayoutPending(); ++again) h.Frame(draw);
    return !LayoutPending();
  };
  EXPECT_TRUE(settles());
  EXPECT_TRUE(scrollbar);
  h.Frame(draw);
  EXPECT_FALSE(LayoutPending()) << "a still frame";

  dialogs.ShowError("没有可以打开这个文件的程序：xdg-utils 未安装，请安装后再试，或者用“打开位置”找到文件。");
  h.Frame(draw);
  EXPECT_TRUE(LayoutPending()) << "a dialog's first frame only measures it";
  EXPECT_TRUE(settles());
  h.Frame(draw);
  EXPECT_FALSE(LayoutPending());
  EXPECT_TRUE(h.Has("dialog/ok"));

  rows = 1;
  h.Frame(draw);
  EXPECT_TRUE(LayoutPending()) << "the scroll range of the list that was";
  EXPECT_TRUE(scrollbar) << "drawn from the old scroll range";
  EXPECT_TRUE(settles());
  EXPECT_FALSE(scrollbar);
}

TEST(FolderBrowserTest, BrowsesGoesUpAcceptsTypedPathsAndChooses) {
  TempDir dir;
  for (const char* name : {"b 目录", "A", ".hidden", "c"}) ASSERT_TRUE(platform::CreateFolders(dir.file(name)).ok());
  dir.write("file.txt", "x");
  FolderBrowser browser(dir.path());
  EXPECT_EQ(browser.current(), dir.path());
  EXPECT_EQ(browser.folders(), (std::vector<std::string>{"A", "b 目录", "c"}));
  EXPECT_EQ(browser.pathEntry.text, dir.path());
  EXPECT_EQ(browser.Choice(), dir.path());

  ASSERT_TRUE(browser.Enter(1));
  EXPECT_EQ(browser.current(), dir.file("b 目录"));
  ASSERT_TRUE(browser.Up());
  EXPECT_EQ(browser.current(), dir.path());

  browser.selected = 2;
  EXPECT_EQ(browser.Choice(), dir.file("c"));

  EXPECT_FALSE(browser.Open(dir.file("missing")));
  EXPECT_FALSE(browser.error().empty());
  EXPECT_EQ(browser.current(), dir.path());
  EXPECT_TRUE(browser.Open("A"));  // relative to the shown folder
  EXPECT_EQ(browser.current(), dir.file("A"));
  EXPECT_TRUE(browser.error().empty());
}

TEST(FolderBrowserTest, ChosenLocationComesBackAsThePath) {
  TempDir dir;
  const std::string odd = dir.file("50% 下载 #1");
  ASSERT_TRUE(platform::CreateFolders(odd).ok());
  HeadlessGui h;
  Dialogs dialogs;
  std::optional<std::string> chosen;
  bool answered = false;
  dialogs.ShowFolderOpen([&](std::optional<std::string> location) {
    answered = true;
    chosen = location;
  });
  ASSERT_TRUE(dialogs.Current()->browser->Open(dir.path()));
  auto draw = [&](Gui& gui) { dialogs.Draw(gui); };
  h.Click("dialog/folders/50% 下载 #1", draw);
  h.Click("dialog/choose", draw);
  ASSERT_TRUE(answered);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(localPathFromURI(*chosen), odd);

  dialogs.ShowFolderOpen([&](std::optional<std::string> location) { chosen = location; });
  h.Click("dialog/dismiss", draw);
  EXPECT_FALSE(chosen.has_value());
}

// The dialog opens at the folder in use itself, and its shortcuts lead to
// the home folder, its Downloads and the desktop.
TEST(FolderBrowserTest, OpensAtTheFolderInUseWithShortcutsToCommonPlaces) {
  TempDir home;
  const char* savedHome = std::getenv("HOME");
  const std::string restore = savedHome ? savedHome : "";
  setenv("HOME", home.path().c_str(), 1);
  ASSERT_TRUE(platform::CreateFolders(home.file("Downloads/in use/sub")).ok());
  ASSERT_TRUE(platform::CreateFolders(home.file("Desktop")).ok());
  HeadlessGui h;
  Dialogs dialogs;
  dialogs.ShowFolderOpen([](std::optional<std::string>) {}, home.file("Downloads/in use"));
  FolderBrowser* browser = dialogs.Current()->browser.get();
  EXPECT_EQ(browser->current(), home.file("Downloads/in use")) << "the folder itself, not its parent";
  auto draw = [&](Gui& gui) { dialogs.Draw(gui); };
  h.Click("dialog/places/下载", draw);
  EXPECT_EQ(browser->current(), home.file("Downloads"));
  h.Click("dialog/places/主文件夹", draw);
  EXPECT_EQ(browser->current(), home.path());
  h.Click("dialog/places/桌面", draw);
  EXPECT_EQ(browser->current(), home.file("Desktop"));
  setenv("HOME", restore.c_str(), 1);
}

// 新建文件夹: the name typed and Enter make the folder in the shown one and
// select it, so that 选择 picks it; a name that is not one folder's name, or
// is taken, is refused with the reason.
TEST(FolderBrowserTest, ANewFolderIsMadeAndSelected) {
  TempDir dir;
  ASSERT_TRUE(platform::CreateFolders(dir.file("old")).ok());
  HeadlessGui h;
  Dialogs dialogs;
  dialogs.ShowFolderOpen([](std::optional<std::string>) {});
  FolderBrowser* browser = dialogs.Current()->browser.get();
  ASSERT_TRUE(browser->Open(dir.path()));
  auto draw = [&](Gui& gui) { dialogs.Draw(gui); };
  h.Click("dialog/newFolder", draw);
  for (int i = 0; i < 3; ++i) h.Frame(draw);  // the name field takes the keyboard
  h.Type("新的 文件夹", draw);
  h.Press(ImGuiKey_Enter, draw);
  EXPECT_TRUE(dir.exists("新的 文件夹"));
  EXPECT_EQ(browser->folders(), (std::vector<std::string>{"old", "新的 文件夹"}));
  EXPECT_EQ(browser->Choice(), dir.file("新的 文件夹"));
  EXPECT_FALSE(browser->naming);

  for (const char* name : {"old", "a/b", "..", " "}) {
    EXPECT_FALSE(browser->MakeFolder(name)) << name;
    EXPECT_FALSE(browser->error().empty()) << name;
  }
  EXPECT_FALSE(dir.exists("a"));
}

TEST(FolderBrowserTest, AFolderWithoutSubfoldersSaysSo) {
  TempDir dir;
  HeadlessGui h;
  Dialogs dialogs;
  dialogs.ShowFolderOpen([](std::optional<std::string>) {});
  ASSERT_TRUE(dialogs.Current()->browser->Open(dir.path()));
  auto draw = [&](Gui& gui) { dialogs.Draw(gui); };
  for (int i = 0; i < 3; ++i) h.Frame(draw);
  EXPECT_TRUE(h.Has("dialog/folders/empty"));

  ASSERT_TRUE(platform::CreateFolders(dir.file("sub")).ok());
  ASSERT_TRUE(dialogs.Current()->browser->Open(dir.path()));
  h.Frame(draw);
  EXPECT_FALSE(h.Has("dialog/folders/empty"));
  EXPECT_TRUE(h.Has("dialog/folders/sub"));
}

// ---- path functions ----

TEST(PathFunctionsTest, WindowsPathsFromPickedLocations) {
  struct Case {
    const char* uriPath;
    const char* path;
  };
  const Case cases[] = {
      {"/C:/Users/a/Downloads/", "C:\\Users\\a\\Downloads"},
      {"/C:/", "C:\\"},
      {"/D:/a/./b/../c//d", "D:\\a\\c\\d"},
      {"/C:/../x", "C:\\x"},
      {"/home/a/", "\\home\\a"},
      {"a/../../b", "..\\b"},
      {"", "."},
      {"/", "\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(windowsPathFromURIPath(c.uriPath), c.path) << c.uriPath;
}

TEST(PathFunctionsTest, LocationsDecodeToLocalPaths) {
  EXPECT_EQ(uriPathPart("file:///home/a/My%20Files/%E4%B8%8B%E8%BD%BD"), "/home/a/My Files/下载");
  EXPECT_EQ(uriPathPart("file://host/share/x?y#z"), "/share/x");
  EXPECT_EQ(uriPathPart("/plain/50%/path"), "/plain/50%/path");
  EXPECT_EQ(uriPathPart("C:\\x"), "C:\\x");
  EXPECT_EQ(localPathFromURI("file:///home/a/b/"), "/home/a/b");
  EXPECT_EQ(localPathFromURI(FolderLocation("/tmp/it's \"quoted\" [1]")), "/tmp/it's \"quoted\" [1]");
}

TEST(PathFunctionsTest, FileURIsCarryNoQuotesOrBlanks) {
  EXPECT_EQ(platform::FileURI("/home/a/b c/下'x\".iso"),
            "file:///home/a/b%20c/%E4%B8%8B%27x%22.iso");
  EXPECT_EQ(platform::FileURI("/a/~b_c-d.e"), "file:///a/~b_c-d.e");
}

TEST(PathFunctionsTest, OpeningAnEmptyPathFails) {
  for (const char* path : {"", "   ", "\t\u3000"}) {
    Result<void> r = openFileLocation(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "文件路径为空");
  }
}

TEST(StatusBadgeTest, SetReplacesWordAndColour) {
  statusBadge badge = newStatusBadge("下载中", Color{16, 185, 129, 255});
  EXPECT_EQ(badge.text.color, (Color{255, 255, 255, 255}));
  EXPECT_TRUE(badge.text.bold);
  EXPECT_EQ(badge.text.size, 12);
  badge.Set("失败", Color{220, 38, 38, 255});
  EXPECT_EQ(badge.text.text, "失败");
  EXPECT_EQ(badge.bg.fill, (Color{220, 38, 38, 255}));

  Rectangle card = newCardBackground(Theme{});
  EXPECT_EQ(card.fill, Theme{}.NamedColor("inputBackground"));
  EXPECT_EQ(card.stroke, Theme{}.NamedColor("separator"));
  EXPECT_EQ(card.strokeWidth, 1);
  EXPECT_EQ(card.cornerRadius, 0);
}

TEST(ColorTest, ContrastRatiosOfKnownPairs) {
  const Color white{255, 255, 255, 255}, black{0, 0, 0, 255};
  EXPECT_NEAR(RelativeLuminance(white), 1.0, 1e-9);
  EXPECT_NEAR(RelativeLuminance(black), 0.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(white, black), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(black, white), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(white, white), 1.0, 1e-9);
  // Mid grey #767676 is the lightest grey with 4.5:1 on white.
  EXPECT_NEAR(ContrastRatio(Color{118, 118, 118, 255}, white), 4.54, 0.01);
  EXPECT_NEAR(ContrastRatio(Color{245, 158, 11, 255}, white), 2.15, 0.01);
}

TEST(TextFittingTest, CutsAtACharacterWithAnEllipsisAndWrapsLongLines) {
  HeadlessGui h;
  const ImFont* font = ImGui::GetIO().FontDefault;
  auto width = [font](const std::string& text) { return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.c_str()).x; };
  const std::string name = "很长的文件夹名称 with Latin words 和更多中文字符";
  EXPECT_EQ(FitText(font, name, width(name)), name) << "a text that fits stays whole";
  for (float w : {width(name) - 1, width(name) / 2, width("很…")}) {
    std::string fitted = FitText(font, name, w);
    SCOPED_TRACE(fitted);
    EXPECT_LE(width(fitted), w);
    ASSERT_GE(fitted.size(), std::string("…").size());
    EXPECT_EQ(fitted.substr(fitted.size() - 3), "…");
    std::string kept = fitted.substr(0, fitted.size() - 3);
    EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << "a start of the text";
    EXPECT_TRUE(IsValidUtf8(kept)) << "never cut inside a character";
    // One more character would not fit.
    std::string longer = name.substr(0, kept.size() + DecodeRune(name, kept.size()).size) + "…";
    EXPECT_GT(width(longer), w);
  }
  EXPECT_EQ(FitText(font, name, width("…")), "…");
  EXPECT_EQ(FitText(font, name, 0), "");

  for (const std::string& line : WrapLines(font, name + name + name, 100)) EXPECT_LE(width(line), 100) << line;
}

// File names are cut in the middle: the start, "…", and an end that keeps
// the extension (and some of the name before it) whole.
TEST(TextFittingTest, NamesAreCutInTheMiddleKeepingTheExtension) {
  HeadlessGui h;
  const ImFont* font = ImGui::GetIO().FontDefault;
  auto width = [font](const std::string& text) { return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.c_str()).x; };
  struct Case {
    std::string name;
    float width;
    std::string end;  // what the cut text must end with
  };
  const std::string rar = "很长的文件名很长的文件名很长的文件名很长的文件名很长的文件名.part3.rar";
  const std::string noExtension = std::string(80, 'x') + "yz";
  const Case cases[] = {
      {rar, width(rar) - 1, "part3.rar"},
      {rar, width("很长的文件名…part3.rar"), "part3.rar"},
      {rar, width("很…t3.rar"), ".rar"},
      {"readme-with-a-long-name.tar.gz", width("readme….tar.gz") + 1, ".gz"},
      {noExtension, width(noExtension) / 2, "yz"},
  };
  for (const Case& c : cases) {
    const std::string fitted = FitTextMiddle(font, c.name, c.width);
    SCOPED_TRACE(c.name + " → " + fitted);
    EXPECT_LE(width(fitted), c.width);
    EXPECT_TRUE(IsValidUtf8(fitted));
    const size_t dots = fitted.find("…");
    ASSERT_NE(dots, std::string::npos);
    EXPECT_EQ(c.name.compare(0, dots, fitted, 0, dots), 0) << "a start of the name";
    EXPECT_TRUE(fitted.ends_with(c.end));
    const std::string end = fitted.substr(dots + 3);
    EXPECT_TRUE(c.name.ends_with(end)) << "an end of the name";
    EXPECT_GT(dots, 0u) << "something of the start is kept";
  }
  EXPECT_EQ(FitTextMiddle(font, rar, width(rar)), rar) << "a name that fits stays whole";
  EXPECT_EQ(FitTextMiddle(font, rar, width("…")), "…") << "too narrow for the extension: cut at the end";
}

// An error text is wrapped between Chinese characters and at blanks, never
// inside a digest or a word that fits on a line, nor between a label and its
// "=value"; a word longer than a line is broken where it must be.
TEST(TextFittingTest, WrappingKeepsWordsAndDigestsWhole) {
  HeadlessGui h;
  const ImFont* font = ImGui::GetIO().FontDefault;
  auto width = [font](const std::string& text) { return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.c_str()).x; };
  const std::string digest = "9e107d9d372bb6826bd81d3542a419d6";
  const std::string local = "e4d909c290d0fb1ca068ffaddf22cbd0";
  const std::string error = "校验失败：MD5 不一致（服务器 Content-MD5=" + digest + "，本地=" + local + "）";
  const float word = width("Content-MD5=" + digest);
  for (float w : {word + 2, word + width("校验失败"), word * 1.5f}) {
    SCOPED_TRACE(w);
    const std::vector<std::string> lines = WrapLines(font, error, w);
    std::string joined;
    for (const std::string& line : lines) {
      EXPECT_LE(width(line), w) << line;
      joined += line;
    }
    EXPECT_NE(joined.find(digest), std::string::npos) << "the server's digest on one line";
    EXPECT_NE(joined.find(local), std::string::npos) << "the local digest on one line";
    bool digestWhole = false, localWithLabel = false;
    for (const std::string& line : lines) {
      digestWhole = digestWhole || line.find(digest) != std::string::npos;
      localWithLabel = localWithLabel || line.find("本地=" + local) != std::string::npos;
    }
    EXPECT_TRUE(digestWhole);
    EXPECT_TRUE(localWithLabel) << "a label stays with its value";
  }
  // Too long for any line: broken, nothing lost.
  const std::string longWord(200, 'x');
  std::string joined;
  for (const std::string& line : WrapLines(font, longWord, 100)) {
    EXPECT_LE(width(line), 100);
    joined += line;
  }
  EXPECT_EQ(joined, longWord);
  EXPECT_EQ(WrapLines(font, "a b\nc", 1000), (std::vector<std::string>{"a b", "c"}));
}

// The bar's text is drawn in two colours, each clipped to its part of the
// bar, so that it reads where the fill's edge runs through it.
TEST(ProgressBarTest, TextReadsOnTheFilledAndTheUnfilledPart) {
  HeadlessGui h;
  ProgressBar bar;
  bar.SetValue(0.5);
  bar.fill = Color{37, 99, 235, 255};
  bar.text = "50.0%   512.0 MB / 1.0 GB";
  auto draw = [&](Gui& gui) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    bar.Draw(gui, "bar", 400);
    ImGui::End();
  };
  h.Frame(draw);
  h.Frame(draw);
  const ItemRect r = h.Rect("bar");
  const float edge = r.x0 + 200;
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  // The commands of the two texts: clipped at the edge, one on each side.
  bool left = false, right = false;
  for (int i = 0; i < ImGui::GetDrawData()->CmdListsCount; ++i) {
    const ImDrawList& list = *ImGui::GetDrawData()->CmdLists[i];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.ElemCount == 0) continue;
      const ImDrawIdx first = list.IdxBuffer[cmd.IdxOffset];
      const ImU32 col = list.VtxBuffer[cmd.VtxOffset + first].col;
      if (std::abs(cmd.ClipRect.z - edge) < 1 && col == white) left = true;
      if (std::abs(cmd.ClipRect.x - edge) < 1 && col == text) right = true;
    }
  }
  EXPECT_TRUE(left) << "white text clipped to the filled part";
  EXPECT_TRUE(right) << "dark text clipped to the rest";
}

// A frame is rendered only when its drawing differs from the one on screen:
// the pointer over an empty spot changes nothing, over a button its hover
// colour.
TEST(FrameSignatureTest, OnlyFramesThatDrawSomethingElseCount) {
  HeadlessGui h;
  Button button{"开始下载"};
  auto draw = [&](Gui& gui) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    button.Draw(gui, "button");
    ImGui::End();
  };
  FrameSignature shown;
  auto frameChanged = [&] {
    h.Frame(draw);
    return shown.Changed(*ImGui::GetDrawData());
  };
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(300, 250);
  EXPECT_TRUE(frameChanged()) << "the first frame";
  EXPECT_TRUE(frameChanged()) << "the atlas grew for the button's text";
  EXPECT_FALSE(frameChanged()) << "the same frame again";
  io.MousePos = ImVec2(310, 260);
  EXPECT_FALSE(frameChanged()) << "the pointer moved over nothing";
  const ItemRect r = h.Rect("button");
  io.MousePos = ImVec2(r.centerX(), r.centerY());
  EXPECT_TRUE(frameChanged()) << "hovered";
  io.MousePos = ImVec2(r.centerX() + 1, r.centerY());
  EXPECT_FALSE(frameChanged()) << "still hovered";
  button.text = "暂停";
  EXPECT_TRUE(frameChanged()) << "a new text";
  shown.Forget();
  EXPECT_TRUE(frameChanged()) << "after an expose, whatever it draws";
}

// Keys as GLFW delivers them to the window: the queue's callbacks first,
// then ImGui's back-end, which records each press, release and character at
// once. Frames come as the host draws them.
class QuickKeysTest : public ::testing::Test {
 protected:
  QuickKeysTest() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
    io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    h.UseClipboard(clipboard);
    entry.onSubmitted = [this](const std::string& text) {
      submitted.push_back(text);
      entry.SetText("");  // as the window does once the link is taken, keeping the field
      refocus = true;
    };
    h.Click("entry", draw);
  }

  void press(int key, int mods = 0) {
    keys.Pressed(key, mods);
    ImGui::GetIO().KeysDown[key] = true;
  }
  void release(int key) {
    keys.Released(key);
    ImGui::GetIO().KeysDown[key] = false;
  }
  void tap(int key, int mods = 0) {
    press(key, mods);
    release(key);
  }
  // Typed on the keyboard: each character with its key, ':' with Shift.
  void type(const std::string& ascii) {
    for (char c : ascii) {
      const bool shift = c == ':';
      const int key = shift ? GLFW_KEY_SEMICOLON : std::toupper(static_cast<unsigned char>(c));
      if (shift) press(GLFW_KEY_LEFT_SHIFT);
      press(key, shift ? GLFW_MOD_SHIFT : 0);
      keys.Typed(static_cast<unsigned char>(c));
      ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
      release(key);
      if (shift) release(GLFW_KEY_LEFT_SHIFT);
    }
  }
  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    keys.Hold(io);
    h.Frame(draw);  // (clears io.KeysDown after the frame)
    keys.Release(io);
  }
  // Frames until the queue is empty.
  void frames() {
    for (int i = 0; i < 200 && (i < 2 || keys.Pending()); ++i) frame();
    EXPECT_FALSE(keys.Pending());
  }

  HeadlessGui h;
  std::string clipboard = "http://example.com/quick.iso";
  Entry entry;
  std::vector<std::string> submitted;
  QuickKeys keys;
  bool refocus = false;
  HeadlessGui::Content draw = [this](Gui& gui) {
    ImGui::Begin("w");
    if (std::exchange(refocus, false)) ImGui::SetKeyboardFocusHere();
    entry.Draw(gui, "entry", 300);
    ImGui::End();
  };
};

// A quick Ctrl+V: Ctrl went down in an earlier batch of events and comes up
// in the same batch as V. The frame still sees Ctrl held with V, and pastes.
TEST_F(QuickKeysTest, ACtrlReleasedInTheSameBatchAsVStillPastes) {
  press(GLFW_KEY_LEFT_CONTROL);
  frame();
  tap(GLFW_KEY_V, GLFW_MOD_CONTROL);
  release(GLFW_KEY_LEFT_CONTROL);
  frame();
  EXPECT_EQ(entry.text, clipboard);
  EXPECT_FALSE(ImGui::GetIO().KeyCtrl) << "Ctrl is up after the frame";
}

// Keys that act, pressed and released within one batch of events (10 ms
// apart): each is seen, in order, in a frame of its own; the same key twice
// is two presses.
TEST_F(QuickKeysTest, QuickKeysThatActAreEachSeenInOrder) {
  type("xyabc");
  tap(GLFW_KEY_HOME);
  tap(GLFW_KEY_DELETE);
  tap(GLFW_KEY_DELETE);
  frames();
  EXPECT_EQ(entry.text, "abc");
  press(GLFW_KEY_LEFT_CONTROL);
  for (int i = 0; i < 2; ++i) {
    tap(GLFW_KEY_A, GLFW_MOD_CONTROL);
    tap(GLFW_KEY_V, GLFW_MOD_CONTROL);
  }
  release(GLFW_KEY_LEFT_CONTROL);
  frames();
  EXPECT_EQ(entry.text, clipboard);
}

// A link typed quickly and Enter: the link is taken once, as typed. Enter
// comes while keys typed before it still wait for their frames, and the
// back-end has already recorded it down; a key typed right after it does not
// join the link taken.
TEST_F(QuickKeysTest, EnterBehindWaitingKeysSubmitsOnceWhatWasTypedBeforeIt) {
  type("http://127.0.0.1:8080/aa.iso");
  press(GLFW_KEY_ENTER);
  frame();
  release(GLFW_KEY_ENTER);
  frames();
  EXPECT_EQ(submitted, std::vector<std::string>{"http://127.0.0.1:8080/aa.iso"});
  frames();  // the field is taken again

  type("http://example.com/b.iso");
  tap(GLFW_KEY_ENTER);
  type("x");
  frames();
  EXPECT_EQ(submitted, (std::vector<std::string>{"http://127.0.0.1:8080/aa.iso", "http://example.com/b.iso"}));
}

// A click on one button and, in the same batch of events, a move and a click
// on another (a quick hand, a loaded machine): each click is shown in a frame
// of its own at its own place, so both buttons are tapped.
TEST(QuickClicksTest, TwoClicksInOneBatchAreEachSeenWhereTheyHappened) {
  HeadlessGui h;
  int tappedA = 0, tappedB = 0;
  Button a{"暂停", Icon::None, [&] { ++tappedA; }};
  Button b{"删除记录", Icon::None, [&] { ++tappedB; }};
  auto draw = [&](Gui& gui) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    a.Draw(gui, "a");
    b.Draw(gui, "b");
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) h.Frame(draw);
  const ItemRect ra = h.Rect("a"), rb = h.Rect("b");
  QuickClicks clicks;
  clicks.Moved(ra.centerX(), ra.centerY());
  clicks.Changed(0, true);
  clicks.Changed(0, false);
  clicks.Moved(rb.centerX(), rb.centerY());
  clicks.Changed(0, true);
  clicks.Changed(0, false);
  ImGuiIO& io = ImGui::GetIO();
  for (int frame = 0; frame < 6; ++frame) {
    // What ImGui's back-end sets at each frame: the pointer where it is now,
    // the button down in the first frame after a press.
    io.MousePos = ImVec2(rb.centerX(), rb.centerY());
    io.MouseDown[0] = frame == 0;
    clicks.Advance();
    clicks.Apply(io);
    h.Frame(draw);
  }
  EXPECT_FALSE(clicks.Pending());
  EXPECT_EQ(tappedA, 1) << "the first click of the batch";
  EXPECT_EQ(tappedB, 1) << "the second click of the batch";
}

TEST(EntryTest, PastedLineBreaksBecomeBlanks) {
  EXPECT_EQ(PastedAsOneLine("http://a/1\r\nhttp://a/2\nhttp://a/3\rhttp://a/4\thttp://a/5\n"),
            "http://a/1 http://a/2 http://a/3 http://a/4 http://a/5 ");
  EXPECT_EQ(PastedAsOneLine("C:\\下载\\文件夹"), "C:\\下载\\文件夹");
}

}  // namespace
}  // namespace kelto
