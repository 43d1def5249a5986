#!/usr/bin/env bash
# Checks the layer rule of ARCHITECTURE.md with grep: every #include "<folder>/..." of a product
# folder names a folder the table below allows, and only the platform layer and the framework's
# GTK files include the system headers they wrap. Prints each include that points the wrong way
# and exits 1 when there is one; exits 0 quietly otherwise.
set -euo pipefail
cd "$(dirname "$0")/../.."

# folder -> the folders it may include besides itself (lower layers and config/)
declare -A allowed=(
  [platform]=""
  [utils]="platform"
  [config]="utils platform"
  [framework]="platform"
  [analytics]="config utils platform"
  [download]="config utils platform"
  [install]="download analytics config utils platform"
  [ui]="install framework analytics config utils platform"
  [collector]="analytics config utils platform"
  [app]="ui install download analytics framework config utils platform"
)

bad=0
report() { printf '%s\n' "$1"; bad=1; }

for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    target=$(sed -E 's/^[^:]*:[0-9]+:#include *"([a-z_]+)\/.*/\1/' <<<"$hit")
    [ "$target" = "$folder" ] && continue
    [ -d "$target" ] || continue # a header of a dependency, e.g. "httplib/..."
    case " ${allowed[$folder]} " in
      *" $target "*) ;;
      *) report "layers: $folder/ may not include $target/: $hit" ;;
    esac
  done < <(grep -rn -E '^#include *"[a-z_]+/' --include='*.cpp' --include='*.h' "$folder" || true)
done

# GTK, GDK and ATK only in platform/ and the framework's GTK files (named *_gtk*).
while IFS= read -r hit; do
  file=${hit%%:*}
  case "$file" in
    platform/*) ;;
    framework/*_gtk*) ;;
    *) report "layers: only platform/ and framework's GTK files include GTK: $hit" ;;
  esac
done < <(grep -rn -E '^#include *<(gtk/|gdk/|gdk-pixbuf/|atk/)' --include='*.cpp' --include='*.h' \
           "${!allowed[@]}" 2>/dev/null || true)

# Spawning a process and waiting for it only in platform/.
while IFS= read -r hit; do
  case "${hit%%:*}" in
    platform/*) ;;
    *) report "layers: only platform/ spawns and waits for processes: $hit" ;;
  esac
done < <(grep -rn -E '^#include *<(spawn\.h|sys/wait\.h)>' --include='*.cpp' --include='*.h' \
           "${!allowed[@]}" 2>/dev/null || true)

exit $bad
