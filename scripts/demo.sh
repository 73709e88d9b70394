#!/usr/bin/env bash
# The demo: builds the program, lays out a program folder with a Skyloom
# side in ./demo, starts the simulated data server on a free loopback port and
# runs SkyloomLive against it with auto-connect (in a window when a display is
# there, headless otherwise). Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/install-deps.sh demo

BUILD_DIR=${BUILD_DIR:-build-demo}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKYLOOM_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR"

DEMO=${DEMO_DIR:-$ROOT/demo}
PROGRAM="$DEMO/program"
DATA="$PROGRAM/Data/"
rm -rf "$DEMO"
mkdir -p "$DATA" "$DEMO/config/Quenmar"
cmake --install "$BUILD_DIR" --prefix "$PROGRAM" >/dev/null

# The Skyloom side: the program folder is Skyloom's folder, with a user, a
# data folder holding the stock list, and the user's password in the
# per-user store (kept inside the demo folder).
export XDG_CONFIG_HOME="$DEMO/config"
printf '[Last]\r\n' >"$PROGRAM/SkyloomLive.Ini"
printf '[User]\r\nUID=demo\r\nPID=demo\r\n[DrawSpace]\r\nDataPath=Data/\r\nLang=0\r\n' >"$PROGRAM/Skyloom.ini"
cp "$BUILD_DIR/data/stckinfo.skd" "$DATA/stckinfo.skd"
printf '[StartUp]\r\nLocationMap=demo-password\r\n' >"$XDG_CONFIG_HOME/Quenmar/Quenmar.ini"
chmod 600 "$XDG_CONFIG_HOME/Quenmar/Quenmar.ini"
printf 'demo:demo-password\n' >"$DEMO/users.txt"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 0' INT TERM

# Simulated server: today's ticks from 09:00, two new ticks a second per counter.
mkfifo "$DEMO/sim.out"
"$BUILD_DIR/SkyloomLiveSim" --port 0 --users "$DEMO/users.txt" --rate 2 --history 0 \
  >"$DEMO/sim.out" &
pids+=($!)
exec 3<"$DEMO/sim.out"
read -r first <&3
address=${first#listening }
cat <&3 >"$DEMO/sim.log" &
pids+=($!)
echo "simulated server on $address (requests logged in $DEMO/sim.log)"

printf '[Setting]\r\nUseServer=3\r\nServerUserDefine=%s\r\nSkyloomDataPath=%s\r\nSystemTray=0\r\nAutoConnect=1\r\nSpeedMode=10\r\nFastProcessing=0\r\nDatabasePassword=Kestrelwood\r\nDumpUserID=\r\nDumpUserPrefix=\r\n' \
  "$address" "$DATA" >"$PROGRAM/SkyloomLiveClient.ini"

echo "tick databases: $PROGRAM/*.skr   charts and stock list: $DATA"
if [ -n "${DISPLAY:-}" ] && [ "${DEMO_HEADLESS:-0}" != 1 ]; then
  "$PROGRAM/SkyloomLive" &
else
  "$PROGRAM/SkyloomLive" --headless &
fi
pids+=($!)
wait "${pids[-1]}"
