#!/usr/bin/env bash
# The blocks of docs/using-the-sdk.md that run an example by hand, as a user pastes them from the top of the clone:
# the two fakes' terminals in the background (what is typed into the first given as its input), then the third
# terminal's block. Paths under /tmp move into a folder of the test's own and build-asan/ to the tree under test.
# The example must end with status 0 having printed the message typed into the servers' terminal. Every wait is for
# a line in a file (polled) or for a process to end.
#
# usage: by_hand_test.sh BUILD_DIR
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
document=$source_dir/docs/using-the-sdk.md
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; wait; rm -rf "$work"' EXIT

# The ```sh blocks of the section, each into a file of its own, as pasted here.
awk -v out="$work/block" '
    /^## / { section = ($0 == "## Running an example by hand") }
    section && /^```sh$/ { n++; inside = 1; next }
    inside && /^```$/ { inside = 0; next }
    inside { print > (out n) }
' "$document"
for block in "$work"/block*; do
    sed -i -e "s|/tmp/|$work/tmp/|g" -e "s|build-asan/|$build/|g" "$block"
done
if [ "$(ls "$work"/block* | wc -l)" -ne 3 ]; then
    echo "by-hand: the section has not the fakes' two blocks and the example's" >&2
    exit 1
fi
mkdir "$work/tmp"
cd "$source_dir"

# What the document has the user type into the first terminal.
typed=$(grep -o '`send [^`]*` into the first terminal' "$document" | cut -d'`' -f2)
[ -n "$typed" ] || { echo "by-hand: the document types nothing into the servers' terminal" >&2; exit 1; }
printf '%s\n' "$typed" >"$work/typed"

# A fake's terminal: ready once it printed the environment its env file holds.
terminal() {  # BLOCK INPUT
    bash "$work/block$1" <"$2" >"$work/terminal$1.log" 2>&1 &
    local pid=$!
    until grep -qs '^[A-Z_]*=' "$work/terminal$1.log"; do
        kill -0 "$pid" 2>/dev/null || { cat "$work/terminal$1.log" >&2; exit 1; }
        sleep 0.1
    done
}
terminal 1 "$work/typed"
terminal 2 /dev/null

status=0
bash "$work/block3" </dev/null >"$work/example.log" 2>"$work/example.err" || status=$?
word=${typed#send text=}
if [ "$status" -ne 0 ] || ! grep -q "^received .*\"text\":\"$word\"" "$work/example.log"; then
    echo "by-hand: the example ended with status $status, without the typed message" >&2
    cat "$work/example.log" "$work/example.err" "$work/terminal1.log" >&2
    exit 1
fi
echo "by-hand: the example got \"$word\""
