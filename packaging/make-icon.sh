#!/usr/bin/env bash
# Draws the Stridemark icon with ImageMagick: packaging/icon.png (512x512,
# the bundle's icon) and packaging/stridemark.ico (the exe's icon). Both are
# committed; run this only to change the drawing.
#
#   packaging/make-icon.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Background: a rounded square with a diagonal teal-to-navy gradient.
convert -size 512x512 -define gradient:direction=SouthEast \
  gradient:'#14b8a6'-'#1e3a8a' "$tmp/grad.png"
convert -size 512x512 xc:none -fill white \
  -draw "roundrectangle 16,16 495,495 104,104" "$tmp/mask.png"
convert "$tmp/grad.png" "$tmp/mask.png" -alpha off -compose CopyOpacity \
  -composite "$tmp/bg.png"

# Two slanted stride marks behind a rising activity line that ends in a dot.
convert "$tmp/bg.png" \
  -stroke none -fill 'rgba(255,255,255,0.28)' \
  -draw "polygon 92,420 140,420 196,180 148,180" \
  -draw "polygon 172,420 220,420 276,180 228,180" \
  -stroke white -strokewidth 34 -fill none \
  -draw "stroke-linecap round stroke-linejoin round polyline 104,340 196,272 268,316 408,164" \
  -stroke none -fill '#fb923c' -draw "circle 408,164 408,194" \
  -depth 8 -strip "$here/icon.png"

convert "$here/icon.png" -define icon:auto-resize=256,64,48,32,16 \
  "$here/stridemark.ico"
