// Values fixed when the program is built: domains, the cloud project, the support chat's
// service and the addresses of the script libraries. They live apart from the modules that use
// them so that a deployment changes one file; nothing here changes at run time.

// The product's web domain (the sign-in hand-off page lives there) and the maker's second one.
export const PRODUCT_WEB_DOMAIN = "kestrova.app";
export const SECONDARY_WEB_DOMAIN = "orvalisdev.com";

// Links that leave the program (the sign-up's verification mail) point at the product's web
// site, never at the page's own origin: inside the shell that origin is the program's private
// scheme, which no mail reader can open.
export const PRODUCT_WEB_BASE_URL = `https://${PRODUCT_WEB_DOMAIN}`;

// The maker's contacts. The public pages, the crawler texts and the infographic are static files
// that write them out as they are here; a test keeps every one of them in step with these.
export const MAKER_MESSAGING_URL = "https://wa.me/5491100000000";
export const MAKER_CONTACT_EMAIL = "contacto@kestrova.app";

// The public infographic (canvas.html) alone loads these from the public content network; the
// page writes them out as they are here, each pinned with the digest of its file.
export const INFOGRAPHIC_SCRIPT_LIBRARIES = Object.freeze({
  tailwind: Object.freeze({
    src: "https://cdn.jsdelivr.net/npm/@tailwindcss/browser@4.1.11/dist/index.global.js",
    integrity: "sha384-XXN6/S6yXj8EpXnBTw3JGR9ZM+hixGxFCLYn0FHtg9cWh0ziKmAgTPEhecbCDOmj",
  }),
  chartJs: Object.freeze({
    src: "https://cdn.jsdelivr.net/npm/chart.js@4.4.1/dist/chart.umd.js",
    integrity: "sha384-dug+JxfBvklEQdJ4AYuBBAIScUz0bVN73xpy273gcAwHjb3qI0fXmuYNaNfdyYJG",
  }),
});

// The public countries and provinces service of the sign-up form (POST { country }).
export const PROVINCES_API_URL = "https://countriesnow.space/api/v0.1/countries/states";

// The cloud project of the business data.
export const FIREBASE_PROJECT_SETTINGS = Object.freeze({
  apiKey: "AIzaSyKestrovaDesktopWebApiKey000000000",
  projectId: "kestrova-desktop",
  storageBucket: "kestrova-desktop.appspot.com",
  messagingSenderId: "400000000000",
  appId: "1:400000000000:web:0000000000000000000000",
});

// Region of every callable and HTTP function of the main project.
export const CLOUD_FUNCTIONS_REGION = "us-central1";

// HTTP functions of the support chat live on a project of their own.
export const SUPPORT_CHAT_FUNCTIONS_BASE_URL =
  "https://us-central1-kestrova-support.cloudfunctions.net";

// The vendor's web SDK. Pages import it by the vendor's own module addresses; the import map
// that the build writes into each page (from its one list, shell/config/vendor_assets.cmake)
// sends those addresses to the copies bundled into the program, with the digests of the
// bundled files, so no page needs the network to start.
export const FIREBASE_SDK_VERSION = "10.13.2";

// Script libraries loaded on first use (barcode labels, label PDFs, camera reader). They are
// bundled copies served by the program itself; the digest is checked by the web view.
export const EXTERNAL_SCRIPT_LIBRARIES = Object.freeze({
  jsBarcode: Object.freeze({
    src: "/vendor/jsbarcode/JsBarcode.all.min.js",
    globalName: "JsBarcode",
    integrity: "sha384-GOJorjMf7THaQGDBFbJts7rGe9W614DJjXutlminElhJN5jEGek16fjuWiDdlFnI",
  }),
  html2pdf: Object.freeze({
    src: "/vendor/html2pdf/html2pdf.bundle.min.js",
    globalName: "html2pdf",
    integrity: "sha384-Yv5O+t3uE3hunW8uyrbpPW3iw6/5/Y7HitWJBLgqfMoA36NogMmy+8wWZMpn3HWc",
  }),
  html5Qrcode: Object.freeze({
    src: "/vendor/html5-qrcode/html5-qrcode.min.js",
    globalName: "Html5Qrcode",
    integrity: "sha384-c9d8RFSL+u3exBOJ4Yp3HUJXS4znl9f+z66d1y54ig+ea249SpqR+w1wyvXz/lk+",
  }),
});

// The public STUN server of remote assistance when the page sets no ICE servers of its own
// (window.KESTROVA_WEBRTC_ICE_SERVERS); its port is the usual 19302.
export const SUPPORT_STUN_HOST = "stun.l.google.com";
