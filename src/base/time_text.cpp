/*
 * Turns instants into calendar text and back. Fields come either from the C library's local time
 * zone or from plain arithmetic with a given offset; the local RFC 3339 form takes the offset from
 * the first and formats with the second. The reader checks fields at fixed positions, then
 * subtracts the offset to get back to UTC.
 */
#include "base/time_text.h"

#include <ctime>
#include <limits>

#include "base/format.h"

namespace kelto {
namespace {

using namespace std::chrono;

struct CivilTime {
  int year, month, day, hour, minute, second;
};

CivilTime localCivil(SystemTime t) {
  // Floored, not cut towards zero: half a second before 1970 belongs to second -1, and the
  // fraction left over is never negative.
  std::time_t secs = static_cast<std::time_t>(floor<seconds>(t).time_since_epoch().count());
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &secs);
#else
  localtime_r(&secs, &tm);
#endif
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

CivilTime civilAt(SystemTime t, int offsetSeconds) {
  // Shifting the instant by the offset and then reading it as if it were UTC gives the local
  // fields.
  auto local = floor<seconds>(t) + seconds(offsetSeconds);
  auto days = floor<std::chrono::days>(local);
  year_month_day ymd(days);
  hh_mm_ss hms(local - days);
  return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())),
          int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count())};
}

bool digits(std::string_view s, size_t pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

SystemTime Now() { return time_point_cast<nanoseconds>(system_clock::now()); }

int LocalUtcOffsetSeconds(SystemTime t) {
  CivilTime c = localCivil(t);
  // Reads the local fields as if they were UTC; the distance to the real instant is the offset.
  // 11:22:44 local at 03:22:44 UTC gives 28800.
  auto localAsUtc = sys_days(year{c.year} / c.month / c.day) + hours(c.hour) + minutes(c.minute) + seconds(c.second);
  return static_cast<int>((localAsUtc - floor<seconds>(t)).count());
}

std::string FormatRFC3339Nano(SystemTime t) { return FormatRFC3339Nano(t, LocalUtcOffsetSeconds(t)); }

std::string FormatRFC3339Nano(SystemTime t, int offsetSeconds) {
  CivilTime c = civilAt(t, offsetSeconds);
  std::string out = Format("%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  int64_t nanos = (t - floor<seconds>(t)).count();
  if (nanos != 0) {
    // Padded to nine digits so that leading zeros count: 5000000 ns becomes "005000000", then
    // ".005". The trimming stops because nanos is not zero here.
    std::string frac = Format("%09d", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (offsetSeconds == 0) {
    out += "Z";
  } else {
    int minutesEast = offsetSeconds / 60;
    char sign = minutesEast < 0 ? '-' : '+';
    // The sign is written apart, so both parts must be positive: -19800 seconds is -330 minutes
    // and gives "-05:30".
    if (minutesEast < 0) minutesEast = -minutesEast;
    out += Format("%c%02d:%02d", sign, minutesEast / 60, minutesEast % 60);
  }
  return out;
}

Result<SystemTime> ParseRFC3339(std::string_view s) {
  const Error bad = Errorf("无法解析时间 %s：不是 RFC 3339 格式", s);
  int y, mo, d, h, mi, sec;
  // Twenty characters are the 19 of date and time plus at least a "Z", so the fixed positions up
  // to s[19] can be read.
  if (s.size() < 20 || !digits(s, 0, 4, y) || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
      s[16] != ':' || !digits(s, 17, 2, sec)) {
    return bad;
  }
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || sec > 59) return bad;
  year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  if (d < 1 || !ymd.ok()) return bad;

  size_t pos = 19;
  int64_t nanos = 0;
  if (s[pos] == '.' || s[pos] == ',') {
    size_t begin = ++pos;
    // The first digit is worth 100000000 ns. After nine digits the scale is 0, so further digits
    // are accepted but add nothing.
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == begin) return bad;
  }
  int offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return bad;
    }
    offset = (oh * 60 + om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad;
  }
  if (pos != s.size()) return bad;

  sys_seconds t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(sec) - seconds(offset);
  // Nanoseconds in 64 bits reach only the years 1678 to 2262; a time outside
  // them would overflow.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  if (t.time_since_epoch().count() > kLimit || t.time_since_epoch().count() < -kLimit) return bad;
  return SystemTime(t) + nanoseconds(nanos);
}

std::string FormatLocalDateTime(SystemTime t) {
  CivilTime c = localCivil(t);
  return Format("%04d/%02d/%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace kelto
