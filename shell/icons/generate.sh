#!/usr/bin/env bash
# Regenerates the program icons (committed; not part of the build). Needs imagemagick and
# icnsutils.
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
draw() {  # size file
  local s=$1 r=$(( $1 / 5 ))
  convert -size "${s}x${s}" xc:none -fill '#0f766e' \
    -draw "roundrectangle 0,0 $((s - 1)),$((s - 1)) $r,$r" \
    -fill white -font "$font" -pointsize $(( s * 62 / 100 )) -gravity center \
    -annotate +0+$(( s / 40 )) K "PNG32:$2"
}
draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
draw 16 /tmp/kestrova-icon-16.png
draw 48 /tmp/kestrova-icon-48.png
convert /tmp/kestrova-icon-16.png 32x32.png /tmp/kestrova-icon-48.png 128x128@2x.png icon.ico
png2icns icon.icns 128x128.png 128x128@2x.png 32x32.png >/dev/null
# The default window icon: the 32 x 32 image as 4096 bytes of RGBA pixels.
convert 32x32.png -depth 8 RGBA:window_icon.rgba
