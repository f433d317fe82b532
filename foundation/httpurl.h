// httpurl: splitting http and https URLs into host, port and path for the
// HTTP client. Pure functions over NUL-terminated texts; new strings are
// malloc'd and released with free. Thread-safe.
#pragma once

// New host and path texts and the port of a URL such as
// "http://host:8080/path"; 1, or 0 when the URL holds no "http" and "://", is
// too short, or memory fails (the holders are then left NULL).
int urlSplit(const char *url, char **host, int *port, char **path);

// Copies the text between "://" (after the first "http", any case) and the
// next '/' into buffer (room for the URL's length + 1); 1, or 0 with an empty
// buffer when either is missing.
int urlHostPort(const char *url, char *buffer);

// urlHostPort cut at ':'.
int urlHost(const char *url, char *buffer);

// 443 for "https" URLs, else 80, replaced by a number after ':' that follows
// the host; returns 1.
int urlPort(const char *url, int *port);
