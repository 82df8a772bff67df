// A loopback HTTP server for bench/downloaders.py: serves one file at
// "/<its name>" with one scenario's misbehaviour, through the tests'
// scripted server. Prints its port on the first line of stdout, serves until
// SIGTERM or SIGINT, then prints what it served as one line of JSON.
//
// Usage: kelto_bench_server FILE [options]
//   --rate B             body bytes per second of every connection
//   --slow N:B           the Nth connection to ask for a body gets B bytes per second
//   --reset-after B      every connection resets once it has sent B body bytes
//   --silent N:B         the Nth connection goes silent after B body bytes
//   --max-requests K     at most K requests at once; the others are refused
//   --refuse-first-try   the first GET from each range start is refused
//   --status S           refusals answer S (default 503)
//   --retry-after V      refusals carry Retry-After: V (default: none for
//                        --max-requests, 1 for --refuse-first-try)
//   --header "N: V"      one more header field in every answer
//   --mirrors N          the file's path redirects (302) each request in turn to
//                        one of N mirrors, /m<i>/<name>, each with its own ETag
//                        and Last-Modified (same bytes)
//   --pool N             answers come from N nodes in turn, each with its own
//                        ETag and Last-Modified, If-Range honoured per node

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/scripted_server.h"

namespace {

using kelto::testing::RecordedRequest;
using kelto::testing::Script;
using kelto::testing::ScriptedServer;

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "kelto_bench_server: %s\nusage: kelto_bench_server FILE [--rate B] [--slow N:B] "
               "[--reset-after B] [--silent N:B] [--max-requests K] [--refuse-first-try] [--status S] "
               "[--retry-after V] [--header \"N: V\"]... [--mirrors N] [--pool N]\n", problem.c_str());
  std::exit(2);
}

int64_t number(const std::string& text) {
  char* end = nullptr;
  long long n = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 0) usage("not a number: " + text);
  return n;
}

// "N:B" as used by --slow and --silent.
std::pair<int, int64_t> pair(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) usage("expected N:B, got " + text);
  return {static_cast<int>(number(text.substr(0, colon))), number(text.substr(colon + 1))};
}

// The file in one read into a string of its size: growing a string as the
// bytes come costs seconds of page faults for a large file.
std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

// Body bytes sent that repeat bytes sent before: the cost of resets,
// stalls and overlapping requests, whoever caused it.
int64_t distinctBytes(const std::vector<RecordedRequest>& requests) {
  std::map<int64_t, int64_t> spans;  // first byte -> end (exclusive), merged
  for (const RecordedRequest& r : requests) {
    if (r.bodyFirst < 0 || r.bodySent <= 0) continue;
    int64_t first = r.bodyFirst, end = r.bodyFirst + r.bodySent;
    auto it = spans.upper_bound(first);
    if (it != spans.begin() && std::prev(it)->second >= first) --it;
    while (it != spans.end() && it->first <= end) {
      first = std::min(first, it->first);
      end = std::max(end, it->second);
      it = spans.erase(it);
    }
    spans[first] = end;
  }
  int64_t total = 0;
  for (const auto& [first, end] : spans) total += end - first;
  return total;
}

// The validators of mirror or node `i`: servers of one file that each name it
// their own way.
std::vector<kelto::testing::HeaderField> validatorsOf(int i) {
  return {{"ETag", "\"node-" + std::to_string(i) + "\""},
          {"Last-Modified", "Tue, 0" + std::to_string(1 + i % 9) + " Oct 2024 10:00:00 GMT"}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage("no file given");
  const std::string path = argv[1];
  std::optional<std::string> content = readWhole(path);
  if (!content) usage("cannot read " + path);

  Script script = Script::File(std::move(*content));
  script.Ranges().Header("Accept-Ranges", "bytes");
  bool refuseFirstTry = false;
  int maxRequests = 0;
  int mirrors = 0;
  int nodes = 0;
  int status = 503;
  std::optional<std::string> retryAfter;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--refuse-first-try") {
      refuseFirstTry = true;
      continue;
    }
    if (i + 1 >= argc) usage(option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--rate") {
      script.Rate(number(value));
    } else if (option == "--slow") {
      auto [nth, rate] = pair(value);
      script.SlowConnection(nth, rate);
    } else if (option == "--reset-after") {
      script.ResetConnectionsAfter(number(value));
    } else if (option == "--silent") {
      auto [nth, bytes] = pair(value);
      script.SilentConnection(nth, bytes);
    } else if (option == "--max-requests") {
      maxRequests = static_cast<int>(number(value));
    } else if (option == "--status") {
      status = static_cast<int>(number(value));
    } else if (option == "--retry-after") {
      retryAfter = value;
    } else if (option == "--mirrors") {
      mirrors = static_cast<int>(number(value));
    } else if (option == "--pool") {
      nodes = static_cast<int>(number(value));
    } else if (option == "--header") {
      size_t colon = value.find(':');
      if (colon == std::string::npos) usage("expected \"Name: value\", got " + value);
      size_t start = value.find_first_not_of(' ', colon + 1);
      script.Header(value.substr(0, colon), start == std::string::npos ? "" : value.substr(start));
    } else {
      usage("unknown option " + option);
    }
  }
  if (maxRequests > 0) script.MaxConcurrentRequests(maxRequests, status, retryAfter.value_or(""));
  if (refuseFirstTry) script.RefuseFirstTryOfEachRange(status, retryAfter.value_or("1"));
  if (nodes > 0) {
    std::vector<std::vector<kelto::testing::HeaderField>> each;
    for (int i = 0; i < nodes; ++i) each.push_back(validatorsOf(i));
    script.Nodes(each);
  }

  // Blocked before the server's threads start, so that they inherit it and
  // only sigwait below takes the signal.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::vector<RecordedRequest> requests;
  {
    ScriptedServer server;
    if (server.port() == 0) return 1;
    size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (mirrors > 0) {
      std::vector<std::vector<kelto::testing::HeaderField>> locations;
      for (int i = 0; i < mirrors; ++i) {
        const std::string at = "/m" + std::to_string(i) + "/" + name;
        locations.push_back({{"Location", at}});
        Script mirror = script;
        for (const kelto::testing::HeaderField& h : validatorsOf(i)) mirror.Header(h.name, h.value);
        server.Serve(at, std::move(mirror));
      }
      server.Serve("/" + name, Script::Status(302).Nodes(locations));
    } else {
      server.Serve("/" + name, std::move(script));
    }
    std::printf("%d\n", server.port());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    requests = server.Requests();
  }

  int refused = 0, resets = 0, stalls = 0, connections = 0;
  int64_t bodyBytes = 0;
  for (const RecordedRequest& r : requests) {
    refused += r.status == 503 || r.status == 429;
    resets += r.reset;
    stalls += r.stalled;
    connections = std::max(connections, r.connection);
    bodyBytes += r.bodySent;
  }
  std::printf("{\"requests\": %zu, \"connections\": %d, \"refused\": %d, \"resets\": %d, \"stalls\": %d, "
              "\"bodyBytes\": %lld, \"distinctBytes\": %lld}\n",
              requests.size(), connections, refused, resets, stalls, static_cast<long long>(bodyBytes),
              static_cast<long long>(distinctBytes(requests)));
  return 0;
}
