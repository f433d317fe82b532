// The language type configuration of test engines: a start without a user
// language type ends, so every test configuration that reaches the settings
// past the database list carries this section.
#pragma once

inline const char *kEngineLanguages =
    "[LanguageTypes]\nLanguageDirectory=./langfiles\n0=englishUTF8\n"
    "[englishUTF8]\nLanguage=English\nEncoding=UTF8\nLanguageCode=1\n";
