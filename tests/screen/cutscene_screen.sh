#!/usr/bin/env bash
# cutscene_screen.sh SOURCE_DIR BUILD_DIR COLOUR_CLIP — run under an X server
# of 1280x800 (xvfb-run), with no RENPY_PLATFORM: the engine in its phone mode,
# started through a launcher script, plays a game whose cutscene goes through
# its hardware movie channel. The engine makes the movie overlay itself; the
# clip (640x480, red then blue) shows over the game's full-screen window; the
# game goes on when the clip ends, and a click ends the second showing early.
# Screenshots go to BUILD_DIR/artifacts/.
set -euo pipefail
src=$1 build=$2 colour_clip=$3
shot_prefix=cutscene-
source "$src/tests/support/game_screen.sh"
begin_game_screen_test cutscene "$build"
declare -A rgb=([red]="255 0 0" [game]="46 139 87")

game=$work/home/Documents/cutscene_game
mkdir -p "$game/game" "$work/signals" "$work/user"
cp "$src/tests/screen/cutscene_game.rpy" "$game/game/script.rpy"
"$colour_clip" "$game/game" 30 red:6 blue:3 >/dev/null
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
wait_app_end
[[ $status == 0 ]] || fail "the application ended with status $status"
echo "PASS: the engine's movie channel played the clip over its window to the end, a click ended it early, and the game went on"
