#!/usr/bin/env bash
# Renders the PNG sizes of the icons from their SVG drawings (needs rsvg-convert, librsvg2-bin).
# The PNGs are committed so that builds and packages do not depend on the renderer's version;
# run this after changing an SVG in packaging/icons/.
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$size"
  for svg in *.svg; do
    rsvg-convert -w "$size" -h "$size" "$svg" -o "$size/${svg%.svg}.png"
  done
done
