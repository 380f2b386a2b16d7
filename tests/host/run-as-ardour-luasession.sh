#!/bin/sh
# Runs the Ardour replay of the host tests as Debian's Ardour 7.3 headless session would run the
# plug-in: from a program named luasession beside ardour-7.3.0~ds0, with no host name given.
# Argument: the host test program.
set -eu
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/ardour7"
cp "$1" "$dir/ardour7/luasession"
: >"$dir/ardour7/ardour-7.3.0~ds0"
"$dir/ardour7/luasession" --gtest_filter='*ArdourSevenThree*'
