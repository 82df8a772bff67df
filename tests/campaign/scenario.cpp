#include "scenario.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "base/format.h"
#include "platform/hash.h"
#include "support/test_bytes.h"

namespace kelto::campaign {

namespace {

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

using Random = std::mt19937_64;

int64_t between(Random& random, int64_t low, int64_t high) {
  return std::uniform_int_distribution<int64_t>(low, high)(random);
}
bool chance(Random& random, double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }
template <typename T>
const T& pick(Random& random, const std::vector<T>& from) {
  return from[static_cast<size_t>(between(random, 0, static_cast<int64_t>(from.size()) - 1))];
}

// The MD5 of `body` as raw bytes.
std::string md5(const std::string& body) {
  platform::Hash hash(DigestAlgorithm::MD5);
  (void)hash.Update(body.data(), body.size());
  std::vector<uint8_t> digest = hash.Finish().value();
  return std::string(digest.begin(), digest.end());
}

std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) out += Format("%02x", static_cast<int>(b));
  return out;
}

// How a run's server names its versions.
enum class Validators { None, StrongETag, WeakETag, DigestETag, LastModified, Both };

FileVersion makeVersion(Random& random, int64_t size, int number, Validators validators, bool contentMD5) {
  FileVersion v;
  v.body = testing::PatternBytes(static_cast<size_t>(size), static_cast<uint32_t>(random()));
  const std::string tag = Format("v%d-%x", number, static_cast<uint64_t>(random() & 0xffffff));
  switch (validators) {
    case Validators::None: break;
    case Validators::StrongETag: v.etag = "\"" + tag + "\""; break;
    case Validators::WeakETag: v.etag = "W/\"" + tag + "\""; break;
    case Validators::DigestETag: v.etag = "\"" + hex(md5(v.body)) + "\""; break;
    case Validators::LastModified: v.lastModified = Format("Tue, %02d Nov 2026 08:12:31 GMT", number + 1); break;
    case Validators::Both:
      v.etag = "\"" + tag + "\"";
      v.lastModified = Format("Tue, %02d Nov 2026 08:12:31 GMT", number + 1);
      break;
  }
  if (contentMD5) v.contentMD5 = testing::Base64Of(md5(v.body));
  return v;
}

// A change the client can notice without any validator: only another size.
bool changeNoticeableAtSameSize(Validators validators, bool contentMD5) {
  return contentMD5 || (validators != Validators::None && validators != Validators::WeakETag);
}

}  // namespace

uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

const char* Name(Misbehaviour m) {
  switch (m) {
    case Misbehaviour::Reset: return "reset";
    case Misbehaviour::Silence: return "silence";
    case Misbehaviour::Refuse: return "503/429";
    case Misbehaviour::WholeAnswer: return "200-for-206";
    case Misbehaviour::CutBody: return "cut";
    case Misbehaviour::PastTheRange: return "past-range";
    case Misbehaviour::Slow: return "slow";
  }
  return "?";
}

const char* Name(Servers s) {
  switch (s) {
    case Servers::One: return "one server";
    case Servers::Mirrors: return "mirrors";
    case Servers::Pool: return "pool";
  }
  return "?";
}

const char* Name(Interrupt i) {
  switch (i) {
    case Interrupt::None: return "run";
    case Interrupt::Pause: return "pause";
    case Interrupt::Cancel: return "cancel";
    case Interrupt::Kill: return "kill";
  }
  return "?";
}

Scenario DrawScenario(uint64_t campaignSeed, int run) {
  Scenario s;
  s.campaignSeed = campaignSeed;
  s.run = run;
  s.seed = Mix(campaignSeed ^ Mix(static_cast<uint64_t>(run)));
  Random random(s.seed);

  // 64 KiB to 12 MiB, evenly over the orders of magnitude, at odd sizes.
  double low = std::log(64.0 * KiB), high = std::log(12.0 * MiB);
  s.size = static_cast<int64_t>(std::exp(std::uniform_real_distribution<double>(low, high)(random))) + between(random, 0, 4095);
  s.connections = static_cast<int>(pick<int64_t>(random, {1, 2, 4, 8, 16, static_cast<int>(between(random, 1, 16))}));
  // Half the runs at a pace that lets interruptions land in the middle.
  if (chance(random, 0.5)) s.rate = between(random, 512 * KiB, 8 * MiB);

  const Validators validators = pick<Validators>(random, {Validators::None, Validators::StrongETag, Validators::WeakETag,
                                                          Validators::DigestETag, Validators::LastModified,
                                                          Validators::Both});
  const bool contentMD5 = chance(random, 0.2);
  const int versions = chance(random, 0.35) ? (chance(random, 0.2) ? 3 : 2) : 1;
  int64_t size = s.size;
  for (int v = 0; v < versions; ++v) {
    if (v > 0 && (!changeNoticeableAtSameSize(validators, contentMD5) || chance(random, 0.3))) {
      size = std::max<int64_t>(1, size + between(random, -size / 2, size / 2) + 1);
    }
    s.versions.push_back(makeVersion(random, size, v, validators, contentMD5));
  }

  s.faultRate = pick<double>(random, {0.0, 0.03, 0.1, 0.25});
  const std::vector<Misbehaviour> all = {Misbehaviour::Reset,   Misbehaviour::Silence,      Misbehaviour::Refuse,
                                         Misbehaviour::WholeAnswer, Misbehaviour::CutBody, Misbehaviour::PastTheRange,
                                         Misbehaviour::Slow};
  for (Misbehaviour m : all) {
    if (chance(random, 0.5)) s.misbehaviours.push_back(m);
  }
  if (s.misbehaviours.empty()) s.misbehaviours.push_back(pick(random, all));
  if (chance(random, 0.1)) {
    s.hostileName = pick<std::string>(random, {"../escape.bin", "../outside/keep.txt", "..\\..\\escape.bin",
                                               "sub/../../escape.bin", "/outside/absolute.bin"});
  }

  // Up to three interruptions, each followed by a rerun.
  const int interrupts = static_cast<int>(pick<int64_t>(random, {0, 1, 1, 2, 3}));
  for (int i = 0; i <= interrupts; ++i) {
    Invocation call;
    if (i < interrupts) {
      call.interrupt = pick<Interrupt>(random, {Interrupt::Pause, Interrupt::Cancel, Interrupt::Kill, Interrupt::Kill});
      call.interruptAt = between(random, 0, s.size);
      call.deleteSidecarToo = chance(random, 0.5);
    }
    if (chance(random, 0.12)) {
      call.downAt = between(random, 0, s.size);
      // Blips, and outages of a few seconds that the download waits out.
      call.downMillis = static_cast<int>(chance(random, 0.5) ? between(random, 300, 3000) : between(random, 3000, 8000));
    }
    s.invocations.push_back(call);
  }
  // Each new version takes the place of the last one before a rerun or
  // while a run goes on, at distinct moments.
  std::vector<std::pair<size_t, bool>> moments;  // (run, before it starts)
  for (size_t i = 0; i < s.invocations.size(); ++i) {
    moments.emplace_back(i, false);
    if (i > 0) moments.emplace_back(i, true);
  }
  std::shuffle(moments.begin(), moments.end(), random);
  for (int v = 1; v < versions && v <= static_cast<int>(moments.size()); ++v) {
    auto [i, before] = moments[static_cast<size_t>(v - 1)];
    if (before) {
      s.invocations[i].changeBefore = true;
    } else {
      s.invocations[i].changeAt = between(random, 0, s.size);
    }
  }
  // The campaign looks at the bytes sent every 20 ms: unpaced, a file is
  // often whole before an interruption, a change or an outage due in the
  // middle could happen, and what follows them is never tried. A run with
  // such events gets a pace that still lets the whole file pass within a
  // second or two.
  const bool eventsInARun = std::any_of(s.invocations.begin(), s.invocations.end(), [](const Invocation& call) {
    return call.interrupt != Interrupt::None || call.changeAt || call.downAt;
  });
  if (s.rate == 0 && eventsInARun) s.rate = std::max<int64_t>(s.size / s.connections, 2 * MiB);
  // Drawn last, so that the draws above stay what they were for a seed.
  if (chance(random, 0.3)) {
    s.servers = chance(random, 0.5) ? Servers::Mirrors : Servers::Pool;
    s.serverCount = static_cast<int>(between(random, 2, 3));
  }
  return s;
}

std::string Scenario::Describe() const {
  std::string text = Format("%d bytes, %d connections", size, connections);
  if (rate > 0) text += Format(" of %d B/s", rate);
  text += Format(", %d version(s)", versions.size());
  if (servers != Servers::One) text += Format(" from %d %s", serverCount, Name(servers));
  const FileVersion& v = versions.front();
  if (!v.etag.empty()) text += " ETag " + v.etag;
  if (!v.lastModified.empty()) text += " Last-Modified";
  if (!v.contentMD5.empty()) text += " Content-MD5";
  text += Format(", %d%% faulty:", static_cast<int>(faultRate * 100 + 0.5));
  for (Misbehaviour m : misbehaviours) text += std::string(" ") + Name(m);
  if (!hostileName.empty()) text += ", name " + hostileName;
  text += ";";
  for (const Invocation& call : invocations) {
    text += " ";
    if (call.changeBefore) text += "change+";
    text += Name(call.interrupt);
    if (call.interrupt != Interrupt::None) text += Format("@%d", call.interruptAt);
    if (call.changeAt) text += Format("(change@%d)", *call.changeAt);
    if (call.downAt) text += Format("(down@%d for %d ms)", *call.downAt, call.downMillis);
  }
  return text;
}

}  // namespace kelto::campaign
