/*
 * Sends printed lines through one writer, created on first use and never destroyed.
 */
#include "app/Console.h"

#include <unistd.h>

foundation::LineOutput& consoleOutput() {
    static foundation::LineOutput* output = new foundation::LineOutput(STDOUT_FILENO);  // usable during exit
    return *output;
}

void print(std::string_view line) { consoleOutput().write(line); }
