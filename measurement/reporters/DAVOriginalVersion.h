#pragma once
// The answer of DAVParseVersion (measurement/engine/DAVParseVersion.h), registered at load:
// whether the running app's build version is the version the user first obtained, as the
// store receipt's original application version says. Worked out once per process, on the
// first call (any thread; later calls only read it):
// 1. On a simulator model or with a sandbox receipt: YES, nothing read.
// 2. The receipt file read whole: none (no path or no file) 39002, empty 39004; NO.
// 3. The original version's value (DAVOriginalApplicationVersion): none, or 2 bytes or
//    fewer, 39006 with its length and NO. A first byte other than 12 (UTF8String) logs
//    39007 with it, a second byte other than the length - 2 logs 39008 with both; reading
//    goes on.
// 4. YES exactly when the bytes after the first two, as UTF-8, equal the main bundle's
//    "CFBundleVersion".
// Messages are level 5. measurement_reporters::resetForTesting forgets the answer.

bool DAVComputeParseVersion();
void DAVOriginalVersionResetForTesting();
