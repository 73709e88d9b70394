#!/usr/bin/env bash
# Fails when a source file includes a project header from a floor above its
# own. From the ground up: base, store, connection, compression, commands,
# app; the windows (ui) sit beside app and include no command code. The
# PostgreSQL mirror sits on store beside connection: it reads tick databases
# and only the sub-commands and the application include it. The chart
# builders (compression) sit on store beside connection too: a chart run
# reaches no connection code. A folder may
# include itself and any folder its line names.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [base]="base"
  [store]="base store"
  [mirror]="base store mirror"
  [connection]="base store connection"
  [compression]="base store compression"
  [commands]="base store connection compression mirror commands"
  [app]="base store connection compression mirror commands app"
  [ui]="base store connection compression app ui"
)

status=0
for folder in "${!allowed[@]}"; do
  [ -d "src/$folder" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#\s*include\s+"([^/"]+)\/.*/\1/' <<<"$line")
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "layer violation: $file includes $target/ (${line#*:})" >&2
      status=1
    fi
  done < <(grep -HE '^\s*#\s*include\s+"[^/"]+/' -r "src/$folder" || true)
done
if [ "$status" = 0 ]; then echo "layers: no include from a lower floor to a higher one"; fi
exit "$status"
