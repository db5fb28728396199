#!/usr/bin/env bash
# launcher_screen.sh MODE SOURCE_DIR BUILD_DIR ALERT_CHILD — run under an X server
# of 1280x800 (xvfb-run). Screenshots go to BUILD_DIR/artifacts/.
#   game:  the main job's launcher lists "the_question"; a click on its row
#          starts the game; the game's main menu then covers the launcher;
#          a click on "Preferences" as drawn opens them, without the engine's
#          error screen.
#   alert: an alert over the launcher; its "OK" clicked, the screen is exactly
#          what it was before the alert; the game's row has the focus, and
#          Return starts it.
set -euo pipefail
mode=$1 src=$2 build=$3 alert_child=$4
app=$build/app
art=$build/artifacts
mkdir -p "$art"
work=$(mktemp -d /tmp/renhost-screen-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export SDL_AUDIODRIVER=dummy HOME=$work/user
mkdir -p "$HOME"

fail() { echo "FAIL: $*"; for l in "$work"/*.log; do echo "--- $l"; tail -40 "$l"; done; exit 1; }
# Waits for a line in a log (at most $3 seconds).
wait_for() {
  for _ in $(seq 1 $(( ${3:-60} * 10 ))); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no \"$2\" in $1"
}
source "$src/tests/support/screen.sh"
# Spread of grey levels in a region WxH+X+Y: 0 for a uniform one.
spread() { convert "$1" -crop "$2" +repage -colorspace gray -format "%[fx:standard_deviation]" info:; }
# Share of the picture in the launcher's background colour.
launcher_share() {
  convert "$1" -alpha off -fill white -opaque "#f2f2f7" -fill black +opaque white -format "%[fx:mean]" info:
}
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

if [[ $mode == game ]]; then
  # What the launcher shows for an empty Documents folder, for comparison.
  mkdir -p "$work/empty/Documents"
  RENHOST_HOME=$work/empty RENHOST_BUNDLE=$app "$app/bin/renhost" >"$work/empty.log" 2>&1 &
  pids+=($!)
  wait_for "$work/empty.log" "launcher: 0 game(s)"
  settle launcher-empty
  kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true; pids=()

  # The main job, on a home of its own: it makes the demo Documents folder.
  RENHOST_HOME=$work/home RENHOST_DEMO_HOME=$HOME "$src/tools/run-launcher" "$build" >"$work/run.log" 2>&1 &
  pids+=($!)
  wait_for "$work/run.log" "launcher: 1 game(s)" 120
  [[ -d $work/home/Documents/the_question/game ]] || fail "the demo Documents folder was not made"
  settle launcher
  # The row (below the title, 24 points in) holds text; the empty launcher's
  # picture is another one; most of the screen is the launcher's background.
  s=$(spread "$art/launcher.png" 1232x75+24+75)
  above "$s" 0.05 || fail "the game's row looks empty (spread $s)"
  d=$(differing "$art/launcher.png" "$art/launcher-empty.png")
  above "$d" 2000 || fail "the launcher with a game looks like the empty one ($d pixels differ)"
  share=$(launcher_share "$art/launcher.png")
  above "$share" 0.7 || fail "the launcher is not on the screen (background share $share)"

  xdotool mousemove 300 112 click 1
  wait_for "$work/run.log" "pathString\[@\] - $work/home/Documents/the_question" 30
  wait_for "$work/run.log" "the launcher window goes" 120
  # The main menu: a picture of many colours with nothing of the launcher left.
  for _ in $(seq 1 120); do
    sleep 1
    kill -0 "${pids[0]}" 2>/dev/null || fail "the application ended early"
    shot game
    read -r mean colours < <(convert "$art/game.png" -format "%[fx:mean] %k\n" info:)
    share=$(launcher_share "$art/game.png")
    if above "$mean" 0.05 && above "$colours" 200 && ! above "$share" 0.02; then
      d=$(differing "$art/game.png" "$art/launcher.png")
      above "$d" 500000 || fail "the game's screen is too close to the launcher's ($d pixels differ)"
      menu_shown=1
      break
    fi
  done
  [[ -n ${menu_shown:-} ]] || fail "no main menu (mean ${mean:-?}, ${colours:-?} colours, launcher share ${share:-?})"

  # The demo's Preferences, opened by a click on its word as drawn, show
  # without the engine's error screen: the game holds the fonts they name.
  settle menu
  read -r win_x win_y win_w win_h < <(engine_window "${pids[0]}") || fail "no window of the engine's is shown"
  read -r game_w game_h game_x game_y < <(drawn_area "$art/menu.png" "$win_x" "$win_y" "$win_w" "$win_h")
  read -r x y < <(menu_button "$art/menu.png" "$game_w" "$game_h" "$game_x" "$game_y" 3) ||
    fail "no words in the main menu's navigation"
  xdotool mousemove "$x" "$y" click 1
  settle preferences
  d=$(differing "$art/preferences.png" "$art/menu.png")
  above "$d" 100000 || fail "Preferences did not open ($d pixels differ from the main menu)"
  convert "$art/preferences.png" -crop "${game_w}x${game_h}+${game_x}+${game_y}" +repage "$work/preferences.png"
  # Between its columns the game menu's darkened background shows; the error
  # screen is a page of text.
  convert "$question/gui/game_menu.png" "$question/gui/overlay/game_menu.png" -composite \
    -resize "${game_w}x${game_h}!" "$work/game-menu.png"
  region "$work/preferences.png" 0.4 0.2 0.58 0.88 "$work/preferences-open.png"
  region "$work/game-menu.png" 0.4 0.2 0.58 0.88 "$work/game-menu-open.png"
  d=$(unlike "$work/preferences-open.png" "$work/game-menu-open.png") s=$(pixels "$work/preferences-open.png")
  above "$(( s / 100 ))" "$d" || fail "the engine's error screen shows, not Preferences ($d of $s pixels differ)"
  traceback=$(find "$work" -name traceback.txt)
  [[ -z $traceback ]] || fail "the engine wrote $traceback: $(head -20 "$traceback")"
  ! grep -q "Could not find font" "$work/run.log" || fail "the engine could not find a font"
  echo "PASS: launcher listed the_question; the game's main menu shows (mean $mean, $colours colours); its Preferences open"
  exit 0
fi

if [[ $mode == alert ]]; then
  mkdir -p "$work/home/Documents/the_question/game"
  mkfifo "$work/in"
  RENHOST_HOME=$work/home RENHOST_BUNDLE=$app "$alert_child" <"$work/in" >"$work/child.out" 2>"$work/child.log" &
  pids+=($!)
  exec 3>"$work/in"
  wait_for "$work/child.log" "launcher: 1 game(s)"
  settle alert-before
  echo "alert The game folder was copied." >&3
  wait_for "$work/child.out" "alert-button"
  read -r _ x y < <(grep alert-button "$work/child.out" | tail -1)
  settle alert-shown
  d=$(differing "$art/alert-shown.png" "$art/alert-before.png")
  above "$d" 1000 || fail "no alert on the screen ($d pixels differ)"
  xdotool mousemove "$x" "$y" click 1
  settle alert-after
  d=$(differing "$art/alert-after.png" "$art/alert-before.png")
  [[ $d == 0 ]] || fail "after OK the screen is not what it was before the alert ($d pixels differ)"
  kill -0 "${pids[0]}" 2>/dev/null || fail "the launcher ended"
  ! grep -q "a game was started" "$work/child.log" || fail "OK started a game"
  # The row has had the keyboard focus since the list showed: its ring is
  # drawn, and Return, reaching the launcher again, starts the game.
  ring=$(convert "$art/alert-before.png" -crop 1232x75+24+75 +repage -fill white +opaque "#007aff" \
           -fill black -opaque "#007aff" -format "%[fx:round((1-mean)*w*h)]" info:)
  above "$ring" 1000 || fail "the row has no focus ring ($ring pixels of it)"
  xdotool key Return
  wait_for "$work/child.log" "a game was started" 30
  echo "PASS: the alert showed over the launcher and closed on OK, leaving it as it was; Return starts the focused game"
  exit 0
fi
fail "unknown mode $mode"
