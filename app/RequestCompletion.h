#pragma once
// `closure`: the one request completion that every screen hands to the request layer.
// With a request result (status text, error text) it prints the status (or "No data
// from server") and "Server says: =>  " with the error (or "No Error from server "),
// shows the toast "Success" for every result, and, when there is an error text, shows
// it as the next toast and prints "Error:" with it. It runs on the thread the request
// layer calls it on; everything it shows goes through the toast, which moves to the
// main queue itself.

#include <functional>
#include <optional>
#include <string>

extern const std::function<void(std::optional<std::string> status, std::optional<std::string> error)> closure;
