/*
 * Checks the card that shows one download task, first as plain data and then as drawn. A
 * TaskSnapshot goes into newTaskItem or Update, and the tests read the badge, button, progress and
 * statistics fields that result. Drawing tests run the card's Draw inside a HeadlessGui frame,
 * look items up by keys made of the task ID and a part name, and click them; a Recorder notes
 * which callback ran and with what argument. One table of status rules drives both the field
 * checks and the click checks. A frame has to be drawn before an item's rectangle can be read.
 */
#include "ui/task_item.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "gui/headless_gui.h"

namespace kelto {
namespace {

using testing::HeadlessGui;

// Durations in a snapshot count nanoseconds, so 35 * kSecond is what the card prints as 00:35.
constexpr int64_t kSecond = 1'000'000'000;

// Gives each test a task with an ID, link, name and path but no size, bytes, speed or times; those
// keep TaskSnapshot's defaults. Expected texts such as 大小未知 and 已用 -- rest on these gaps, so
// filling in another field here would change them. The ID is also the prefix of the item keys, as
// in "task-1/open".
TaskSnapshot snapshot(Status status) {
  TaskSnapshot s;
  s.ID = "task-1";
  s.URL = "http://example.com/a.iso";
  s.FileName = "a.iso";
  s.FilePath = "/tmp/a.iso";
  s.Status = status;
  return s;
}

// What the card shows per status: the word, the badge colour, which of
// 开始 (重试 when failed)/暂停/继续/更新链接/取消/删除记录 show, whether 打开文件 and
// 删除文件 show, and whether 打开位置 works for a task with a path but no
// bytes yet (with bytes it always works).
struct StatusRule {
  // A plain int, cast to Status where it is used, so that the table can also hold values such as 9
  // and -1 that have no name.
  int status;
  const char* word;
  Color color;
  bool start, pause, resume, relink, cancel, forget;
  // One flag for two buttons: 打开文件 and 删除文件 are expected to appear together. They part only once
  // the file is found missing, which a later test covers.
  bool completedFile;
  bool openWithoutBytes;
};

// The last two rows pin the fallback for a status the card does not know: the word 未知, the same
// pale badge as a pending task, and 取消 as the one action button left. A new status needs a row
// here, since both the field test and the click test walk this table.
const StatusRule kRules[] = {
    {StatusPending, "等待开始", {226, 232, 240, 255}, true, false, false, false, true, true, false, false},
    {StatusProbing, "探测中", {37, 99, 235, 255}, false, false, false, false, true, false, false, false},
    {StatusQueued, "排队中", {180, 83, 9, 255}, false, true, false, false, true, false, false, false},
    {StatusDownloading, "下载中", {4, 120, 87, 255}, false, true, false, false, true, false, false, false},
    {StatusPaused, "已暂停", {75, 85, 99, 255}, false, false, true, true, true, true, false, true},
    {StatusVerifying, "校验中", {124, 58, 237, 255}, false, false, false, false, true, false, false, false},
    {StatusCompleted, "已完成", {220, 252, 231, 255}, false, false, false, false, false, true, true, true},
    {StatusFailed, "失败", {220, 38, 38, 255}, true, false, false, true, true, true, false, true},
    {StatusCanceled, "已取消", {226, 232, 240, 255}, false, false, false, false, true, false, false, false},
    {9, "未知", {226, 232, 240, 255}, false, false, false, false, true, false, false, false},
    {-1, "未知", {226, 232, 240, 255}, false, false, false, false, true, false, false, false},
};

TEST(TaskItemTest, ButtonsBadgeAndOpenFollowEveryStatus) {
  for (const StatusRule& rule : kRules) {
    SCOPED_TRACE(rule.word);
    TaskSnapshot s = snapshot(static_cast<Status>(rule.status));
    auto item = newTaskItem(s, {});
    EXPECT_EQ(item->badge.text.text, rule.word);
    EXPECT_EQ(item->badge.bg.fill, rule.color);
    EXPECT_EQ(statusColor(static_cast<Status>(rule.status)), rule.color);
    EXPECT_EQ(item->btnStart.visible, rule.start);
    // The label is checked even where the button is hidden, so the word must be right for each
    // status and not just for the ones that show it.
    EXPECT_EQ(item->btnStart.text, rule.status == StatusFailed ? "重试" : "开始");
    EXPECT_EQ(item->btnPause.visible, rule.pause);
    EXPECT_EQ(item->btnResume.visible, rule.resume);
    EXPECT_EQ(item->btnUpdateLink.visible, rule.relink);
    EXPECT_EQ(item->btnCancel.visible, rule.cancel);
    EXPECT_EQ(item->btnForget.visible, rule.forget);
    EXPECT_EQ(item->btnOpenFile.visible, rule.completedFile);
    EXPECT_EQ(item->btnDeleteFile.visible, rule.completedFile);
    // 打开位置 is shown in every row and only its enabled flag changes, unlike the other buttons,
    // which are hidden when they do not apply.
    EXPECT_TRUE(item->btnOpen.visible);
    EXPECT_EQ(item->btnOpen.enabled, rule.openWithoutBytes);

    // A single byte is enough to enable the button, whatever the status. The path is then cleared
    // while Downloaded stays 1, which shows that a missing path outweighs bytes already received.
    s.Downloaded = 1;
    item->Update(s);
    EXPECT_TRUE(item->btnOpen.enabled) << "bytes on disk can always be shown";
    s.FilePath.clear();
    item->Update(s);
    EXPECT_FALSE(item->btnOpen.enabled) << "nothing to show without a path";
  }
}

TEST(TaskItemTest, StatusIsLegibleAndTheBarColourFollowsTheState) {
  const Color text = Theme().NamedColor("foreground");  // the bar's text over its unfilled part
  const Color unfilled{255, 255, 255, 255};            // the theme's frame background
  EXPECT_GE(ContrastRatio(unfilled, text), 4.5);
  for (const StatusRule& rule : kRules) {
    SCOPED_TRACE(rule.word);
    auto item = newTaskItem(snapshot(static_cast<Status>(rule.status)), {});
    EXPECT_GE(ContrastRatio(item->badge.bg.fill, item->badge.text.color), 4.5) << "badge word";
    // A fatal check, because the next line dereferences the optional.
    ASSERT_TRUE(item->progress.fill.has_value());
    EXPECT_GE(ContrastRatio(*item->progress.fill, item->progress.textOnFill), 4.5) << "the text over the fill";
  }
  // The card is a temporary here; the lambda returns the colour by value, so it is copied out
  // before the card goes away.
  auto fillOf = [](Status status) { return newTaskItem(snapshot(status), {})->badge.bg.fill; };
  EXPECT_GE(ContrastRatio(fillOf(StatusDownloading), fillOf(StatusCompleted)), 3.0)
      << "downloading and completed must not look alike";

  // Only running states keep the blue bar: paused grey, failed red, completed green.
  auto barOf = [](Status status) { return *newTaskItem(snapshot(status), {})->progress.fill; };
  const Color running = barOf(StatusDownloading);
  EXPECT_EQ(barOf(StatusQueued), running);
  EXPECT_EQ(barOf(StatusVerifying), running);
  const Color paused = barOf(StatusPaused), failed = barOf(StatusFailed), completed = barOf(StatusCompleted);
  for (Color other : {paused, failed, completed}) EXPECT_NE(other, running);
  // Grey means that the three channels lie close together, at most 20 apart. The paused badge
  // colour 75, 85, 99 has a spread of 24 and would fail, so the bar's grey has to be a more
  // neutral one than the badge's.
  EXPECT_LE(std::max({paused.R, paused.G, paused.B}) - std::min({paused.R, paused.G, paused.B}), 20) << "grey";
  // Red must be more than twice green, which tells a real red from an orange: 220, 38, 38 passes
  // because 220 is greater than 76. The next line asks the same of green over red for a completed
  // bar.
  EXPECT_GT(failed.R, 2 * failed.G);
  EXPECT_GT(completed.G, 2 * completed.R);

  // A card follows its state: a failed download's bar turns red.
  auto item = newTaskItem(snapshot(StatusDownloading), {});
  item->Update(snapshot(StatusFailed));
  EXPECT_EQ(*item->progress.fill, failed);
}

TEST(TaskItemTest, UpdateMovesTheCardBetweenStatuses) {
  auto item = newTaskItem(snapshot(StatusDownloading), {});
  EXPECT_TRUE(item->btnPause.visible);
  // Paused at once; 暂停中 while its progress is still being saved.
  TaskSnapshot pausing = snapshot(StatusPaused);
  // The status is already StatusPaused, so the buttons swap at once; the flag changes just the
  // word, in the badge and at the start of the statistics line.
  pausing.Pausing = true;
  item->Update(pausing);
  EXPECT_FALSE(item->btnPause.visible);
  EXPECT_TRUE(item->btnResume.visible);
  EXPECT_EQ(item->badge.text.text, "暂停中");
  EXPECT_TRUE(item->stats.text.starts_with("暂停中")) << item->stats.text;
  item->Update(snapshot(StatusPaused));
  EXPECT_EQ(item->badge.text.text, "已暂停");
  EXPECT_TRUE(item->stats.text.starts_with("已暂停")) << item->stats.text;
  // The card keeps the snapshot it was last given, so its snap field must follow Update as well as
  // the visible parts.
  EXPECT_EQ(item->snap.Status, StatusPaused);
}

// The name is kept whole (the card cuts it to its width, in the middle); an
// empty name shows the link.
TEST(TaskItemTest, TheNameIsKeptWholeAndAMissingOneShowsTheLink) {
  const std::string longName = std::string(70, 'a') + ".part3.rar";
  TaskSnapshot s = snapshot(StatusPending);
  s.FileName = longName;
  EXPECT_EQ(newTaskItem(s, {})->nameLabel.text, longName);
  s.FileName = "";
  s.URL = "http://h/" + std::string(70, 'x');
  EXPECT_EQ(newTaskItem(s, {})->nameLabel.text, s.URL);
}

// A name cut short on a narrow card is shown whole on hover; one that fits
// is not repeated. The link shows under it either way.
TEST(TaskItemTest, ACutNameIsShownWholeOnHover) {
  // One GUI and one card serve both widths, so the second pass also shows that nothing is left
  // over from the first.
  HeadlessGui h;
  TaskSnapshot s = snapshot(StatusDownloading);
  s.FileName = "很长的文件名很长的文件名很长的文件名很长的文件名很长的文件名.part3.rar";
  auto item = newTaskItem(s, {});
  for (const auto& [width, cut] : {std::pair{300.0f, true}, std::pair{1200.0f, false}}) {
    SCOPED_TRACE(width);
    // The init-capture turns the structured binding into an ordinary captured variable, which
    // compilers that cannot capture bindings accept too.
    auto draw = [&, width = width](Gui& gui) {
      ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoScrollbar);
      item->Draw(gui, width);
      ImGui::End();
    };
    h.Frame(draw);
    EXPECT_FALSE(h.Has("task-1/nameDetail")) << "only on hover";
    EXPECT_FALSE(h.Has("task-1/linkDetail"));
    // The name's place is known only after a frame has drawn it. The mouse is then put just inside
    // its left edge, a spot that lies on the name whether it is cut or whole.
    const ItemRect name = h.Rect("task-1/name");
    ImGui::GetIO().MousePos = ImVec2(name.x0 + 5, name.centerY());
    h.Frame(draw);
    h.Frame(draw);
    EXPECT_EQ(h.Has("task-1/nameDetail"), cut);
    EXPECT_TRUE(h.Has("task-1/linkDetail")) << "the link, which 更新链接 changes";
    // Moves the mouse off the card and draws once more. Left where it was, it could still hover
    // the name when the next width expects no detail.
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    h.Frame(draw);
  }
}

TEST(TaskItemTest, ProgressBarValueAndText) {
  struct Case {
    Status status;
    int64_t size, done;
    double value;
    std::string text;
  };
  // The fraction is done / size, so 512 / 2048 gives 0.25, and it stops at 1.0 when more bytes
  // arrive than were announced, as with 1500 of 1000. A size of -1 or 0 counts as unknown: the bar
  // stays empty and the text shows only the bytes, or nothing at zero bytes. Verifying and
  // completed fill the bar whatever the counts say, so a verifying task can show a full bar beside
  // the text 0.0%.
  const Case cases[] = {
      {StatusDownloading, 2048, 512, 0.25, "25.0%   512 B / 2.0 KB"},
      {StatusDownloading, 1000, 1500, 1.0, "100.0%   1.5 KB / 1000 B"},
      {StatusDownloading, -1, 0, 0.0, ""},
      {StatusDownloading, 0, 2048, 0.0, "2.0 KB"},
      {StatusVerifying, 2048, 0, 1.0, "0.0%   0 B / 2.0 KB"},
      {StatusCompleted, -1, 10, 1.0, "10 B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TaskSnapshot s = snapshot(c.status);
    s.FileSize = c.size;
    s.Downloaded = c.done;
    auto item = newTaskItem(s, {});
    EXPECT_DOUBLE_EQ(item->progress.Fraction(), c.value);
    EXPECT_EQ(item->progress.text, c.text);
    // The text stored for drawing and the one worked out on request must agree.
    EXPECT_EQ(item->progressText(), c.text);
  }
}

TEST(TaskItemTest, StatisticsLinePerStatus) {
  constexpr int64_t MB = 1024 * 1024;
  struct Case {
    const char* what;
    TaskSnapshot s;
    std::string line;
  };
  // Copies the base snapshot, lets the case edit it and returns it, so each row names only the
  // fields that matter to its line.
  auto make = [](Status status, auto&& edit) {
    TaskSnapshot s = snapshot(status);
    edit(s);
    return s;
  };
  const std::string dot = "  ·  ";
  // Each row pairs a snapshot with its whole line, so the order of the pieces is fixed as well as
  // their words. The thread count appears only in rows that set it, and a time or estimate that is
  // not known prints as -- instead of dropping out.
  const Case cases[] = {
      {"pending", make(StatusPending, [](TaskSnapshot& s) { s.FileSize = 100 * MB; s.Estimate = 35 * kSecond; s.Threads = 8; }),
       "100.0 MB" + dot + "预计 00:35" + dot + "8 线程"},
      {"pending unknown size", make(StatusPending, [](TaskSnapshot& s) { s.FileSize = -1; }),
       "大小未知" + dot + "预计 --"},
      {"probing", make(StatusProbing, [](TaskSnapshot&) {}), "正在探测文件大小与 Range 支持…"},
      {"queued", make(StatusQueued, [](TaskSnapshot& s) { s.FileSize = 2048; s.Downloaded = 512; }),
       "等待空闲并发槽位" + dot + "512 B / 2.0 KB"},
      {"downloading", make(StatusDownloading, [](TaskSnapshot& s) {
         // Speed is in bytes per second, so 2.5 * MB prints as 2.5 MB/s, while ETA and Duration
         // are nanoseconds and print as minutes and seconds.
         s.FileSize = 100 * MB; s.Downloaded = 12 * MB; s.Speed = 2.5 * MB; s.ETA = 35 * kSecond;
         s.Duration = 5 * kSecond; s.Threads = 8; }),
       "12.0 MB / 100.0 MB" + dot + "速度 2.5 MB/s" + dot + "剩余 00:35" + dot + "已用 00:05" + dot + "8 线程"},
      {"downloading unknown size", make(StatusDownloading, [](TaskSnapshot& s) { s.FileSize = 0; s.Downloaded = 2048; }),
       "2.0 KB / 大小未知" + dot + "速度 0 B/s" + dot + "剩余 --" + dot + "已用 --"},
      // The estimate is the remaining time already (not scaled by what is left).
      {"paused", make(StatusPaused, [](TaskSnapshot& s) {
         // SupportsRange is needed for the 1024 bytes to count: the row for a paused task without
         // ranges has the same kind of bytes and shows 0 B. The 100 seconds print as 01:40 and the
         // 61 seconds as 01:01.
         s.SupportsRange = true; s.FileSize = 4096; s.Downloaded = 1024; s.Estimate = 100 * kSecond; s.Duration = 61 * kSecond; }),
       "已暂停" + dot + "1.0 KB / 4.0 KB" + dot + "预计剩余 01:40" + dot + "已用 01:01"},
      {"paused without estimate", make(StatusPaused, [](TaskSnapshot& s) { s.SupportsRange = true; s.FileSize = 4096; s.Downloaded = 1024; }),
       "已暂停" + dot + "1.0 KB / 4.0 KB" + dot + "预计剩余 --" + dot + "已用 --"},
      {"paused nothing downloaded", make(StatusPaused, [](TaskSnapshot& s) { s.FileSize = 4096; s.Estimate = 10 * kSecond; }),
       "已暂停" + dot + "0 B / 4.0 KB" + dot + "预计剩余 00:10" + dot + "已用 --"},
      {"verifying", make(StatusVerifying, [](TaskSnapshot& s) { s.FileSize = 2048; s.Downloaded = 2048; s.Duration = 3 * kSecond; }),
       "2.0 KB / 2.0 KB" + dot + "数据已下载完，正在校验文件完整性（计算 MD5）…" + dot + "已用 00:03"},
      {"completed without digest", make(StatusCompleted, [](TaskSnapshot& s) { s.FileSize = 2048; s.Duration = 3 * kSecond; s.Threads = 2; }),
       "2.0 KB" + dot + "文件已保存" + dot + "已用 00:03" + dot + "2 线程"},
      {"verifying sha-256", make(StatusVerifying, [](TaskSnapshot& s) { s.DigestAlgorithm = DigestAlgorithm::SHA256; }),
       "0 B / 大小未知" + dot + "数据已下载完，正在校验文件完整性（计算 SHA-256）…" + dot + "已用 --"},
      {"completed with local digest", make(StatusCompleted, [](TaskSnapshot& s) { s.FileSize = 2048; s.Digest = "abc"; }),
       "2.0 KB" + dot + "文件已保存" + dot + "已用 --" + dot + "MD5 abc"},
      {"completed verified", make(StatusCompleted, [](TaskSnapshot& s) { s.FileSize = 2048; s.Digest = s.ExpectedDigest = "abc"; }),
       "2.0 KB" + dot + "文件已保存" + dot + "已用 --" + dot + "MD5 校验通过 abc"},
      {"completed verified sha-512", make(StatusCompleted, [](TaskSnapshot& s) {
         // The algorithm picks the label in front of the digest. No size is set here, so the line
         // opens with 大小未知.
         s.DigestAlgorithm = DigestAlgorithm::SHA512; s.Digest = s.ExpectedDigest = "abc"; }),
       "大小未知" + dot + "文件已保存" + dot + "已用 --" + dot + "SHA-512 校验通过 abc"},
      // An ETag taken for the MD5 that is not the file's: nothing was checked,
      // as the run found it and as a restart brings it back (without the tag).
      {"completed, ETag not its MD5", make(StatusCompleted, [](TaskSnapshot& s) {
         // The two digests differ, yet the line neither claims a failed check nor a passed one,
         // because the expected value came from an ETag. The locally computed digest is still
         // shown.
         s.FileSize = 2048; s.Digest = "abc"; s.ExpectedDigest = "def"; s.ChecksumFrom = "ETag"; }),
       "2.0 KB" + dot + "文件已保存" + dot + "已用 --" + dot + "ETag 不是文件的 MD5，无法校验" + dot + "MD5 abc"},
      {"restored, ETag not its MD5", make(StatusCompleted, [](TaskSnapshot& s) {
         s.FileSize = 2048; s.Digest = "abc"; s.ChecksumFrom = "ETag"; }),
       "2.0 KB" + dot + "文件已保存" + dot + "已用 --" + dot + "ETag 不是文件的 MD5，无法校验" + dot + "MD5 abc"},
      {"completed, ETag its MD5", make(StatusCompleted, [](TaskSnapshot& s) {
         s.FileSize = 2048; s.Digest = s.ExpectedDigest = "abc"; s.ChecksumFrom = "ETag"; }),
       "2.0 KB" + dot + "文件已保存" + dot + "已用 --" + dot + "MD5 校验通过 abc"},
      // The badge says 失败; the line does not say it again.
      {"failed", make(StatusFailed, [](TaskSnapshot& s) { s.Error = "连接被拒绝"; s.FileSize = 2048; s.Duration = kSecond; s.Threads = 4; }),
       "连接被拒绝" + dot + "0 B / 2.0 KB" + dot + "已用 00:01" + dot + "4 线程"},
      {"failed without text", make(StatusFailed, [](TaskSnapshot&) {}), "0 B / 大小未知" + dot + "已用 --"},
      // Whole: the drawn card cuts it to its width (see below).
      {"failed long text", make(StatusFailed, [](TaskSnapshot& s) { s.Error = std::string(61, 'e'); }),
       std::string(61, 'e') + dot + "0 B / 大小未知" + dot + "已用 --"},
      // The bytes a restart keeps: none of a server without ranges.
      {"failed without ranges", make(StatusFailed, [](TaskSnapshot& s) {
         // Elapsed time is cut to whole seconds, not rounded: 1.5 seconds shows as 00:01. The 1024
         // bytes show as 0 B because SupportsRange is not set.
         s.FileSize = 2048; s.Downloaded = 1024; s.Duration = 1'500'000'000; }),
       "0 B / 2.0 KB" + dot + "已用 00:01"},
      {"failed with ranges", make(StatusFailed, [](TaskSnapshot& s) {
         // Just under one second counts as no time at all, so 999 milliseconds print as -- and not
         // as 00:00 or 00:01.
         s.FileSize = 2048; s.Downloaded = 1024; s.SupportsRange = true; s.Duration = 999'000'000; }),
       "1.0 KB / 2.0 KB" + dot + "已用 --"},
      {"paused without ranges", make(StatusPaused, [](TaskSnapshot& s) { s.FileSize = 2048; s.Downloaded = 1024; }),
       "已暂停" + dot + "0 B / 2.0 KB" + dot + "预计剩余 --" + dot + "已用 --"},
      {"canceled", make(StatusCanceled, [](TaskSnapshot& s) { s.FileSize = 2048; s.Threads = 3; }), "2.0 KB" + dot + "3 线程"},
      {"unknown", make(static_cast<Status>(42), [](TaskSnapshot& s) { s.FileSize = -1; }), "大小未知"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(taskItem::statsText(c.s), c.line) << c.what;
    // The line is checked twice, once from the free function and once on a new card, so the card
    // may not add or drop a piece for a plain snapshot.
    EXPECT_EQ(newTaskItem(c.s, {})->stats.text, c.line) << c.what;
  }
}

// A retry that fails again at once still shows that it ran; a download
// whose requests fail says it is retrying rather than showing a speed of 0.
TEST(TaskItemTest, RetriesShowOnTheCard) {
  const std::string dot = "  ·  ";
  TaskSnapshot s = snapshot(StatusFailed);
  s.Error = "校验失败";
  s.FileSize = 2048;
  auto item = newTaskItem(s, {});
  // A fixed clock keeps the expected text the same from run to run. It is replaced before any
  // retry happens, since the mark takes its time from it.
  item->clock = [] { return SystemTime(std::chrono::hours(24 * 365 * 40)); };
  // Takes the five characters of hours and minutes that follow an 11-character date and space. The
  // value is worked out through the same local-time formatting instead of being written down, so
  // the machine's time zone does not matter.
  const std::string at = FormatLocalDateTime(item->clock()).substr(11, 5);
  EXPECT_EQ(item->stats.text, "校验失败" + dot + "0 B / 2.0 KB" + dot + "已用 --");
  // Plays a retry that starts verifying and fails again. The last snapshot has the same contents
  // as the first, so the 重试于 piece can come only from what the card remembers between updates.
  for (Status again : {StatusVerifying, StatusFailed}) {
    TaskSnapshot next = s;
    next.Status = again;
    item->Update(next);
  }
  EXPECT_EQ(item->stats.text, "校验失败" + dot + "0 B / 2.0 KB" + dot + "已用 --" + dot + "重试于 " + at);
  // The button marks it too: the run's own snapshots may come after the
  // card is drawn again, or not at all.
  auto pressed = newTaskItem(s, {});
  // Both cards share the fixed clock, so their lines can be compared as whole strings.
  pressed->clock = item->clock;
  // Calls the tap handler directly, without drawing. The same failed snapshot follows, with no
  // running state in between, so the tap alone has to leave the retry mark.
  pressed->btnStart.onTapped();
  pressed->Update(s);
  EXPECT_EQ(pressed->stats.text, item->stats.text);

  // A running download: slow, retrying with the engine's cause, or waiting
  // out a lost server.
  const struct {
    const char* name;
    double speed;
    int retries;
    const char* cause;
    // Nanoseconds, like the other durations: how long the outage has lasted and how long until the
    // next attempt. 65 seconds print as 01:05, and 12 seconds as 12 秒后重试.
    int64_t outageFor, outageRetryIn;
    // The first is the statistics line, the second the hover text. Only the retrying case has a
    // hover text. An empty cause or a measured speed keeps the ordinary speed line even with
    // retries counted, and an outage replaces the retry message.
    std::string want, detail;
  } cases[] = {
      {"slow, failures long ago", 0, 1, "", 0, 0,
       "1.0 KB / 2.0 KB" + dot + "速度 0 B/s" + dot + "剩余 --" + dot + "已用 00:04", ""},
      {"retrying", 0, 3, "连接被拒绝", 0, 0,
       "1.0 KB / 2.0 KB" + dot + "连接出错，正在重试（已重试 3 次）：连接被拒绝" + dot + "已用 00:04",
       "连接出错，正在重试（已重试 3 次）：连接被拒绝"},
      {"bytes still measured", 50, 3, "连接被拒绝", 0, 0,
       "1.0 KB / 2.0 KB" + dot + "速度 50 B/s" + dot + "剩余 --" + dot + "已用 00:04", ""},
      {"lost server", 0, 3, "连接被拒绝", 65 * kSecond, 12 * kSecond,
       "1.0 KB / 2.0 KB" + dot + "网络中断，12 秒后重试（已等待 01:05）" + dot + "已用 00:04", ""},
  };
  for (const auto& c : cases) {
    TaskSnapshot running = snapshot(StatusDownloading);
    running.FileSize = 2048;
    running.Downloaded = 1024;
    running.SupportsRange = true;
    running.Duration = 4 * kSecond;
    running.Speed = c.speed;
    running.Retries = c.retries;
    running.RetryCause = c.cause;
    running.OutageFor = c.outageFor;
    running.OutageRetryIn = c.outageRetryIn;
    // A new card for each case, so no retry mark or earlier state carries over.
    item = newTaskItem(running, {});
    EXPECT_EQ(item->stats.text, c.want) << c.name;
    EXPECT_EQ(item->errorDetail, c.detail) << c.name << ": the whole cause on hover";
  }
}

// A retrying card gives its cause the width there is, like a failed card's
// error: the time after it stays.
TEST(TaskItemTest, ARetryingCardsCauseIsCutBeforeItsTime) {
  HeadlessGui h;
  TaskSnapshot s = snapshot(StatusDownloading);
  s.Retries = 2;
  s.RetryCause = "无法连接到服务器：连接超时，服务器没有在规定时间内响应，请检查网络或代理设置后再试";
  s.Duration = 3 * kSecond;
  auto item = newTaskItem(s, {});
  // Asks for the glyphs of the whole line and not just of the cause, because statsLine measures
  // text with the font. The empty frame that follows puts them into the atlas before the width is
  // measured.
  h.gui().Need(item->stats.text);
  h.Frame([](Gui&) {});
  const std::string narrow = item->statsLine(ImGui::GetIO().FontDefault, 420);
  EXPECT_EQ(narrow.find(s.RetryCause), std::string::npos) << narrow;
  // The ellipsis directly before the separator shows that the cut fell at the end of the cause,
  // and that the elapsed time after it was kept whole.
  EXPECT_NE(narrow.find("…  ·  已用 00:03"), std::string::npos) << narrow;
}

// Records every action with its argument.
struct Recorder {
  std::vector<std::pair<std::string, std::string>> calls;
  taskCallbacks callbacks() {
    // The callbacks hold a pointer to this Recorder, so it must outlive the card and stay in
    // place. The tests declare it before the card, which is therefore destroyed first.
    auto record = [this](const char* name) {
      return [this, name](const std::string& arg) { calls.emplace_back(name, arg); };
    };
    // The callbacks are matched by position and all have the same type here, so swapping two of
    // them would still compile. The order must follow the members of taskCallbacks. Each recorded
    // name equals the item's key suffix, which the click test relies on.
    return taskCallbacks{record("start"),  record("pause"),    record("resume"), record("cancel"),
                         record("open"),   record("openFile"), record("forget"), record("deleteFile"), record("redownload"),
                         record("updateLink")};
  }
};

TEST(TaskItemTest, DrawnCardShowsOnlyTheButtonsOfItsStatusAndTapsReachTheActions) {
  HeadlessGui h;
  // Each name serves as the end of the item key and as the expected action. The order must match
  // the shown array below, where completedFile stands twice, for openFile and deleteFile.
  const char* buttons[] = {"start", "pause", "resume", "updateLink", "cancel", "forget", "openFile", "deleteFile"};
  for (const StatusRule& rule : kRules) {
    SCOPED_TRACE(rule.word);
    Recorder recorder;
    auto item = newTaskItem(snapshot(static_cast<Status>(rule.status)), recorder.callbacks());
    auto draw = [&](Gui& gui) {
      ImGui::Begin("list");
      item->Draw(gui, 700);
      ImGui::End();
    };
    h.Frame(draw);
    const bool shown[] = {rule.start,  rule.pause,  rule.resume,        rule.relink,
                          rule.cancel, rule.forget, rule.completedFile, rule.completedFile};
    for (size_t i = 0; i < std::size(buttons); ++i) {
      std::string key = std::string("task-1/") + buttons[i];
      ASSERT_EQ(h.Has(key), shown[i]) << key;
      if (!shown[i]) continue;
      // Emptied before each click, so a count of one proves that this tap ran exactly one action.
      recorder.calls.clear();
      h.Click(key, draw);
      ASSERT_EQ(recorder.calls.size(), 1u) << key;
      EXPECT_EQ(recorder.calls[0], std::make_pair(std::string(buttons[i]), std::string("task-1")));
    }
    recorder.calls.clear();
    // The open button is drawn even when disabled, so it can be clicked in every row. It passes on
    // the file path, where the other buttons pass the task ID.
    ASSERT_TRUE(h.Has("task-1/open"));
    h.Click("task-1/open", draw);
    if (rule.openWithoutBytes) {
      ASSERT_EQ(recorder.calls.size(), 1u);
      EXPECT_EQ(recorder.calls[0], std::make_pair(std::string("open"), std::string("/tmp/a.iso")));
    } else {
      EXPECT_TRUE(recorder.calls.empty()) << "a disabled open button does nothing";
    }
  }
}

// While a new link is checked, a paused or failed card says so and offers
// nothing that would start, drop or relink the task; the answer gives them
// back.
TEST(TaskItemTest, ACardWhoseNewLinkIsCheckedWaitsForTheAnswer) {
  for (Status status : {StatusPaused, StatusFailed}) {
    SCOPED_TRACE(String(status));
    TaskSnapshot s = snapshot(status);
    s.Error = "链接已失效（HTTP 403）";
    s.FileSize = 4096;
    Recorder recorder;
    auto item = newTaskItem(s, recorder.callbacks());
    EXPECT_TRUE(item->SetCheckingLink(true));
    // Position 0 means that the note opens the line, in the place where a failed card would
    // otherwise put its error.
    EXPECT_EQ(item->stats.text.find("正在检查新链接…"), 0u) << item->stats.text;
    EXPECT_EQ(item->stats.text.find("HTTP 403"), std::string::npos) << "the old error is not the news";
    // Tests the enabled flag and not visibility, since some of these buttons are hidden in one of
    // the two statuses, as 开始 is on a paused card.
    for (const Button* b : {&item->btnStart, &item->btnResume, &item->btnUpdateLink, &item->btnCancel,
                            &item->btnForget}) {
      EXPECT_FALSE(b->enabled) << b->text;
    }
    // Opening the folder does not touch the task, so it stays available during the check.
    EXPECT_TRUE(item->btnOpen.enabled);
    item->Update(s);  // the engine's news meanwhile keeps the note
    EXPECT_FALSE(item->btnUpdateLink.enabled);
    EXPECT_TRUE(item->SetCheckingLink(false));
    EXPECT_EQ(item->stats.text.find("正在检查新链接"), std::string::npos);
    EXPECT_TRUE(item->btnUpdateLink.enabled && item->btnUpdateLink.visible);
    EXPECT_TRUE(item->btnForget.enabled);
  }
}

TEST(TaskItemTest, CardsAreKeyedByTaskNotByPosition) {
  HeadlessGui h;
  Recorder recorder;
  TaskSnapshot a = snapshot(StatusDownloading);
  TaskSnapshot b = snapshot(StatusDownloading);
  // The ID is the only difference between the two tasks. If keys came from the name or the path,
  // the two cards would collide.
  b.ID = "task-2";
  auto first = newTaskItem(a, recorder.callbacks());
  auto second = newTaskItem(b, recorder.callbacks());
  auto draw = [&](Gui& gui) {
    ImGui::Begin("list");
    first->Draw(gui, 700);
    second->Draw(gui, 700);
    ImGui::End();
  };
  h.Frame(draw);
  // The first card's button ends above where the second one's begins, so the two cards do not
  // overlap and the click below lands on the intended one.
  EXPECT_LT(h.Rect("task-1/pause").y1, h.Rect("task-2/pause").y0);
  h.Click("task-2/pause", draw);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].second, "task-2");
}

TEST(TaskItemTest, OpenReadsThePathAtTheMomentOfTheTap) {
  HeadlessGui h;
  Recorder recorder;
  TaskSnapshot s = snapshot(StatusPaused);
  auto item = newTaskItem(s, recorder.callbacks());
  // The path changes after the card was built and given its callbacks. A handler that had kept the
  // first path would report /tmp/a.iso.
  s.FilePath = "/tmp/a (1).iso";
  item->Update(s);
  auto draw = [&](Gui& gui) {
    ImGui::Begin("list");
    item->Draw(gui, 700);
    ImGui::End();
  };
  h.Click("task-1/open", draw);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].second, "/tmp/a (1).iso");
}

TEST(TaskItemTest, FailedCardShowsTheWholeErrorOnHoverAndCopiesIt) {
  HeadlessGui h;
  std::string clipboard;
  h.UseClipboard(clipboard);

  TaskSnapshot s = snapshot(StatusFailed);
  s.Error = "校验失败：MD5 不一致（服务器 Content-MD5=0123456789abcdef0123456789abcdef，本地=fedcba9876543210fedcba9876543210）";
  auto item = newTaskItem(s, {});
  EXPECT_EQ(item->errorDetail, s.Error);

  auto draw = [&](Gui& gui) {
    ImGui::Begin("list");
    item->Draw(gui, 700);
    ImGui::End();
  };
  h.Frame(draw);
  EXPECT_FALSE(h.Has("task-1/errorDetail")) << "only on hover";
  // One click does two jobs: it copies the error and leaves the mouse over the line, so the hover
  // text shows as well.
  h.Click("task-1/stats", draw);
  EXPECT_TRUE(h.Has("task-1/errorDetail"));
  // The width may exceed the limit by one pixel, to allow for rounding.
  EXPECT_LE(h.Rect("task-1/errorDetail").x1 - h.Rect("task-1/errorDetail").x0, taskItem::kErrorDetailWidth + 1)
      << "wrapped";
  EXPECT_EQ(clipboard, s.Error);

  // Other states have no detail, and the error of a retried task goes.
  s.Status = StatusDownloading;
  item->Update(s);
  EXPECT_TRUE(item->errorDetail.empty());
}

TEST(TaskItemTest, CompletedCardShowsTheDigestOnHoverAndCopiesIt) {
  // 128 characters, the length of a SHA-512 digest in hex. The MD5 rows use the same text, so the
  // card is expected to show a digest as it is given, without matching its length to the
  // algorithm.
  const std::string sha512 = std::string(64, 'a') + std::string(64, 'b');
  struct Case {
    const char* what;
    DigestAlgorithm algorithm;
    // Together these pick the heading: an expected value with a source names the server's header,
    // one without a source counts as given by the user, and no expected value means nothing was
    // compared. A mismatch from an ETag is reported as impossible to check.
    std::string expected, from;
    std::string detail;
  } cases[] = {
      {"advertised", DigestAlgorithm::SHA512, sha512, "Repr-Digest", "SHA-512 校验通过（服务器 Repr-Digest）\n" + sha512},
      {"given", DigestAlgorithm::SHA512, sha512, "", "SHA-512 校验通过（用户指定）\n" + sha512},
      {"none to check", DigestAlgorithm::MD5, "", "", "MD5（服务器未提供校验值，未比对）\n" + sha512},
      {"an ETag that is not the MD5", DigestAlgorithm::MD5, std::string(32, 'c'), "ETag",
       "MD5（ETag 不是文件的 MD5，无法校验）\n" + sha512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TaskSnapshot s = snapshot(StatusCompleted);
    s.DigestAlgorithm = c.algorithm;
    s.Digest = sha512;
    s.ExpectedDigest = c.expected;
    s.ChecksumFrom = c.from;
    auto item = newTaskItem(s, {});
    EXPECT_EQ(item->digestDetail, c.detail);

    auto draw = [&](Gui& gui) {
      ImGui::Begin("list");
      item->Draw(gui, 700);
      ImGui::End();
    };
    HeadlessGui h;  // the mouse starts away from the card
    std::string clipboard;
    h.UseClipboard(clipboard);
    h.Frame(draw);
    EXPECT_FALSE(h.Has("task-1/digestDetail")) << "only on hover";
    h.Click("task-1/stats", draw);
    // Must hold before the item's rectangle is read on the next line.
    ASSERT_TRUE(h.Has("task-1/digestDetail"));
    EXPECT_LE(h.Rect("task-1/digestDetail").x1 - h.Rect("task-1/digestDetail").x0, taskItem::kErrorDetailWidth + 1)
        << "wrapped";
    EXPECT_EQ(clipboard, sha512) << "the digest alone";
  }

  // Without a digest, or before completion, there is nothing to show.
  TaskSnapshot s = snapshot(StatusCompleted);
  EXPECT_TRUE(newTaskItem(s, {})->digestDetail.empty());
  // The digest is set this time, so the status alone keeps the detail empty.
  s.Status = StatusVerifying;
  s.Digest = sha512;
  EXPECT_TRUE(newTaskItem(s, {})->digestDetail.empty());
}

// A failed card's line gives its error the width there is: all of it on a
// wide card, cut with "…" on a narrow one, the pieces after it kept.
TEST(TaskItemTest, AFailedCardsErrorUsesTheWidthItHas) {
  HeadlessGui h;
  TaskSnapshot s = snapshot(StatusFailed);
  s.Error = "服务器拒绝了请求：HTTP 403 Forbidden，链接可能已过期或需要登录后才能下载，请在浏览器中重新获取下载链接后再试一次";
  s.Duration = 3'000'000'000;
  auto item = newTaskItem(s, {});
  h.gui().Need(s.Error);
  h.Frame([](Gui&) {});  // the atlas gets the error's glyphs (and new fonts)
  // Read after the frame, because that frame may have replaced the fonts.
  const ImFont* font = ImGui::GetIO().FontDefault;
  const std::string wide = item->statsLine(font, 1300);
  EXPECT_NE(wide.find(s.Error), std::string::npos) << wide;
  const std::string narrow = item->statsLine(font, 560);
  EXPECT_EQ(narrow.find(s.Error), std::string::npos);
  EXPECT_NE(narrow.find("…  ·  "), std::string::npos) << narrow;
  EXPECT_NE(narrow.find("已用 00:03"), std::string::npos) << "what follows the error stays: " << narrow;
  // Counts characters and not bytes: a Chinese character takes three bytes in UTF-8, so the
  // string's size would overstate how much text was left.
  EXPECT_GT(CountCodePoints(narrow), 20u);
  // The error comes first on a failed card's line: no separator before it,
  // at any width.
  for (const std::string& line : {wide, narrow}) {
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(line.rfind("服务器拒绝了请求", 0), 0u) << line;
  }
}

TEST(TaskItemTest, ACompletedCardWhoseFileIsGoneSaysSo) {
  TaskSnapshot s = snapshot(StatusCompleted);
  s.FileSize = 2048;
  auto item = newTaskItem(s, {});
  // The return value tells whether anything changed, so a card that already counts its file as
  // present answers false.
  EXPECT_FALSE(item->SetFileMissing(false)) << "nothing changes";
  EXPECT_TRUE(item->SetFileMissing(true));
  EXPECT_EQ(item->stats.text, "2.0 KB  ·  文件已不存在  ·  已用 --");
  EXPECT_FALSE(item->btnDeleteFile.visible) << "no file to delete";
  EXPECT_TRUE(item->btnOpenFile.visible) << "a file moved back opens again";
  EXPECT_TRUE(item->btnForget.visible);
  // The missing mark belongs to the card and not to the snapshot, so it outlasts updates until
  // SetFileMissing(false) clears it.
  item->Update(s);
  EXPECT_EQ(item->stats.text, "2.0 KB  ·  文件已不存在  ·  已用 --") << "a snapshot does not bring it back";
  EXPECT_TRUE(item->SetFileMissing(false));
  EXPECT_EQ(item->stats.text, "2.0 KB  ·  文件已保存  ·  已用 --");
}

TEST(TaskItemTest, NarrowCardsCutTheNameBeforeTheBadgeAtACharacter) {
  HeadlessGui h;
  TaskSnapshot s = snapshot(StatusDownloading);
  s.FileName = "一个很长很长的文件名称用来测试卡片在窄窗口里的显示效果.iso";
  // Shifting by 20 multiplies by 1024 * 1024, so this is 100 MB with 12 MB done. With a speed and
  // 16 threads the statistics line is long enough to press against the narrow widths.
  s.FileSize = 100 << 20;
  s.Downloaded = 12 << 20;
  s.Speed = 2.5 * (1 << 20);
  s.Threads = 16;
  auto item = newTaskItem(s, {});
  for (float width : {700.0f, 300.0f, 160.0f}) {
    SCOPED_TRACE(width);
    auto draw = [&](Gui& gui) {
      ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoScrollbar);
      item->Draw(gui, width);
      ImGui::End();
    };
    // Drawn twice because ImGui bases part of a window's layout on the frame before; the
    // rectangles are read once the new width has settled.
    h.Frame(draw);
    h.Frame(draw);
    // The name may be left out when the card has no room for it, and the position checks then do
    // not apply at that width.
    if (h.Has("task-1/name")) {
      ItemRect name = h.Rect("task-1/name");
      ItemRect stats = h.Rect("task-1/stats");
      ItemRect progress = h.Rect("task-1/progress");
      EXPECT_LE(stats.x1, progress.x1 + 0.5f) << "the statistics stay inside the card";
      // The badge sits at the card's right end; the name ends before it.
      EXPECT_LT(name.x1, progress.x1 - item->badge.Size(h.gui()).x + 0.5f);
    }
  }
}

}  // namespace
}  // namespace kelto
