#!/usr/bin/env bash
# check_layers.sh CMAKE SOURCE SCRATCH GENERATOR [-D...]: the link graph of a scratch configure,
# checked by check_layers.py.
set -euo pipefail
cmake=$1 source=$2 scratch=$3 generator=$4
shift 4
rm -rf "$scratch"
mkdir -p "$scratch"
# One graph for the whole project, no per-target files.
printf 'set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)\nset(GRAPHVIZ_GENERATE_DEPENDERS FALSE)\n' \
  >"$scratch/CMakeGraphVizOptions.cmake"
"$cmake" -S "$source" -B "$scratch" -G "$generator" "$@" --graphviz="$scratch/links.dot" >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
exec /usr/bin/python3 "$(dirname "$0")/check_layers.py" "$scratch/links.dot" "$source"
