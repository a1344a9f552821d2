#!/bin/sh
# Writes and reads back accented text through the developer tool, as a page would through the
# real dispatcher; then reads a file that is not UTF-8.
set -eu
invoke="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
text='Almacén Ñandú: café, año, ¿qué? ¡sí!'
"$invoke" desktop_write_text_file "{\"path\": \"$dir/a/b/backup.json\", \"contents\": \"$text\"}" > "$dir/out"
[ "$(cat "$dir/out")" = "null" ] || { echo "write answered: $(cat "$dir/out")"; exit 1; }
"$invoke" desktop_read_text_file "{\"path\": \"$dir/a/b/backup.json\"}" > "$dir/out"
[ "$(cat "$dir/out")" = "\"$text\"" ] || { echo "read answered: $(cat "$dir/out")"; exit 1; }
printf 'caf\351\n' > "$dir/latin1.txt"
if "$invoke" desktop_read_text_file "{\"path\": \"$dir/latin1.txt\"}" > "$dir/out"; then
  echo "a file that is not UTF-8 was read"; exit 1
fi
[ "$(cat "$dir/out")" = "No se pudo leer el archivo: stream did not contain valid UTF-8" ] || { echo "answered: $(cat "$dir/out")"; exit 1; }
echo "ok"
