#!/usr/bin/env bash
# end_to_end.sh APP_DIR MODE — the whole road under an X server (run it inside
# xvfb-run): a fresh Documents with a copy of The Question, a launcher script
# that asks for it, the engine on it.
#   menu: the engine's own window must show the main menu (a screenshot that is
#         neither black nor empty).
#   quit: with the further arguments "<engine root> quit" the run ends by
#         itself with status 0.
# PLATFORM "phone" (the default) leaves RENPY_PLATFORM out of the environment:
# the engine must take its phone paths (its device idiom line); "desktop" sets
# RENPY_PLATFORM=linux-x86_64, and the engine must take its desktop paths.
set -euo pipefail
app=$1
mode=$2
platform=${3:-phone}
game_src=/usr/share/games/renpy/the_question
source "$(dirname "$0")/../../support/screen.sh"

work=$(mktemp -d /tmp/renhost-e2e-XXXXXX)
app_pid=
cleanup() {
  if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then kill "$app_pid"; wait "$app_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home/Documents"
cp -r "$game_src" "$work/home/Documents/the_question"
game=$work/home/Documents/the_question
# The test's own app folder: the real resources and frameworks, its own script.
make_bundle "$app" "$work/bundle" "$game"

export RENHOST_BUNDLE=$work/bundle RENHOST_HOME=$work/home HOME=$work/home SDL_AUDIODRIVER=dummy
if [[ $platform == desktop ]]; then export RENPY_PLATFORM=linux-x86_64; else unset RENPY_PLATFORM; fi
cd "$work"

# The engine's log says which paths it took: on a phone its device idiom.
check_platform() {
  if [[ $platform == desktop ]]; then
    ! grep -q "iOS device idiom" "$work/log" || { echo "FAIL: the engine took its phone paths"; exit 1; }
  else
    grep -q "^iOS device idiom [01]$" "$work/log" || { echo "FAIL: the engine did not take its phone paths"; exit 1; }
  fi
}

if [[ $mode == quit ]]; then
  status=0
  timeout 120 "$app/bin/renhost" "$game/base" quit >"$work/log" 2>&1 || status=$?
  cat "$work/log"
  grep -q "pathString\[@\] - $game" "$work/log" || { echo "FAIL: the game was not started"; exit 1; }
  [[ -f $game/base/game/DejaVuSans.ttf ]] || { echo "FAIL: the folder was not prepared"; exit 1; }
  [[ $status == 0 ]] || { echo "FAIL: exit status $status"; exit 1; }
  check_platform
  echo "PASS: the run ended by itself with status 0 ($platform paths)"
  exit 0
fi

"$app/bin/renhost" >"$work/log" 2>&1 &
app_pid=$!
# The main menu is up once the screen shows a picture: many colours, not dark.
for _ in $(seq 1 120); do
  sleep 1
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/log"; echo "FAIL: the application ended early"; exit 1; }
  import -window root "$work/shot.png" 2>/dev/null || continue
  read -r mean colours < <(convert "$work/shot.png" -format "%[fx:mean] %k\n" info:)
  if awk -v m="$mean" -v c="$colours" 'BEGIN { exit !(m > 0.05 && c > 200) }'; then
    cat "$work/log"
    grep -q "pathString\[@\] - $game" "$work/log" || { echo "FAIL: the game was not started"; exit 1; }
    check_platform
    echo "PASS: the main menu shows (mean $mean, $colours colours; $platform paths)"
    exit 0
  fi
done
cat "$work/log"
echo "FAIL: no main menu on the screen (last mean ${mean:-?}, ${colours:-?} colours)"
exit 1
