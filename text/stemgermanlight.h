// stemgermanlight: the light German stemmer. It removes at most one ending of
// a fixed list from a German word written in plain letters (after dropping a
// plural S), or else repairs a final Y or NT, and puts the word back as it
// came when the result would be shorter than the minimum stem length. Unlike
// the other stemmers it reads the word bytewise and takes any bytes: a word
// without ASCII letters only loses its trailing punctuation, any other word
// is first cut at its first byte that is not an ASCII letter or digit (bytes
// of 0x80 and above are neither, so 8-bit and UTF-8 accented letters cut the
// word too). Edits in place; the result is never longer than the word, and a
// word put back that was longer than 255 bytes keeps its first 255 bytes.
// Thread-safe; nothing here logs or allocates.
#pragma once

// Stems word in place; always 1 (a NULL word is left alone).
int stemGermanLight(char *word);
