/*
 * Finds dates in free text by formats made of tokens, and writes times by a similar token
 * language. For reading, dateParseMulti splits a list of formats and hands them one after another
 * to dateParse, which upper-cases text and format, takes a possible start from dateFindToken, lets
 * dateMatchAt collect the fields from there and has dateBuild complete, check and convert them.
 * The name set travels down this whole path, and its numberMode decides in dateBuild whether the
 * result is epoch seconds or a YYYYMMDD number.
 */
#include "foundation/date.h"

#include "foundation/timeutil.h"
#include "foundation/str.h"
#include "foundation/strquote.h"
#include "foundation/strsplit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>

namespace {

const char *const kShortMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                    "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char *const kLongMonths[] = {"JANUARY", "FEBRUARY", "MARCH",     "APRIL",   "MAY",      "JUNE",
                                   "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
const char *const kDaySuffixes[] = {"ST", "ND", "RD", "TH"};

const DateNames kEnglish = {12, kShortMonths, kLongMonths, 4, kDaySuffixes, 0};
const DateNames kEnglishNumber = {12, kShortMonths, kLongMonths, 4, kDaySuffixes, 1};

// hours is how far the zone's clock is ahead of UTC, so dateBuild subtracts it: 12:00 EST (-5)
// becomes 17:00 UTC.
struct Zone {
  const char *name;
  int hours;
};
// Names must be three characters long, because dateMatchAt moves on by three from where it finds
// one. They are tried in this order and the first one found wins.
const Zone kZones[] = {{"HST", -10}, {"PST", -8}, {"PDT", -7}, {"MST", -7}, {"MDT", -6}, {"CST", -6}, {"CDT", -5},
                       {"EST", -5},  {"EDT", -4}, {"AST", -4}, {"ADT", -3}, {"GMT", 0},  {"WET", 0},  {"BST", 1},
                       {"IST", 1},   {"CET", 1},  {"EET", 2},  {"MSK", 3},  {"MSD", 4}};

std::atomic<int> g_dateFlag{0};

bool dateIsDigit(char c) { return c >= '0' && c <= '9'; }
bool dateIsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Changes ASCII letters alone and ignores the locale, so bytes above 127 pass unchanged and the
// copy keeps the length and positions of its source.
char dateUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool dateIsFieldLetter(char c) {
  return c == 'D' || c == 'M' || c == 'Y' || c == 'H' || c == 'N' || c == 'S';
}

std::string dateUpperCopy(const char *s) {
  std::string r(s ? s : "");
  for (char &c : r) c = dateUpper(c);
  return r;
}

// Case-insensitive comparison of pos with the whole of name.
bool dateStartsNoCase(const char *pos, const char *name) {
  if (!name || !*name) return false;
  for (; *name; ++name, ++pos) {
    if (!*pos || dateUpper(*pos) != dateUpper(*name)) return false;
  }
  return true;
}

bool dateFormatAt(std::string_view f, size_t i, std::string_view token) { return f.substr(i, token.size()) == token; }

const DateNames *dateNamesOrDefault(const DateNames *names) { return names ? names : &kEnglish; }

int dateMatchMonth(const char *const *list, int count, const char *pos, int *length, char *monthOut) {
  if (!list || !pos || !length || !monthOut) return 0;
  for (int i = 0; i < count; ++i) {
    // The first name that fits wins, so in a set where one name begins another, the longer one has
    // to come first.
    if (dateStartsNoCase(pos, list[i])) {
      std::snprintf(monthOut, 4, "%d", (i + 1) % 1000);
      *length = static_cast<int>(std::strlen(list[i]));
      return 1;
    }
  }
  return 0;
}

// Earliest occurrence in text of any of the names (case-sensitive).
const char *dateFindEarliest(const char *text, const char *const *list, int count) {
  const char *best = nullptr;
  if (!list) return nullptr;
  for (int i = 0; i < count; ++i) {
    if (!list[i] || !*list[i]) continue;
    const char *p = std::strstr(text, list[i]);
    if (p && (!best || p < best)) best = p;
  }
  return best;
}

// month must be 1 to 12, since it indexes the table; dateBuild checks that first.
int dateDaysInMonth(int64_t year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return days[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t dateDaysFromCivil(int64_t y, int m, int d) {
  // January and February count as the last two months of the year before, which puts the leap day
  // at the end of the counted year. For 2000-03-01 this gives era 5, yoe 0, doy 0 and doe 0, thus
  // 5 * 146097 - 719468 = 11017 days.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// -1 marks a field the text did not give, for dateBuild to fill in. yearDigits keeps how the year
// was written, since the value 5 alone cannot tell "05" from "0005".
struct DateFields {
  int64_t day = -1, month = -1, year = -1, hour = -1, minute = -1, second = -1;
  int yearDigits = 0;
  bool zone = false;
  int zoneHours = 0;
};

// Matches the whole format against the text from position start.
bool dateMatchAt(const DateNames *names, const std::string &text, size_t start, const std::string &format,
                 DateFields &out) {
  // Fields are gathered in a local copy, and out is written after a full match, so a failed try
  // leaves the caller's fields as they were. Text behind the end of the format is not looked at.
  DateFields f;
  size_t ti = start;
  size_t fi = 0;
  const size_t tn = text.size();
  std::string_view fv(format);
  while (fi < format.size()) {
    char c = format[fi];
    // Word tokens are tested before single letters, because SHORTMONTH starts with S and would
    // otherwise be taken for a digit of the seconds.
    if (dateFormatAt(fv, fi, "#S")) {
      if (ti >= tn || !dateIsSpace(text[ti])) return false;
      while (ti < tn && dateIsSpace(text[ti])) ++ti;
      fi += 2;
    } else if (dateFormatAt(fv, fi, "LONGMONTH") || dateFormatAt(fv, fi, "SHORTMONTH")) {
      bool isLong = c == 'L';
      int length = 0;
      char month[8] = {0};
      int ok = isLong ? dateMatchLongMonth(names, text.c_str() + ti, &length, month)
                      : dateMatchShortMonth(names, text.c_str() + ti, &length, month);
      if (!ok) return false;
      f.month = std::atoi(month);
      ti += static_cast<size_t>(length);
      fi += isLong ? 9 : 10;
    } else if (dateFormatAt(fv, fi, "LONGDAY")) {
      int length = 0;
      char day[16] = {0};
      if (!dateMatchDaySuffix(names, text.c_str() + ti, &length, day)) return false;
      f.day = std::atoll(day);
      ti += static_cast<size_t>(length);
      fi += 7;
    } else if (dateFormatAt(fv, fi, "ZZZ")) {
      // Four characters are searched, so one character may stand before the zone name: " EST" is
      // found at 1 and the position moves on by 4. Without a known name up to three characters are
      // skipped and zone stays false, which leaves the date in local time.
      std::string four = text.substr(ti, 4);
      size_t advance = four.size() < 3 ? four.size() : 3;
      for (const Zone &z : kZones) {
        size_t p = four.find(z.name);
        if (p != std::string::npos) {
          f.zone = true;
          f.zoneHours = z.hours;
          advance = p + 3;
          break;
        }
      }
      ti += advance;
      fi += 3;
    } else if (dateIsFieldLetter(c)) {
      // Letters are compared before digits are read: with the format "DD" the text "D7" uses up
      // one D as a literal and then reads 7 as a one-digit day.
      if (ti < tn && text[ti] == c) {  // the letter itself, as a literal
        ++ti;
        ++fi;
        continue;
      }
      size_t want;
      size_t need;
      // With '+' one digit is enough and a second is taken if present; a run of letters wants
      // exactly as many digits as it is long. So "M+" reads both "3" and "12", while "MM" refuses
      // "3".
      if (fi + 1 < format.size() && format[fi + 1] == '+') {
        want = 2;
        need = 1;
        fi += 2;
      } else {
        size_t n = 0;
        while (fi + n < format.size() && format[fi + n] == c && n < 10) ++n;
        want = need = n;
        fi += n;
      }
      int64_t value = 0;
      size_t got = 0;
      while (got < want && ti < tn && dateIsDigit(text[ti])) {
        value = value * 10 + (text[ti] - '0');
        ++ti;
        ++got;
      }
      if (got < need) return false;
      switch (c) {
        case 'D': f.day = value; break;
        case 'M': f.month = value; break;
        case 'Y': f.year = value; f.yearDigits = static_cast<int>(got); break;
        case 'H': f.hour = value; break;
        case 'N': f.minute = value; break;
        default: f.second = value; break;
      }
    } else {
      if (ti >= tn || text[ti] != c) return false;
      ++ti;
      ++fi;
    }
  }
  out = f;
  return true;
}

// Completes the fields and converts them; false for a date out of range.
bool dateBuild(const DateNames *names, const DateFields &f, int64_t *result) {
  int64_t now = timeGetCurrent();
  struct tm today;
  timeLocal(&now, &today);
  int64_t year = f.year >= 0 ? f.year : today.tm_year + 1900;
  // Two-digit years turn at 70: 69 becomes 2069 and 70 becomes 1970. The digit count decides
  // whether this applies, so a year written 0069 stays 69.
  if (f.year >= 0 && f.yearDigits <= 2) year = f.year < 70 ? 2000 + f.year : 1900 + f.year;
  int64_t month = f.month >= 0 ? f.month : today.tm_mon + 1;
  int64_t day = f.day >= 0 ? f.day : today.tm_mday;
  int64_t hour = f.hour >= 0 ? f.hour : 0;
  int64_t minute = f.minute >= 0 ? f.minute : 0;
  int64_t second = f.second >= 0 ? f.second : 0;

  if (year < 1 || year > 1900 + 9999) return false;
  if (month < 1 || month > 12) return false;
  if (day < 1 || day > dateDaysInMonth(year, static_cast<int>(month))) return false;
  // Number mode gives the date alone: the time of day plays no part in it.
  if (names->numberMode) {
    *result = day + (month + year * 100) * 100;
    return true;
  }
  if (hour > 23 || minute > 59 || second > 60) return false;
  // A named zone needs no zone rules of the system: 1970-01-02 00:00 EST is 1 * 86400 + 5 * 3600 =
  // 104400.
  if (f.zone) {
    // The text's clock time in the named zone.
    int64_t days = dateDaysFromCivil(year, static_cast<int>(month), static_cast<int>(day));
    *result = days * 86400 + hour * 3600 + minute * 60 + second - static_cast<int64_t>(f.zoneHours) * 3600;
    return true;
  }
  struct tm tm = {};
  tm.tm_year = static_cast<int>(year - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  tm.tm_isdst = -1;  // the zone rules of that date decide
  int64_t t = timeMake(&tm);
  if (t == -1) return false;
  *result = t;
  return true;
}

// Trims blanks and tabs at both ends.
std::string dateTrimFormat(const char *s) {
  std::string_view v(s ? s : "");
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return std::string(v);
}

}  // namespace

int dateMatchShortMonth(const DateNames *names, const char *pos, int *length, char *monthOut) {
  const DateNames *n = dateNamesOrDefault(names);
  return dateMatchMonth(n->shortMonths, n->monthCount, pos, length, monthOut);
}

int dateMatchLongMonth(const DateNames *names, const char *pos, int *length, char *monthOut) {
  const DateNames *n = dateNamesOrDefault(names);
  return dateMatchMonth(n->longMonths, n->monthCount, pos, length, monthOut);
}

int dateMatchDaySuffix(const DateNames *names, const char *pos, int *length, char *dayOut) {
  const DateNames *n = dateNamesOrDefault(names);
  if (!pos || !length || !dayOut || !n->daySuffixes) return 0;
  int digits = 0;
  while (dateIsDigit(pos[digits])) ++digits;
  if (digits < 1 || digits > 10) return 0;
  for (int i = 0; i < n->daySuffixCount; ++i) {
    if (dateStartsNoCase(pos + digits, n->daySuffixes[i])) {
      std::memcpy(dayOut, pos, static_cast<size_t>(digits));
      dayOut[digits] = '\0';
      *length = digits + static_cast<int>(std::strlen(n->daySuffixes[i]));
      return 1;
    }
  }
  return 0;
}

// Gives a place worth trying, not a match: dateMatchAt still checks the whole format there. Names
// are compared exactly here, so text and format have to be upper-cased before, as dateParse does.
const char *dateFindToken(const DateNames *names, const char *text, const char *format) {
  if (!text || !format || !*format) return nullptr;
  const DateNames *n = dateNamesOrDefault(names);
  std::string_view f(format);
  if (f.substr(0, 9) == "LONGMONTH") return dateFindEarliest(text, n->longMonths, n->monthCount);
  if (f.substr(0, 10) == "SHORTMONTH") return dateFindEarliest(text, n->shortMonths, n->monthCount);
  if (f.substr(0, 7) == "LONGDAY") {
    for (const char *p = text; *p; ++p) {
      if (!dateIsDigit(*p) || (p > text && dateIsDigit(p[-1]))) continue;
      int length = 0;
      char day[16];
      if (dateMatchDaySuffix(n, p, &length, day)) return p;
    }
    return nullptr;
  }
  // A field normally begins at the first digit. If the text itself begins with the token's letter,
  // the strchr below returns that position, in line with dateMatchAt accepting the letter as a
  // literal.
  if (dateIsFieldLetter(format[0]) && format[0] != text[0]) {
    for (const char *p = text; *p; ++p)
      if (dateIsDigit(*p)) return p;
    return nullptr;
  }
  if (!*text) return nullptr;
  return std::strchr(text, format[0]);
}

int dateParse(const DateNames *names, const char *text, const char *format, int64_t *result) {
  if (!text || !format || !result) return 0;
  const DateNames *n = dateNamesOrDefault(names);
  std::string t = dateUpperCopy(text);
  std::string f = dateUpperCopy(format);
  if (f.empty()) return 0;
  if (f == "EPOCHSECONDS") {
    if (t.empty()) return 0;
    int64_t v = std::strtoll(t.c_str(), nullptr, 10);
    if (v == 0) return 0;
    *result = v;
    return 1;
  }
  // A candidate that fails sends the search on from the next character. With "M+/D+/YYYY" in "ON 5
  // 3/4/2020" the first candidate is the 5, which fails at the missing slash, and the second is
  // the 3, which matches.
  const char *cand = dateFindToken(n, t.c_str(), f.c_str());
  while (cand) {
    size_t start = static_cast<size_t>(cand - t.c_str());
    DateFields fields;
    if (dateMatchAt(n, t, start, f, fields)) {
      int64_t value = 0;
      // A full match with impossible fields ends this format's search; later positions are not
      // tried, and dateParseMulti goes on to the next format.
      if (!dateBuild(n, fields, &value)) return 0;
      *result = value;
      return 1;
    }
    if (start + 1 >= t.size()) break;
    cand = dateFindToken(n, t.c_str() + start + 1, f.c_str());
  }
  return 0;
}

int64_t dateParseMulti(int mode, const char *fileName, const char *text, const char *formatList,
                       const DateNames *names) {
  (void)mode;
  (void)fileName;
  if (!text || !formatList || !*formatList) return 0;
  int count = 0;
  char **formats = nullptr;
  if (!strSplitComma(formatList, &count, &formats)) return 0;
  int64_t found = 0;
  // The strings built below can throw; catching it here lets strArrayFree release the split
  // formats in this case too.
  try {
    for (int i = 0; i < count && found == 0; ++i) {
      if (!formats[i]) continue;
      std::string format = dateTrimFormat(formats[i]);
      int64_t value = 0;
      if (!format.empty() && dateParse(names, text, format.c_str(), &value)) found = value;
    }
  } catch (const std::bad_alloc &) {
    found = 0;  // no memory to read the date: none found
  }
  strArrayFree(&count, &formats);
  return found;
}

int dateParseList(const char *text, const char *formatList, int64_t *result) {
  if (!result) return 0;
  *result = dateParseMulti(DATE_MODE_FIRST, nullptr, text, formatList, nullptr);
  return *result != 0 ? 1 : 0;
}

int dateParseNumber(const char *text, const char *formatList, int64_t *result) {
  if (!result) return 0;
  *result = dateParseMulti(DATE_MODE_FIRST, nullptr, text, formatList, &kEnglishNumber);
  return *result != 0 ? 1 : 0;
}

int dateFormat(const char *format, int64_t t, char **out) {
  if (!format || !out) return -1;
  std::string_view f(format);
  if (f.size() == 12) {
    std::string upper = dateUpperCopy(format);
    if (upper == "EPOCHSECONDS") {
      char number[32];
      std::snprintf(number, sizeof number, "%lld", static_cast<long long>(t));
      char *r = strDup(number);
      if (!r) return -2;
      *out = r;
      return 0;
    }
  }
  struct Rule {
    const char *token;
    const char *conversion;
  };
  // The first token that fits wins, so YYYY must stand before YY; the other way round "YYYY" would
  // become "%y%y" and print the short year twice. "DD.MM.YYYY" turns into "%d.%m.%Y".
  static const Rule rules[] = {{"DAY", "%A"},   {"SHORTDAY", "%a"}, {"DD", "%d"},         {"D+", "%d"},
                               {"YYYY", "%Y"},  {"YY", "%y"},       {"MONTH", "%B"},      {"SHORTMONTH", "%b"},
                               {"MM", "%m"},    {"M+", "%m"},       {"HH", "%H"},         {"H+", "%H"},
                               {"NN", "%M"},    {"N+", "%M"},       {"SS", "%S"},         {"S+", "%S"}};
  std::string conv;
  for (size_t i = 0; i < f.size();) {
    bool matched = false;
    for (const Rule &r : rules) {
      size_t len = std::strlen(r.token);
      if (f.substr(i, len) == r.token) {
        conv += r.conversion;
        i += len;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (f[i] == '%') conv += '%';  // a literal percent sign stays literal
    conv += f[i];
    ++i;
  }
  struct tm tm;
  timeLocal(&t, &tm);
  char *r = nullptr;
  if (conv.empty()) {
    r = static_cast<char *>(std::calloc(1, 1));
    if (!r) return -2;
    *out = r;
    return 0;
  }
  // Grow until the text fits: names of days and months are longer than
  // their tokens.
  for (size_t size = 2 * f.size() + 16; size <= 64 * f.size() + 1024; size *= 2) {
    char *buffer = static_cast<char *>(std::calloc(size, 1));
    if (!buffer) return -2;
    size_t written = std::strftime(buffer, size, conv.c_str(), &tm);
    // strftime returns 0 when the buffer is too small and also when the text is empty, so both
    // lead to a larger buffer, and after the last size an empty string is handed out.
    if (written > 0) {
      r = buffer;
      break;
    }
    std::free(buffer);
  }
  if (!r) {
    r = static_cast<char *>(std::calloc(1, 1));
    if (!r) return -2;
  }
  *out = r;
  return 0;
}

void dateSetFlag(int value) { g_dateFlag.store(value, std::memory_order_relaxed); }
