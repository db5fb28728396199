/*
 * Writes and reads HTTP dates. formatHTTPDate fills a fixed 29-character buffer from std::chrono
 * calendar arithmetic, and httpDate wraps that buffer in a string. parseHTTPDate tries the three
 * accepted forms with sscanf in turn, checks the fields' ranges and converts them with timegm.
 */
#include "host/http/http_date.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "host/foundation/string_compare.h"

namespace host::http {

namespace {
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int monthIndex(std::string_view m) {
  for (int i = 0; i < 12; ++i)
    if (equalsIgnoringCase(m, kMonths[i])) return i;
  return -1;
}
}  // namespace

// Written by hand rather than with strftime, whose names follow the locale,
// and from the calendar arithmetic rather than gmtime_r, which takes a
// process-wide lock.
void formatHTTPDate(std::time_t t, char (&out)[kHTTPDateLength + 1]) {
  using namespace std::chrono;
  // For t = 0: day is 1970-01-01, time is 00:00:00, and c_encoding gives 4, which indexes "Thu"
  // (Sunday is 0).
  const sys_seconds at{seconds{t}};
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  const unsigned wday = weekday{day}.c_encoding();
  auto two = [](char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  std::memcpy(out, kDays[wday], 3);
  out[3] = ',';
  out[4] = ' ';
  two(out + 5, static_cast<unsigned>(date.day()));
  out[7] = ' ';
  std::memcpy(out + 8, kMonths[static_cast<unsigned>(date.month()) - 1], 3);
  out[11] = ' ';
  const int y = static_cast<int>(date.year());
  // Years outside 0..9999 are clamped, so that exactly four digits fill positions 12 to 15.
  const unsigned year = static_cast<unsigned>(std::clamp(y, 0, 9999));
  two(out + 12, year / 100);
  two(out + 14, year % 100);
  out[16] = ' ';
  two(out + 17, static_cast<unsigned>(time.hours().count()));
  out[19] = ':';
  two(out + 20, static_cast<unsigned>(time.minutes().count()));
  out[22] = ':';
  two(out + 23, static_cast<unsigned>(time.seconds().count()));
  // Copies " GMT" together with its terminating NUL, which lands at out[29].
  std::memcpy(out + 25, " GMT", 5);
}

std::string httpDate(std::time_t t) {
  char buf[kHTTPDateLength + 1];
  formatHTTPDate(t, buf);
  return std::string(buf, kHTTPDateLength);
}

std::optional<std::time_t> parseHTTPDate(std::string_view text) {
  std::string s(text);
  char month[4] = {};
  struct tm g {};
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  // n stays 0 unless sscanf reaches %n, which happens only when the whole pattern, including the
  // trailing "GMT", matched. A match count of 6 alone does not prove that. n is reset before each
  // later attempt.
  int n = 0;
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (std::sscanf(s.c_str(), "%*3s, %2d %3s %4d %2d:%2d:%2d GMT%n", &day, month, &year, &hh, &mm, &ss, &n) == 6 && n) {
  } else if (n = 0; std::sscanf(s.c_str(), "%*[A-Za-z], %2d-%3s-%2d %2d:%2d:%2d GMT%n", &day, month, &year, &hh, &mm,
                                &ss, &n) == 6 &&
                    n) {
    // Two-digit years: 94 becomes 1994 and 69 becomes 2069.
    year += year < 70 ? 2000 : 1900;  // "Sunday, 06-Nov-94 08:49:37 GMT"
  } else if (n = 0;
             std::sscanf(s.c_str(), "%*3s %3s %2d %2d:%2d:%2d %4d%n", month, &day, &hh, &mm, &ss, &year, &n) == 6 &&
             n) {
    // "Sun Nov  6 08:49:37 1994"
  } else {
    return std::nullopt;
  }
  int mon = monthIndex(month);
  // A seconds value of 60 is admitted for a leap second; month is -1 when the name matched none of
  // kMonths.
  if (mon < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  g.tm_year = year - 1900;
  g.tm_mon = mon;
  g.tm_mday = day;
  g.tm_hour = hh;
  g.tm_min = mm;
  g.tm_sec = ss;
  return ::timegm(&g);
}

}  // namespace host::http
