#!/usr/bin/env bash
# Fails on a name that borrows the given names' style without being one of
# them (docs/ARCHITECTURE.md, "Names"; the list is docs/given-names.txt):
#  - a name in src/, tests/, bench/, fuzz/ or tools/ that starts with one of
#    the given names' prefixes (gs, lbl, tm, frm, ...) but is not on the list,
#    nor a listed name's private storage (name_), nor a listed control's or the
#    form's event handler (name_Event, Form_Event);
#  - a method in src/ whose name is not camelCase and not on the list (needs
#    the compile database of $BUILD_DIR; clang-tidy-14).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-ci}

given=$(grep -v '^#' docs/given-names.txt | grep -v '^$')
given_alternatives=$(paste -sd'|' <<<"$given")
prefixes='gs|gi|gb|gd|gl|ms|mi|mb|ml|mv|frm|frn|md|mod|lbl|cmd|txt|chk|opt|tm|img|mnu|dtp|datag|datacb|sld|lstv|rs|cn'
derived="^(($given_alternatives)_?|(Form|$given_alternatives)_[A-Z][A-Za-z]*)\$"

status=0

# Each identifier with a given prefix, with the first file that has it.
borrowed=$(git ls-files -z src tests bench fuzz tools | grep -zvE '/(corpus|fuzz_regressions)/' |
  xargs -0 grep -HoE "\\b($prefixes)[A-Z0-9][A-Za-z0-9_]*\\b" |
  awk -F: -v given="$derived" '!seen[$2]++ && $2 !~ given { print "  " $2 " (" $1 ")" }' | sort || true)
if [ -n "$borrowed" ]; then
  echo "names in a given name's style that are not given (docs/given-names.txt):" >&2
  echo "$borrowed" >&2
  status=1
fi

if ! command -v clang-tidy-14 >/dev/null; then
  echo "clang-tidy-14 is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if [ ! -f "$BUILD_DIR/compile_commands.json" ]; then cmake --preset ci -B "$BUILD_DIR" >/dev/null; fi
if [ ! -f "$BUILD_DIR/compile_commands.json" ]; then
  echo "names: no $BUILD_DIR/compile_commands.json after configuring" >&2
  exit 1
fi
config="{CheckOptions: [
  {key: readability-identifier-naming.MethodCase, value: camelBack},
  {key: readability-identifier-naming.MethodIgnoredRegexp, value: '$derived'}]}"
methods=$(git ls-files -z 'src/*.cpp' |
  xargs -0 -P "$(nproc)" -n 4 clang-tidy-14 -p "$BUILD_DIR" --quiet \
    --header-filter='/src/' --checks='-*,readability-identifier-naming' --config="$config" 2>/dev/null |
  sed -nE "s/^([^:]*):([0-9]+):[0-9]+: warning: invalid case style for (\\w+ )*method '([^']*)'.*/  \\4 \\1:\\2/p" |
  sed "s|$PWD/||" | sort -u || true)
if [ -n "$methods" ]; then
  echo "methods not in camelCase and not given (docs/given-names.txt):" >&2
  echo "$methods" >&2
  status=1
fi

if [ "$status" = 0 ]; then echo "names: given names kept, every other name in the project's own style"; fi
exit "$status"
