# Vendor libraries served from the asset bundle under /vendor, so that no page needs the network
# to start: the vendor's web SDK modules (the import map sends the vendor's own module addresses
# here) and the three script libraries loaded on first use. Only the files the pages
# load are copied from node_modules (installed by scripts/setup.sh) into a staging folder at
# build time; the staging folder is bundled, never node_modules itself.
#
# Each entry: path under node_modules = path under /vendor.
set(KESTROVA_VENDOR_FILES
    firebase/firebase-app.js=firebase/firebase-app.js
    firebase/firebase-auth.js=firebase/firebase-auth.js
    firebase/firebase-firestore.js=firebase/firebase-firestore.js
    firebase/firebase-functions.js=firebase/firebase-functions.js
    jsbarcode/dist/JsBarcode.all.min.js=jsbarcode/JsBarcode.all.min.js
    jsbarcode/MIT-LICENSE.txt=jsbarcode/LICENSE.txt
    html2pdf.js/dist/html2pdf.bundle.min.js=html2pdf/html2pdf.bundle.min.js
    html2pdf.js/LICENSE=html2pdf/LICENSE.txt
    html5-qrcode/html5-qrcode.min.js=html5-qrcode/html5-qrcode.min.js
    html5-qrcode/LICENSE=html5-qrcode/LICENSE.txt)

# The import map, from this one list: the vendor's module address = path under /vendor (a file of
# the list above). The bundler writes the map, with the digest of each bundled copy, into every
# page that carries the marker comment <!-- kestrova:vendor-import-map --> in its head, before
# its first module script; the test servers apply the same list (tests/browser/harness.mjs).
set(KESTROVA_VENDOR_MODULES
    https://www.gstatic.com/firebasejs/10.13.2/firebase-app.js=firebase/firebase-app.js
    https://www.gstatic.com/firebasejs/10.13.2/firebase-auth.js=firebase/firebase-auth.js
    https://www.gstatic.com/firebasejs/10.13.2/firebase-firestore.js=firebase/firebase-firestore.js
    https://www.gstatic.com/firebasejs/10.13.2/firebase-functions.js=firebase/firebase-functions.js)

set(KESTROVA_VENDOR_STAGE ${CMAKE_CURRENT_BINARY_DIR}/vendor_stage)
set(vendor_outputs)
foreach(entry IN LISTS KESTROVA_VENDOR_FILES)
  string(REGEX REPLACE "=.*$" "" vendor_from "${entry}")
  string(REGEX REPLACE "^[^=]*=" "" vendor_to "${entry}")
  set(vendor_source ${KESTROVA_VENDOR_DIR}/${vendor_from})
  if(NOT EXISTS ${vendor_source})
    message(FATAL_ERROR "Missing ${vendor_source}: run scripts/setup.sh to install the npm packages.")
  endif()
  add_custom_command(
    OUTPUT ${KESTROVA_VENDOR_STAGE}/${vendor_to}
    COMMAND ${CMAKE_COMMAND} -E copy ${vendor_source} ${KESTROVA_VENDOR_STAGE}/${vendor_to}
    DEPENDS ${vendor_source}
    VERBATIM)
  list(APPEND vendor_outputs ${KESTROVA_VENDOR_STAGE}/${vendor_to})
endforeach()
file(MAKE_DIRECTORY ${KESTROVA_VENDOR_STAGE})

foreach(entry IN LISTS KESTROVA_VENDOR_MODULES)
  string(REGEX REPLACE "^(.*)=([^=]*)$" "\\1=/vendor/\\2" vendor_module "${entry}")
  list(APPEND KESTROVA_BUNDLE_OPTIONS --vendor-module=${vendor_module})
endforeach()

list(APPEND KESTROVA_BUNDLE_DIRS ${KESTROVA_VENDOR_STAGE}=/vendor)
list(APPEND KESTROVA_VENDOR_DEPENDS ${vendor_outputs})
