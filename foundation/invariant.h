// invariant: the stop of the generic containers when one of their own
// invariants or argument conditions is broken. The failed condition is written
// as "ASSERT_a failed: <condition>\n" to standard error and the process ends at
// once with exit code 3 (no exit handlers run). Safe from any thread.
#pragma once

// Writes the message for the condition text and ends the process.
[[noreturn]] void invariantFail(const char *condition);

// Ends the process through invariantFail when ok is false.
inline void invariantCheck(bool ok, const char *condition) {
  if (!ok) invariantFail(condition);
}
