/*
 * Formats a request and its parameters as readable lines and prints them, changing neither.
 */
#include "app/Network/RequestDiagnostics.h"

#include <string>

#include "app/Console.h"

namespace {

constexpr std::string_view kFrame = "##############################";

// ["key": "text", "count": 2]
std::string describingParameters(const Parameters& parameters) {
    std::string text = "[";
    for (const auto& [key, value] : parameters) {
        // The text is just "[" before the first entry, so a comma goes only between entries, and
        // an empty dictionary gives "[]".
        if (text.size() > 1) text += ", ";
        text += "\"" + key + "\": ";
        // Texts are put in quotes without escaping, so the line is for reading, not for parsing as
        // JSON.
        text += value.isString() ? "\"" + *value.string() + "\"" : value.description();
    }
    return text + "]";
}

}  // namespace

void printBuiltRequest(const foundation::URLRequest& request) { print("Request:: " + request.description()); }

void printRequestSummary(const foundation::URLRequest& request, const Parameters& parameters) {
    print(kFrame);
    print("URL: " + request.description());
    print("Paramters: " + describingParameters(parameters));
    print("Method: " + request.httpMethod());
    print(kFrame);
}
