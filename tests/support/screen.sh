# Sourced by the tests that run the application on a display. Screenshots go to
# $art/$shot_prefix<name>.png; $work is the test's scratch folder; the test
# defines fail.

shot() { import -window root "$art/${shot_prefix:-}$1.png"; }
# How many pixels two pictures differ in.
differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
# Screenshots until two in a row are the same: drawing has settled.
settle() {
  local file=$art/${shot_prefix:-}$1.png
  shot "$1"
  for _ in $(seq 1 40); do
    sleep 0.25
    cp "$file" "$work/previous.png"
    shot "$1"
    [[ $(differing "$file" "$work/previous.png") == 0 ]] && return 0
  done
  fail "the screen does not settle ($1)"
}

# make_bundle APP BUNDLE GAME: an app folder of the test's own at BUNDLE, with
# APP's resources and frameworks, whose launcher script starts GAME at once.
make_bundle() {
  local app=$1 bundle=$2 game=$3 f
  mkdir -p "$bundle/Resources"
  for f in "$app"/Resources/*; do
    [[ $(basename "$f") == index.jsbundle ]] || ln -s "$f" "$bundle/Resources/"
  done
  ln -s "$app/Frameworks" "$bundle/Frameworks"
  cat > "$bundle/Resources/index.jsbundle" <<JS
AppRegistry.registerComponent('Home', function () {
  return function Home() {
    NativeModules.RenFileReaderModule.readFile('$game', '8.0.3');
    return null;
  };
});
JS
}
