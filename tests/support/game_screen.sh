# Sourced by the screen tests that run the application on a game of their own,
# which signals its steps as files in $work/signals. Sets $app_pid when the test
# starts the application; the test defines $shot_prefix and the colour table
# rgb (name -> "R G B"), and begins with begin_game_screen_test.
source "$(dirname "${BASH_SOURCE[0]}")/screen.sh"

app_pid=
stop_app() {
  if [[ -n $app_pid ]] && kill -0 "$app_pid" 2>/dev/null; then
    # The engine may ask whether to quit instead of quitting.
    kill "$app_pid"
    for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
}
# begin_game_screen_test NAME BUILD_DIR: the test's $app and $art (made) of that
# build, and its scratch folder $work, removed when the test ends, after the
# application has been stopped.
begin_game_screen_test() {
  app=$2/app
  art=$2/artifacts
  mkdir -p "$art"
  work=$(mktemp -d "/tmp/renhost-$1-XXXXXX")
  trap 'stop_app; rm -rf "$work"' EXIT
}
fail() { echo "FAIL: $*"; tail -40 "$work/log" 2>/dev/null; exit 1; }
wait_signal() {
  for _ in $(seq 1 $(( ${2:-60} * 10 ))); do
    [[ -e $work/signals/$1 ]] && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended before \"$1\""
    sleep 0.1
  done
  fail "the game never signalled \"$1\""
}
# Waits for the application to end once the game has been told to quit; its
# exit status goes to $status.
wait_app_end() {
  for _ in $(seq 1 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  status=0
  wait "$app_pid" || status=$?
  app_pid=
}
colour_at() {
  convert "$1" -crop "1x1+$2+$3" +repage -depth 8 \
    -format "%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]" info:
}
# near IMAGE X Y NAME: the pixel is that colour, give or take what the movie's
# YUV coding changes.
near() {
  local want have
  read -r -a want <<<"${rgb[$4]}"
  read -r -a have <<<"$(colour_at "$1" "$2" "$3")"
  for i in 0 1 2; do
    (( ${have[i]} - ${want[i]} <= 12 && ${want[i]} - ${have[i]} <= 12 )) || return 1
  done
}
# poll NAME SECONDS X Y COLOUR: screenshots until that point has that colour.
poll() {
  local file=$art/${shot_prefix:-}$1.png
  for _ in $(seq 1 $(( $2 * 4 ))); do
    shot "$1"
    near "$file" "$3" "$4" "$5" && return 0
    sleep 0.25
  done
  fail "no $5 at ($3,$4) within $2 s ($1: $(colour_at "$file" "$3" "$4"))"
}
