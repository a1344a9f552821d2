# Build settings of the compiled configuration. The shipped values are the ones below; the
# update endpoints and key are the same everywhere; tests give the updater endpoints, a key and
# certificate authorities of their own through test-only code, never through these variables.
set(KESTROVA_PRODUCT_NAME "Kestrova Desktop")
set(KESTROVA_VERSION "${PROJECT_VERSION}")
set(KESTROVA_IDENTIFIER "com.orvalisdev.kestrovadesktop")
set(KESTROVA_DESCRIPTION "Kestrova Desktop PoC")
set(KESTROVA_AUTHORS "Orvalis Dev" CACHE STRING "Package authors")
set(KESTROVA_WEB_DOMAIN "kestrova.app" CACHE STRING "The product's web domain (sign-in hand-off)")
set(KESTROVA_UPDATE_PRIMARY "https://updates.kestrova.app/desktop/latest.json"
    CACHE STRING "Primary update manifest endpoint")
set(KESTROVA_UPDATE_FALLBACK "https://kestrova.app/desktop-updates/latest.json"
    CACHE STRING "Fallback update manifest endpoint")
set(KESTROVA_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjhFMDhGM0M2NDI1NjIzClJXUWpWa0xHOHdpT0F2UkNGN3IxYitJRkdUczJFa0ZUSzJkemN3eW5TVkQ5aUoxZlo1SVJmTGdTCg=="
    CACHE STRING "Base64 of the minisign public-key file (the project's update key)")
# The installer kind the program is packaged as ("nsis" or "msi"); it picks the first platform
# key of an update manifest.
set(KESTROVA_INSTALLER_KIND "nsis" CACHE STRING "Installer kind of the packaged program")
set(KESTROVA_WINDOW_ICON ${CMAKE_CURRENT_LIST_DIR}/../icons/window_icon.rgba)
set(KESTROVA_BUNDLE_ICONS icons/32x32.png icons/128x128.png icons/128x128@2x.png icons/icon.icns icons/icon.ico)
configure_file(${CMAKE_CURRENT_LIST_DIR}/app_config.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/app_config.cpp @ONLY)
