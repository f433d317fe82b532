// date: the date parser and formatter with their small token language. The
// engine reads document dates with dateParseList from configured lists of
// formats; response templates write dates with dateFormat.
//
// Parse tokens (text and format are compared upper-cased): "#S" white space;
// "LONGMONTH", "SHORTMONTH" month names; "LONGDAY" a day with suffix (1ST, 22ND);
// "ZZZ" a zone name (HST PST PDT MST MDT CST CDT EST EDT AST ADT GMT WET BST IST
// CET EET MSK MSD); D, M, Y, H, N, S digits of day, month, year, hour, minute,
// second, one digit per repeated letter (YYYY four) or, followed by '+', one
// or two digits; any other character stands for itself. The date may begin
// anywhere in the text. Fields the text does not give come from today's local
// date, the time from 00:00:00. Years written with one or two digits are
// 2000-2069 (0-69) or 1970-1999 (70-99); longer years are full years. A date
// whose fields are out of range (month 13, 31 February, hour 24) is no date.
// Without a zone the date is local time (daylight saving as the zone rules
// say for that date); with a zone it is read in that zone.
//
// Format tokens (dateFormat): DAY SHORTDAY DD D+ YYYY YY MONTH SHORTMONTH MM M+
// HH H+ NN N+ SS S+; other characters are copied; "EPOCHSECONDS" gives the
// number. All functions are thread-safe; results handed out are malloc'd.
#pragma once

#include <cstdint>

// A name set of the parser; NULL stands for the built-in English set.
struct DateNames {
  int32_t monthCount;               // 12
  const char *const *shortMonths;   // "JAN" ... "DEC" (upper case)
  const char *const *longMonths;    // "JANUARY" ... "DECEMBER"
  int32_t daySuffixCount;           // 4
  const char *const *daySuffixes;   // "ST", "ND", "RD", "TH"
  int32_t numberMode;               // set: the result is the number YYYYMMDD
};

// Mode of dateParseMulti: record the first date the text yields.
constexpr int DATE_MODE_FIRST = 2;

// Parses text by one format; 1 with the date in *result (epoch seconds, or
// YYYYMMDD in number mode), 0 when no date was found (*result unchanged).
// "EPOCHSECONDS" reads the text as a decimal number (0 counts as none).
int dateParse(const DateNames *names, const char *text, const char *format, int64_t *result);

// Tries each format of a comma-separated list in order (blanks around a
// format are ignored); 1 with the first date found (epoch seconds; a found
// value of 0 counts as none), else 0 with *result 0; 0 for a NULL holder.
int dateParseList(const char *text, const char *formatList, int64_t *result);

// As dateParseList with the result as the number YYYYMMDD.
int dateParseNumber(const char *text, const char *formatList, int64_t *result);

// The list walker behind the two above: the value of the first date the
// text yields by the formats of the list (0 when none). Mode DATE_MODE_FIRST
// is the only mode; the file name is not used. NULL names: built-in set.
int64_t dateParseMulti(int mode, const char *fileName, const char *text, const char *formatList,
                       const DateNames *names);

// First position in text (upper case) at which the format's first token can
// match; NULL when there is none.
const char *dateFindToken(const DateNames *names, const char *text, const char *format);

// Month name at pos (case-insensitive, names tried in order): writes the
// month number (1-12) with "%d" into monthOut (at least 4 bytes) and the
// name's length into *length; 1 on a match, 0 when none matches.
int dateMatchShortMonth(const DateNames *names, const char *pos, int *length, char *monthOut);
int dateMatchLongMonth(const DateNames *names, const char *pos, int *length, char *monthOut);

// Digits at pos (1 to 10) followed by a day suffix: copies the digits into
// dayOut (at least 12 bytes), sets *length to digits + suffix; 1, else 0.
int dateMatchDaySuffix(const DateNames *names, const char *pos, int *length, char *dayOut);

// New text in *out: the local time of t written by the token format. 0; -1
// for a NULL format or holder; -2 when memory is exhausted.
int dateFormat(const char *format, int64_t t, char **out);

// Stores the process-wide date option (the engine sets 1 at start-up); the
// date operations here do not depend on it.
void dateSetFlag(int value);
