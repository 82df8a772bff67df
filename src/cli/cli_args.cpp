/*
 * Turns the command line, a rate and a list of links into checked values. ParseCliArgs walks the
 * arguments once, separates each option's name from its value, folds aliases into one name and
 * checks the value before storing it; the first error ends the parse. Checksums and rates go
 * through parsers of their own. No file is opened here: options that name files only store the
 * name, and the link list is parsed from text already in memory.
 */
#include "cli_args.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace kelto {

// Option names, the range of -c and the exit on bad values are described here by hand, so a change
// in ParseCliArgs has to be repeated in this text. --test-retry and the alias --input-file are
// accepted but not listed.
const char kCliUsage[] =
    "用法: kelto-get [-c 连接数] [-d 保存目录] [-o 文件名] [--cacert CA文件] [--checksum 算法=摘要] [-i 链接文件]\n"
    "                [--limit-rate 速度] [--header \"名称: 值\"]... [--referer 链接] [-U 文本]\n"
    "                [--load-cookies 文件] [--update-link 文件] [--retry-max-time 秒] [-v] 链接...\n"
    "\n"
    "  -c N          每个下载的连接数，1 到 64（默认 16）\n"
    "  -d 目录       保存到该目录（默认当前目录）\n"
    "  -o, --out 文件名\n"
    "                保存为该文件名（不含路径）；只能用于一个下载链接\n"
    "  --cacert 文件 额外信任该 CA 证书（PEM）\n"
    "  --checksum 算法=摘要\n"
    "                下载完成后按该摘要校验文件，优先于服务器给出的摘要；算法为 md5、sha-256\n"
    "                或 sha-512，摘要为十六进制；只能用于一个下载链接\n"
    "  -i 文件       从文件读取链接，每行一个；- 表示标准输入，空行和 # 开头的行跳过\n"
    "  --limit-rate 速度\n"
    "                所有下载合计的速度上限，字节/秒；可带 k、M、G 后缀（按 1024 计），\n"
    "                如 500k、2M、1.5M；0 表示不限速\n"
    "  --header \"名称: 值\"\n"
    "                每个请求都带上该请求头，可多次给出\n"
    "  --referer 链接 请求头 Referer\n"
    "  -U, --user-agent 文本\n"
    "                请求头 User-Agent\n"
    "  --load-cookies 文件\n"
    "                从 Netscape 格式的 cookies.txt 读取 Cookie，按域名、路径、secure 和\n"
    "                过期时间只发给所属的站点（重定向到别的主机时不发送）\n"
    "  --update-link 文件\n"
    "                给未下载完的该文件换用新链接（如过期的签名链接），确认是同一个文件后\n"
    "                从中断处继续；不是同一个文件时什么也不改；只能用于一个下载链接\n"
    "  --retry-max-time 秒\n"
    "                网络中断（连接被重置或拒绝、域名无法解析、超时）时最多等待多少秒，\n"
    "                其间逐渐放慢重试，恢复后自动继续；超过后下载失败（默认 600）；0 表示不等待\n"
    "  -v, --verbose 结束时列出每个下载的重试、拆分和减少连接的次数\n"
    "  -V, --version 显示版本\n"
    "  -h, --help    显示本帮助\n"
    "\n"
    "Ctrl-C 暂停全部下载并保留进度；再次运行同一命令即可继续。\n"
    "退出码：0 全部完成，1 有下载失败，2 参数错误，130 被中断。\n";

Result<ExpectedDigest> ParseChecksum(std::string_view value) {
  size_t eq = value.find('=');
  if (eq == std::string_view::npos) return Errorf("校验值应写作 算法=十六进制摘要，例如 sha-256=…：%s", value);
  std::optional<DigestAlgorithm> algorithm = ParseDigestAlgorithm(value.substr(0, eq));
  if (!algorithm) return Errorf("不支持的校验算法：%s（可用 md5、sha-256、sha-512）", value.substr(0, eq));
  std::string_view hex = value.substr(eq + 1);
  std::optional<ExpectedDigest> digest = makeExpectedDigest(*algorithm, hex, "");
  if (!digest) {
    // Two hexadecimal digits stand for one byte, so a 32-byte SHA-256 digest needs 64.
    return Errorf("%s 校验值应为 %d 位十六进制数字：%s", DigestAlgorithmName(*algorithm),
                  2 * DigestBytes(*algorithm), hex);
  }
  return *digest;
}

namespace {

// A week: longer is no outage any more.
constexpr int64_t kMaxRetryMaxTime = 7 * 24 * 3600;

// "BASE_MS,MAX_MS,STALL_MS": positive whole numbers of milliseconds, the
// longest back-off no shorter than the first.
Result<RetryOptions> parseTestRetry(const std::string& value) {
  std::vector<std::string_view> parts = Split(value, ',');
  std::vector<int64_t> ms;
  for (std::string_view part : parts) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops quietly at the first character it cannot use, so the end is compared too;
    // otherwise "5s" would pass as 5. Leaving the loop early keeps the bad piece out of ms.
    if (ec != std::errc() || end != part.data() + part.size() || n < 1) break;
    ms.push_back(n);
  }
  // Both counts are needed: "1,2,3,x" leaves three numbers in ms but has four pieces, while "1,,3"
  // has three pieces but only one number.
  if (ms.size() != 3 || parts.size() != 3 || ms[1] < ms[0]) return Errorf("--test-retry 的值无效：%s", value);
  RetryOptions retry;
  retry.retryBase = std::chrono::milliseconds(ms[0]);
  retry.retryMax = std::chrono::milliseconds(ms[1]);
  retry.stallTimeout = std::chrono::milliseconds(ms[2]);
  return retry;
}

bool hasControl(std::string_view text) {
  // Unsigned, so that UTF-8 bytes above 0x7F do not turn negative and count as control characters.
  // Tabs and line breaks are refused; a line break inside a header value would end that header's
  // line.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A header's name: a token of RFC 9110.
bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

}  // namespace

// Options and links may be mixed in any order. Where an option that holds a single value is
// repeated, the last one wins; -i and --header collect all of theirs.
Result<CliArgs> ParseCliArgs(const std::vector<std::string>& args) {
  CliArgs out;
  std::optional<std::string> referer, userAgent;
  std::vector<std::pair<std::string, std::string>> headers;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument and a lone "-" count as links, and so does everything after "--". The
    // empty test must come before arg[0] is looked at.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      out.urls.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Parsing goes on after help and version, so a bad option later on the line is still an error.
    if (arg == "-h" || arg == "--help") {
      out.help = true;
      continue;
    }
    if (arg == "-v" || arg == "--verbose") {
      out.verbose = true;
      continue;
    }
    if (arg == "-V" || arg == "--version") {
      out.version = true;
      continue;
    }
    // Options with a value: "-c 8", "-c8", "--cacert=FILE", "--cacert FILE".
    // wget's long name of -i is taken too.
    std::string name = arg, value;
    bool hasValue = false;
    // Only long options are split at "=", and at the first one: "--checksum=md5=ab" keeps "md5=ab"
    // as its value. A short option takes all that follows its letter, so "-o=a" has the value
    // "=a".
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      hasValue = true;
    } else if (!arg.starts_with("--") && arg.size() > 2) {
      name = arg.substr(0, 2);
      value = arg.substr(2);
      hasValue = true;
    }
    // Aliases are folded before the checks, so a missing value for --out is reported under the
    // name -o.
    if (name == "--input-file") name = "-i";
    if (name == "--out") name = "-o";
    if (name == "--user-agent") name = "-U";
    // This list and the chain below must be kept in step: the chain's last branch takes whatever
    // name is left as --cacert, so a name added only here would set the CA file.
    if (name != "-c" && name != "-d" && name != "-i" && name != "--cacert" && name != "--checksum" &&
        name != "--limit-rate" && name != "--test-retry" && name != "-o" && name != "--header" &&
        name != "--referer" && name != "-U" && name != "--load-cookies" && name != "--update-link" &&
        name != "--retry-max-time") {
      return Errorf("未知选项：%s", arg);
    }
    // Tests the flag and not an empty value: "--limit-rate=" has an empty value of its own and
    // must not swallow the next argument.
    if (!hasValue) {
      if (i + 1 >= args.size()) return Errorf("选项 %s 缺少参数", name);
      // The next argument is taken even when it starts with a dash, which is what lets "-i -"
      // work.
      value = args[++i];
    }
    if (name == "-c") {
      int n = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 64) {
        return Errorf("连接数必须是 1 到 64 之间的整数：%s", value);
      }
      out.connections = n;
    } else if (name == "-d") {
      if (value.empty()) return Error("保存目录不能为空");
      out.folder = value;
    } else if (name == "--limit-rate") {
      Result<int64_t> rate = ParseRate(value);
      if (!rate.ok()) return rate.error();
      out.limitRate = *rate;
    } else if (name == "--retry-max-time") {
      int64_t seconds = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (ec != std::errc() || end != value.data() + value.size() || seconds < 0 || seconds > kMaxRetryMaxTime) {
        return Errorf("--retry-max-time 须为 0 到 %d 之间的整数秒：%s", kMaxRetryMaxTime, value);
      }
      out.retryMaxTime = seconds;
    } else if (name == "-i") {
      if (value.empty()) return Error("链接文件不能为空");
      out.inputFiles.push_back(value);
    } else if (name == "--test-retry") {
      Result<RetryOptions> retry = parseTestRetry(value);
      if (!retry) return retry.error();
      out.testRetry = *retry;
    } else if (name == "-o") {
      // Both kinds of slash are refused on every platform, as are the folder names "." and "..".
      if (value.empty() || value == "." || value == ".." || value.find_first_of("/\\") != std::string::npos ||
          hasControl(value)) {
        return Errorf("-o 只接受文件名，不能含路径：%s", value);
      }
      out.outputName = value;
    } else if (name == "--header") {
      const size_t colon = value.find(':');
      // Without a colon the name is empty, and validFieldName refuses it below. Only the first
      // colon separates, so "X-Time: 11:22" gives the text "11:22".
      const std::string field = colon == std::string::npos ? "" : value.substr(0, colon);
      // The trimmed view points into a temporary string, so it has to be copied within this same
      // statement.
      const std::string text(TrimAsciiSpace(colon == std::string::npos ? "" : value.substr(colon + 1)));
      if (!validFieldName(field) || hasControl(text)) return Errorf("--header 应写作 \"名称: 值\"：%s", value);
      headers.emplace_back(field, text);
    } else if (name == "--referer") {
      if (value.empty() || hasControl(value)) return Errorf("--referer 的值无效：%s", value);
      referer = value;
    } else if (name == "-U") {
      // Unlike --referer, an empty value is accepted and still produces a User-Agent header, with
      // empty text.
      if (hasControl(value)) return Errorf("-U 的值不能含控制字符：%s", value);
      userAgent = value;
    } else if (name == "--load-cookies") {
      if (value.empty()) return Error("Cookie 文件不能为空");
      out.cookieFile = value;
    } else if (name == "--update-link") {
      if (value.empty()) return Error("--update-link 需要未下载完的文件");
      out.updateLink = value;
    } else if (name == "--checksum") {
      Result<ExpectedDigest> digest = ParseChecksum(value);
      if (!digest.ok()) return digest.error();
      out.checksum = *digest;
    } else {
      out.caFile = value;
    }
  }
  if (out.urls.empty() && out.inputFiles.empty() && !out.help && !out.version) {
    return Error("请至少给出一个下载链接");
  }
  // Added after the loop, so that a repeated --referer or -U yields one header. These two come
  // before those from --header, wherever they stood on the command line; a --header of the same
  // name is added, not merged.
  if (referer) out.headers.emplace_back("Referer", *referer);
  if (userAgent) out.headers.emplace_back("User-Agent", *userAgent);
  out.headers.insert(out.headers.end(), headers.begin(), headers.end());
  return out;
}

// Gives bytes per second, with 0 standing for no limit: "1.5M" is 1.5 * 1048576 = 1572864.
Result<int64_t> ParseRate(std::string_view text) {
  const Error bad = Errorf("速度上限须为非负数，可带 k、M、G 后缀（如 500k、2M、1.5M）：%s", text);
  int64_t multiplier = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k':
      case 'K':
        multiplier = int64_t{1} << 10;
        break;
      case 'm':
      case 'M':
        multiplier = int64_t{1} << 20;
        break;
      case 'g':
      case 'G':
        multiplier = int64_t{1} << 30;
        break;
      default:
        break;
    }
    // A suffix alone, such as "k", leaves an empty text, which the digit count below turns away.
    if (multiplier > 1) text.remove_suffix(1);
  }
  // Digits with at most one decimal point, and at least one digit: no sign,
  // exponent, blank or hexadecimal form.
  size_t digits = 0, points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return bad;
    }
  }
  if (digits == 0 || points > 1) return bad;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return bad;
  double bytes = std::round(value * static_cast<double>(multiplier));
  // Far above any line's speed, and still exact in a double.
  constexpr double kMost = 1e15;
  // Must come before the conversion at the end: a double too large for int64_t has no defined
  // result there.
  if (bytes > kMost) return bad;
  // A tiny rate such as 0.1 would round to 0 and lift the limit altogether, so it becomes 1.
  if (value > 0 && bytes < 1) bytes = 1;
  return static_cast<int64_t>(bytes);
}

std::vector<std::string> ParseLinkList(std::string_view text) {
  // A byte order mark is not among the characters trimmed below and would otherwise stick to the
  // first link.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string> links;
  for (std::string_view line : Split(text, '\n')) {
    // Trimming also removes the CR that lines ending in CR LF keep after the split.
    std::string_view link = TrimUnicodeSpace(line);
    // Only a "#" at the start of the trimmed line marks a comment; one further on stays part of
    // the link.
    if (link.empty() || link.front() == '#') continue;
    links.emplace_back(link);
  }
  return links;
}

}  // namespace kelto
