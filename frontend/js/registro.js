// The business sign-up page: the owner links a Google account with a verified e-mail, fills in
// personal and business data, and the cloud creates the owner's profile and the business; then
// the verification mail is asked for and the page moves on to "verificar-correo.html". The
// rules and the provinces lookup are exported for the page and its tests.

import { PRODUCT_WEB_BASE_URL, PROVINCES_API_URL } from "./core/app_settings.js";
import { ensureCurrentUserProfile, signInWithGoogle, signOutUser } from "./core/session/auth.js";
import {
  getBusinessTypesForRegistration,
  isValidCustomBusinessLabel,
  normalizeBusinessTypeId,
  sanitizeCustomBusinessLabel,
} from "./catalog/business_catalog.js";
import { callCloudHttpFunction } from "./core/cloud/cloud_functions.js";
import { loadCloudSdk } from "./core/cloud/cloud_sdk.js";
import { installFieldMessages } from "./core/page/field_messages.js";
import { BUSINESS_CUSTOM_LABEL_MAX, CUSTOM_BUSINESS_TYPE_ID } from "./core/config.js";
import { openDatabase } from "./core/storage/db.js";
import { setUpHelpVideo } from "./panel/help_video.js";
import {
  ARGENTINA_COUNTRY,
  ARGENTINA_PROVINCES,
  countryApiCandidates,
  countryComparisonKey,
  findCountry,
  isArgentina,
  suggestCountries,
} from "./signup/paises.js";
import { text } from "./core/values.js";

export const REGISTRATION_FIELDS = Object.freeze([
  "nombreApellido",
  "telefono",
  "nombreKiosco",
  "businessTypeId",
  "businessTypeCustomLabel",
  "pais",
  "provinciaEstado",
  "distrito",
  "localidad",
  "domicilio",
]);

// Letters A-Z, a-z and the Latin-1 letters À to ÿ, which leave out the multiplication and
// division signs (× U+00D7, ÷ U+00F7) that sit inside that range; or white space.
export const FULL_NAME_PATTERN = /^[A-Za-z\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u00ff\s]{3,80}$/;
const PHONE_PATTERN = /^\d{6,20}$/;
const CUSTOM_LABEL_CHARACTERS = /^[A-Za-z0-9\s\-']{1,30}$/;

export const MESSAGES = Object.freeze({
  startFailed: "No se pudo iniciar el registro.",
  typesLoading: "Cargando tipos de negocio...",
  typesPlaceholder: "Selecciona un tipo de negocio",
  typesCustom: "Otra categoria",
  typesFailed: "No se pudieron cargar tipos",
  accountLoading: "Cargando cuenta...",
  accountUnlinked: "Verificar email de Google - Cuenta no vinculada",
  linkGoogle: "Vincula tu cuenta Google para crear el negocio.",
  unverifiedEmail: "No pudimos obtener un correo valido y verificado. Intenta iniciar sesion con otra cuenta.",
  checkFields: "Revisa los campos marcados.",
  alreadyRegistered: "Esta cuenta ya esta registrada. Ingresa como empleador.",
  accountCheckFailed: "No se pudo validar la cuenta.",
  registerFailed: "No se pudo completar el registro.",
  registeredSending: "Registro completado. Enviando correo de verificacion...",
  registeredMailFailed: "Registro completado. No pudimos enviar el correo ahora, podras reenviarlo en la siguiente pantalla.",
  sessionExpired: "La sesion vencio. Vuelve a vincular tu cuenta Google.",
  networkError: "Error de red al registrar negocio.",
  provincePlaceholder: "Selecciona una provincia/estado",
  provincesLoading: "Cargando provincias...",
  provincesEmpty: "No se encontraron provincias para este pais.",
  provincesFailed: "No se pudieron cargar provincias. Reintenta.",
  provincesServiceFailed: "No se pudo cargar provincias para el pais seleccionado.",
  mailFailed: "No se pudo enviar el correo de verificacion.",
});

export function digitsOnly(value) {
  return String(value ?? "").replace(/\D+/g, "");
}

// The address the verification mail's link is built on: the product's web site. The page's own
// origin would be the program's private scheme inside the shell, a link no mail reader opens.
export function verificationAppBaseUrl() {
  return PRODUCT_WEB_BASE_URL;
}

// The form's values as the cloud gets them, and an error line per failed field.
// context: { businessTypeIds (the loaded types' ids), provinceOptions (the loaded provinces) }.
export function validateRegistration(values = {}, { businessTypeIds = [], provinceOptions = [] } = {}) {
  const errors = {};
  const data = {
    nombreApellido: text(values.nombreApellido),
    telefono: digitsOnly(values.telefono),
    nombreKiosco: text(values.nombreKiosco),
    businessTypeId: normalizeBusinessTypeId(values.businessTypeId),
    businessTypeCustomLabel: "",
    pais: text(values.pais),
    provinciaEstado: text(values.provinciaEstado),
    distrito: text(values.distrito),
    localidad: text(values.localidad),
    domicilio: text(values.domicilio),
  };
  if (!FULL_NAME_PATTERN.test(data.nombreApellido)) errors.nombreApellido = "Nombre y apellido invalido.";
  if (!PHONE_PATTERN.test(data.telefono)) errors.telefono = "Telefono invalido. Solo numeros.";
  if (!data.nombreKiosco) errors.nombreKiosco = "Nombre del Negocio obligatorio.";
  const knownTypes = new Set(businessTypeIds.map((id) => normalizeBusinessTypeId(id)));
  if (!data.businessTypeId || (data.businessTypeId !== CUSTOM_BUSINESS_TYPE_ID && !knownTypes.has(data.businessTypeId))) {
    errors.businessTypeId = "Selecciona un tipo de negocio valido.";
  }
  if (data.businessTypeId === CUSTOM_BUSINESS_TYPE_ID) {
    const label = sanitizeCustomBusinessLabel(values.businessTypeCustomLabel);
    data.businessTypeCustomLabel = label;
    if (!label) errors.businessTypeCustomLabel = "Ingresa la categoria de tu negocio.";
    else if (label.length > BUSINESS_CUSTOM_LABEL_MAX) errors.businessTypeCustomLabel = `Maximo ${BUSINESS_CUSTOM_LABEL_MAX} caracteres.`;
    else if (!CUSTOM_LABEL_CHARACTERS.test(label) || !isValidCustomBusinessLabel(label)) {
      errors.businessTypeCustomLabel = "Solo letras, numeros, espacios, guion y apostrofe.";
    }
  }
  if (!data.pais) errors.pais = "Pais obligatorio.";
  else if (!findCountry(data.pais)) errors.pais = "Selecciona un pais valido de la lista.";
  else data.pais = findCountry(data.pais);
  if (!data.provinciaEstado) errors.provinciaEstado = "Provincia/Estado obligatorio.";
  else if (!provinceOptions.includes(data.provinciaEstado)) errors.provinciaEstado = "Selecciona una provincia valida para el pais.";
  if (!data.distrito) errors.distrito = "Distrito obligatorio.";
  if (!data.localidad) errors.localidad = "Localidad obligatoria.";
  if (!data.domicilio) errors.domicilio = "Domicilio obligatorio.";
  return { ok: Object.keys(errors).length === 0, errors, data };
}

function errorDetail(error) {
  return String(error?.code || error?.message || error || "").toLowerCase();
}

export function describeGoogleLinkError(error) {
  const detail = errorDetail(error);
  if (detail.includes("popup-closed-by-user") || detail.includes("cancelled-popup-request") || detail.includes("cancel")) {
    return "Cancelaste la vinculacion antes de completarla.";
  }
  if (detail.includes("popup-blocked")) return "No se pudo abrir Google. Revisa los permisos e intenta nuevamente.";
  if (detail.includes("network")) return "No pudimos conectarnos con Google. Revisa tu conexion.";
  if (detail.includes("email-not-verified")) return "No pudimos obtener un correo valido y verificado. Intenta con otra cuenta.";
  return "No se pudo vincular la cuenta Google. Intenta nuevamente.";
}

function cleanProvinceNames(states) {
  const seen = new Set();
  const names = [];
  for (const entry of Array.isArray(states) ? states : []) {
    const name = text(entry?.name);
    if (!name || seen.has(name)) continue;
    seen.add(name);
    names.push(name);
  }
  return names;
}

// The provinces or states of a country of the list: Argentina's fixed list without asking; any
// other country asked to the service under each of its candidate names until one has provinces.
// Answers [] when the service answered without provinces; throws when every request failed.
export async function requestProvinces(country, { fetchImpl = globalThis.fetch, url = PROVINCES_API_URL } = {}) {
  if (isArgentina(country)) return [...ARGENTINA_PROVINCES];
  let answered = false;
  let lastFailure = null;
  for (const candidate of countryApiCandidates(country)) {
    try {
      const response = await fetchImpl(url, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ country: candidate }),
      });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const answer = await response.json();
      answered = true;
      const names = cleanProvinceNames(answer?.data?.states);
      if (names.length) return names;
    } catch (error) {
      lastFailure = error;
    }
  }
  if (answered) return [];
  throw lastFailure instanceof Error ? lastFailure : new Error(MESSAGES.provincesServiceFailed);
}

function isSessionError(error) {
  const detail = errorDetail(error);
  return detail.includes("token") || detail.includes("auth/") || detail.includes("unauthenticated");
}

// ---------------------------------------------------------------------------------------------
// The page.

function collectElements(doc) {
  const byId = (id) => doc.getElementById(id);
  return {
    form: byId("register-form"),
    fullName: byId("register-fullname"),
    phone: byId("register-phone"),
    kioskName: byId("register-kiosk-name"),
    businessType: byId("register-business-type"),
    customWrap: byId("register-business-custom-wrap"),
    customLabel: byId("register-business-custom-label"),
    country: byId("register-country-input"),
    suggestions: byId("register-country-suggestions"),
    province: byId("register-province"),
    district: byId("register-district"),
    city: byId("register-city"),
    address: byId("register-address"),
    submit: byId("register-submit-btn"),
    feedback: byId("register-feedback"),
    account: byId("register-google-account"),
    accountLabel: byId("register-google-account-label"),
    accountButton: byId("register-google-account-btn"),
    switchButton: byId("register-google-switch-btn"),
    accountFeedback: byId("register-google-account-feedback"),
    backButton: byId("back-login-btn"),
  };
}

const FIELD_ELEMENTS = {
  nombreApellido: "fullName",
  telefono: "phone",
  nombreKiosco: "kioskName",
  businessTypeId: "businessType",
  businessTypeCustomLabel: "customLabel",
  pais: "country",
  provinciaEstado: "province",
  distrito: "district",
  localidad: "city",
  domicilio: "address",
};

function replaceOptions(select, options, { disabled = false } = {}) {
  const doc = select.ownerDocument;
  select.replaceChildren(
    ...options.map(({ value, label, disabled: optionDisabled }) => {
      const option = doc.createElement("option");
      option.value = value;
      option.textContent = label;
      if (optionDisabled) option.disabled = true;
      return option;
    }),
  );
  select.disabled = disabled;
}

export function createRegistrationPage(doc = globalThis.document, { location = globalThis.location, fetchImpl = (...args) => globalThis.fetch(...args) } = {}) {
  const el = collectElements(doc);
  const state = {
    businessTypes: [],
    typesLoaded: false,
    provinceCountry: null,
    provinceOptions: [],
    // Each provinces request's number: only the latest one's answer is shown, whatever country
    // an earlier one was for (the same country chosen again included).
    provinceRequest: 0,
    accountLoading: false,
    accountError: "",
  };

  async function sdk() {
    const loaded = await loadCloudSdk();
    return loaded;
  }

  async function currentUser() {
    const { config } = await sdk();
    return config.firebaseAuth.currentUser ?? null;
  }

  function setError(field, message) {
    const line = doc.getElementById(`err-${field}`);
    if (line) line.textContent = message ?? "";
  }

  function clearErrors() {
    for (const field of REGISTRATION_FIELDS) setError(field, "");
    el.feedback.textContent = "";
  }

  function setFeedback(message) {
    el.feedback.textContent = message ?? "";
  }

  // Google account control -------------------------------------------------------------------

  function renderAccount(user, { loading = false, error = "" } = {}) {
    state.accountLoading = loading;
    const email = text(user?.email);
    const linked = !loading && Boolean(user && email);
    el.account.classList.toggle("is-loading", loading);
    el.account.classList.toggle("is-linked", linked);
    el.account.classList.toggle("is-unlinked", !loading && !linked);
    el.account.classList.remove("needs-attention");
    el.accountLabel.textContent = loading ? MESSAGES.accountLoading : linked ? `${email} - Cuenta vinculada` : MESSAGES.accountUnlinked;
    el.accountButton.setAttribute("aria-pressed", linked ? "true" : "false");
    el.accountButton.disabled = loading;
    el.switchButton.classList.toggle("hidden", !linked);
    el.accountFeedback.textContent = error || "";
  }

  function askForAttention(message = MESSAGES.linkGoogle) {
    el.account.classList.add("needs-attention");
    el.accountFeedback.textContent = message;
    el.accountButton.focus();
  }

  async function signInAndShow() {
    renderAccount(null, { loading: true });
    try {
      await signInWithGoogle();
      const user = await currentUser();
      if (user) {
        const { auth } = await sdk();
        await auth.reload(user);
      }
      const email = text(user?.email);
      if (!user || !email || user.emailVerified !== true) {
        await signOutUser().catch(() => {});
        throw Object.assign(new Error("auth/email-not-verified"), { code: "auth/email-not-verified" });
      }
      renderAccount(user);
    } catch (error) {
      console.warn("No se pudo vincular la cuenta Google:", error?.message ?? error);
      renderAccount(null, { error: describeGoogleLinkError(error) });
    }
  }

  async function linkAccount() {
    const user = await currentUser();
    if (user && text(user.email)) {
      renderAccount(user);
      return;
    }
    await signInAndShow();
  }

  async function switchAccount() {
    renderAccount(null, { loading: true });
    try {
      await signOutUser();
    } catch (error) {
      console.warn("No se pudo cerrar la cuenta Google:", error?.message ?? error);
      renderAccount(await currentUser(), { error: describeGoogleLinkError(error) });
      return;
    }
    renderAccount(null);
    await signInAndShow();
  }

  // Business types ----------------------------------------------------------------------------

  function toggleCustomLabel() {
    const custom = el.businessType.value === CUSTOM_BUSINESS_TYPE_ID;
    el.customWrap.classList.toggle("hidden", !custom);
    el.customLabel.required = custom;
    if (!custom) el.customLabel.value = "";
  }

  async function loadBusinessTypes() {
    replaceOptions(el.businessType, [{ value: "", label: MESSAGES.typesLoading }], { disabled: true });
    el.submit.disabled = true;
    try {
      const types = await getBusinessTypesForRegistration();
      if (!Array.isArray(types) || types.length === 0) throw new Error("Sin tipos de negocio activos.");
      state.businessTypes = types.map((type) => ({ id: normalizeBusinessTypeId(type.id), nombre: text(type.nombre) || text(type.id) }));
      replaceOptions(el.businessType, [
        { value: "", label: MESSAGES.typesPlaceholder },
        ...state.businessTypes.map((type) => ({ value: type.id, label: type.nombre })),
        { value: CUSTOM_BUSINESS_TYPE_ID, label: MESSAGES.typesCustom },
      ]);
      state.typesLoaded = true;
      el.submit.disabled = false;
    } catch (error) {
      console.warn("No se pudieron cargar los tipos de negocio:", error?.message ?? error);
      state.businessTypes = [];
      // The select itself is disabled, so its one option stays visible as the reason.
      replaceOptions(el.businessType, [{ value: "", label: MESSAGES.typesFailed }], { disabled: true });
    }
    toggleCustomLabel();
  }

  // Country and provinces ---------------------------------------------------------------------

  function hideSuggestions() {
    el.suggestions.classList.add("hidden");
    el.suggestions.replaceChildren();
  }

  function emptyProvinces() {
    state.provinceRequest += 1;
    state.provinceCountry = null;
    state.provinceOptions = [];
    replaceOptions(el.province, [{ value: "", label: MESSAGES.provincePlaceholder }]);
  }

  async function loadProvinces(name) {
    const country = findCountry(name);
    if (!country) {
      emptyProvinces();
      return;
    }
    const request = ++state.provinceRequest;
    state.provinceCountry = country;
    state.provinceOptions = [];
    replaceOptions(el.province, [{ value: "", label: MESSAGES.provincesLoading }], { disabled: true });
    setError("provinciaEstado", "");
    let provinces;
    try {
      provinces = await requestProvinces(country, { fetchImpl });
    } catch (error) {
      if (request !== state.provinceRequest) return;
      console.warn("No se pudieron cargar provincias:", error?.message ?? error);
      replaceOptions(el.province, [{ value: "", label: MESSAGES.provincePlaceholder }]);
      setError("provinciaEstado", MESSAGES.provincesFailed);
      return;
    }
    // A later choice of country wins over this answer.
    if (request !== state.provinceRequest) return;
    state.provinceOptions = provinces;
    replaceOptions(el.province, [
      { value: "", label: MESSAGES.provincePlaceholder },
      ...provinces.map((province) => ({ value: province, label: province })),
    ]);
    setError("provinciaEstado", provinces.length ? "" : MESSAGES.provincesEmpty);
  }

  function selectCountry(country) {
    el.country.value = country;
    hideSuggestions();
    return loadProvinces(country);
  }

  function updateSuggestions() {
    const typed = text(el.country.value);
    const exact = findCountry(typed);
    if (exact) {
      if (countryComparisonKey(state.provinceCountry) !== countryComparisonKey(exact)) {
        selectCountry(exact);
      } else {
        hideSuggestions();
      }
      return;
    }
    const matches = suggestCountries(typed);
    if (!matches.length) {
      hideSuggestions();
      return;
    }
    el.suggestions.replaceChildren(
      ...matches.map((country) => {
        const button = doc.createElement("button");
        button.type = "button";
        button.className = "country-suggestion-item";
        button.setAttribute("role", "option");
        button.dataset.country = country;
        button.textContent = country;
        return button;
      }),
    );
    el.suggestions.classList.remove("hidden");
  }

  function onCountryInput() {
    if (!findCountry(text(el.country.value))) emptyProvinces();
    updateSuggestions();
  }

  // Submit ------------------------------------------------------------------------------------

  function formControls() {
    return [...el.form.querySelectorAll("input, select, button")];
  }

  function setFormBusy(busy) {
    for (const control of formControls()) {
      if (busy) {
        control.dataset.registerWasDisabled = control.disabled ? "true" : "false";
        control.disabled = true;
      } else if (control.dataset.registerWasDisabled !== undefined) {
        control.disabled = control.dataset.registerWasDisabled === "true";
        delete control.dataset.registerWasDisabled;
      }
    }
    el.submit.classList.toggle("btn-loading", busy);
    el.submit.setAttribute("aria-busy", busy ? "true" : "false");
  }

  function formValues() {
    return {
      nombreApellido: el.fullName.value,
      telefono: el.phone.value,
      nombreKiosco: el.kioskName.value,
      businessTypeId: el.businessType.value,
      businessTypeCustomLabel: el.customLabel.value,
      pais: el.country.value,
      provinciaEstado: el.province.value,
      distrito: el.district.value,
      localidad: el.city.value,
      domicilio: el.address.value,
    };
  }

  async function sendVerificationMail() {
    try {
      const answer = await callCloudHttpFunction(
        "sendEmployerVerificationEmail",
        { appBaseUrl: verificationAppBaseUrl() },
        { refreshToken: true, fallbackMessage: MESSAGES.mailFailed },
      );
      console.info("Correo de verificacion solicitado:", answer);
      return true;
    } catch (error) {
      console.warn("No se pudo enviar el correo de verificacion:", error?.message ?? error);
      return false;
    }
  }

  async function handleRegisterSubmit(event) {
    event?.preventDefault?.();
    clearErrors();
    const user = await currentUser();
    const email = text(user?.email).toLowerCase();
    if (!user || !email) {
      askForAttention();
      return;
    }
    if (user.emailVerified !== true) {
      askForAttention(MESSAGES.unverifiedEmail);
      return;
    }
    const checked = validateRegistration(formValues(), {
      businessTypeIds: state.businessTypes.map((type) => type.id),
      provinceOptions: state.provinceCountry && countryComparisonKey(state.provinceCountry) === countryComparisonKey(el.country.value) ? state.provinceOptions : [],
    });
    if (!checked.ok) {
      for (const [field, message] of Object.entries(checked.errors)) setError(field, message);
      setFeedback(MESSAGES.checkFields);
      return;
    }
    setFormBusy(true);
    let leaving = false;
    try {
      const profile = await ensureCurrentUserProfile({ forceRefresh: true });
      if (profile?.ok && profile.user) {
        setFeedback(MESSAGES.alreadyRegistered);
        return;
      }
      if (!String(profile?.error ?? "").toLowerCase().includes("no existe perfil")) {
        setFeedback(text(profile?.error) || MESSAGES.accountCheckFailed);
        return;
      }
      try {
        await callCloudHttpFunction("registerEmployerProfile", { ...checked.data, email }, { refreshToken: true, fallbackMessage: MESSAGES.registerFailed });
      } catch (error) {
        if (!error?.body || error.name !== "CloudHttpFunctionError" || error.status === 0) throw error;
        const fieldErrors = error.body.fieldErrors;
        if (fieldErrors && typeof fieldErrors === "object") {
          for (const [field, message] of Object.entries(fieldErrors)) {
            if (REGISTRATION_FIELDS.includes(field)) setError(field, text(message));
          }
        }
        setFeedback(text(error.message) || MESSAGES.registerFailed);
        return;
      }
      setFeedback(MESSAGES.registeredSending);
      const sent = await sendVerificationMail();
      if (!sent) setFeedback(MESSAGES.registeredMailFailed);
      const query = new URLSearchParams({ email, sent: sent ? "1" : "0" });
      leaving = true;
      location.assign(`verificar-correo.html?${query.toString()}`);
    } catch (error) {
      console.warn("No se pudo registrar el negocio:", error?.message ?? error);
      if (isSessionError(error)) {
        renderAccount(null, { error: MESSAGES.sessionExpired });
        askForAttention(MESSAGES.sessionExpired);
        setFeedback(MESSAGES.sessionExpired);
      } else {
        setFeedback(MESSAGES.networkError);
      }
    } finally {
      if (!leaving) setFormBusy(false);
    }
  }

  // Start -------------------------------------------------------------------------------------

  function bind() {
    el.phone.addEventListener("input", () => {
      const digits = digitsOnly(el.phone.value);
      if (digits !== el.phone.value) el.phone.value = digits;
    });
    el.suggestions.addEventListener("mousedown", (event) => event.preventDefault());
    el.suggestions.addEventListener("click", (event) => {
      const item = event.target?.closest?.(".country-suggestion-item");
      if (item?.dataset.country) selectCountry(item.dataset.country);
    });
    el.country.addEventListener("input", onCountryInput);
    el.country.addEventListener("focus", updateSuggestions);
    el.country.addEventListener("blur", () => setTimeout(hideSuggestions, 120));
    el.businessType.addEventListener("change", toggleCustomLabel);
    el.customLabel.addEventListener("input", () => {
      const collapsed = el.customLabel.value.replace(/\s+/g, " ");
      if (collapsed !== el.customLabel.value) el.customLabel.value = collapsed;
    });
    el.accountButton.addEventListener("click", () => linkAccount());
    el.switchButton.addEventListener("click", () => switchAccount());
    el.form.addEventListener("submit", handleRegisterSubmit);
    el.backButton?.addEventListener("click", () => location.assign("index.html"));
  }

  async function start() {
    try {
      el.submit.disabled = true;
      bind();
      renderAccount(null, { loading: true });
      const { config } = await sdk();
      await config.ensureFirebaseAuth();
      await config.firebaseAuth.authStateReady?.();
      await openDatabase();
      const profile = await ensureCurrentUserProfile();
      if (profile?.ok && profile.user) {
        location.assign("panel.html");
        return;
      }
      el.country.value = ARGENTINA_COUNTRY;
      const provinces = loadProvinces(ARGENTINA_COUNTRY);
      renderAccount(await currentUser());
      await Promise.all([provinces, loadBusinessTypes()]);
      doc.documentElement.dataset.registerReady = "true";
    } catch (error) {
      console.error("No se pudo iniciar el registro:", error);
      renderAccount(null);
      setFeedback(MESSAGES.startFailed);
    }
  }

  return { start, handleRegisterSubmit, loadProvinces, state };
}

if (globalThis.document?.getElementById?.("register-form")) {
  installFieldMessages();
  createRegistrationPage().start();
  setUpHelpVideo(document.getElementById("register-video-btn")).catch(() => {});
}
