// Test helper: writes osProcessGetCommandLine() to the file named by argv[1].
#include <cstdio>
#include <cstdlib>

#include "platform/osprocess.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  char *line = nullptr;
  if (osProcessGetCommandLine(&line) != 0) return 1;
  FILE *f = fopen(argv[1], "wb");
  if (!f) return 1;
  fputs(line, f);
  fclose(f);
  free(line);
  return 0;
}
