// The country list of the sign-up form, the provinces of Argentina, and the names under which
// the public countries and provinces service knows each country. Countries are compared in one
// form (accents, case and surrounding spaces ignored), so "argentina" or "ARGENTINA " finds
// "Argentina".

// Marks left by UTF-8 text read as Latin-1 ("EspaÃ±a"): such a name is decoded again.
const MOJIBAKE_PATTERN = /[\u00c2\u00c3\u00e2\ufffd]/;

export function repairMisencodedName(value) {
  const name = String(value ?? "");
  if (!MOJIBAKE_PATTERN.test(name)) return name;
  const bytes = Uint8Array.from([...name].map((character) => character.charCodeAt(0) & 0xff));
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return name;
  }
}

// The comparison form: Unicode NFD without combining marks, lower case, trimmed.
export function countryComparisonKey(value) {
  return String(value ?? "")
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .trim();
}

const RAW_COUNTRIES = [
  "Afganistán", "Alandia", "Albania", "Alemania", "Andorra", "Angola", "Anguilla",
  "Antigua y Barbuda", "Antártida", "Arabia Saudí", "Argelia", "Argentina", "Armenia", "Aruba",
  "Australia", "Austria", "Azerbaiyán", "Bahamas", "Bahrein", "Bangladesh", "Barbados", "Belice",
  "Benín", "Bermudas", "Bielorrusia", "Bolivia", "Bosnia y Herzegovina", "Botswana", "Brasil",
  "Brunei", "Bulgaria", "Burkina Faso", "Burundi", "Bután", "Bélgica", "Cabo Verde", "Camboya",
  "Camerún", "Canadá", "Caribe Neerlandés", "Catar", "Chad", "Chequia", "Chile", "China", "Chipre",
  "Ciudad del Vaticano", "Colombia", "Comoras", "Congo", "Congo (Rep. Dem.)", "Corea del Norte",
  "Corea del Sur", "Costa Rica", "Costa de Marfil", "Croacia", "Cuba", "Curazao", "Dinamarca",
  "Djibouti", "Dominica", "Ecuador", "Egipto", "El Salvador", "Emiratos Árabes Unidos", "Eritrea",
  "Eslovenia", "España", "Estados Unidos", "Estonia", "Etiopía", "Filipinas", "Finlandia", "Fiyi",
  "Francia", "Gabón", "Gambia", "Georgia", "Ghana", "Gibraltar", "Grecia", "Grenada",
  "Groenlandia", "Guadalupe", "Guam", "Guatemala", "Guayana Francesa", "Guernsey", "Guinea",
  "Guinea Ecuatorial", "Guinea-Bisáu", "Guyana", "Haití", "Honduras", "Hong Kong", "Hungría",
  "India", "Indonesia", "Irak", "Iran", "Irlanda", "Isla Bouvet", "Isla de Man", "Isla de Navidad",
  "Isla de Norfolk", "Islandia", "Islas Caimán", "Islas Cocos o Islas Keeling", "Islas Cook",
  "Islas Faroe", "Islas Georgias del Sur y Sandwich del Sur", "Islas Heard y McDonald",
  "Islas Malvinas", "Islas Marianas del Norte", "Islas Marshall", "Islas Pitcairn",
  "Islas Salomón", "Islas Svalbard y Jan Mayen", "Islas Tokelau", "Islas Turks y Caicos",
  "Islas Ultramarinas Menores de Estados Unidos", "Islas Vírgenes de los Estados Unidos",
  "Islas Vírgenes del Reino Unido", "Israel", "Italia", "Jamaica", "Japón", "Jersey", "Jordania",
  "Kazajistán", "Kenia", "Kirguizistán", "Kiribati", "Kosovo", "Kuwait", "Laos", "Lesotho",
  "Letonia", "Liberia", "Libia", "Liechtenstein", "Lituania", "Luxemburgo", "Líbano", "Macao",
  "Macedonia del Norte", "Madagascar", "Malasia", "Malawi", "Maldivas", "Mali", "Malta",
  "Marruecos", "Martinica", "Mauricio", "Mauritania", "Mayotte", "Micronesia", "Moldavia",
  "Mongolia", "Montenegro", "Montserrat", "Mozambique", "Myanmar", "México", "Mónaco", "Namibia",
  "Nauru", "Nepal", "Nicaragua", "Nigeria", "Niue", "Noruega", "Nueva Caledonia", "Nueva Zelanda",
  "Níger", "Omán", "Pakistán", "Palau", "Palestina", "Panamá", "Papúa Nueva Guinea", "Paraguay",
  "Países Bajos", "Perú", "Polinesia Francesa", "Polonia", "Portugal", "Puerto Rico",
  "Reino Unido", "República Centroafricana", "República Dominicana", "República Eslovaca",
  "Reunión", "Ruanda", "Rumania", "Rusia", "Sahara Occidental", "Saint Martin", "Samoa",
  "Samoa Americana", "San Bartolomé", "San Cristóbal y Nieves", "San Marino",
  "San Pedro y Miquelón", "San Vicente y Granadinas", "Santa Elena, Ascensión y Tristán de Acuña",
  "Santa Lucía", "Santo Tomé y Príncipe", "Senegal", "Serbia", "Seychelles", "Sierra Leone",
  "Singapur", "Sint Maarten", "Siria", "Somalia", "Sri Lanka", "Suazilandia", "Sudáfrica", "Sudán",
  "Sudán del Sur", "Suecia", "Suiza", "Surinam", "Tailandia", "Taiwán", "Tanzania", "Tayikistán",
  "Territorio Británico del Océano Índico", "Tierras Australes y Antárticas Francesas",
  "Timor Oriental", "Togo", "Tonga", "Trinidad y Tobago", "Turkmenistán", "Turquía", "Tuvalu",
  "Túnez", "Ucrania", "Uganda", "Uruguay", "Uzbekistán", "Vanuatu", "Venezuela", "Vietnam",
  "Wallis y Futuna", "Yemen", "Zambia", "Zimbabue",
];

function uniqueCountries(names) {
  const seen = new Set();
  const list = [];
  for (const raw of names) {
    const name = repairMisencodedName(raw).trim();
    const key = countryComparisonKey(name);
    if (!key || seen.has(key)) continue;
    seen.add(key);
    list.push(name);
  }
  return Object.freeze(list);
}

export const paises = uniqueCountries(RAW_COUNTRIES);

const COUNTRY_BY_KEY = new Map(paises.map((name) => [countryComparisonKey(name), name]));

export const ARGENTINA_COUNTRY = "Argentina";

export const ARGENTINA_PROVINCES = Object.freeze([
  "Buenos Aires", "Ciudad Autonoma de Buenos Aires", "Catamarca", "Chaco", "Chubut", "Cordoba", "Corrientes",
  "Entre Rios", "Formosa", "Jujuy", "La Pampa", "La Rioja", "Mendoza", "Misiones", "Neuquen", "Rio Negro", "Salta",
  "San Juan", "San Luis", "Santa Cruz", "Santa Fe", "Santiago del Estero", "Tierra del Fuego", "Tucuman",
]);

// The list's name of a typed country, or null when it is not one.
export function findCountry(value) {
  return COUNTRY_BY_KEY.get(countryComparisonKey(value)) ?? null;
}

export function isArgentina(value) {
  return countryComparisonKey(value) === countryComparisonKey(ARGENTINA_COUNTRY);
}

// Suggestions for a typed text: the country itself when the text is one, else the first
// `limit` countries whose comparison form contains it; none for an empty text.
export function suggestCountries(value, limit = 8) {
  const key = countryComparisonKey(value);
  if (!key) return [];
  const exact = COUNTRY_BY_KEY.get(key);
  if (exact) return [exact];
  return paises.filter((name) => countryComparisonKey(name).includes(key)).slice(0, limit);
}

export const COUNTRY_API_NAME_OVERRIDES = Object.freeze({
  "congo (rep. dem.)": "Democratic Republic of the Congo",
  "republica eslovaca": "Slovakia",
  suazilandia: "Eswatini",
});

const LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Comparison form -> the service's (English) name: the overrides first, then the Spanish and
// English region names the browser knows, never overwriting an earlier key.
export function buildCountryApiNameLookup(DisplayNames = globalThis.Intl?.DisplayNames) {
  const lookup = new Map(Object.entries(COUNTRY_API_NAME_OVERRIDES));
  if (typeof DisplayNames !== "function") return lookup;
  let spanish;
  let english;
  try {
    spanish = new DisplayNames(["es"], { type: "region", fallback: "none" });
    english = new DisplayNames(["en"], { type: "region", fallback: "none" });
  } catch {
    return lookup;
  }
  for (const first of LETTERS) {
    for (const second of LETTERS) {
      const code = first + second;
      let spanishName;
      let englishName;
      try {
        spanishName = spanish.of(code);
        englishName = english.of(code);
      } catch {
        continue;
      }
      if (!spanishName || !englishName) continue;
      for (const name of [spanishName, englishName]) {
        const key = countryComparisonKey(name);
        if (key && !lookup.has(key)) lookup.set(key, englishName);
      }
    }
  }
  return lookup;
}

let apiNameLookup = null;

// The names to ask the service under, in order: the country itself, then its service name when
// there is one; a name equal to an earlier one in the comparison form is left out.
export function countryApiCandidates(country, lookup = (apiNameLookup ??= buildCountryApiNameLookup())) {
  const name = String(country ?? "").trim();
  const candidates = [];
  const seen = new Set();
  for (const candidate of [name, lookup.get(countryComparisonKey(name))]) {
    const key = countryComparisonKey(candidate);
    if (!key || seen.has(key)) continue;
    seen.add(key);
    candidates.push(String(candidate).trim());
  }
  return candidates;
}
