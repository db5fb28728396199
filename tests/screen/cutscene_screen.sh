#!/usr/bin/env bash
# cutscene_screen.sh SOURCE_DIR BUILD_DIR CUTSCENE_CLIP — run under an X server
# of 1280x800 (xvfb-run), with no RENPY_PLATFORM: the engine in its phone mode,
# started through a launcher script, plays a game whose cutscene goes through
# its hardware movie channel. The engine makes the movie overlay itself; the
# clip (640x480, red then blue) shows over the game's full-screen window; the
# game goes on when the clip ends, and a click ends the second showing early.
# Screenshots go to BUILD_DIR/artifacts/.
set -euo pipefail
src=$1 build=$2 cutscene_clip=$3
app=$build/app
art=$build/artifacts
mkdir -p "$art"
work=$(mktemp -d /tmp/renhost-cutscene-XXXXXX)
app_pid=
cleanup() {
  if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid"
    for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; tail -40 "$work/log" 2>/dev/null; exit 1; }
wait_signal() {
  for _ in $(seq 1 $(( ${2:-60} * 10 ))); do
    [[ -e $work/signals/$1 ]] && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended before \"$1\""
    sleep 0.1
  done
  fail "the game never signalled \"$1\""
}
shot_prefix=cutscene-
source "$src/tests/support/screen.sh"
colour_at() {
  convert "$1" -crop "1x1+$2+$3" +repage -depth 8 \
    -format "%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]" info:
}
declare -A rgb=([red]="255 0 0" [game]="46 139 87")
near() {
  local want have
  read -r -a want <<<"${rgb[$4]}"
  read -r -a have <<<"$(colour_at "$1" "$2" "$3")"
  for i in 0 1 2; do
    (( ${have[i]} - ${want[i]} <= 12 && ${want[i]} - ${have[i]} <= 12 )) || return 1
  done
}
poll() {
  for _ in $(seq 1 $(( $2 * 4 ))); do
    shot "$1"
    near "$art/cutscene-$1.png" "$3" "$4" "$5" && return 0
    sleep 0.25
  done
  fail "no $5 at ($3,$4) within $2 s ($1: $(colour_at "$art/cutscene-$1.png" "$3" "$4"))"
}

game=$work/home/Documents/cutscene_game
mkdir -p "$game/game" "$work/signals" "$work/user"
cp "$src/tests/screen/cutscene_game.rpy" "$game/game/script.rpy"
"$cutscene_clip" "$game/game" >/dev/null
make_bundle "$app" "$work/bundle" "$game"

unset RENPY_PLATFORM
export RENHOST_BUNDLE=$work/bundle RENHOST_HOME=$work/home HOME=$work/user SDL_AUDIODRIVER=dummy
export RENHOST_CUTSCENE_SIGNALS=$work/signals
cd "$work"
"$app/bin/renhost" >"$work/log" 2>&1 &
app_pid=$!

wait_signal scene 120
grep -q "iOS device idiom" "$work/log" || fail "the engine did not take its phone paths"
settle before
# The 1280x720 game letterboxed in the 1280x800 window; the 640x480 movie fitted
# into the whole window: 1067x800 from x=107.
near "$art/cutscene-before.png" 640 400 game || fail "the game's scene does not show"

touch "$work/signals/play"
poll playing-red 10 640 400 red
grep -q "Initialized VP with file $game/base/game/clip.mp4" "$work/log" || fail "the engine did not make the movie overlay"
near "$art/cutscene-playing-red.png" 120 60 red || fail "the movie does not fill the window's height"
wait_signal ended 30
[[ $(cat "$work/signals/ended") == False ]] || fail "the cutscene played to its end but counts as clicked"
settle after
near "$art/cutscene-after.png" 640 400 game || fail "after the clip the game's scene is not back"

touch "$work/signals/play-again"
poll again-red 10 640 400 red
xdotool mousemove 640 400 click 1
wait_signal ended-again 30
[[ $(cat "$work/signals/ended-again") == True ]] || fail "the click did not end the cutscene"
settle after-click
near "$art/cutscene-after-click.png" 640 400 game || fail "after the click the game's scene is not back"

touch "$work/signals/quit"
for _ in $(seq 1 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
status=0
wait "$app_pid" || status=$?
app_pid=
[[ $status == 0 ]] || fail "the application ended with status $status"
echo "PASS: the engine's movie channel played the clip over its window to the end, a click ended it early, and the game went on"
