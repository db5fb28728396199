#!/usr/bin/env bash
# fitted_screen.sh SOURCE_DIR BUILD_DIR — run under an X server of any size
# (xvfb-run), with no RENPY_PLATFORM: The Question, started through a launcher
# script, in the engine's phone mode. The engine's window is no larger than the
# display; the whole main menu shows in it, in the game's shape, title
# included; a click on "Start", where it is drawn, starts the game, whose first
# scene (the lecture hall) shows. Screenshots go to BUILD_DIR/artifacts/.
set -euo pipefail
src=$1 build=$2
read -r display_w display_h < <(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
shot_prefix=fitted-${display_w}x${display_h}-
source "$src/tests/support/game_screen.sh"
begin_game_screen_test fitted "$build"
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

game=$work/home/Documents/the_question
mkdir -p "$work/home/Documents" "$work/user"
cp -r "$(dirname "$question")" "$game"
make_bundle "$app" "$work/bundle" "$game"

unset RENPY_PLATFORM RENHOST_SCREEN
export RENHOST_BUNDLE=$work/bundle RENHOST_HOME=$work/home HOME=$work/user SDL_AUDIODRIVER=dummy
cd "$work"
"$app/bin/renhost" >"$work/log" 2>&1 &
app_pid=$!
for _ in $(seq 1 1200); do
  grep -q "the launcher window goes" "$work/log" && break
  kill -0 "$app_pid" 2>/dev/null || fail "the application ended before the engine's window showed"
  sleep 0.1
done
grep -q "the launcher window goes" "$work/log" || fail "the engine's window never showed"
grep -q "iOS device idiom" "$work/log" || fail "the engine did not take its phone paths"

# The engine's window: the application's shown one, once the launcher's went.
read -r win_x win_y win_w win_h < <(engine_window "$app_pid") || fail "no window of the application's is shown"
echo "display ${display_w}x${display_h}; the engine's window ${win_w}x${win_h} at $win_x,$win_y"
(( win_x >= 0 && win_y >= 0 && win_x + win_w <= display_w && win_y + win_h <= display_h )) ||
  fail "the engine's window (${win_w}x${win_h} at $win_x,$win_y) is larger than the display (${display_w}x${display_h})"

# The main menu, settled once it is drawn.
for _ in $(seq 1 120); do
  sleep 0.5
  shot menu
  above "$(convert "$art/${shot_prefix}menu.png" -format "%k" info:)" 1000 && break
done
settle menu
menu=$art/${shot_prefix}menu.png
read -r game_w game_h game_x game_y < <(drawn_area "$menu" "$win_x" "$win_y" "$win_w" "$win_h")
echo "the game is drawn ${game_w}x${game_h} at $game_x,$game_y"
# All of the game's 1280x720, fitted into the window with even bars, give or
# take a pixel of rounding.
if (( win_w * 720 <= win_h * 1280 )); then
  want_w=$win_w want_h=$(( win_w * 720 / 1280 ))
else
  want_w=$(( win_h * 1280 / 720 )) want_h=$win_h
fi
want_x=$(( win_x + (win_w - want_w) / 2 )) want_y=$(( win_y + (win_h - want_h) / 2 ))
for d in $(( game_w - want_w )) $(( game_h - want_h )) $(( game_x - want_x )) $(( game_y - want_y )); do
  (( d <= 2 && d >= -2 )) ||
    fail "the game is drawn ${game_w}x${game_h} at $game_x,$game_y, not whole (${want_w}x${want_h} at $want_x,$want_y)"
done
convert "$menu" -crop "${game_w}x${game_h}+${game_x}+${game_y}" +repage "$work/menu.png"
menu_background "$game_w" "$game_h" "$work/background.png"
# Away from the menu's words the picture is the background's, in its place.
region "$work/menu.png" 0.3 0.05 0.95 0.6 "$work/menu-open.png"
region "$work/background.png" 0.3 0.05 0.95 0.6 "$work/background-open.png"
d=$(unlike "$work/menu-open.png" "$work/background-open.png") s=$(pixels "$work/menu-open.png")
above "$(( s / 100 ))" "$d" || fail "the main menu's picture is not its background in place ($d of $s pixels differ)"
# The title's words, at the bottom, are over the background there.
region "$work/menu.png" 0.2 0.8 1 1 "$work/menu-title.png"
region "$work/background.png" 0.2 0.8 1 1 "$work/background-title.png"
d=$(unlike "$work/menu-title.png" "$work/background-title.png") s=$(pixels "$work/menu-title.png")
above "$d" "$(( s / 100 ))" || fail "no title at the bottom of the main menu ($d of $s pixels differ)"

read -r start_x start_y < <(menu_button "$menu" "$game_w" "$game_h" "$game_x" "$game_y" 1) ||
  fail "no words in the main menu's navigation"
echo "\"Start\" is drawn at $start_x,$start_y"
xdotool mousemove "$start_x" "$start_y" click 1

# The first scene: the lecture hall, above the text window.
convert "$question/images/bg lecturehall.jpg" -resize "${game_w}x${game_h}!" "$work/lecturehall.png"
region "$work/lecturehall.png" 0 0 1 0.6 "$work/lecturehall-top.png"
s=$(pixels "$work/lecturehall-top.png")
for _ in $(seq 1 60); do
  sleep 0.5
  kill -0 "$app_pid" 2>/dev/null || fail "the application ended after the click"
  shot scene
  convert "$art/${shot_prefix}scene.png" -crop "${game_w}x${game_h}+${game_x}+${game_y}" +repage "$work/scene.png"
  region "$work/scene.png" 0 0 1 0.6 "$work/scene-top.png"
  d=$(unlike "$work/scene-top.png" "$work/lecturehall-top.png")
  above "$(( s / 50 ))" "$d" && break
done
above "$(( s / 50 ))" "$d" || fail "the click on \"Start\" did not start the game ($d of $s pixels are not the first scene's)"
echo "PASS: on a ${display_w}x${display_h} display the engine's window is ${win_w}x${win_h}; the whole main menu showed, and \"Start\" started the game"
