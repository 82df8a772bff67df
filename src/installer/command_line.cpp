/*
 * Turns the argument list into an outcome and a set of options in one left-to-right pass, looking
 * up each name in a fixed table that also feeds the usage listing. A malformed argument or a help
 * request ends the pass at once with the message filled in. Otherwise the outcome stays Run, and a
 * repeated option overwrites its earlier value.
 */
#include "installer/command_line.h"

#include "base/format.h"

namespace kelto {
namespace {

// A switch takes a value only after '='; a text option may also take it from the next argument.
struct OptionSpec {
  const char* name;
  bool isSwitch;
  const char* help;
};

// In alphabetical order, the order of the usage listing.
constexpr OptionSpec kOptions[] = {
    {"dir", false, "指定安装目录"},
    {"no-desktop", true, "不创建桌面快捷方式"},
    {"silent", true, "静默安装（不显示界面）"},
};

const OptionSpec* findOption(std::string_view name) {
  for (const OptionSpec& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// A switch's value: 1, t, T, true, True, TRUE or their negative forms.
bool parseSwitchValue(std::string_view text, bool& out) {
  for (std::string_view yes : {"1", "t", "T", "true", "True", "TRUE"}) {
    if (text == yes) return out = true, true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "False", "FALSE"}) {
    if (text == no) return out = false, true;
  }
  return false;
}

// Escapes quotes and backslashes, so a"b is shown as "a\"b".
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

ParsedCommandLine invalid(std::string complaint, std::string_view program) {
  ParsedCommandLine parsed;
  parsed.outcome = ParsedCommandLine::Outcome::Invalid;
  parsed.message = complaint + "\n" + usageText(program);
  return parsed;
}

}  // namespace

std::string usageText(std::string_view program) {
  std::string text = Format("Usage of %s:\n", program);
  for (const OptionSpec& option : kOptions) {
    text += Format("  -%s%s\n    \t%s\n", option.name, option.isSwitch ? "" : " string", option.help);
  }
  return text;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args, std::string_view program) {
  ParsedCommandLine parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // not an option: the rest is ignored
    size_t dashes = arg[1] == '-' ? 2 : 1;
    // Without this check a lone "--" would leave an empty name and be reported as bad syntax.
    if (arg == "--") break;
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return invalid(Format("bad flag syntax: %s", arg), program);

    std::string_view value;
    bool hasValue = false;
    // Splits at the first '=', so "-dir=a=b" gives the value "a=b". "-dir=" counts as having an
    // empty value and does not take the next argument.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }

    const OptionSpec* option = findOption(name);
    if (!option) {
      if (name == "h" || name == "help") {
        parsed.outcome = ParsedCommandLine::Outcome::Help;
        parsed.message = usageText(program);
        return parsed;
      }
      return invalid(Format("flag provided but not defined: -%s", name), program);
    }

    // A bare switch means on, and "-silent=false" turns it off again. Every switch but "silent"
    // lands in noDesktop, so a new one needs its own branch.
    if (option->isSwitch) {
      bool on = true;
      if (hasValue && !parseSwitchValue(value, on)) {
        return invalid(Format("invalid boolean value %s for -%s: parse error", quoted(value), name), program);
      }
      (name == "silent" ? parsed.options.silent : parsed.options.noDesktop) = on;
    } else {
      if (!hasValue) {
        // A text option takes the next argument, whatever it looks like.
        if (i + 1 >= args.size()) return invalid(Format("flag needs an argument: -%s", name), program);
        // Advancing i keeps the value from being parsed as an option: "-dir -silent" sets dir to
        // "-silent" and leaves silent off.
        value = args[++i];
      }
      parsed.options.dir = std::string(value);
    }
  }
  return parsed;
}

}  // namespace kelto
