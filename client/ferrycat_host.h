// What ferrycat needs of the system it runs on besides the relay: its
// standard input and output, time, the server program built beside it, and
// the watch over ending signals and the relay server's first answer. Linux's
// is ferrycat_posix.cpp; a build for another system brings its own file
// with these functions, and ferrycat.cpp stays as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ferrycat_host {

// A steady clock in milliseconds.
int64_t NowMs();
void SleepMs(int ms);

// Reads what standard input has, waiting at most timeoutMs (below 0: no
// limit): the bytes read, 0 at the end of input, kNothingYet when the time
// passed, or -1 with errno set.
constexpr long kNothingYet = -2;
long ReadInput(char* buffer, size_t size, int timeoutMs);
// Writes all of it to standard output; false when that is closed.
bool WriteOutput(const char* data, size_t size);

// The tcpferry of this build (beside ferrycat, or in ../tcpferry/), "" when
// there is none.
std::string BuiltServer();

// The watch, a thread of its own from here on: an ending signal (SIGINT,
// SIGTERM, SIGHUP on Linux) stops the run, ends the servers this process
// started with their sockets and links, and exits with 128 + the signal;
// no relay answer within handshakeSeconds ends it with a message naming
// the service (status 1). Started first, before any other thread.
void StartWatch(int handshakeSeconds);
void HandshakeDone();
void SetService(const std::string& service);
// Once the watch stops the run it alone ends the process: the other
// threads' calls fail as the server goes, and they must not exit first.
void WaitIfStopping();

}  // namespace ferrycat_host
