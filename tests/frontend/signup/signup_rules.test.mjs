// The sign-up's rules without a page: the form's validation table, the country list and its
// comparison form, the provinces lookup against a fake service, and the address the
// verification mail's link is built on.

import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { PRODUCT_WEB_BASE_URL, PRODUCT_WEB_DOMAIN, PROVINCES_API_URL } from "../../../frontend/js/core/app_settings.js";
import {
  ARGENTINA_PROVINCES,
  buildCountryApiNameLookup,
  countryApiCandidates,
  countryComparisonKey,
  findCountry,
  paises,
  repairMisencodedName,
  suggestCountries,
} from "../../../frontend/js/signup/paises.js";
import {
  FULL_NAME_PATTERN,
  describeGoogleLinkError,
  digitsOnly,
  requestProvinces,
  validateRegistration,
  verificationAppBaseUrl,
} from "../../../frontend/js/registro.js";

const VALID = Object.freeze({
  nombreApellido: "  María José Ñuñez ",
  telefono: "11 4455-6677",
  nombreKiosco: " Kiosco Sol ",
  businessTypeId: "KIOSCO",
  businessTypeCustomLabel: "ignorado",
  pais: "argentina",
  provinciaEstado: "Cordoba",
  distrito: "Capital",
  localidad: "Cordoba",
  domicilio: "San Martin 123",
});
const CONTEXT = Object.freeze({ businessTypeIds: ["kiosco", "almacen"], provinceOptions: [...ARGENTINA_PROVINCES] });

describe("sign-up form validation", () => {
  test("a valid form gives the payload's values: trimmed, digits only, the list's country name", () => {
    const result = validateRegistration(VALID, CONTEXT);
    assert.deepEqual(result.errors, {});
    assert.equal(result.ok, true);
    assert.deepEqual(result.data, {
      nombreApellido: "María José Ñuñez",
      telefono: "1144556677",
      nombreKiosco: "Kiosco Sol",
      businessTypeId: "kiosco",
      businessTypeCustomLabel: "",
      pais: "Argentina",
      provinciaEstado: "Cordoba",
      distrito: "Capital",
      localidad: "Cordoba",
      domicilio: "San Martin 123",
    });
  });

  test("the name rule: letters A-Z, the Latin-1 letters and spaces, 3 to 80, never × or ÷", () => {
    const cases = [
      ["Ana", true],
      ["Zoë Yvonne ÿ", true],
      ["Ÿvonne", false], // U+0178 is past Latin-1
      ["ÀÖØöøÿ", true],
      ["Jo", false],
      ["A".repeat(80), true],
      ["A".repeat(81), false],
      ["Ana × Luis", false],
      ["Ana ÷ Luis", false],
      ["Ana2", false],
      ["O'Brien", false],
      ["Ana-Luisa", false],
      ["Łukasz", false], // outside Latin-1
      ["<b>Ana</b>", false],
    ];
    for (const [name, valid] of cases) {
      assert.equal(FULL_NAME_PATTERN.test(name), valid, name);
      const result = validateRegistration({ ...VALID, nombreApellido: name }, CONTEXT);
      assert.equal(result.errors.nombreApellido === undefined, valid, name);
      if (!valid) assert.equal(result.errors.nombreApellido, "Nombre y apellido invalido.");
    }
  });

  test("each field's rule and message", () => {
    const cases = [
      [{ telefono: "12-345" }, "telefono", "Telefono invalido. Solo numeros."],
      [{ telefono: "1".repeat(21) }, "telefono", "Telefono invalido. Solo numeros."],
      [{ nombreKiosco: "   " }, "nombreKiosco", "Nombre del Negocio obligatorio."],
      [{ businessTypeId: "" }, "businessTypeId", "Selecciona un tipo de negocio valido."],
      [{ businessTypeId: "ferreteria" }, "businessTypeId", "Selecciona un tipo de negocio valido."],
      [{ businessTypeId: "custom", businessTypeCustomLabel: "  " }, "businessTypeCustomLabel", "Ingresa la categoria de tu negocio."],
      [{ businessTypeId: "custom", businessTypeCustomLabel: "a".repeat(31) }, "businessTypeCustomLabel", "Maximo 30 caracteres."],
      [{ businessTypeId: "custom", businessTypeCustomLabel: "Ferreteria & Co" }, "businessTypeCustomLabel", "Solo letras, numeros, espacios, guion y apostrofe."],
      [{ businessTypeId: "custom", businessTypeCustomLabel: "Panadería" }, "businessTypeCustomLabel", "Solo letras, numeros, espacios, guion y apostrofe."],
      [{ pais: "" }, "pais", "Pais obligatorio."],
      [{ pais: "Atlantida" }, "pais", "Selecciona un pais valido de la lista."],
      [{ provinciaEstado: "" }, "provinciaEstado", "Provincia/Estado obligatorio."],
      [{ provinciaEstado: "Ontario" }, "provinciaEstado", "Selecciona una provincia valida para el pais."],
      [{ distrito: "" }, "distrito", "Distrito obligatorio."],
      [{ localidad: " " }, "localidad", "Localidad obligatoria."],
      [{ domicilio: "" }, "domicilio", "Domicilio obligatorio."],
    ];
    for (const [change, field, message] of cases) {
      const result = validateRegistration({ ...VALID, ...change }, CONTEXT);
      assert.equal(result.ok, false, JSON.stringify(change));
      assert.deepEqual(result.errors, { [field]: message }, JSON.stringify(change));
    }
  });

  test("a custom category is collapsed to single spaces and kept; 30 characters pass", () => {
    const result = validateRegistration({ ...VALID, businessTypeId: "Custom", businessTypeCustomLabel: "  Casa   de  O'Neil-2 " }, CONTEXT);
    assert.deepEqual(result.errors, {});
    assert.equal(result.data.businessTypeId, "custom");
    assert.equal(result.data.businessTypeCustomLabel, "Casa de O'Neil-2");
    assert.equal(validateRegistration({ ...VALID, businessTypeId: "custom", businessTypeCustomLabel: "a".repeat(30) }, CONTEXT).ok, true);
  });

  test("provinces are checked against the loaded ones only", () => {
    assert.equal(validateRegistration(VALID, { ...CONTEXT, provinceOptions: [] }).errors.provinciaEstado, "Selecciona una provincia valida para el pais.");
  });

  test("digits only while typing", () => {
    assert.equal(digitsOnly(" +54 (11) 4455-66 "), "5411445566");
    assert.equal(digitsOnly(null), "");
  });
});

describe("countries", () => {
  test("250 names, unique in the comparison form, with Argentina's 24 provinces", () => {
    assert.equal(paises.length, 250);
    assert.equal(new Set(paises.map(countryComparisonKey)).size, 250);
    assert.ok(paises.includes("Santa Elena, Ascensión y Tristán de Acuña"));
    assert.equal(ARGENTINA_PROVINCES.length, 24);
  });

  test("argentina in any case, with or without accents, is Argentina", () => {
    for (const typed of ["argentina", "ARGENTINA", " Argéntina ", "ÁRGENTINA"]) {
      assert.equal(findCountry(typed), "Argentina", typed);
      assert.deepEqual(suggestCountries(typed), ["Argentina"], typed);
    }
  });

  test("suggestions: the first eight containing the text; none for empty or unknown", () => {
    assert.deepEqual(suggestCountries("isla").length, 8);
    assert.ok(suggestCountries("isla").every((name) => countryComparisonKey(name).includes("isla")));
    assert.deepEqual(suggestCountries("japo"), ["Japón"]);
    assert.deepEqual(suggestCountries(""), []);
    assert.deepEqual(suggestCountries("zzz"), []);
  });

  test("a name read with the wrong encoding is repaired", () => {
    assert.equal(repairMisencodedName("EspaÃ±a"), "España");
    assert.equal(repairMisencodedName("España"), "España");
  });

  test("service names: the overrides, then the browser's region names", () => {
    assert.deepEqual(countryApiCandidates("Congo (Rep. Dem.)"), ["Congo (Rep. Dem.)", "Democratic Republic of the Congo"]);
    assert.deepEqual(countryApiCandidates("Suazilandia"), ["Suazilandia", "Eswatini"]);
    assert.deepEqual(countryApiCandidates("Alemania"), ["Alemania", "Germany"]);
    // An English name equal to the Spanish one in the comparison form is asked once.
    assert.deepEqual(countryApiCandidates("Chile"), ["Chile"]);
    const lookup = buildCountryApiNameLookup(null);
    assert.equal(lookup.size, 3);
  });
});

function fakeProvincesService(answers) {
  const requests = [];
  const fetchImpl = async (url, init) => {
    const body = JSON.parse(init.body);
    requests.push({ url, method: init.method, contentType: init.headers["Content-Type"], country: body.country });
    const answer = answers[body.country];
    if (answer instanceof Error) throw answer;
    if (typeof answer === "number") return new Response("no", { status: answer });
    return new Response(JSON.stringify({ data: { states: answer ?? [] } }), { status: 200 });
  };
  return { requests, fetchImpl };
}

describe("provinces", () => {
  test("Argentina's list without a request", async () => {
    const service = fakeProvincesService({});
    assert.deepEqual(await requestProvinces("argentina", service), [...ARGENTINA_PROVINCES]);
    assert.equal(service.requests.length, 0);
  });

  test("Congo (Rep. Dem.) is asked under its Spanish name, then under the service's", async () => {
    const service = fakeProvincesService({
      "Congo (Rep. Dem.)": [],
      "Democratic Republic of the Congo": [{ name: " Kinshasa " }, { name: "" }, { name: "Kinshasa" }, { name: "Kasai" }],
    });
    assert.deepEqual(await requestProvinces("Congo (Rep. Dem.)", service), ["Kinshasa", "Kasai"]);
    assert.deepEqual(service.requests.map((request) => request.country), ["Congo (Rep. Dem.)", "Democratic Republic of the Congo"]);
    assert.ok(service.requests.every((request) => request.url === PROVINCES_API_URL && request.method === "POST" && request.contentType === "application/json"));
  });

  test("every request failing raises the last failure; answers without provinces give none", async () => {
    await assert.rejects(requestProvinces("Alemania", fakeProvincesService({ Alemania: 500, Germany: new TypeError("Failed to fetch") })), /Failed to fetch/);
    await assert.rejects(requestProvinces("Chile", fakeProvincesService({ Chile: 503 })), /HTTP 503/);
    assert.deepEqual(await requestProvinces("Alemania", fakeProvincesService({ Alemania: 404, Germany: [] })), []);
  });
});

describe("Google linking messages", () => {
  test("worded by code, else message", () => {
    const cases = [
      [{ code: "auth/popup-closed-by-user" }, "Cancelaste la vinculacion antes de completarla."],
      [{ code: "auth/cancelled-popup-request" }, "Cancelaste la vinculacion antes de completarla."],
      [{ code: "auth/popup-blocked" }, "No se pudo abrir Google. Revisa los permisos e intenta nuevamente."],
      [{ code: "auth/network-request-failed" }, "No pudimos conectarnos con Google. Revisa tu conexion."],
      [{ code: "auth/email-not-verified" }, "No pudimos obtener un correo valido y verificado. Intenta con otra cuenta."],
      [new Error("algo raro"), "No se pudo vincular la cuenta Google. Intenta nuevamente."],
    ];
    for (const [error, message] of cases) assert.equal(describeGoogleLinkError(error), message);
  });
});

describe("verification link", () => {
  test("built on the product's web domain, whatever the page's origin", () => {
    assert.equal(verificationAppBaseUrl(), `https://${PRODUCT_WEB_DOMAIN}`);
    assert.equal(PRODUCT_WEB_BASE_URL, "https://kestrova.app");
    const original = globalThis.location;
    globalThis.location = new URL("kestrova://localhost/registro.html");
    try {
      assert.equal(verificationAppBaseUrl(), "https://kestrova.app");
    } finally {
      globalThis.location = original;
    }
  });
});
