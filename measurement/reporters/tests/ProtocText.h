#pragma once
// Messages as `protoc` prints them in its text format, read back into a tree, so that a test
// can check what went over the wire through the schema's own names; and protoc itself run
// on bytes (--decode) and on text (--encode) against the measurement schema.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/Program.h"

namespace vedtest::measurement {

struct TextMessage {
    // A sub-message and its field's name: a struct of its own, as std::pair's traits would need
    // TextMessage complete inside its own definition.
    struct Field;
    std::vector<std::pair<std::string, std::string>> scalars;  // field → value (text unquoted)
    std::vector<Field> messages;

    // The sub-messages of that field, in order.
    std::vector<const TextMessage*> all(const std::string& field) const;
    // The values of that scalar field, in order.
    std::vector<std::string> values(const std::string& field) const {
        std::vector<std::string> found;
        for (const auto& [name, value] : scalars) {
            if (name == field) found.push_back(value);
        }
        return found;
    }
    std::optional<std::string> value(const std::string& field) const {
        auto found = values(field);
        if (found.empty()) return std::nullopt;
        return found.front();
    }
};

struct TextMessage::Field {
    std::string name;
    TextMessage message;
};

inline std::vector<const TextMessage*> TextMessage::all(const std::string& field) const {
    std::vector<const TextMessage*> found;
    for (const auto& [name, message] : messages) {
        if (name == field) found.push_back(&message);
    }
    return found;
}

// A quoted text value without its quotes and escapes (protoc's escapes of printable ASCII).
inline std::string unquotedText(const std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
    std::string plain;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '\\' && i + 2 < text.size()) ++i;
        plain += text[i];
    }
    return plain;
}

// The message that protoc's text output describes; nothing when it is not well formed.
inline std::optional<TextMessage> parsedProtocText(const std::string& text) {
    std::vector<TextMessage> stack(1);
    std::vector<std::string> names;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        line = line.substr(start);
        if (line == "}") {
            if (names.empty()) return std::nullopt;
            TextMessage done = std::move(stack.back());
            stack.pop_back();
            stack.back().messages.push_back({std::move(names.back()), std::move(done)});
            names.pop_back();
        } else if (line.size() > 2 && line.ends_with(" {")) {
            names.push_back(line.substr(0, line.size() - 2));
            stack.emplace_back();
        } else if (const size_t colon = line.find(": "); colon != std::string::npos) {
            stack.back().scalars.emplace_back(line.substr(0, colon), unquotedText(line.substr(colon + 2)));
        } else {
            return std::nullopt;
        }
    }
    if (!names.empty()) return std::nullopt;
    return std::move(stack.front());
}

// protoc on the measurement schema: `--decode=TYPE` of the bytes, or `--encode=TYPE` of the
// text; the output, or nothing when protoc failed.
inline std::optional<std::string> protocOnSchema(const std::string& mode, const std::string& type,
                                                 const std::string& input, const std::string& scratchFolder) {
    const std::string in = scratchFolder + "/protoc.in", out = scratchFolder + "/protoc.out";
    std::ofstream(in, std::ios::binary).write(input.data(), std::streamsize(input.size()));
    const std::string command = std::string(PROTOC_EXECUTABLE) + " --proto_path=" + MEASUREMENT_SCHEMA_DIR + " --" +
                                mode + "=zodazevazirodo." + type + " zodazevazirodo.proto < " + in + " > " + out;
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return contentsOf(out);
}

// The parameters of each stored raw event of that name, in the order they were stored, as
// protoc decodes their data: name → the value protoc prints (strings unquoted). `sql` runs
// statements with the `sqlite3` program on the database; an event protoc cannot decode fails
// the test and counts as one without parameters.
template <class Sql>
std::vector<std::map<std::string, std::string>> decodedStoredEvents(Sql&& sql, const std::string& name,
                                                                    const std::string& scratchFolder) {
    std::vector<std::map<std::string, std::string>> events;
    std::istringstream rowids(sql("SELECT rowid FROM raw_events WHERE name = '" + name + "' ORDER BY rowid;"));
    for (std::string rowid; std::getline(rowids, rowid);) {
        const std::string file = scratchFolder + "/event.bin";
        sql("SELECT writefile('" + file + "', data) FROM raw_events WHERE rowid = " + rowid + ";");
        auto text = protocOnSchema("decode", "Event", contentsOf(file), scratchFolder);
        auto event = text ? parsedProtocText(*text) : std::nullopt;
        EXPECT_TRUE(event) << "protoc cannot decode the event of row " << rowid;
        std::map<std::string, std::string> parameters;
        for (const auto* parameter : event ? event->all("params") : std::vector<const TextMessage*>{}) {
            for (const auto& [field, value] : parameter->scalars) {
                if (field != "name") parameters[parameter->value("name").value_or("")] = value;
            }
        }
        events.push_back(std::move(parameters));
    }
    return events;
}

}  // namespace vedtest::measurement
