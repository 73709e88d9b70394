#!/usr/bin/env bash
# Fails on any finding of the pinned clang-tidy-14 (.clang-tidy: bugprone,
# performance, [[nodiscard]] and no function over 100 lines) in the sources
# of src/ and the project headers they include. It reads the compile
# commands of the CI tree ($BUILD_DIR, default build-ci), configuring it
# first; nothing is built. TIDY_JOBS files at a time (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-ci}

if ! command -v clang-tidy-14 >/dev/null; then
  echo "clang-tidy-14 is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
cmake --preset ci -B "$BUILD_DIR" >/dev/null
if [ ! -f "$BUILD_DIR/compile_commands.json" ]; then
  echo "tidy: no $BUILD_DIR/compile_commands.json after configuring" >&2
  exit 1
fi

# Only the findings: clang-tidy's "N warnings generated" counts the
# suppressed ones of system headers too.
if git ls-files -z 'src/*.cpp' |
  xargs -0 -n 4 -P "${TIDY_JOBS:-$(nproc)}" clang-tidy-14 -p "$BUILD_DIR" --quiet \
    2> >(grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' >&2); then
  echo "tidy: no finding in src/"
else
  echo "tidy: findings above (.clang-tidy says which checks run)" >&2
  exit 1
fi
