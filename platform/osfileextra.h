// osfileextra: the few calls the foundation's file streams need beside
// osfile: the descriptor behind a C runtime stream, and the process's file
// creation mask. Thread-safe (the mask is process-wide).
#pragma once

#include <cstdint>
#include <cstdio>

// The descriptor of an open stream; -1 for NULL.
int osFileStreamDescriptor(FILE *stream);

// 1 when the descriptor was opened with write access, 0 when not or on error.
int osFileDescriptorWritable(int fd);

// Sets the process's file creation mask (permission bits to deny on new
// files); returns the previous mask.
uint32_t osFileSetCreateMask(uint32_t mask);

// The times of a path (links followed), seconds since 1970 UTC: creation
// (the birth time where the file system records it, else the last status
// change), last write and last access. 0, or a negative OS_ERR_* code.
int osFileGetTimes(const char *path, int64_t *created, int64_t *written, int64_t *accessed);
