#!/usr/bin/env bash
# resume_screen.sh MODE SOURCE_DIR BUILD_DIR — run under an X server of
# 1280x800 (xvfb-run), with no RENPY_PLATFORM: the engine in its phone mode on a
# copy of The Question, started through a launcher script. Screenshots go to
# BUILD_DIR/artifacts/.
#   save:  the game played by clicks to a later line, saved to slot 1 through
#          the engine's save screen, the application ended; started again, slot
#          1 loaded from the main menu: the saved line is on the screen again.
#   names: two starts with "quit": the engine gives the script's statements the
#          same names in both, which is what a save refers to them by.
set -euo pipefail
mode=$1 src=$2 build=$3
shot_prefix=resume-
source "$src/tests/support/game_screen.sh"
begin_game_screen_test resume "$build"

game=$work/home/Documents/the_question
mkdir -p "$work/home/Documents" "$work/user"
cp -r /usr/share/games/renpy/the_question "$game"
make_bundle "$app" "$work/bundle" "$game"
unset RENPY_PLATFORM
export RENHOST_BUNDLE=$work/bundle RENHOST_HOME=$work/home HOME=$work/user SDL_AUDIODRIVER=dummy
cd "$work"

if [[ $mode == names ]]; then
  # The game's own copy gets a script that writes down the names of the first
  # statements after "start", as the engine gave them in this start.
  cat >"$game/game/names_probe.rpy" <<'RPY'
init python:
    import os
    node = renpy.game.script.lookup("start").next
    names = [ ]
    while node is not None and len(names) < 5:
        names.append(repr(node.name))
        node = node.next
    with open(os.environ["RESUME_NAMES"], "a") as f:
        f.write(" ".join(names) + "\n")
RPY
  export RESUME_NAMES=$work/names
  for start in 1 2; do
    status=0
    timeout 240 "$app/bin/renhost" "$game/base" quit >"$work/log" 2>&1 || status=$?
    [[ $status == 0 ]] || fail "start $start ended with status $status"
    grep -q "^iOS device idiom" "$work/log" || fail "the engine did not take its phone paths"
  done
  mapfile -t names <"$work/names"
  [[ ${#names[@]} == 2 ]] || fail "expected the names of two starts, got: $(cat "$work/names")"
  [[ ${names[0]} =~ ^\(\'game/script.rpy\',\ [0-9]+,\ [0-9]+\)(\ |$) ]] || fail "no statement names: ${names[0]}"
  [[ ${names[0]} == "${names[1]}" ]] || fail "the names differ between starts:
  first:  ${names[0]}
  second: ${names[1]}"
  echo "PASS: both starts named the statements after \"start\" alike: ${names[0]}"
  exit 0
fi

# Screenshots until the screen holds a picture, then until it settles: on the
# first start the engine compiles the scripts before its main menu shows.
wait_picture() {
  local file=$art/$shot_prefix$1.png colours
  for _ in $(seq 1 $(( $2 * 2 ))); do
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended before \"$1\""
    shot "$1"
    colours=$(convert "$file" -format "%k" info:)
    (( colours > 200 )) && { settle "$1"; return 0; }
    sleep 0.5
  done
  fail "no picture on the screen within $2 s ($1)"
}
# click X Y NAME [BUTTON]: a click, then screenshots until the screen has
# changed from the last settled one and settles again.
last=
click() {
  local before=$work/before.png
  cp "$art/$shot_prefix$last.png" "$before"
  xdotool mousemove "$1" "$2" click "${4:-1}"
  for _ in $(seq 1 120); do
    shot "$3"
    [[ $(differing "$art/$shot_prefix$3.png" "$before") != 0 ]] && { settle "$3"; last=$3; return 0; }
    sleep 0.25
  done
  fail "the click at ($1,$2) changed nothing on the screen ($3)"
}
start_app() {
  "$app/bin/renhost" >"$work/log" 2>&1 &
  app_pid=$!
  wait_picture "$1" 180
  last=$1
  grep -q "^iOS device idiom" "$work/log" || fail "the engine did not take its phone paths"
}
# The 1280x720 game sits in the 1280x800 window from y=40: the main menu's
# "Start" and "Load", the save and load screens' first slot, a point of the
# picture away from the quick menu.
start=(72 339) load=(72 379) slot1=(503 320) scene=(640 450)
save_file=$game/base/game/saves/1-1-LT1.save

start_app menu
click "${start[@]}" line-0
# Four lines in the lecture hall, then outside with Sylvie.
for n in 1 2 3 4 5; do click "${scene[@]}" "line-$n"; done
cp "$art/resume-line-5.png" "$art/resume-saved-line.png"
click "${scene[@]}" save-screen 3
click "${slot1[@]}" saved
for _ in $(seq 1 100); do [[ -s $save_file ]] && break; sleep 0.1; done
[[ -s $save_file ]] || fail "slot 1 was not saved ($save_file)"
stop_app
app_pid=

start_app menu-again
click "${load[@]}" load-screen
click "${slot1[@]}" loaded
# The picture above the quick menu, whose buttons may be enabled otherwise
# after a load.
crop() { convert "$art/$shot_prefix$1.png" -crop 1280x690+0+40 +repage "$work/$1.png"; }
crop saved-line
crop loaded
d=$(differing "$work/saved-line.png" "$work/loaded.png")
(( d <= 1000 )) || fail "the loaded game does not show the saved line ($d pixels differ)"
echo "PASS: slot 1 saved in one start and loaded in the next shows the saved line ($d pixels differ)"
