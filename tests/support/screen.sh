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

# engine_window PID: "X Y W H" of the last shown window of that process's.
engine_window() {
  local id
  id=$(xdotool search --onlyvisible --pid "$1" | tail -1)
  [[ -n $id ]] || return 1
  xwininfo -id "$id" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}
# drawn_area IMAGE X Y W H: "W H X Y" of what a game draws in that window of a
# screenshot: all of it but the black bars around it, in the screen's pixels.
drawn_area() {
  local w h x y
  read -r w h x y < <(convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -bordercolor black -border 1 -fuzz 3% -trim \
    -format "%w %h %X %Y\n" info:)
  echo "$w $h $(( $2 + ${x#+} - 1 )) $(( $3 + ${y#+} - 1 ))"
}
# region IMAGE X0 Y0 X1 Y1 OUT: the part of a picture between those fractions of
# its width and height.
region() {
  local w h
  read -r w h < <(identify -format "%w %h\n" "$1")
  convert "$1" -crop "$(awk -v w="$w" -v h="$h" -v a="$2" -v b="$3" -v c="$4" -v d="$5" \
    'BEGIN { printf "%dx%d+%d+%d", (c - a) * w, (d - b) * h, a * w, b * h }')" +repage "$6"
}
# How many pixels of two pictures of a size are not alike, beyond what scaling
# them differently changes.
unlike() { compare -metric AE -fuzz 20% "$1" "$2" null: 2>&1 || true; }
pixels() { identify -format "%[fx:w*h]\n" "$1"; }

# The Question's main menu, as it draws it into a game area "W H X Y" (of
# drawn_area): its background picture under the darkening at the left.
question=/usr/share/games/renpy/the_question/game
menu_background() {
  convert "$question/gui/main_menu.png" \( "$question/gui/overlay/main_menu.png" -crop 280x720+0+0 +repage \) \
    -composite -resize "${1}x${2}!" "$3"
}
# menu_button IMAGE W H X Y N: "X Y" on the screen of the middle of the Nth
# word of the main menu's navigation (1: "Start"), found as drawn in a
# screenshot: the bands of rows in the navigation's column where the picture
# is not the background.
menu_button() {
  local image=$1 w=$2 h=$3 x=$4 y=$5 n=$6 left top bottom word_w word_x
  convert "$image" -crop "${w}x${h}+${x}+${y}" +repage "$work/button-menu.png"
  menu_background "$w" "$h" "$work/button-background.png"
  region "$work/button-menu.png" 0.02 0 0.2 1 "$work/button-column.png"
  region "$work/button-background.png" 0.02 0 0.2 1 "$work/button-column-background.png"
  compare -fuzz 20% -highlight-color white -lowlight-color black "$work/button-column.png" \
    "$work/button-column-background.png" "$work/button-words.png" 2>/dev/null || true
  read -r top bottom < <(convert "$work/button-words.png" -colorspace gray -scale "1x${h}!" -depth 8 txt:- |
    awk -F'[:,()]+' -v n="$n" 'NR > 1 { inside = $4 + 0 > 3
        if (inside && !was) { bands++; if (bands == n) top = $2 }
        if (!inside && was && bands == n) bottom = $2
        was = inside }
      END { print top + 0, bottom + 0 }')
  (( bottom > top )) || return 1
  read -r word_w word_x < <(convert "$work/button-words.png" -crop "$(identify -format %w "$work/button-words.png")x$(( bottom - top ))+0+$top" \
    +repage -trim -format "%w %X\n" info:)
  left=$(awk -v w="$w" 'BEGIN { printf "%d", 0.02 * w }')
  echo "$(( x + left + ${word_x#+} + word_w / 2 )) $(( y + (top + bottom) / 2 ))"
}
