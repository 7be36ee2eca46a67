#pragma once
// The toast: a short message in a dark band across the middle of the key window,
// taken away 2.0 seconds after it appeared.

#include <string>

// The view tag that marks the toast; the next toast and the delayed removal find it by it.
inline constexpr long kToastTag = 111;

// Shows the text as the toast, replacing the one on screen. May be called from any
// thread: it returns at once and does its work on the main queue. The removal queued
// 2.0 seconds later takes away whatever view then carries the tag, so a toast that
// replaced this one goes 2.0 seconds after this one appeared. Without a key window
// nothing is shown.
void displayToastMsgFor2mins(const std::string& error);
