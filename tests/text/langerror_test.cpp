/*
 * Checks the error text that each thread keeps for itself, including what survives when memory
 * runs out. The order of the tests matters: the first one expects a library that has not been
 * started, and the later ones start it.
 */
#include "text/langerror.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "foundation/nomemory.h"
#include "allocfail.h"
#include "text/langstart.h"
#include "text/langutil.h"

namespace {

// Reads the calling thread's text through a fresh holder and frees it again. The code goes out
// through rc because an empty string alone does not tell a failure from an empty text.
std::string threadError(int *rc) {
  LangErrorText *e = nullptr;
  *rc = langGetThreadError(&e);
  if (*rc != LANGERROR_OK) return "";
  std::string text = e->text;
  EXPECT_EQ(langFreeHolder(&e), 0);
  return text;
}

}  // namespace

TEST(LangError, NeedsTheLibraryStart) {
  // Nothing in this process has started the library yet.
  EXPECT_EQ(langSetThreadError("x"), LANGERROR_NOT_INITIALISED);
}

TEST(LangError, EachThreadKeepsItsOwnText) {
  ASSERT_EQ(langInitialise(), 0);
  int rc = 0;
  threadError(&rc);
  EXPECT_EQ(rc, LANGERROR_NONE);
  EXPECT_EQ(langSetThreadError("first"), 0);
  EXPECT_EQ(langSetThreadError("second"), 0);
  EXPECT_EQ(threadError(&rc), "second");
  EXPECT_EQ(threadError(&rc), "second");  // reading keeps it
  std::thread other([] {
    int r = 0;
    threadError(&r);
    EXPECT_EQ(r, LANGERROR_NONE);
    EXPECT_EQ(langSetThreadError("other"), 0);
    EXPECT_EQ(threadError(&r), "other");
  });
  other.join();
  EXPECT_EQ(threadError(&rc), "second");

  EXPECT_EQ(langSetThreadError(nullptr), LANGERROR_BAD_ARGUMENT);
  EXPECT_EQ(langGetThreadError(nullptr), LANGERROR_BAD_ARGUMENT);
  LangErrorText held = {nullptr};
  LangErrorText *set = &held;
  EXPECT_EQ(langGetThreadError(&set), LANGERROR_BAD_ARGUMENT);
  EXPECT_EQ(set, &held);
}

TEST(LangError, ExhaustedMemoryKeepsTheOldText) {
  ASSERT_EQ(langInitialise(), 0);
  ASSERT_EQ(langSetThreadError("kept"), 0);
  {
    allocfail::Scope scope;
    EXPECT_EQ(langSetThreadError("lost"), LANGERROR_NO_MEMORY);
    LangErrorText *e = nullptr;
    EXPECT_EQ(langGetThreadError(&e), LANGERROR_NO_MEMORY);
    EXPECT_EQ(e, nullptr);
  }
  // The read must fail with succeed at 0 and again at 1, and leave the holder null both times, so
  // no half-made copy reaches the caller.
  for (long succeed = 0; succeed < 2; ++succeed) {
    LangErrorText *e = nullptr;
    {
      allocfail::Scope scope(succeed, true);
      EXPECT_EQ(langGetThreadError(&e), LANGERROR_NO_MEMORY);
    }
    EXPECT_EQ(e, nullptr);
  }
  int rc = 0;
  EXPECT_EQ(threadError(&rc), "kept");
}
