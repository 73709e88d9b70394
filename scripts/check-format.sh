#!/usr/bin/env bash
# Fails when a C++ file of the tree differs from what the pinned
# clang-format-14 makes of it (.clang-format). To mend the drift:
#   git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format-14 >/dev/null; then
  echo "clang-format-14 is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run --Werror; then
  echo "format: every C++ file as clang-format-14 makes it"
else
  echo "format drift: run  git ls-files '*.cpp' '*.h' | xargs clang-format-14 -i" >&2
  exit 1
fi
