#!/usr/bin/env bash
# vitrelle-host's commands: what they print and how they exit.
set -u
host=$1
plugin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# expect NAME STATUS PATTERN -- COMMAND...: exit status and a line of output matching PATTERN.
expect() {
    local name=$1 status=$2 pattern=$3
    shift 4
    local output
    output=$("$@" 2>&1)
    local got=$?
    if [[ $got -eq $status ]] && grep -q -E -- "$pattern" <<<"$output"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name: exit $got (expected $status), output:"
        echo "$output" | sed 's/^/    /'
    fi
}

# Every error is one line.
expect_one_line() {
    local name=$1
    shift 2
    local lines
    lines=$("$@" 2>&1 >/dev/null | wc -l)
    if [[ $lines -eq 1 ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name: $lines lines"; fi
}

cfg=(--config "$work/config")
expect "about prints the About text" 0 '^Vitrelle V1,0$' -- "$host" about "${cfg[@]}"
expect "about with an explicit plug-in" 0 '^Vitrelle V1,0$' -- "$host" about --plugin "$plugin" "${cfg[@]}"
expect "about on an old host" 0 '^Vitrelle V1,0$' -- "$host" about --host-version 5.0 "${cfg[@]}"
expect "missing plug-in" 1 'plug-in not found: /nonexistent/vitrelle.so' -- "$host" about --plugin /nonexistent/vitrelle.so "${cfg[@]}"
echo "not a library" >"$work/fake.so"
expect "plug-in that does not load" 1 'cannot load plug-in' -- "$host" about --plugin "$work/fake.so" "${cfg[@]}"
expect "library without the entry points" 1 'has no entry point PI_Open' -- "$host" about --plugin "$(ldd "$host" | awk '/libtbb/ {print $3}')" "${cfg[@]}"
expect "no command" 2 'vitrelle-host: ' -- "$host"
expect "unknown command" 2 'vitrelle-host: ' -- "$host" frobnicate
expect "bad host version" 2 'host-version' -- "$host" about --host-version 6
expect "bad thread count" 2 'threads' -- "$host" about --threads 0
expect_one_line "usage errors are one line" -- "$host" about --host-version x.y
expect_one_line "runtime errors are one line" -- "$host" about --plugin /nonexistent/vitrelle.so

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
