/*
 * Carries TCP traffic over IPv4 through the platform socket layer: connecting, paced sending,
 * receiving into a growing block, one-shot request and response exchanges, and a pool of accepting
 * workers. An exchange opens a non-blocking socket, sends its parts in order and then collects the
 * answer; polling supplies the waiting that such a socket does not do itself. Errors are WinSock
 * numbers, handed back as results or through the platform's last error. Accepting workers share
 * their listener's lock, listening socket and stop flag, so a listener must be stopped, waited for
 * and destroyed in that order.
 */
#include "foundation/sock.h"

#include "foundation/hashtable.h"
#include "foundation/plat.h"
#include "foundation/str.h"
#include "platform/ossocket.h"
#include "platform/ostime.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Host-name lookups are serialised process-wide, as the lookup of the system
// this code was written for returned a shared record.
std::mutex g_hostLock;

// Upper bound of a single receive and of an ordinary send piece, and the file piece size when
// neither the caller nor a rate limit gives one.
constexpr int kPiece = 4096;
const char kEndMarker[] = "#ZELENDDATA";

void sleepMs(int ms) { platSleep(static_cast<uint32_t>(ms)); }

int64_t nowMs() { return osTimeMonotonicMs(); }

// A wait of ms milliseconds as the poll call takes it: negative waits become
// 0 and waits beyond the int range the longest one it can express (a
// negative poll time would mean "for ever").
int pollMs(int64_t ms) { return static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX)); }

int setFlagOption(uint32_t s, int option) { return osSocketSetOption(s, option, 1); }

// Waits until the socket is writable, failed or the time runs out:
// 1 writable, 0 time-out, -1 failure or pending error (code in *err).
int waitWritable(uint32_t s, int timeoutSeconds, int *err) {
  OsPollItem item{s, static_cast<int16_t>(OS_POLL_WRITE | OS_POLL_ERROR), 0};
  // The seconds are widened before multiplying: 3000000 s is 3000000000 ms, beyond the int range,
  // which pollMs then cuts to 2147483647.
  int rc = osSocketPoll(&item, 1, pollMs(static_cast<int64_t>(timeoutSeconds) * 1000));
  if (rc < 0) {
    *err = osSocketLastError();
    return -1;
  }
  if (rc == 0) return 0;
  if (item.revents & OS_POLL_ERROR) {
    *err = osSocketPendingError(s);
    // 10054 is WinSock's connection reset. It stands in when the poll reports an error but the
    // socket has no pending code, so this failure does not reach the caller as code 0.
    if (*err == 0) *err = 10054;
    return -1;
  }
  return 1;
}

// Appends bytes to a malloc'd zero-terminated block that doubles as it grows.
bool appendBlock(char **data, int *length, int *capacity, const char *piece, int n) {
  // The extra byte is for the terminating zero, which counts towards the capacity but not towards
  // the length.
  int needed = *length + n + 1;
  if (needed > *capacity) {
    // Doubling alone may not be enough: with capacity 64 and a first piece of 4096 bytes, 4097 are
    // needed and allocated. Ten more bytes need 4107, and the block doubles to 8194.
    int cap = std::max(*capacity * 2, needed);
    char *p = static_cast<char *>(realloc(*data, static_cast<size_t>(cap)));
    // A failed realloc leaves the old block valid and *data still pointing at it, so the caller
    // keeps what arrived earlier and must still free it.
    if (!p) return false;
    *data = p;
    *capacity = cap;
  }
  memcpy(*data + *length, piece, static_cast<size_t>(n));
  *length += n;
  (*data)[*length] = '\0';
  return true;
}

bool holdsMarker(const char *p, int64_t n) {
  return std::string_view(p, static_cast<size_t>(n)).find(kEndMarker) != std::string_view::npos;
}

bool hasAsciiLetter(const char *text) {
  for (const char *p = text; *p; p++)
    if (isalpha(static_cast<unsigned char>(*p))) return true;
  return false;
}

bool inRing(const SockHostRing *ring, const char *host) {
  for (int i = 0; i < SOCK_HOST_RING_SIZE; i++)
    if (ring->slots[i] && hashCompareNoCase(ring->slots[i], host) == 0) return true;
  return false;
}

// Remembers a host name by overwriting the slot at next, so a full ring loses its oldest entry.
// The copy is made before the old name is freed; without memory the ring stays as it was.
void addToRing(SockHostRing *ring, const char *host) {
  int slot = ring->next;
  // An index outside the slots restarts at 0 instead of reaching beyond the array.
  if (slot < 0 || slot >= SOCK_HOST_RING_SIZE) slot = 0;
  char *copy = strDup(host);
  if (!copy) return;
  free(ring->slots[slot]);
  ring->slots[slot] = copy;
  ring->next = (slot + 1) % SOCK_HOST_RING_SIZE;
}

// Creates a socket for an exchange and connects it: 0, or the error.
int openExchange(const char *host, int port, uint32_t *s) {
  if (!host) return -1;
  if (sockCreate(0, 0, SOCK_OPT_NONBLOCKING | SOCK_OPT_KEEPALIVE | SOCK_OPT_REUSEADDR, s) != 0)
    return -1;
  // sockConnect trims its host text in place, so it gets a writable copy and the caller's string
  // stays unchanged.
  std::string h(host);
  std::vector<char> text(h.begin(), h.end());
  text.push_back('\0');
  int rc = sockConnect(*s, text.data(), port, nullptr, 0);
  if (rc != 0) {
    // The socket is closed here on a failed connect, so a caller that gets a nonzero result has
    // nothing to release.
    sockClose(s, nullptr);
    return rc;
  }
  return 0;
}

}  // namespace

// --- plumbing -------------------------------------------------------------

int sockSetNonBlocking(uint32_t s) { return setFlagOption(s, OS_SOCKOPT_NONBLOCKING); }
int sockSetDontLinger(uint32_t s) { return setFlagOption(s, OS_SOCKOPT_DONTLINGER); }
int sockSetKeepAlive(uint32_t s) { return setFlagOption(s, OS_SOCKOPT_KEEPALIVE); }
int sockSetReuseAddress(uint32_t s) { return setFlagOption(s, OS_SOCKOPT_REUSEADDR); }
int sockSetDebug(uint32_t s) { return setFlagOption(s, OS_SOCKOPT_DEBUG); }

int sockRecvRaw(uint32_t s, char *buffer, int length, int refuse) {
  // With refuse set the socket is not touched and the last error keeps its earlier value, which is
  // why sockRecvAllProgress tests refuse before it trusts that error.
  if (refuse || !buffer || length < 0) return -1;
  return static_cast<int>(osSocketRecv(s, buffer, static_cast<size_t>(length)));
}

int sockSendRaw(uint32_t s, const char *buffer, int length, int refuse) {
  if (refuse || !buffer || length < 0) return -1;
  return static_cast<int>(osSocketSend(s, buffer, static_cast<size_t>(length)));
}

// Accepts one connection and writes the peer's address as text. peer needs room for 16 characters,
// the longest dotted form being 15 plus its zero; it becomes an empty string when nothing was
// accepted.
uint32_t sockAcceptRaw(uint32_t listening, char *peer) {
  uint32_t address = 0;
  uint32_t s = osSocketAccept(listening, &address, nullptr);
  if (peer) {
    peer[0] = '\0';
    if (s != SOCK_NONE) osSocketFormatIpv4(address, peer);
  }
  return s;
}

int sockSelect(int highest, SockSet *readSet, SockSet *writeSet, SockSet *errorSet,
               const SockTimeval *timeout) {
  (void)highest;
  // Select is emulated with one poll: the sets are merged into a single list, polled, and each set
  // is then cut down to the sockets ready for its own kind of event. A socket in two sets is
  // polled once with both bits, but counts twice in the result when both events occur.
  std::vector<OsPollItem> items;
  auto collect = [&items](SockSet *set, int16_t bit) {
    if (!set) return;
    // A count larger than the array is cut, so a badly filled set cannot make the loop read past
    // its sockets.
    uint32_t n = std::min<uint32_t>(set->count, SOCK_SET_SIZE);
    for (uint32_t i = 0; i < n; i++) {
      auto it = std::find_if(items.begin(), items.end(),
                             [&](const OsPollItem &p) { return p.socket == set->sockets[i]; });
      if (it == items.end())
        items.push_back(OsPollItem{set->sockets[i], bit, 0});
      else
        it->events = static_cast<int16_t>(it->events | bit);
    }
  };
  collect(readSet, OS_POLL_READ);
  collect(writeSet, OS_POLL_WRITE);
  collect(errorSet, OS_POLL_ERROR);
  // WinSock's select refuses sets that hold no socket at all (10022) instead
  // of waiting on nothing, which without a time-out would never return.
  if (items.empty()) {
    osSocketSetLastError(10022);
    return -1;
  }
  // Without a time-out the poll waits until something happens, as select does for a NULL one.
  int ms = -1;
  if (timeout) {
    // Microseconds are rounded up to whole milliseconds: 1500 gives (1500 + 999) / 1000 = 2, and 1
    // gives 1, so a tiny wait does not turn into an immediate return.
    int64_t total = static_cast<int64_t>(std::max(timeout->seconds, 0)) * 1000 +
                    (std::max(timeout->microseconds, 0) + 999) / 1000;
    ms = pollMs(total);
  }
  int rc = osSocketPoll(items.data(), static_cast<int>(items.size()), ms);
  // On failure the sets keep their contents; on a time-out the code below runs with no event bits
  // set and empties them all.
  if (rc < 0) return -1;
  int ready = 0;
  auto keep = [&items, &ready](SockSet *set, int16_t bit) {
    if (!set) return;
    uint32_t n = std::min<uint32_t>(set->count, SOCK_SET_SIZE), out = 0;
    for (uint32_t i = 0; i < n; i++) {
      for (const OsPollItem &p : items)
        if (p.socket == set->sockets[i] && (p.revents & bit)) {
          // Compacting in place works because out never passes i, so no entry is overwritten
          // before it was read.
          set->sockets[out++] = set->sockets[i];
          ready++;
          break;
        }
    }
    set->count = out;
  };
  keep(readSet, OS_POLL_READ);
  keep(writeSet, OS_POLL_WRITE);
  keep(errorSet, OS_POLL_ERROR);
  return ready;
}

// Adds s to both sets, skipping one that is NULL, full or already holds it, and returns the
// highest socket plus one, as select's first argument wants it. With *highest at 5, socket 7
// raises it to 8, and socket 3 leaves it alone.
int sockFdSetAdd(int *highest, SockSet *a, SockSet *b, uint32_t s) {
  for (SockSet *set : {a, b}) {
    if (!set) continue;
    if (set->count > SOCK_SET_SIZE) set->count = SOCK_SET_SIZE;
    if (!sockFdIsSet(set, s) && set->count < SOCK_SET_SIZE) set->sockets[set->count++] = s;
  }
  if (!highest) return static_cast<int>(s) + 1;
  if (*highest < static_cast<int>(s) + 1) *highest = static_cast<int>(s) + 1;
  return *highest;
}

int sockFdIsSet(const SockSet *set, uint32_t s) {
  if (!set) return 0;
  uint32_t n = std::min<uint32_t>(set->count, SOCK_SET_SIZE);
  for (uint32_t i = 0; i < n; i++)
    if (set->sockets[i] == s) return 1;
  return 0;
}

uint32_t sockGetHostByName(const char *name) {
  uint32_t address = 0;
  int rc = osSocketResolveIpv4(name, &address);
  if (rc != 0) {
    // Address 0 is the failure result, so the resolver's code is stored as the last error for
    // callers such as sockConnect to read the cause.
    osSocketSetLastError(rc);
    return 0;
  }
  return address;
}

// Reading clears the code, so a second call gives 0. Code here that still needs the value
// afterwards reads osSocketLastError instead.
int sockLastError() {
  int code = osSocketLastError();
  osSocketSetLastError(0);
  return code;
}

void sockSetLastError(int code) { osSocketSetLastError(code); }

// --- sockets --------------------------------------------------------------

int sockCreate(int, int, int options, uint32_t *holder) {
  if (!holder) return -1;
  *holder = SOCK_NONE;
  uint32_t s = osSocketCreateTcp();
  if (s == OS_SOCKET_INVALID) return -1;
  // Results of the option calls are ignored from here on: only a NULL holder or a failed socket
  // creation makes the whole call fail.
  osSocketSetOption(s, OS_SOCKOPT_RCVBUF, SOCK_RECV_BUFFER);
  sockSetDontLinger(s);
  if (options & SOCK_OPT_NONBLOCKING) sockSetNonBlocking(s);
  if (options & SOCK_OPT_KEEPALIVE) sockSetKeepAlive(s);
  if (options & SOCK_OPT_REUSEADDR) sockSetReuseAddress(s);
  if (options & SOCK_OPT_DEBUG) sockSetDebug(s);  // refused without privileges; harmless
  *holder = s;
  return 0;
}

// Connects s to a dotted address or, failing that, to a looked-up name. The ring holds names whose
// lookup failed before, and these are refused without asking the resolver again. The host text is
// trimmed in place. s is checked only after the lookup, so a bad name is remembered even when s is
// SOCK_NONE.
int sockConnect(uint32_t s, char *host, int port, SockHostRing *ring, int) {
  if (!host) return -1;
  strTrim(host);
  uint32_t address = 0;
  if (!osSocketParseIpv4(host, &address)) {
    if (ring && inRing(ring, host)) return SOCK_ERR_KNOWN_BAD_HOST;
    address = sockResolveHost(host);
    if (address == 0) {
      int code = osSocketLastError();
      // Only these resolver results put a name in the ring: 11001 is host not found, 11002 a
      // temporary lookup failure, 11004 a name without address data. After any other code the name
      // is looked up afresh next time.
      if (ring && *host && (code == 11001 || code == 11002 || code == 11004))
        addToRing(ring, host);
      return -1;
    }
  }
  if (s == SOCK_NONE) return -1;
  if (port < 0 || port > 65535) {
    osSocketSetLastError(10049);
    return -1;
  }
  if (osSocketConnectIpv4(s, address, port) == 0) return 0;
  // 10035 (would block) is how a non-blocking connect says that it is under way. A result of 0
  // therefore means connected or still connecting; the outcome shows when the socket is next
  // polled, in waitWritable for the exchanges.
  if (osSocketLastError() == 10035) return 0;
  return -1;
}

int sockClose(uint32_t *holder, const int *keep) {
  if (!holder) return -1;
  if (*holder == SOCK_NONE) return 0;
  // A set keep flag makes the holder forget the socket while leaving it open; the result is -1
  // although no close was tried.
  if (keep && *keep) {
    *holder = SOCK_NONE;
    return -1;
  }
  // The holder is emptied before the close, so a repeated call returns 0 and cannot close a
  // descriptor number that has since been given to another socket.
  uint32_t s = *holder;
  *holder = SOCK_NONE;
  osSocketShutdownSend(s);
  return osSocketClose(s) == 0 ? 0 : -1;
}

// One slow lookup holds up every thread that resolves a name this way, sockConnect and
// sockResolveHostList included. sockGetHostByName called directly does not take the lock.
uint32_t sockResolveHost(const char *host) {
  std::lock_guard<std::mutex> guard(g_hostLock);
  return sockGetHostByName(host);
}

int sockResolveHostList(const char *list, char **holder) {
  if (!list || !*list || !holder) return 0;
  std::string out;
  const char *p = list;
  for (;;) {
    const char *comma = strchr(p, ',');
    std::string entry = comma ? std::string(p, comma) : std::string(p);
    std::string name = entry;
    size_t b = name.find_first_not_of(" \t\r\n");
    size_t e = name.find_last_not_of(" \t\r\n");
    name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
    std::string written = entry;
    if (!name.empty() && hostIsName(0, name.c_str())) {
      uint32_t address = sockResolveHost(name.c_str());
      if (address != 0) {
        char dotted[16];
        osSocketFormatIpv4(address, dotted);
        written = dotted;
      }
    }
    // From the second entry on, p has moved past the start of the list, so a comma is written even
    // when the first entry was empty: ",a" keeps its leading comma.
    if (!out.empty() || p != list) out += ',';
    out += written;
    if (!comma) break;
    p = comma + 1;
  }
  if (out.empty()) return 0;
  char *result = strDup(out.c_str());
  if (!result) return 0;
  // The old text is freed only once the new one exists, so on a result of 0 *holder is unchanged.
  // It must hold NULL or a malloc'd string, and may be the same text as list, which is no longer
  // read here.
  free(*holder);
  *holder = result;
  return 1;
}

int hostIsName(int, const char *host) {
  if (!host || !*host) return 1;
  if (strchr(host, '*')) return 0;
  return hasAsciiLetter(host) ? 1 : 0;
}

// Known and unknown codes alike yield a fresh copy of the text, which the caller must free.
char *sockErrorText(int code) {
  const char *text;
  switch (code) {
    case 0: text = "None"; break;
    case 10004: text = "The (blocking) call was canceled using WSACancelBlockingCall."; break;
    case 10014:
      text = "The buf parameter is not totally contained in a valid part of the user address space.";
      break;
    case 10022: text = "The socket has not been bound with bind."; break;
    case 10024: text = "No more socket descriptors are available. "; break;
    case 10035: text = "The socket is marked as nonblocking and the receive operation would block."; break;
    case 10036: text = "A blocking Windows Sockets operation is in progress."; break;
    case 10038: text = "The descriptor is not a socket."; break;
    case 10040: text = "The datagram was too large to fit into the specified buffer and was truncated."; break;
    case 10045: text = "MSG_OOB was specified, but the socket is not of type SOCK_STREAM."; break;
    case 10048:
      text = "The socket's local address is already in use and the socket was not marked to allow "
             "address reuse with SO_REUSEADDR. This error usually occurs during execution of the "
             "bind function, but could be delayed until this function if the bind was to a "
             "partially wild-card address (involving ADDR_ANY) and if a specific address needs to "
             "be committed at the time of this function.";
      break;
    case 10050:
      text = "The Windows Sockets implementation has detected that the network subsystem has failed.";
      break;
    case 10052: text = "The connection has been broken due to the remote host resetting."; break;
    case 10053: text = "The virtual circuit was aborted due to timeout or other failure."; break;
    case 10054: text = "Connection reset."; break;
    case 10055: text = "No buffer space is available. "; break;
    case 10056: text = "The socket is already connected. "; break;
    case 10057: text = "The socket is not connected."; break;
    case 10058:
      text = "The socket has been shut down; it is not possible to recv on a socket after shutdown "
             "has been invoked with how set to 0 or 2.";
      break;
    case 10060:
      text = "The connection has been dropped because of a network failure or because the peer "
             "system failed to respond.";
      break;
    case 10093: text = "A successful WSAStartup must occur before using this function."; break;
    default: text = "Unknown"; break;
  }
  return strDup(text);
}

void sockHostRingFree(SockHostRing *ring) {
  if (!ring) return;
  for (int i = 0; i < SOCK_HOST_RING_SIZE; i++) {
    free(ring->slots[i]);
    ring->slots[i] = nullptr;
  }
  // The ring structure stays with the caller and can be filled again from slot 0.
  ring->next = 0;
}

// --- sending and receiving --------------------------------------------------

// Sends in pieces of at most 4096 bytes, each after the socket reported itself
// writable. With a limit, waits before a piece while the average rate since the
// start would pass the limit (but never longer than 5 s after the last send)
// and shrinks the piece to what the limit allows; a short rest holding the
// end-of-data marker goes in one piece so that the marker line is never split.
// Ends when everything was sent, on an error, or when nothing could be sent
// for longer than the time-out.
int sockSendThrottled(uint32_t s, int timeout, int, const char *data, int length, int refuse,
                      int bitsPerSecond) {
  if (refuse) return -1;
  if (length <= 0) return 0;
  if (!data) return -1;
  const int64_t start = nowMs();
  int64_t lastProgress = start;
  int64_t sent = 0;
  int result = -1;
  // Elapsed time counts as at least one second, which avoids dividing by almost nothing and grants
  // a whole second's allowance at the start.
  auto elapsedSeconds = [start]() {
    return std::max(1.0, static_cast<double>(nowMs() - start) / 1000.0);
  };
  while (sent < length) {
    int64_t piece = std::min<int64_t>(kPiece, length - sent);
    if (bitsPerSecond > 0) {
      // The added 8 bits ask whether one more byte would pass the limit. Because the wait ends
      // after 5 s, very low limits are exceeded rather than stalling: at 1 bit per second the
      // first byte is due after 8 s but goes after 5.
      while (static_cast<double>(sent * 8 + 8) / elapsedSeconds() > bitsPerSecond &&
             nowMs() - lastProgress < 5000)
        sleepMs(10);
    }
    int err = 0;
    int w = waitWritable(s, timeout, &err);
    if (w == 0) {
      result = 10060;
      break;
    }
    if (w < 0) {
      if (err != 10035) {
        result = err;
        break;
      }
      continue;
    }
    if (bitsPerSecond > 0) {
      // At 80000 bits per second, the first second allows 10000 bytes: pieces of 4096 and 4096
      // leave (80000 - 65536) / 8 = 1808 for the third, and then the wait above takes hold. At
      // least one byte is allowed, so the loop still advances when that wait was cut short.
      double allowed = (elapsedSeconds() * bitsPerSecond - static_cast<double>(sent) * 8) / 8;
      piece = std::min<int64_t>(piece, std::max<int64_t>(1, static_cast<int64_t>(allowed)));
    }
    int64_t rest = length - sent;
    // Only the rate limit can have made the piece smaller than so short a rest, so this undoes
    // that cut for the marker.
    if (rest < 100 && holdsMarker(data + sent, rest)) piece = rest;
    long n = osSocketSend(s, data + sent, static_cast<size_t>(piece));
    if (n < 0) {
      int code = osSocketLastError();
      if (code != 10035) {
        result = code;
        break;
      }
      // Would-block counts as nothing sent, so it falls through to the time-out test below instead
      // of ending the transfer.
      n = 0;
    }
    if (n > 0) {
      sent += n;
      // Each successful send restarts the clock, so the time-out bounds a stall and not the whole
      // transfer.
      lastProgress = nowMs();
    } else if (nowMs() - lastProgress > static_cast<int64_t>(timeout) * 1000) {
      result = 10060;
      break;
    }
  }
  if (sent >= length) return 0;
  // The code is also left as the last error, so a caller may use either the result or
  // sockLastError.
  osSocketSetLastError(result > 0 ? result : osSocketLastError());
  return result;
}

int sockSend(uint32_t s, int timeout, int unused, const char *data, int length, int refuse) {
  return sockSendThrottled(s, timeout, unused, data, length, refuse, 0);
}

int sockSendFileThrottled(uint32_t s, int timeout, int unused, FILE *file, int count,
                          int pieceSize, int refuse, int bitsPerSecond) {
  if (!file || count < 0) return -1;
  if (count == 0) return 0;
  // A piece holds at least one second's worth of the limit: a piece size of 1000 at 80000 bits per
  // second becomes 10000 bytes. The pieces go out through the unlimited sockSend, and the pacing
  // happens between them.
  int size = std::max(pieceSize, bitsPerSecond / 8);
  if (size < 1) size = kPiece;
  std::vector<char> buffer;
  try {
    buffer.resize(static_cast<size_t>(std::min(size, count)));
  } catch (...) {
    return -1;
  }
  const int64_t start = nowMs();
  int64_t sent = 0;
  int remaining = count;
  while (remaining > 0) {
    int n = std::min(size, remaining);
    // Reading starts at the file's current position. A file shorter than count ends the call with
    // -1 after the earlier pieces were already sent.
    if (fread(buffer.data(), 1, static_cast<size_t>(n), file) != static_cast<size_t>(n)) return -1;
    int rc = sockSend(s, timeout, unused, buffer.data(), n, refuse);
    if (rc != 0) return rc;
    sent += n;
    remaining -= n;
    if (bitsPerSecond > 0) {
      const int64_t pieceStart = nowMs();
      for (;;) {
        // At least 1 ms, since the rate below divides by it.
        int64_t ms = std::max<int64_t>(1, nowMs() - start);
        // Bytes times 8000 over milliseconds is bits per second: 10000 bytes after 500 ms make
        // 160000, so a limit of 80000 waits until 1000 ms have passed. The wait after one piece is
        // cut off at 5 s.
        if (sent * 8000 / ms <= bitsPerSecond || nowMs() - pieceStart >= 5000) break;
        sleepMs(10);
      }
    }
  }
  return 0;
}

// Receives until the peer closes, an error other than would-block, a silence
// longer than the time-out, the limit or the expected length; in line mode
// also after the first piece that holds an LF.
int sockRecvAllProgress(uint32_t s, int timeout, int, char **data, int *length, int refuse,
                        int lineMode, int limit, int expected, SockProgressFn progress,
                        void *argument) {
  int capacity = 64;
  int len = 0;
  char *buf = static_cast<char *>(malloc(static_cast<size_t>(capacity)));
  bool received = false;
  if (buf) {
    buf[0] = '\0';
    char piece[kPiece];
    int64_t lastData = nowMs();
    const int64_t silence = static_cast<int64_t>(std::max(timeout, 0)) * 1000;
    for (;;) {
      // A negative limit means none, while a limit of 0 ends the loop before anything is read.
      if (limit >= 0 && len >= limit) break;
      if (expected > 0 && len >= expected) break;
      int64_t left = silence - (nowMs() - lastData);
      if (left < 0) break;
      OsPollItem item{s, OS_POLL_READ, 0};
      // The poll lasts one millisecond beyond the silence still allowed, so after an empty wait
      // the remainder is negative and the loop ends.
      int rc = osSocketPoll(&item, 1, pollMs(left + 1));
      if (rc < 0) break;
      if (rc == 0) continue;
      int want = kPiece;
      // The read is cut to the limit, so the length never exceeds it. The expected length makes no
      // such cut, and the last piece may run past it.
      if (limit >= 0) want = std::min(want, limit - len);
      int n = sockRecvRaw(s, piece, want, refuse);
      if (n == 0) break;  // the peer closed the connection
      if (n < 0) {
        if (!refuse && osSocketLastError() == 10035) continue;
        break;
      }
      // Without memory this piece is lost, but the data before it is still handed to the caller.
      if (!appendBlock(&buf, &len, &capacity, piece, n)) break;
      received = true;
      lastData = nowMs();
      // The callback sees everything received so far. The block may move when it grows, so the
      // pointer must not be kept after the callback returns.
      if (progress) progress(argument, buf, len);
      // Searching the new piece is enough, as an LF in an earlier one would have ended the loop.
      // Bytes after the LF in the same piece stay in the result.
      if (lineMode && memchr(piece, '\n', static_cast<size_t>(n))) break;
    }
  }
  // The block is handed over even when the result is -1, so the caller frees *data either way; it
  // is NULL if the first allocation failed.
  if (data) {
    *data = buf;
  } else {
    free(buf);
  }
  if (length) *length = len;
  // Any received data counts as success, even if a time-out or an error ended the loop. Callers
  // that need a complete answer must check the length or content.
  return received ? 0 : -1;
}

int sockRecvAll(uint32_t s, int timeout, int unused, char **data, int *length, int refuse,
                int lineMode, int limit) {
  return sockRecvAllProgress(s, timeout, unused, data, length, refuse, lineMode, limit, 0,
                             nullptr, nullptr);
}

int sockRecv(uint32_t s, int timeout, int unused, char **data, int *length, int refuse) {
  return sockRecvAll(s, timeout, unused, data, length, refuse, 0, -1);
}

int sockRecvResponse(uint32_t s, int timeout, int unused, int expected, char **data,
                     int *length, int refuse, SockProgressFn progress, void *argument) {
  return sockRecvAllProgress(s, timeout, unused, data, length, refuse, 0, -1, expected,
                             progress, argument);
}

// --- one-shot exchanges ---------------------------------------------------

int sockExchange(const char *host, int port, int timeout, int unused, const char *request,
                 char **response, int) {
  if (!request || !response) return -1;
  *response = nullptr;
  uint32_t s = SOCK_NONE;
  int rc = openExchange(host, port, &s);
  if (rc != 0) return rc;
  // The length comes from strlen, so a request with zero bytes inside has to go through
  // sockExchangeBytes.
  rc = sockSend(s, timeout, unused, request, static_cast<int>(strlen(request)), 0);
  if (rc == 0) {
    char *data = nullptr;
    int length = 0;
    rc = sockRecv(s, timeout, unused, &data, &length, 0);
    if (rc == 0)
      *response = data;
    else
      free(data);
  }
  // Reached after success and failure alike once the socket was opened; a failed close does not
  // change the result.
  sockClose(&s, nullptr);
  return rc;
}

int sockExchangeBytes(const char *host, int port, int timeout, int unused, int expected,
                      const char *data, int length, char **response, int *responseLength,
                      int, SockProgressFn progress, void *argument, int bitsPerSecond) {
  // The NULL file and trailer make sockExchangeFile skip those parts and send only the data as its
  // head.
  return sockExchangeFile(host, port, timeout, unused, expected, data, length, nullptr, 0, 0,
                          nullptr, 0, response, responseLength, 0, progress, argument,
                          bitsPerSecond);
}

int sockExchangeFile(const char *host, int port, int timeout, int unused, int expected,
                     const char *head, int headLength, FILE *file, int fileCount,
                     int pieceSize, const char *trailer, int trailerLength, char **response,
                     int *responseLength, int refuse, SockProgressFn progress, void *argument,
                     int bitsPerSecond) {
  if (!response || !responseLength) return -1;
  *response = nullptr;
  *responseLength = 0;
  uint32_t s = SOCK_NONE;
  int rc = openExchange(host, port, &s);
  if (rc != 0) return rc;
  if (head && headLength > 0)
    rc = sockSendThrottled(s, timeout, unused, head, headLength, refuse, bitsPerSecond);
  // Each part is sent only if those before it succeeded; after a failure the code goes straight to
  // the close. Every part starts its own rate measurement, so each gets a fresh first-second
  // allowance.
  if (rc == 0 && file && fileCount > 0)
    rc = sockSendFileThrottled(s, timeout, unused, file, fileCount, pieceSize, refuse,
                               bitsPerSecond);
  if (rc == 0 && trailer && trailerLength > 0)
    rc = sockSendThrottled(s, timeout, unused, trailer, trailerLength, refuse, bitsPerSecond);
  if (rc == 0) {
    char *data = nullptr;
    int length = 0;
    rc = sockRecvResponse(s, timeout, unused, expected, &data, &length, refuse, progress,
                          argument);
    if (rc == 0) {
      *response = data;
      *responseLength = length;
    } else {
      free(data);
    }
  }
  sockClose(&s, nullptr);
  return rc;
}

// --- accept pool ----------------------------------------------------------

int sockListenerCreate(int workers, SocketListener **holder) {
  // *holder must be NULL on entry, so an existing listener is not overwritten and lost.
  if (!holder || *holder || workers < 1) return -1;
  SocketListener *l = static_cast<SocketListener *>(calloc(1, sizeof(SocketListener)));
  if (!l) return -2;
  l->threads = static_cast<OsThread **>(calloc(static_cast<size_t>(workers), sizeof(OsThread *)));
  l->threadIds = static_cast<uint32_t *>(calloc(static_cast<size_t>(workers), sizeof(uint32_t)));
  l->connections = static_cast<ListenerConnection *>(
      calloc(static_cast<size_t>(workers), sizeof(ListenerConnection)));
  l->lock = new (std::nothrow) std::recursive_mutex;
  // The allocations are checked together: the block is zeroed and free and delete accept NULL, so
  // one clean-up serves whichever of them failed.
  if (!l->threads || !l->threadIds || !l->connections || !l->lock) {
    free(l->threads);
    free(l->threadIds);
    free(l->connections);
    delete l->lock;
    free(l);
    return -2;
  }
  l->workers = workers;
  // The listening socket and the threads are left for the owner to fill in. Workers reach the
  // socket through a pointer to this field, so setting it once serves them all.
  l->listening = SOCK_NONE;
  // The records already point at the listener, so that an owner that forgets
  // one of them cannot make a worker use a NULL lock or stop flag.
  for (int i = 0; i < workers; i++) {
    ListenerConnection &c = l->connections[i];
    c.client = SOCK_NONE;
    c.listening = &l->listening;
    c.lock = l->lock;
    c.stopFlag = &l->stop;
  }
  *holder = l;
  return 0;
}

int sockAcceptWait(uint32_t listening, int, int, int32_t *, char **peer,
                   ListenerConnection *conn, int32_t *stopFlag) {
  for (;;) {
    if (stopFlag && std::atomic_ref<int32_t>(*stopFlag).load() == 1) return -1;
    OsPollItem item{listening, static_cast<int16_t>(OS_POLL_READ | OS_POLL_ERROR), 0};
    // Waiting in slices of one second lets the loop look at the stop flag again even when no
    // client ever connects.
    int rc = osSocketPoll(&item, 1, 1000);
    if (rc < 0) return -1;
    if (rc == 0) {
      sleepMs(1);
      continue;
    }
    if (!(item.revents & OS_POLL_READ)) continue;  // an error event: wait again
    char dotted[16];
    uint32_t s = sockAcceptRaw(listening, dotted);
    if (s == SOCK_NONE) {
      int code = osSocketLastError();
      if (code == 10035) continue;  // another process took it first
      return -1;
    }
    // The accepted socket now belongs to the connection record, and sockConnectionClose gives it
    // up later.
    if (conn) conn->client = s;
    if (peer) {
      free(*peer);
      *peer = strDup(dotted);
    }
    return 0;
  }
}

int sockAcceptConnection(ListenerConnection *conn) {
  if (!conn || !conn->lock || !conn->listening) return 0;
  for (int attempt = 1; attempt <= 61; attempt++) {
    {
      // The lock is held through the whole wait, so one worker at a time polls the listening
      // socket while the others queue here. After a stop each gets the lock in turn, sees the flag
      // and returns 0.
      std::lock_guard<std::recursive_mutex> guard(*conn->lock);
      if (conn->stopFlag && std::atomic_ref<int32_t>(*conn->stopFlag).load() != 0) return 0;
      if (sockAcceptWait(*conn->listening, 1, conn->waitOption, &conn->acceptOption,
                         &conn->peer, conn, conn->stopFlag) == 0)
        return 1;
      free(sockErrorText(sockLastError()));
      free(conn->peer);
      conn->peer = nullptr;
    }
    // A stop also makes sockAcceptWait fail, so the flag is tested again before pausing for a
    // retry.
    if (conn->stopFlag && std::atomic_ref<int32_t>(*conn->stopFlag).load() != 0) return 0;
    // The first retry follows at once; attempts 2 to 61 each end with a one-second pause, so a
    // lasting failure gives up after about a minute. The pause is taken without the lock, so other
    // workers can try meanwhile.
    if (attempt >= 2) sleepMs(1000);
  }
  return 0;
}

void sockConnectionClose(ListenerConnection *conn, int closeSocket) {
  if (!conn) return;
  if (closeSocket) {
    // A nonzero acceptOption acts as the keep flag: the record forgets the client socket, but the
    // socket stays open.
    int keep = conn->acceptOption;
    sockClose(&conn->client, &keep);
  }
  free(conn->peer);
  conn->peer = nullptr;
}

void sockListenerStop(SocketListener *listener) {
  // The store is atomic because workers read the flag while they run. It only asks them to end;
  // sockListenerWait waits until they have.
  if (listener) std::atomic_ref<int32_t>(listener->stop).store(1);
}

void sockListenerWait(SocketListener *listener) {
  if (!listener) return;
  // The threads are waited for before the listening socket is closed, because running workers
  // still poll it. Without a stop beforehand this lasts until they end on their own.
  for (int i = 0; i < listener->workers; i++)
    if (listener->threads[i]) threadWait(listener->threads[i], nullptr, 0);
  int keep = listener->keepSocket;
  sockClose(&listener->listening, &keep);
}

// Frees the memory that workers use, including the lock, so every thread must have ended first.
// Sockets are not closed here: sockListenerWait handles the listening one, sockConnectionClose the
// clients.
void sockListenerDestroy(SocketListener **holder) {
  if (!holder || !*holder) return;
  SocketListener *l = *holder;
  for (int i = 0; i < l->workers; i++) {
    if (l->threads[i]) threadCloseHandle(l->threads[i]);
    l->threads[i] = nullptr;
    free(l->connections[i].peer);
  }
  free(l->threads);
  free(l->threadIds);
  free(l->connections);
  delete l->lock;
  free(l);
  *holder = nullptr;
}
