#!/usr/bin/env bash
# Runs one example program as an app runs: beside the SDK's services on loopback (fake-sdk-servers and
# fake-measurement-service, whose env files name every endpoint), in an app container of its own. Then it
# checks what the program printed, and what the services saw, against the example's .expected file:
#
#   app REGEX            a line the program printed on standard output
#   sdk REGEX            a line of fake-sdk-servers' output
#   measurement REGEX    a line of fake-measurement-service's output
#   upload REGEX         a line of the uploads the measurement service saved, decoded by protoc
#   to-sdk LINE          a line for fake-sdk-servers' standard input, there from its start (a message
#                        it sends the program once it has logged in)
#   end-input-after sdk REGEX   the program's standard input stays open, as a user who has not quit yet,
#                        until fake-sdk-servers prints a line that matches (measurement likewise); without
#                        it the program's input is empty
#
# Each source's lines must appear in the order listed (extended regular expressions; other lines may
# come between them). The program must end with status 0. Every wait is for output on a pipe or for a
# process to end, never for a stretch of time.
#
# usage: run-example.sh PROGRAM TOOLS_DIR EXPECTED
set -euo pipefail
program=$1 tools=$2 expected=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
fakes=()
# The fakes end at SIGTERM, printing what they saw last; the readers of their pipes end with them.
stop_fakes() {
    local pid
    for pid in "${fakes[@]}"; do kill "$pid" 2>/dev/null || true; done
    fakes=()
    wait
}
trap 'stop_fakes; rm -rf "$work"' EXIT

# The program's input: open until the line the directive names comes, or empty.
read -r end_input_fake end_input_pattern < <(sed -n 's/^end-input-after //p' "$expected") || true
app_input=/dev/null
if [ -n "${end_input_fake:-}" ]; then
    app_input=$work/app.in
    mkfifo "$app_input"
    exec {app_input_writer}<>"$app_input"
fi

# The writer of the program's input is closed by every process but the one reader that ends it.
close_app_input() {
    [ -z "${app_input_writer:-}" ] || exec {app_input_writer}>&-
}

# start_fake NAME INPUT PROGRAM [OPTIONS...]: its output goes to $work/NAME.log, read through a pipe
# up to its first NAME=VALUE line, which it prints once its env file is written, and then to its end
# by a reader that ends the program's input at the line the directive names.
start_fake() {
    local name=$1 input=$2 fd line pattern=
    shift 2
    [ "$name" = "${end_input_fake:-}" ] && pattern=$end_input_pattern
    mkfifo "$work/$name.pipe"
    (
        close_app_input
        exec "$@"
    ) <"$input" >"$work/$name.pipe" 2>"$work/$name.err" &
    fakes+=($!)
    exec {fd}<"$work/$name.pipe"
    while IFS= read -r line <&"$fd"; do
        printf '%s\n' "$line" >>"$work/$name.log"
        [[ $line =~ ^[A-Z_]+= ]] && break
    done
    if ! [[ ${line:-} =~ ^[A-Z_]+= ]]; then
        echo "run-example: $name did not start:" >&2
        cat "$work/$name.err" >&2
        exit 1
    fi
    (
        [ -n "$pattern" ] || close_app_input
        while IFS= read -r line <&"$fd"; do
            printf '%s\n' "$line" >>"$work/$name.log"
            if [ -n "$pattern" ] && [[ $line =~ $pattern ]]; then
                close_app_input
                pattern=
            fi
        done
    ) &
    exec {fd}<&-
}

sed -n 's/^to-sdk //p' "$expected" >"$work/sdk.in"
mkdir "$work/uploads"
start_fake sdk "$work/sdk.in" "$tools/fake-sdk-servers" --env-file "$work/sdk.env"
start_fake measurement /dev/null "$tools/fake-measurement-service" --env-file "$work/measurement.env" \
    --save-dir "$work/uploads"
# The reader that ends the program's input holds the only writer left.
close_app_input

status=0
(
    set -a
    . "$work/sdk.env"
    . "$work/measurement.env"
    export VED_CONTAINER=$work/container
    exec "$program" -VEDLoggerForceSTDERR <"$app_input" >"$work/app.log" 2>"$work/app.err"
) || status=$?
stop_fakes
for upload in "$work"/uploads/*.pb; do
    [ -e "$upload" ] || continue
    protoc --proto_path="$source_dir/measurement/wire/proto" --decode=zodazevazirodo.MeasurementBatch \
        zodazevazirodo.proto <"$upload" >>"$work/upload.log"
done

failed=0
declare -A next_line
while IFS= read -r entry; do
    source=${entry%% *} pattern=${entry#* }
    case $source in
        app | sdk | measurement | upload) ;;
        *) continue ;;
    esac
    from=${next_line[$source]:-1}
    found=$(tail -n "+$from" "$work/$source.log" 2>/dev/null | grep -n -E -m 1 -- "$pattern" | cut -d: -f1 || true)
    if [ -z "$found" ]; then
        echo "run-example: no $source line after line $((from - 1)) matches: $pattern" >&2
        failed=1
        continue
    fi
    next_line[$source]=$((from + found))
done <"$expected"

if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ]; then
    echo "run-example: $(basename "$program") ended with status $status" >&2
    for log in app app.err sdk measurement upload; do
        file=$work/$log
        [[ $log == *.* ]] || file=$file.log
        [ -s "$file" ] && { echo "---- $log"; cat "$file"; } >&2
    done
    exit 1
fi
echo "$(basename "$program"): every expected line came"
