/*
 * Checks date parsing and formatting against the system's own GNU date command, so that zone rules
 * and daylight saving are computed at run time instead of being written into the expected values.
 * A fixture sets the zone of the process before a test and remembers it, because parser and
 * reference command must use the same zone to agree. Parse results are epoch seconds, or in number
 * mode an integer such as 20040312. Further tests cover bad input, generated text, the clock used
 * for missing fields, and caller-supplied month names.
 */
#include "foundation/date.h"

#include "foundation/timeutil.h"
#include "support/testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Copies and frees a string handed out by dateFormat. Null becomes a visible marker, since
// building a std::string from a null pointer is undefined.
std::string take(char *s) {
  std::string r = s ? s : "<NULL>";
  std::free(s);
  return r;
}

// The real GNU date, with the zone and the C locale fixed.
std::string gnuDate(const std::string &tz, const std::string &args) {
  // The trailing newline of date is dropped below, so the text can be compared whole with a
  // formatted string.
  std::string out;
  int rc = testRunCommand("LC_ALL=C TZ=" + tz + " date " + args, &out);
  // EXPECT and not ASSERT: the fatal macros return without a value and do not compile in a
  // function that returns a string.
  EXPECT_EQ(rc, 0) << args;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The single quotes keep a date and time with a blank in one argument. The result is negative for
// instants before 1970, as in the 1850 cases.
int64_t gnuSeconds(const std::string &tz, const std::string &when) {
  return std::strtoll(gnuDate(tz, "-d '" + when + "' +%s").c_str(), nullptr, 10);
}

class DateTest : public ::testing::Test {
 protected:
  // tzset makes the C library read TZ again. The copy in zone lets a test ask GNU date about the
  // same zone, so change the zone through here and not with setenv alone.
  void useZone(const char *tz) {
    zone = tz;
    setenv("TZ", tz, 1);
    tzset();
  }
  void SetUp() override { useZone("Europe/London"); }
  // A test may have installed a clock that points at one of its locals; it is detached here before
  // another test can read it.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
    timeSetTestClock(nullptr);
  }
  // Folds "no date" into -1, so a case whose real answer is one second before the epoch can't be
  // told from a failure. The odd start value would show up if the parser reported success without
  // storing a time.
  int64_t parse(const char *text, const char *formats) {
    int64_t t = -12345;
    if (!dateParseList(text, formats, &t)) return -1;
    return t;
  }
  std::string zone;
};

// Text around the date is skipped and letter case is ignored. D+ takes one digit or two, #S spans
// a run of blanks such as the tab and space after December, and N stands for minutes because M is
// the month. Fields of time that the format lacks read as midnight.
TEST_F(DateTest, ParsesLikeGnuDateInWinterAndSummer) {
  struct Case {
    const char *text;
    const char *formats;
    const char *gnu;
  } cases[] = {
      {"Published 12/03/2004", "DD/MM/YYYY", "2004-03-12 00:00"},
      {"2004-01-15 10:20:30", "YYYY-MM-DD HH:NN:SS", "2004-01-15 10:20:30"},
      {"2004-07-15 10:20:30", "YYYY-MM-DD HH:NN:SS", "2004-07-15 10:20:30"},
      {"stamp 2004-07-15T23:59:59Z", "YYYY-MM-DDTHH:NN:SS", "2004-07-15 23:59:59"},
      {"mar 5 2004", "SHORTMONTH#SD+#SYYYY", "2004-03-05"},
      {"on 5/3/2004 at 9:05", "D+/M+/YYYY AT H+:NN", "2004-03-05 09:05"},
      {"the 22nd of August 2004", "LONGDAY OF LONGMONTH YYYY", "2004-08-22"},
      {"December\t 31 1999", "LONGMONTH#SD+#SYYYY", "1999-12-31"},
      {"x 29/02/2004", "YYYY-MM-DD,DD/MM/YYYY", "2004-02-29"},
      {"12/03/1850", "DD/MM/YYYY", "1850-03-12"},
      {"01/01/1900", "DD/MM/YYYY", "1900-01-01"},
      {"0850-06-01", "YYYY-MM-DD", "0850-06-01"},
      {"2050-06-01 12:00", "YYYY-MM-DD HH:NN", "2050-06-01 12:00"},
      {"05/03/99", "DD/MM/YY", "1999-03-05"},
      {"05/03/04", "DD/MM/YY", "2004-03-05"},
  };
  // London and New York have summer time and UTC has none, so an offset wrongly applied to the
  // January or July cases shows up.
  for (const char *tz : {"Europe/London", "UTC", "America/New_York"}) {
    useZone(tz);
    for (const Case &c : cases)
      EXPECT_EQ(parse(c.text, c.formats), gnuSeconds(tz, c.gnu)) << tz << ": " << c.text << " / " << c.formats;
  }
}

// The last text fits both of its formats: month first gives 2 January, day first would give 1
// February. Swapping the list would change the result.
TEST_F(DateTest, FormatListsAreQuotedCommaLists) {
  // A format holding a comma is written in double quotes; blanks around a
  // format are not part of it.
  EXPECT_EQ(parse("December 31, 1999", "DD/MM/YYYY,\"LONGMONTH D+, YYYY\""), gnuSeconds(zone, "1999-12-31"));
  EXPECT_EQ(parse("1999-12-31", "DD/MM/YYYY,  YYYY-MM-DD "), gnuSeconds(zone, "1999-12-31"));
  // The first format that yields a date wins.
  EXPECT_EQ(parse("01/02/2003", "MM/DD/YYYY,DD/MM/YYYY"), gnuSeconds(zone, "2003-01-02"));
}

// A recognised zone name overrides the process zone, so the expected time is the same in London
// and Tokyo. EST is five hours behind UTC, so 10:00 becomes 15:00. CET stays one hour ahead even
// in July, so 10:00 becomes 09:00.
TEST_F(DateTest, ZoneNamesReadTheTimeInThatZone) {
  for (const char *tz : {"Europe/London", "Asia/Tokyo"}) {
    useZone(tz);
    EXPECT_EQ(parse("12/03/2004 10:00 GMT", "DD/MM/YYYY HH:NN ZZZ"), gnuSeconds("UTC", "2004-03-12 10:00")) << tz;
    EXPECT_EQ(parse("15/07/2004 10:00 GMT", "DD/MM/YYYY HH:NN ZZZ"), gnuSeconds("UTC", "2004-07-15 10:00")) << tz;
    EXPECT_EQ(parse("12/03/2004 10:00 EST", "DD/MM/YYYY HH:NN ZZZ"), gnuSeconds("UTC", "2004-03-12 15:00")) << tz;
    EXPECT_EQ(parse("15/07/2004 10:00 CET", "DD/MM/YYYY HH:NN ZZZ"), gnuSeconds("UTC", "2004-07-15 09:00")) << tz;
    // An unknown zone leaves the time local.
    EXPECT_EQ(parse("15/07/2004 10:00 XYZ", "DD/MM/YYYY HH:NN ZZZ"), gnuSeconds(tz, "2004-07-15 10:00")) << tz;
  }
}

// MAY in MAYBE looks like a short month, but the letter B follows where #S wants a blank. The
// search has to go on to "mar" instead of giving up.
TEST_F(DateTest, DigitCountsAndCandidates) {
  // DD needs two digits: no date in "mar 5 2004".
  EXPECT_EQ(parse("mar 5 2004", "SHORTMONTH#SDD#SYYYY"), -1);
  // The first digit run fails, a later one matches.
  EXPECT_EQ(parse("ref 7, dated 12/03/2004", "DD/MM/YYYY"), gnuSeconds(zone, "2004-03-12"));
  // A later candidate month name.
  EXPECT_EQ(parse("MAYBE on mar 05 2004", "SHORTMONTH#SDD#SYYYY"), gnuSeconds(zone, "2004-03-05"));
  EXPECT_EQ(parse("no date here", "DD/MM/YYYY"), -1);
}

// The two entry points differ on failure: dateParse leaves the caller's value alone, here 777,
// while dateParseList stores 0. Callers that rely on an old value surviving can't switch from one
// to the other. 1/3/2004 fails because DD and MM want two digits.
TEST_F(DateTest, MalformedDatesAreNoDates) {
  const char *bad[] = {"31/02/2004", "29/02/2003", "32/01/2004", "00/01/2004", "12/13/2004",
                       "12/00/2004", "", "//", "1/3/2004"};
  for (const char *text : bad) {
    int64_t t = 777;
    EXPECT_EQ(dateParse(nullptr, text, "DD/MM/YYYY", &t), 0) << text;
    EXPECT_EQ(t, 777) << text;
    EXPECT_EQ(dateParseList(text, "DD/MM/YYYY", &t), 0) << text;
    EXPECT_EQ(t, 0) << text;
  }
  for (const char *text : {"12/03/2004 24:00", "12/03/2004 10:60", "12/03/2004 10:5"}) {
    int64_t t = 777;
    EXPECT_EQ(dateParse(nullptr, text, "DD/MM/YYYY HH:NN", &t), 0) << text;
    EXPECT_EQ(t, 777) << text;
  }
  // Null or empty arguments are plain failures with result 0, also when the place for the result
  // is null.
  int64_t t = 5;
  EXPECT_EQ(dateParse(nullptr, nullptr, "DD", &t), 0);
  EXPECT_EQ(dateParse(nullptr, "12", nullptr, &t), 0);
  EXPECT_EQ(dateParse(nullptr, "12", "", &t), 0);
  EXPECT_EQ(dateParse(nullptr, "12", "DD", nullptr), 0);
  EXPECT_EQ(dateParseList("12/03/2004", nullptr, &t), 0);
  EXPECT_EQ(dateParseList("12/03/2004", "", &t), 0);
  EXPECT_EQ(dateParseList("12/03/2004", "DD/MM/YYYY", nullptr), 0);
  EXPECT_EQ(dateParseNumber(nullptr, "DD/MM/YYYY", &t), 0);
}

TEST_F(DateTest, ArbitraryTextAndFormatsNeverOverrun) {
  // Texts and formats built from the token alphabet, cut at every length:
  // the sanitizers see every read.
  const std::string alphabet = "0123456789/:- #SDMYHNZ+LONGMTHSRDAYEPOCHjanmarstndrdth\t";
  const char *formats[] = {"DD/MM/YYYY", "LONGDAY LONGMONTH YYYY", "SHORTMONTH#SD+#SYYYY", "HH:NN:SS ZZZ",
                           "ZZZ", "#S", "D+M+Y+", "YYYYYYYYYYYYY", "EPOCHSECONDS", "LONGMONTH", "LONGDAY"};
  // The fixed seed makes a failing round repeatable. Unsigned arithmetic wraps by definition, and
  // the upper bits are used because the low bits of such a generator repeat after short periods.
  unsigned x = 99;
  for (int round = 0; round < 400; ++round) {
    std::string text, format;
    for (int i = 0; i < 24; ++i) {
      x = x * 1103515245u + 12345u;
      text += alphabet[(x >> 16) % alphabet.size()];
      x = x * 1103515245u + 12345u;
      format += alphabet[(x >> 16) % alphabet.size()];
    }
    // Lengths 0, 5, 10, 15 and 20 are tried, so tokens end in the middle and the empty string is
    // covered. Parse results are ignored, as random text may happen to hold a date.
    for (size_t cut = 0; cut <= text.size(); cut += 5) {
      std::string t = text.substr(0, cut);
      int64_t value = 0;
      dateParse(nullptr, t.c_str(), format.substr(0, cut).c_str(), &value);
      for (const char *f : formats) dateParse(nullptr, t.c_str(), f, &value);
      char *out = nullptr;
      ASSERT_EQ(dateFormat(format.substr(0, cut).c_str(), 1100000000, &out), 0);
      std::free(out);
    }
  }
}

// With the clock at 2010-06-20 15:45, a lone year takes day and month from today but not the time:
// "born 1999" is midnight on 20 June 1999. A lone time takes the whole date.
TEST_F(DateTest, MissingFieldsComeFromToday) {
  int64_t now = gnuSeconds(zone, "2010-06-20 15:45");
  timeSetTestClock(&now);
  EXPECT_EQ(parse("born 1999", "YYYY"), gnuSeconds(zone, "1999-06-20"));
  EXPECT_EQ(parse("on 12/03", "DD/MM"), gnuSeconds(zone, "2010-03-12"));
  EXPECT_EQ(parse("at 10:30", "HH:NN"), gnuSeconds(zone, "2010-06-20 10:30"));
  int64_t n = 0;
  ASSERT_EQ(dateParseNumber("on 12/03", "DD/MM", &n), 1);
  EXPECT_EQ(n, 20100312);
}

// Two-digit years turn at 70: 69 gives 2069 and 70 gives 1970. A number of 0 marks a case without
// a date; n starts at -1 to prove that failure stores 0.
TEST_F(DateTest, NumberModeGivesYearMonthDay) {
  struct Case {
    const char *text;
    const char *formats;
    int64_t number;
  } cases[] = {
      {"05/03/99", "DD/MM/YY", 19990305},
      {"05/03/04", "DD/MM/YY", 20040305},
      {"05/03/69", "DD/MM/YY", 20690305},
      {"05/03/70", "DD/MM/YY", 19700305},
      {"12 mar 1850", "DD#SSHORTMONTH#SYYYY", 18500312},
      // Number mode gives the date only: the time fields are not checked.
      {"12/03/2004 25:00", "DD/MM/YYYY HH:NN", 20040312},
      {"12/03/2004 23:99:99", "DD/MM/YYYY HH:NN:SS", 20040312},
      {"x", "DD/MM/YYYY,YYYY", 0},
  };
  for (const Case &c : cases) {
    int64_t n = -1;
    EXPECT_EQ(dateParseNumber(c.text, c.formats, &n), c.number ? 1 : 0) << c.text;
    EXPECT_EQ(n, c.number) << c.text;
  }
}

// The token works in any letter case. A text of "0" counts as no date, so the epoch itself can't
// be read this way.
TEST_F(DateTest, EpochSeconds) {
  int64_t t = 0;
  ASSERT_EQ(dateParse(nullptr, "1100000000", "epochseconds", &t), 1);
  EXPECT_EQ(t, 1100000000);
  EXPECT_EQ(parse("1100000000", "EPOCHSECONDS"), 1100000000);
  EXPECT_EQ(dateParse(nullptr, "0", "EPOCHSECONDS", &t), 0);
  EXPECT_EQ(dateParse(nullptr, "abc", "EPOCHSECONDS", &t), 0);
  char *s = nullptr;
  ASSERT_EQ(dateFormat("EpochSeconds", 1100000000, &s), 0);
  EXPECT_EQ(take(s), "1100000000");
}

TEST_F(DateTest, OwnNameSets) {
  const char *shortNames[] = {"JAN", "FEB", "MRZ", "APR", "MAI", "JUN", "JUL", "AUG", "SEP", "OKT", "NOV", "DEZ"};
  const char *longNames[] = {"JANUAR", "FEBRUAR", "MAERZ",    "APRIL",    "MAI",     "JUNI",
                             "JULI",   "AUGUST",  "SEPTEMBER", "OKTOBER", "NOVEMBER", "DEZEMBER"};
  const char *suffixes[] = {"."};
  DateNames german = {12, shortNames, longNames, 1, suffixes, 0};
  int64_t t = 0;
  ASSERT_EQ(dateParse(&german, "am 3 okt 2004", "D+#SSHORTMONTH#SYYYY", &t), 1);
  EXPECT_EQ(t, gnuSeconds(zone, "2004-10-03"));
  ASSERT_EQ(dateParse(&german, "am 3. Dezember 2004", "LONGDAY LONGMONTH YYYY", &t), 1);
  EXPECT_EQ(t, gnuSeconds(zone, "2004-12-03"));
  // The same name set now makes dateParse store year * 10000 + month * 100 + day instead of
  // seconds: 2004, 5 and 3 give 20040503.
  german.numberMode = 1;
  ASSERT_EQ(dateParse(&german, "3 mai 2004", "D+#SSHORTMONTH#SYYYY", &t), 1);
  EXPECT_EQ(t, 20040503);
}

// The helpers return the number as decimal text without a leading zero, and in length the
// characters matched, so "23rd" gives "23" and 4. Twelve digits plus the terminator would need 13
// bytes, one more than day has, so that text is refused.
TEST_F(DateTest, MatchHelpers) {
  int length = 0;
  char month[4] = {0};
  ASSERT_EQ(dateMatchShortMonth(nullptr, "sep 2004", &length, month), 1);
  EXPECT_STREQ(month, "9");
  EXPECT_EQ(length, 3);
  ASSERT_EQ(dateMatchLongMonth(nullptr, "November 1", &length, month), 1);
  EXPECT_STREQ(month, "11");
  EXPECT_EQ(length, 8);
  EXPECT_EQ(dateMatchLongMonth(nullptr, "Nov 1", &length, month), 0);
  char day[12] = {0};
  ASSERT_EQ(dateMatchDaySuffix(nullptr, "23rd", &length, day), 1);
  EXPECT_STREQ(day, "23");
  EXPECT_EQ(length, 4);
  EXPECT_EQ(dateMatchDaySuffix(nullptr, "23 rd", &length, day), 0);
  EXPECT_EQ(dateMatchDaySuffix(nullptr, "th", &length, day), 0);
  EXPECT_EQ(dateMatchDaySuffix(nullptr, "123456789012th", &length, day), 0);  // never overruns the buffer
  const char *text = "PUBLISHED 12/03/2004";
  EXPECT_EQ(dateFindToken(nullptr, text, "DD/MM/YYYY"), text + 10);
  EXPECT_EQ(dateFindToken(nullptr, text, "/MM"), text + 12);
  const char *days = "ON THE 1ST";
  EXPECT_EQ(dateFindToken(nullptr, days, "LONGDAY"), days + 7);
  const char *months = "IN MAY OR MARCH";
  EXPECT_EQ(dateFindToken(nullptr, months, "SHORTMONTH"), months + 3);
  EXPECT_EQ(dateFindToken(nullptr, "NOTHING", "DD"), nullptr);
}

// When formatting, D+, H+, N+ and S+ keep the leading zero, like %d and its kin. A percent sign is
// ordinary text here but must be doubled for date.
TEST_F(DateTest, FormatsLikeGnuDate) {
  struct Case {
    const char *format;
    const char *gnu;
  } cases[] = {
      {"YYYY-MM-DD HH:NN:SS", "+%Y-%m-%d %H:%M:%S"},
      {"DAY, DD MONTH YYYY", "+%A, %d %B %Y"},
      {"SHORTDAY D+ SHORTMONTH YY", "+%a %d %b %y"},
      {"H+.N+.S+ 100%", "+%H.%M.%S 100%%"},
      {"X", "+X"},
  };
  for (const char *tz : {"Europe/London", "UTC"}) {
    useZone(tz);
    for (const char *when : {"2004-01-14 09:05:07", "2004-07-14 21:45:59", "1850-09-03 12:00:00"}) {
      int64_t t = gnuSeconds(tz, when);
      for (const Case &c : cases) {
        char *s = nullptr;
        ASSERT_EQ(dateFormat(c.format, t, &s), 0);
        EXPECT_EQ(take(s), gnuDate(tz, "-d @" + std::to_string(t) + " '" + c.gnu + "'")) << tz << " " << when
                                                                                             << " " << c.format;
      }
    }
  }
  // An empty format is valid and still hands out a string to free; a null format or a null result
  // pointer gives -1.
  char *s = nullptr;
  ASSERT_EQ(dateFormat("", 0, &s), 0);
  EXPECT_EQ(take(s), "");
  EXPECT_EQ(dateFormat(nullptr, 0, &s), -1);
  EXPECT_EQ(dateFormat("YYYY", 0, nullptr), -1);
  dateSetFlag(1);
}

}  // namespace
