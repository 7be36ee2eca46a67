#pragma once
// OpenSSL is set up once for the whole process, before its first use, and is never torn
// down. Left to itself, the library tears itself down from an exit handler that it
// registers on first use; a background thread still using it then (a transfer, a digest
// in a queued block) reads freed tables, and a first use made while the process is
// already exiting (an upload started during exit) registers that handler too late to
// order it. So every OpenSSL user in the platform layer calls prepareOpenSSL() before
// its first OpenSSL call, and the library is also prepared while the program loads. A
// shared library that sets OpenSSL up from its own load-time constructor would still come
// first, so the exit handler is already turned off before any library initialises (in the
// program's pre-initialisation: platform code is linked into programs only).
//
// Safe from any thread and any number of times; the set-up itself runs once. A failed
// set-up (out of memory at load) is not retried: OpenSSL's own calls then fail and their
// callers report that as they report any OpenSSL failure.

namespace foundation {

void prepareOpenSSL();

}  // namespace foundation
