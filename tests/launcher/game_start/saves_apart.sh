#!/usr/bin/env bash
# saves_apart.sh APP_DIR — under an X server (xvfb-run): two games in one
# Documents, each started twice in turn through a launcher script, the engine in
# its phone mode. Each game's saves and persistent data stay in its own engine
# root's save folder ("base/game/saves"), survive the next start, are never seen
# by the other game, and nothing is written into Documents' top level. Before
# its second start, game a's save folder becomes its old save folder "save"
# beside the engine root: the import puts it back where the engine reads it.
set -euo pipefail
app=$(cd "$1" && pwd)
source "$(dirname "$0")/../../support/screen.sh"
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d /tmp/renhost-saves-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; [[ -f $work/log ]] && tail -30 "$work/log"; exit 1; }

docs=$work/home/Documents
for g in a b; do
  mkdir -p "$docs/$g/game"
  { echo "define GAME = \"$g\""; cat "$here/saves_game.rpy"; } >"$docs/$g/game/script.rpy"
done
mkdir -p "$work/user"
unset RENPY_PLATFORM
export RENHOST_HOME=$work/home HOME=$work/user SDL_AUDIODRIVER=dummy RENHOST_SAVES_REPORT=$work/report

start() {
  rm -rf "$work/bundle"
  make_bundle "$app" "$work/bundle" "$docs/$1"
  local status=0
  RENHOST_BUNDLE=$work/bundle timeout 120 "$app/bin/renhost" >"$work/log" 2>&1 || status=$?
  [[ $status == 0 ]] || fail "game $1 ended with status $status"
  grep -q "^iOS device idiom" "$work/log" || fail "game $1 did not run in phone mode"
}

start a
start b
# The old save folder: what the import brings back into the save folder.
mv "$docs/a/base/game/saves" "$docs/a/save"
start a
start b

expected="a starts=1 persistent=None slot=None savedir=$docs/a/base/game/saves
b starts=1 persistent=None slot=None savedir=$docs/b/base/game/saves
a starts=2 persistent=a slot=a savedir=$docs/a/base/game/saves
b starts=2 persistent=b slot=b savedir=$docs/b/base/game/saves"
if [[ $(cat "$work/report") != "$expected" ]]; then
  echo "expected:"; echo "$expected"; echo "got:"; cat "$work/report"
  fail "the games' saves and persistent data are not kept apart"
fi
for g in a b; do
  for f in persistent 1-LT1.save; do
    [[ -f $docs/$g/base/game/saves/$f ]] || fail "game $g has no $f in its save folder"
  done
done
[[ ! -e $docs/a/save ]] || fail "the old save folder was not imported"
top=$(cd "$docs" && ls -A | tr '\n' ' ')
[[ $top == "a b " ]] || fail "Documents' top level holds more than the two games: $top"
[[ ! -e $work/user/.renpy ]] || fail "the engine wrote into the desktop save folder"
echo "PASS: each game kept its own saves and persistent data across starts; Documents' top level holds only the games"
