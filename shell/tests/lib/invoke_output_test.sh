#!/bin/sh
# The developer tool's standard output holds the answer alone; the log lines the command writes
# go to standard error. Usage: invoke_output_test.sh <kestrova-invoke>
set -eu
invoke="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FALLO: $*" >&2; exit 1; }

# A refused sign-in address: the command logs an error and rejects.
if "$invoke" desktop_start_google_auth '{"url": "https://otro.example/desktop-google-auth.html"}' \
    > "$dir/out" 2> "$dir/err"; then
  fail "la direccion ajena se acepto"
fi
[ "$(cat "$dir/out")" = "URL de autenticacion desktop invalida." ] || fail "salida: $(cat "$dir/out")"
grep -q "Se rechazo URL de autenticacion desktop" "$dir/err" || fail "sin registro en stderr: $(cat "$dir/err")"

# An answer after a logged step: the JSON alone, one line.
"$invoke" desktop_consume_google_auth_callback '{}' > "$dir/out" 2> "$dir/err" || fail "fallo: $(cat "$dir/out")"
[ "$(cat "$dir/out")" = "null" ] || fail "salida: $(cat "$dir/out")"
[ "$(wc -l < "$dir/out")" -eq 1 ] || fail "mas de una linea: $(cat "$dir/out")"
echo "ok"
