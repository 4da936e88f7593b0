#!/usr/bin/env bash
# The module's folders use only those before them (platform, frame, hoststrings, catalogue,
# entry). The build keeps the rule for includes through the include roots; what it cannot see
# is an include relative to the file itself ("../catalogue/x.h"), which a compiler finds beside
# the source whatever the roots. Checked here: every quoted include of src/ names a folder at
# or below its own, and none climbs out of its folder.
#
#   check_layers.sh SRC_DIR FOLDER...   (the folders bottom up)
set -u
src="$1"
shift
folders=("$@")
status=0
for ((level = 0; level < ${#folders[@]}; level++)); do
  folder="${folders[level]}"
  while IFS= read -r line; do
    file="${line%%:*}"
    target="$(sed -E 's/^[^"]*"([^"]*)".*/\1/' <<<"${line#*:}")"
    case "$target" in
      ../* | */../*) echo "FAIL $file: includes \"$target\", out of its folder"; status=1; continue ;;
      */*) ;;
      *) continue ;; # a header beside it, or one of the build's (zrq_version.h)
    esac
    named="${target%%/*}"
    allowed=no
    for ((below = 0; below <= level; below++)); do
      [[ "$named" == "${folders[below]}" ]] && allowed=yes
    done
    if [[ $allowed == no ]]; then
      echo "FAIL $file: includes \"$target\", a folder above $folder"
      status=1
    fi
  done < <(grep -rn --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src/$folder" | sed -E 's/^([^:]*):[0-9]+:/\1:/')
done
exit $status
