#include "foundation/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "support/testutil.h"

namespace {

std::string unhex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string decoded(const std::string &in) {
  std::string copy = in;
  urlDecode(copy.data());
  return std::string(copy.c_str());  // a decoded NUL ends the text
}

std::string encoded(const std::string &in) {
  char *e = urlEncode(in.c_str());
  std::string out = e ? e : "<null>";
  free(e);
  return out;
}

}  // namespace

TEST(Url, DecodeRules) {
  struct { const char *in, *out; } cases[] = {
      {"a+b%41", "a bA"},
      {"100%", "100%"},        // '%' at the end stays
      {"x%4", "x%4"},          // followed by only one byte: stays
      {"%2B+", "+ "},          // '+' is turned into a blank before escapes are read
      {"%e9%C3", "\xe9\xc3"},  // either case of hex digits
      {"50% off", "50% off"},  // no hex digits after '%': kept, nothing lost
      {"%zz%41", "%zzA"},
      {"", ""},
  };
  for (auto &c : cases) EXPECT_EQ(decoded(c.in), c.out) << c.in;
  EXPECT_EQ(urlDecode(nullptr), nullptr);
  char text[] = "a+b";
  EXPECT_EQ(urlDecode(text), text);  // in place
}

TEST(Url, HexPairValue) {
  EXPECT_EQ(urlHexPairValue("41"), 0x41);
  EXPECT_EQ(urlHexPairValue("fF"), 0xFF);
  EXPECT_EQ(urlHexPairValue("0a"), 0x0A);
  EXPECT_EQ(urlHexPairValue("2B"), '+');
}

TEST(Url, EncodeKeepsOnlyLettersAndDigits) {
  EXPECT_EQ(encoded("a-b.c"), "a%2Db%2Ec");
  EXPECT_EQ(encoded("AZaz09"), "AZaz09");
  EXPECT_EQ(encoded(" \xff~"), "%20%FF%7E");
  EXPECT_EQ(encoded(""), "");
  EXPECT_EQ(urlEncode(nullptr), nullptr);
}

// Cases written by tests/data/url/make_cases.py with Python's urllib.parse:
// decoding agrees with unquote_plus, encoding with quote_from_bytes (no safe
// characters), and decoding undoes encoding.
TEST(Url, AgreesWithPythonUrllib) {
  std::istringstream lines(testReadFile(testDataPath("url/cases.txt")));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
    ASSERT_NE(t2, std::string::npos);
    std::string in = unhex(line.substr(0, t1));
    std::string wantDecoded = unhex(line.substr(t1 + 1, t2 - t1 - 1));
    std::string wantEncoded = unhex(line.substr(t2 + 1));
    EXPECT_EQ(decoded(in), std::string(wantDecoded.c_str())) << line;
    EXPECT_EQ(encoded(in), wantEncoded) << line;
    EXPECT_EQ(decoded(encoded(in)), in) << line;
    count++;
  }
  EXPECT_GT(count, 400);
}
