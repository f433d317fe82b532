// langstart: the one-time start of the language library. The engine calls
// langInitialise once after the foundation's start and before any text is
// processed; every part of the library that needs the start (creating a text
// context, building separator sets) asks langIsInitialised. Starting is
// serialised by the library's own lock, so several threads may call it at
// once; the first call that succeeds starts the library, later calls return
// 0 at once, and a failed start leaves the library unstarted for a later try.
// The locks live for the whole process.
#pragma once

struct OsCriticalSection;

// langInitialise results (the text library's codes).
constexpr int LANGSTART_OK = 0;
constexpr int LANGSTART_NO_MEMORY = -3;  // a lock or table could not be made
constexpr int LANGSTART_NO_TABLES = -11; // the character-operation tables are missing after set-up

// Starts the library: the character-operation tables, the two process-wide
// option profiles, then marks the library started. 0 or the first failure.
int langInitialise();

// 1 once langInitialise has succeeded, else 0.
int langIsInitialised();

// The lock taken around loading a sentence-break library (shared by every
// encoding entry); NULL before the first langInitialise.
OsCriticalSection *langGetPluginSetupLock();
