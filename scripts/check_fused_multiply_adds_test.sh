#!/usr/bin/env bash
# Tests scripts/check-fused-multiply-adds on a program of its own (check_fused_multiply_adds_fixture.cpp),
# built for arm64 macOS by the Zig of the slices: with contraction on, the check must name each
# function with a fused multiply-add of ours (a lambda held in a std::function, a sort with our
# comparator, a template whose demangled name starts with a two-word return type) and fail; with
# contraction off, as every build compiles, it must pass. Without the Zig (scripts/zig-toolchain
# installs it) it skips loudly, with status 77.
#
#   scripts/check_fused_multiply_adds_test.sh
set -euo pipefail

scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
fail() { printf 'check_fused_multiply_adds_test: FAILED: %s\n' "$*" >&2; exit 1; }

if ! zig=$("$scripts/zig-toolchain" --installed); then
  printf '%s\n' "*** check_fused_multiply_adds_test SKIPPED: no Zig toolchain here (scripts/zig-toolchain installs it). ***"
  exit 77
fi
macos_min=$(sed -nE 's/^[[:space:]]*set\(CMAKE_OSX_DEPLOYMENT_TARGET[[:space:]]+"([0-9]+\.[0-9]+)".*/\1/p' "$scripts/../CMakeLists.txt")
[[ -n $macos_min ]] || fail "no CMAKE_OSX_DEPLOYMENT_TARGET in CMakeLists.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Zig's cache beside the toolchain, where scripts/cross-macos keeps it, so that its libc++ for the
# target is built once.
export ZIG_GLOBAL_CACHE_DIR=${ZIG_GLOBAL_CACHE_DIR:-$(dirname "$(dirname "$zig")")/zig-cache}
export ZIG_LOCAL_CACHE_DIR=$ZIG_GLOBAL_CACHE_DIR

# Builds the fixture with floating-point contraction $1 (on or off) into $work/fixture-$1.
build() {
  "$zig" c++ -target "aarch64-macos.$macos_min" -std=c++20 -O2 -ffp-contract="$1" \
    "$scripts/check_fused_multiply_adds_fixture.cpp" -o "$work/fixture-$1" \
    || fail "the fixture does not build with -ffp-contract=$1"
}

build on
status=0
named=$("$scripts/check-fused-multiply-adds" "$work/fixture-on") || status=$?
((status == 1)) || fail "the check exited $status, not 1, on the fixture built with contraction on:
$named"
# Each a pattern of the line the check prints for it ($_0 is the lambda's own name).
# shellcheck disable=SC2016
for function in \
  'std::__1::__function::__func<corvanel::mixer()::$_0, *>::operator()(*)' \
  'void std::__1::__introsort<*corvanel::sort_by_distance(*)::$_0&*>(*)' \
  'unsigned long corvanel::scaled<double>(double, double, double)'; do
  pattern="  $function ([0-9]*)"
  found=0
  while IFS= read -r line; do
    # shellcheck disable=SC2053 # a pattern
    [[ $line == $pattern ]] && found=1
  done <<<"$named"
  ((found)) || fail "the check does not name $function; it named:
$named"
done

build off
status=0
named=$("$scripts/check-fused-multiply-adds" "$work/fixture-off") || status=$?
((status == 0)) || fail "the check exited $status on the fixture built with contraction off:
$named"
echo "check_fused_multiply_adds_test: each fixture function named with contraction on, none with it off"
