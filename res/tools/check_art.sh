#!/usr/bin/env bash
# Checks the pictures and the help document under res/ and draws contact sheets to look at.
#
#   res/tools/check_art.sh [OUTDIR]        (OUTDIR defaults to /tmp/korvane-art)
#
# Checks: every picture has the natural size the interface expects, uses only what Qt's SVG renderer
# draws exactly (no text outside the banner, no filters, no bitmaps, no references outside the file),
# and loads in QSvgRenderer without a warning; every picture and help file is in korvane.qrc and every
# entry of korvane.qrc exists; the help document loads nothing from outside res/.
# Sheets: OUTDIR/<group>-<scale>x-<background>.png for both backgrounds of the program, at 1x and 2x,
# normal, hover and disabled pictures side by side; rsvg-convert (librsvg2-bin), when installed,
# renders each picture too, as a second opinion (OUTDIR/rsvg/).
set -euo pipefail
res=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-/tmp/korvane-art}
mkdir -p "$out"
fail=0
problem() { echo "FAIL: $*"; fail=1; }

# Natural sizes the interface lays its buttons out by.
declare -A size=(
  [mode_partition]=64 [mode_unformat]=64 [mode_undelete]=64 [mode_advance]=64
  [help]=32 [home]=32 [search]=32
  [next]=48 [back]=48 [recover]=48 [restart]=48
  [cancel]=20 [ok]=20 [pause]=20 [resume]=20 [stop]=20 [browse]=20
  [app_icon]=64
  [drive]=16 [disk]=16 [folder]=16 [folder_lost]=16 [file]=16 [file_picture]=16 [file_audio]=16
  [file_video]=16 [file_archive]=16 [file_text]=16 [file_executable]=16 [file_document]=16
)
expected=()
for base in "${!size[@]}"; do expected+=("$base.svg"); done
for base in mode_partition mode_unformat mode_undelete mode_advance help home search next back recover \
            restart cancel ok pause resume stop browse; do
  expected+=("${base}_hover.svg")
done
expected+=(search_disabled.svg banner.svg)

cd "$res/images"
for f in "${expected[@]}"; do [ -f "$f" ] || problem "missing images/$f"; done
for f in *.svg; do
  base=${f%.svg}
  base=${base%_hover}
  base=${base%_disabled}
  if [ "$f" = banner.svg ]; then want="384 80"; else want="${size[$base]:-?} ${size[$base]:-?}"; fi
  box=$(sed -n 's/.*viewBox="0 0 \([0-9.]*\) \([0-9.]*\)".*/\1 \2/p' "$f" | head -n 1)
  [ "$box" = "$want" ] || problem "$f: viewBox '0 0 $box', expected '0 0 $want'"
  w=$(sed -n 's/.*<svg[^>]* width="\([0-9.]*\)".*/\1/p' "$f" | head -n 1)
  [ "$w" = "${want% *}" ] || problem "$f: width '$w', expected '${want% *}'"
  grep -q 'version="1.1"' "$f" || problem "$f: not marked SVG 1.1"
  if grep -E -q '<(filter|image|foreignObject|script|style|mask|pattern|clipPath|radialGradient)\b' "$f"; then
    problem "$f: uses an element outside the plain shapes this program allows"
  fi
  if [ "$f" != banner.svg ] && grep -q '<text' "$f"; then problem "$f: text outside the banner"; fi
  if grep -E -o '(xlink:)?href="[^"]*"' "$f" | grep -v -q -E 'href="#[A-Za-z0-9_-]+"$' 2>/dev/null; then
    problem "$f: refers to something outside the file"
  fi
  if grep -E -q 'url\((["'"'"']?)[^#]' "$f"; then problem "$f: url() outside the file"; fi
done

cd "$res"
qrc=korvane.qrc
for f in images/*.svg help/*; do
  grep -q "<file>$f</file>" "$qrc" || problem "$f is not in $qrc"
done
while read -r f; do
  [ -f "$f" ] || problem "$qrc lists $f, which does not exist"
done < <(sed -n 's:.*<file>\(.*\)</file>.*:\1:p' "$qrc")
if grep -E -q -i '<script|https?://|src="//|url\(' help/*.html help/*.css; then
  problem "help/ loads something from outside res/ or runs a script"
fi
while read -r f; do
  [ -f "help/$f" ] || problem "help/index.html refers to help/$f, which does not exist"
done < <(grep -E -o '(src|href)="[^"#]+"' help/index.html | sed 's/^[a-z]*="\(.*\)"$/\1/')

# Qt's own renderer: build the small checker once and run it over every picture.
bin=$out/svgcheck
if [ ! -x "$bin" ] || [ "$res/tools/svgcheck.cpp" -nt "$bin" ]; then
  # shellcheck disable=SC2046  # pkg-config prints several flags on purpose
  g++ -std=c++20 -O1 -fPIC -o "$bin" "$res/tools/svgcheck.cpp" $(pkg-config --cflags --libs Qt6Svg Qt6Gui)
fi
"$bin" images/*.svg > "$out/qtsvg.txt" || problem "QSvgRenderer: see $out/qtsvg.txt"
grep ERROR "$out/qtsvg.txt" || true

sheet() {
  local name=$1 cols=$2
  shift 2
  for scale in 1 2; do
    for bg in C8DCF0:page E6E7E8:dialog; do
      "$bin" --sheet "$out/$name-${scale}x-${bg#*:}.png" --scale "$scale" --bg "${bg%:*}" --cols "$cols" "$@" >/dev/null
    done
  done
}
img=images
sheet modes 8 $img/mode_undelete.svg $img/mode_undelete_hover.svg $img/mode_unformat.svg \
  $img/mode_unformat_hover.svg $img/mode_advance.svg $img/mode_advance_hover.svg $img/mode_partition.svg \
  $img/mode_partition_hover.svg
sheet navigation 8 $img/back.svg $img/back_hover.svg $img/next.svg $img/next_hover.svg $img/recover.svg \
  $img/recover_hover.svg $img/restart.svg $img/restart_hover.svg
sheet top 7 $img/home.svg $img/home_hover.svg $img/help.svg $img/help_hover.svg $img/search.svg \
  $img/search_hover.svg $img/search_disabled.svg
sheet dialog 6 $img/ok.svg $img/cancel.svg $img/pause.svg $img/resume.svg $img/stop.svg $img/browse.svg \
  $img/ok_hover.svg $img/cancel_hover.svg $img/pause_hover.svg $img/resume_hover.svg $img/stop_hover.svg \
  $img/browse_hover.svg
sheet list 6 $img/drive.svg $img/disk.svg $img/folder.svg $img/folder_lost.svg $img/file.svg \
  $img/file_text.svg $img/file_document.svg $img/file_picture.svg $img/file_audio.svg $img/file_video.svg \
  $img/file_archive.svg $img/file_executable.svg
sheet brand 2 $img/app_icon.svg $img/banner.svg
"$bin" --sheet "$out/list-3x-page.png" --scale 3 --cols 6 $img/drive.svg $img/disk.svg $img/folder.svg \
  $img/folder_lost.svg $img/file.svg $img/file_text.svg $img/file_document.svg $img/file_picture.svg \
  $img/file_audio.svg $img/file_video.svg $img/file_archive.svg $img/file_executable.svg >/dev/null
"$bin" --sheet "$out/app_icon-small.png" --scale 0.25 --cols 1 $img/app_icon.svg >/dev/null

if command -v rsvg-convert >/dev/null; then
  mkdir -p "$out/rsvg"
  for f in images/*.svg; do
    rsvg-convert -z 2 -b '#C8DCF0' -o "$out/rsvg/$(basename "$f" .svg).png" "$f" ||
      problem "rsvg-convert cannot draw $f"
  done
fi

[ "$fail" = 0 ] && echo "res/: all pictures and the help document pass; sheets in $out"
exit "$fail"
