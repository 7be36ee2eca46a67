#pragma once
// DAVAnalytics: the analytics API layer. So far its load-time stamp: load() records the
// time on the installed clock when the library is loaded (a registrar calls it once), and
// loadTimestamp() answers it (0 before). Safe from any thread.

class DAVAnalytics {
public:
    static void load();
    static double loadTimestamp();
};
