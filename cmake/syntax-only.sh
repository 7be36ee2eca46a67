#!/bin/sh
# The compiler launcher of the unity checks (cmake/Modules.cmake): runs the compile command it is
# given for its syntax only, which still writes the dependency file, then leaves an empty object
# file where the command names one, so the build tool sees the check done until a source changes.
object=
previous=
for argument in "$@"; do
    [ "$previous" = -o ] && object=$argument
    previous=$argument
done
"$@" -fsyntax-only && : >"$object"
