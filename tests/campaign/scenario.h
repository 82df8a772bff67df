#pragma once

// One run of the fault campaign, drawn from the campaign's seed and the run's
// number alone, so that a run can be drawn again exactly: the file and its
// versions on the server, how often and how its requests misbehave, and what
// happens to kelto-get on the way (pauses, cancels, kills, reruns, a file
// replaced, a server down for a while).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelto::campaign {

// One version of the served file. Versions after the first replace it on the
// server; a change is always one a careful client can notice: another size,
// a strong validator that differs, or an advertised digest.
struct FileVersion {
  std::string body;
  std::string etag;          // the ETag header's value, or empty
  std::string lastModified;  // the Last-Modified header's value, or empty
  std::string contentMD5;    // the Content-MD5 header's value (its digest), or empty
};

// What misbehaving requests do.
enum class Misbehaviour {
  Reset,           // the connection is reset before the answer or at a random byte of the body
  Silence,         // the body stops at a random byte, the connection open
  Refuse,          // 503 or 429, with or without Retry-After
  WholeAnswer,     // 200 and the whole file instead of the asked range
  CutBody,         // the body ends early in a clean close
  PastTheRange,    // the body goes on past the asked range
  Slow,            // the body comes slowly
};
const char* Name(Misbehaviour m);

// How one kelto-get run ends besides on its own.
enum class Interrupt {
  None,
  Pause,   // SIGINT: kelto-get pauses, saving its progress
  Cancel,  // SIGTERM, then the user deletes the partial file (and sometimes its sidecar)
  Kill,    // SIGKILL
};
const char* Name(Interrupt i);

// One run of kelto-get and what happens while it runs. Events are set off by
// the body bytes the server has sent during this run.
struct Invocation {
  Interrupt interrupt = Interrupt::None;
  int64_t interruptAt = 0;
  bool deleteSidecarToo = false;  // with Cancel
  // The file is replaced by the next version: before this run starts, or
  // when it has been sent `changeAt` bytes.
  bool changeBefore = false;
  std::optional<int64_t> changeAt;
  // The server goes down for `downMillis` when `downAt` bytes were sent.
  std::optional<int64_t> downAt;
  int downMillis = 0;
};

// Which servers serve the file: one, a redirector sending each request to
// one of several mirrors in turn, or a pool of nodes behind one name taking
// requests in turn. Mirrors and nodes serve the same bytes but name them
// each with their own ETag.
enum class Servers { One, Mirrors, Pool };
const char* Name(Servers s);

struct Scenario {
  uint64_t campaignSeed = 0;
  int run = 0;
  uint64_t seed = 0;  // of this run, from the two above
  int64_t size = 0;
  int connections = 1;
  // Body bytes per second of each answer; 0: as fast as the client reads.
  int64_t rate = 0;
  std::vector<FileVersion> versions;
  Servers servers = Servers::One;
  int serverCount = 1;  // mirrors or nodes
  // Share of requests that misbehave, and the ways they may; HEAD requests
  // misbehave half as often, and only by a reset or a refusal.
  double faultRate = 0;
  std::vector<Misbehaviour> misbehaviours;
  // A Content-Disposition name that tries to leave the save folder.
  std::string hostileName;
  std::vector<Invocation> invocations;

  // One line that says what the run is.
  std::string Describe() const;
};

Scenario DrawScenario(uint64_t campaignSeed, int run);

// The 64-bit mix of SplitMix64: spreads neighbouring numbers far apart.
uint64_t Mix(uint64_t x);

}  // namespace kelto::campaign
