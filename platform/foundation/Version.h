#pragma once
// What a build was made from, for the programs' --version (CommandLine.h). Both values are
// written into the build tree at build time (cmake/SourceVersion.cmake), so a new commit is
// named by the next build without configuring again.

namespace foundation {

// The project's version, as the top CMakeLists.txt's project() declares it ("6.5.0").
const char* projectVersion();
// The commit the sources were checked out at (12 hexadecimal digits, "-modified" after them
// when tracked files differed from it), or "unknown (no git history)" for sources outside a
// git checkout, such as an exported archive.
const char* sourceCommit();

}  // namespace foundation
