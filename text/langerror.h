// langerror: the last error description of each thread, as the language
// library keeps it for its caller (a sentence-break plug-in's own text on a
// failed load, the loader's message). Each thread sees only its own text;
// the texts live in thread-local storage, so no lock is taken and a thread's
// text goes with the thread. Results are the text library's codes below.
#pragma once

constexpr int LANGERROR_OK = 0;
constexpr int LANGERROR_NONE = 1;             // the thread has no error description
constexpr int LANGERROR_BAD_ARGUMENT = -2;    // NULL text, NULL or set holder
constexpr int LANGERROR_NO_MEMORY = -3;
constexpr int LANGERROR_NOT_INITIALISED = -14; // the library has not been started

// A copy of an error description, handed to the caller; freed with
// langFreeHolder (langutil.h), which frees the text and the record.
struct LangErrorText {
  char *text;
};

// Stores a copy of text as the calling thread's last error description
// (replacing the one before): 0, LANGERROR_NOT_INITIALISED before the
// library start, LANGERROR_BAD_ARGUMENT for NULL, LANGERROR_NO_MEMORY (the
// old text stays).
int langSetThreadError(const char *text);

// A new record with a copy of the calling thread's last error description
// into *ppError (must be NULL; stays NULL otherwise): 0, LANGERROR_NONE when
// the thread has none, LANGERROR_BAD_ARGUMENT, LANGERROR_NO_MEMORY.
int langGetThreadError(LangErrorText **ppError);
