// The program's own words for a field the form refuses, in Spanish: the engine's built-in texts
// follow the engine's language ("Use at least 6 characters"), not the shop's. A field refused by
// the form gets its message when the engine asks (the "invalid" event, before it shows it), and
// loses it as soon as it is edited, so the engine checks the new value afresh.
//
// A field with data-max-characters keeps at most that many characters as a person counts them:
// the HTML maxlength counts UTF-16 units and would refuse a 19-character password holding one
// emoji as 20.

import { characterCount, firstCharacters } from "../characters.js";

const ours = new WeakSet();

function typeOf(field) {
  return String(field.type ?? "").toLowerCase();
}

function numberText(value) {
  return String(value).replace(".", ",");
}

export function spanishValidationMessage(field) {
  const validity = field?.validity;
  if (!validity || validity.valid) {
    return "";
  }
  const type = typeOf(field);
  if (validity.valueMissing) {
    if (type === "checkbox") return "Marca esta casilla para continuar.";
    if (type === "radio" || field.tagName === "SELECT") return "Selecciona una opcion.";
    if (type === "file") return "Selecciona un archivo.";
    return "Completa este campo.";
  }
  if (validity.badInput) {
    return type === "number" ? "Ingresa un numero." : "Ingresa un valor valido.";
  }
  if (validity.typeMismatch) {
    if (type === "email") return "Ingresa un email valido, por ejemplo nombre@correo.com.";
    if (type === "url") return "Ingresa una direccion web valida.";
    return "Ingresa un valor valido.";
  }
  if (validity.tooShort) {
    return `Usa al menos ${field.minLength} caracteres (ahora tiene ${characterCount(field.value)}).`;
  }
  if (validity.tooLong) {
    return `Usa como maximo ${field.maxLength} caracteres (ahora tiene ${characterCount(field.value)}).`;
  }
  if (validity.rangeUnderflow) {
    return `El valor debe ser ${numberText(field.min)} o mas.`;
  }
  if (validity.rangeOverflow) {
    return `El valor debe ser ${numberText(field.max)} o menos.`;
  }
  if (validity.stepMismatch) {
    const step = Number(field.step);
    return Number.isInteger(step) && step === 1 ? "Ingresa un numero entero." : `Ingresa un valor en pasos de ${numberText(field.step)}.`;
  }
  if (validity.patternMismatch) {
    return String(field.title ?? "").trim() || "El formato no es valido.";
  }
  return "Revisa este campo.";
}

function isField(node) {
  return Boolean(node && typeof node.setCustomValidity === "function");
}

function keepCharacterLimit(field) {
  const limit = Number.parseInt(field.dataset?.maxCharacters ?? "", 10);
  if (!Number.isInteger(limit) || limit < 0) return;
  const value = String(field.value ?? "");
  if (characterCount(value) > limit) {
    field.value = firstCharacters(value, limit);
  }
}

function forgetOurMessage(field) {
  if (ours.has(field)) {
    ours.delete(field);
    field.setCustomValidity("");
  }
}

const installed = new WeakSet();

export function installFieldMessages(doc = globalThis.document) {
  if (!doc || installed.has(doc)) return;
  installed.add(doc);
  doc.addEventListener(
    "invalid",
    (event) => {
      const field = event.target;
      if (!isField(field)) return;
      // A message the page's own code set stands; an engine text is replaced by ours.
      if (field.validity.customError && !ours.has(field)) return;
      forgetOurMessage(field);
      const message = spanishValidationMessage(field);
      if (message) {
        field.setCustomValidity(message);
        ours.add(field);
      }
    },
    true,
  );
  const edited = (event) => {
    const field = event.target;
    if (!isField(field)) return;
    keepCharacterLimit(field);
    forgetOurMessage(field);
  };
  doc.addEventListener("input", edited, true);
  doc.addEventListener("change", edited, true);
}
