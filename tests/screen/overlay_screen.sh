#!/usr/bin/env bash
# overlay_screen.sh SOURCE_DIR BUILD_DIR COLOUR_CLIP — run under an X server of
# 1280x800 (xvfb-run). The application starts a game of the test's own, whose
# window is put at 0,40 with a size of 1280x720 over a root of one colour. The
# game shows a still scene, then the movie overlay on a 640x480 clip (red, then
# blue), then, once stopped, the same scene. Screenshots go to BUILD_DIR/artifacts/.
set -euo pipefail
src=$1 build=$2 colour_clip=$3
shot_prefix=overlay-
source "$src/tests/support/game_screen.sh"
begin_game_screen_test overlay "$build"
declare -A rgb=([red]="255 0 0" [blue]="0 0 255" [black]="0 0 0" [game]="46 139 87" [changed]="139 46 107"
                [root]="106 90 205")
# check IMAGE < lines of "what X Y COLOUR": every point is as the table says.
check() {
  local bad=0
  while read -r what x y colour; do
    [[ -z $what ]] && continue
    near "$1" "$x" "$y" "$colour" || { echo "  $what ($x,$y): $(colour_at "$1" "$x" "$y"), not $colour"; bad=1; }
  done
  return $bad
}

# The window at 0,40, 1280x720: the screen above and below it is the root's.
# The game's scene, away from its text.
scene_points="game-top-left 20 60 game
game-top-right 1260 60 game
game-bottom-left 20 740 game
game-bottom-right 1260 740 game
game-top-middle 640 100 game
above-the-window 640 20 root
below-the-window 640 780 root"
# A 640x480 movie fitted into 1280x720: 960x720 at 160,0 of the window.
movie_points="picture-centre 640 400 red
picture-top-left 165 45 red
picture-bottom-right 1114 754 red
picture-top-right 1114 45 red
bar-left 80 400 black
bar-left-edge 155 45 black
bar-right 1200 400 black
bar-right-edge 1125 754 black
above-the-window 640 20 root
below-the-window 640 780 root
left-of-the-bar 80 20 root"

# The game folder, in a fresh Documents; a launcher script that starts it.
game=$work/home/Documents/overlay_game
mkdir -p "$game/game" "$work/signals" "$work/user"
cp "$src/tests/screen/overlay_game.rpy" "$game/game/script.rpy"
clip=$("$colour_clip" "$work" 60 red:3 blue:30)
make_bundle "$app" "$work/bundle" "$game"

export RENHOST_BUNDLE=$work/bundle RENHOST_HOME=$work/home HOME=$work/user SDL_AUDIODRIVER=dummy
export RENHOST_OVERLAY_SIGNALS=$work/signals RENHOST_OVERLAY_CLIP=$clip
cd "$work"
"$app/bin/renhost" >"$work/log" 2>&1 &
app_pid=$!

wait_signal scene 120
# Once the application is connected: the server resets itself, root colour
# included, when its last client goes.
xsetroot -solid "#6a5acd"
xdotool search --sync --name "overlay check" windowmove 0 40 windowsize 1280 720
# The full-screen window drew its scene letterboxed; it draws again at its new
# size once the engine has taken the resize.
poll resized 30 20 60 game
poll resized 30 20 740 game
settle before
check "$art/overlay-before.png" <<<"$scene_points" || fail "the game's scene is not where it should be"

touch "$work/signals/play"
wait_signal playing
grep -q "Initialized VP with file $clip" "$work/log" || fail "the overlay was not made"
poll playing-red 10 640 400 red
check "$art/overlay-playing-red.png" <<<"$movie_points" || fail "the movie is not fitted over the window"
poll playing-blue 10 640 400 blue
check "$art/overlay-playing-blue.png" <<<"${movie_points//red/blue}" || fail "the movie's later pictures do not show"

touch "$work/signals/stop"
wait_signal stopped
settle after
check "$art/overlay-after.png" <<<"$scene_points" || fail "after stop the game's scene is not back"
d=$(differing "$art/overlay-after.png" "$art/overlay-before.png")
[[ $d == 0 ]] || fail "after stop the screen is not what it was before the movie ($d pixels differ)"

# The engine still draws into its window, as before the movie.
touch "$work/signals/change"
wait_signal changed
settle changed
check "$art/overlay-changed.png" <<<"${scene_points//game/changed}" || fail "the game's new scene does not show"

touch "$work/signals/quit"
wait_app_end
rate=$(grep -o "CARenderServer: the layers over window .*" "$work/log") || fail "the render server did not report the movie's layers"
echo "$rate"
echo "PASS: the movie showed fitted over the game's window, red then blue, and the game's scene came back as it was"
