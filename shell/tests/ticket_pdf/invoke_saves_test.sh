#!/usr/bin/env bash
# Saves one ticket three times through the developer tool, as the page would, then tries a
# configured path that is a file. Usage: invoke_saves_test.sh <kestrova-invoke> <work folder>
set -euo pipefail
invoke="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work/pdfs"
export TZ='<-03>3'

ticket='{"ticketId":"V-100","paperWidthMm":80,"fileNameCategory":"Caja","documentTitle":"",
"businessName":"Kiosco Sur","title":"Ticket","issuedAtIso":"2026-12-14T21:25:36Z",
"headerLines":[],"items":[{"name":"Agua","quantity":2,"unitPrice":1500,"subtotal":3000}],
"totals":[{"label":"Total","amount":3000}],"paymentLines":[],"footerLines":[]}'

fail() { echo "FALLO: $*" >&2; exit 1; }
# Standard output holds the answer alone (the log lines go to standard error).
last_line() { printf '%s\n' "$1" | tail -n 1; }

for expected in ticket_caja_20261214_182536.pdf ticket_caja_20261214_182536_2.pdf \
                ticket_caja_20261214_182536_3.pdf; do
  answer="$("$invoke" save_ticket_pdf_to_directory \
    "{\"request\":$ticket,\"outputDirectory\":\"$work/pdfs\"}")" || fail "$answer"
  path="$(node -e 'console.log(JSON.parse(process.argv[1]).filePath)' "$(last_line "$answer")")"
  [ "$path" = "$work/pdfs/$expected" ] || fail "se esperaba $expected y se guardo $path"
  qpdf --check "$path" >/dev/null || fail "qpdf rechaza $path"
  pdftotext "$path" - | grep -q "2 x Agua" || fail "sin la linea del item en $path"
done
[ "$(ls -A "$work/pdfs" | wc -l)" -eq 3 ] || fail "quedaron archivos de mas: $(ls -A "$work/pdfs")"

touch "$work/archivo"
if answer="$("$invoke" save_ticket_pdf_to_directory \
    "{\"request\":$ticket,\"outputDirectory\":\"$work/archivo\"}")"; then
  fail "una ruta de archivo no debia aceptarse: $answer"
fi
[ "$(last_line "$answer")" = "La ruta configurada para PDFs no es una carpeta: '$work/archivo'." ] \
  || fail "mensaje inesperado: $answer"
[ "$(ls -A "$work" | sort | tr '\n' ' ')" = "archivo pdfs " ] || fail "se escribio algo: $(ls -A "$work")"
[ ! -s "$work/archivo" ] || fail "el archivo configurado cambio"
echo "ok"
