#!/usr/bin/env bash
# killed_start_end_to_end.sh APP_DIR HELPER — run inside xvfb-run: a fresh copy
# of The Question whose first start was killed in the middle of its moves
# (HELPER, killed_first_start), then a normal start of the application on it,
# whose engine must find the game's script and end by itself with status 0.
set -euo pipefail
app=$1
helper=$2
game_src=/usr/share/games/renpy/the_question
source "$(dirname "$0")/../../support/screen.sh"

work=$(mktemp -d /tmp/renhost-killed-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/Documents"
cp -r "$game_src" "$work/home/Documents/the_question"
game=$work/home/Documents/the_question
make_bundle "$app" "$work/bundle" "$game"
export RENHOST_BUNDLE=$work/bundle RENHOST_HOME=$work/home HOME=$work/home SDL_AUDIODRIVER=dummy
unset RENPY_PLATFORM
cd "$work"

# Three of the top level's regular files moved, the rest and game/ not yet.
status=0
"$helper" "$game" 3 || status=$?
[[ $status == 137 ]] || { echo "FAIL: the killed start ended with status $status"; exit 1; }
[[ -d $game/game && ! -e $game/base/game ]] || { echo "FAIL: the kill did not fall between the moves"; ls -a "$game" "$game"/*; exit 1; }
echo "killed in the middle: $(ls -A "$game" | tr '\n' ' ')"

# The engine's lint loads the game's script and counts what it found in it.
status=0
timeout 120 "$app/bin/renhost" "$game/base" lint "$work/lint.txt" >"$work/log" 2>&1 || status=$?
cat "$work/log"
grep -q "pathString\[@\] - $game" "$work/log" || { echo "FAIL: the game was not started"; exit 1; }
[[ $status == 0 ]] || { echo "FAIL: exit status $status"; exit 1; }
cat "$work/lint.txt"
grep -Eq "^The game contains [1-9][0-9,]* dialogue blocks" "$work/lint.txt" ||
  { echo "FAIL: the engine found no dialogue of the game"; exit 1; }
leftover=$(ls -A "$game" | grep -vx base || true)
[[ -z $leftover ]] || { echo "FAIL: left at the top: $leftover"; exit 1; }
echo "PASS: the game booted after a killed first start"
