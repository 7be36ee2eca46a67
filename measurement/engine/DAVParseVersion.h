#pragma once
// DAVParseVersion: whether the app's version is the one first installed on this device (the
// store receipt's original version), which tells a first open that follows an install from
// one that follows an update. The receipt reader's library registers its answer at load;
// until one is registered only the reader's first step answers: YES on a simulator model or
// with a sandbox receipt, else NO. Registration and the answer are safe from any thread.

#include <functional>

using DAVParseVersionHook = std::function<bool()>;

// Installs the answer (an empty one brings the default back) and answers the one it replaces.
DAVParseVersionHook DAVRegisterParseVersion(DAVParseVersionHook hook);
bool DAVParseVersion();
