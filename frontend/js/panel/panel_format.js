// How the panel writes values: money, quantities, dates, ISO weeks, element ids, escaped text
// and the icons of its buttons. Every formatter takes any value and never throws.

function toNumber(value) {
  if (value === undefined || value === null || value === "") {
    return 0;
  }
  return typeof value === "number" ? value : Number(value);
}

export function formatCurrency(value) {
  const number = toNumber(value);
  if (!Number.isFinite(number)) {
    return "$0.00";
  }
  return `$${number.toFixed(2)}`;
}

export function formatSignedCurrency(value) {
  const number = toNumber(value);
  if (!Number.isFinite(number) || number === 0) {
    return "$0.00";
  }
  return `${number > 0 ? "+" : "-"}${formatCurrency(Math.abs(number))}`;
}

// Made on first use: building a formatter loads the locale's data, which the panel's start
// does not need.
let metricsCurrencyFormat = null;
function metricsCurrencyFormatter() {
  metricsCurrencyFormat ??= new Intl.NumberFormat("es-AR", {
    minimumFractionDigits: 2,
    maximumFractionDigits: 2,
    useGrouping: true,
  });
  return metricsCurrencyFormat;
}

export function formatMetricsCurrency(value) {
  const number = toNumber(value);
  if (!Number.isFinite(number)) {
    return "$0,00";
  }
  return `$${metricsCurrencyFormatter().format(number)}`;
}

export function formatMetricsPercent(value) {
  const number = toNumber(value);
  if (!Number.isFinite(number)) {
    return "0";
  }
  return String(Number(number.toFixed(2)));
}

export function formatQuantity(value) {
  const number = toNumber(value);
  if (!Number.isFinite(number)) {
    return "0";
  }
  const whole = Math.trunc(number);
  if (Math.abs(number - whole) <= 0.0001) {
    return String(whole);
  }
  return number.toFixed(2);
}

export function normalizeDate(value) {
  if (value === undefined || value === null || value === "") {
    return null;
  }
  try {
    let date = null;
    if (typeof value?.toDate === "function") {
      date = value.toDate();
    } else if (value instanceof Date) {
      date = new Date(value.getTime());
    } else if (typeof value === "number") {
      date = new Date(value);
    } else if (typeof value === "string") {
      const trimmed = value.trim();
      date = /^-?\d+$/.test(trimmed) ? new Date(Number(trimmed)) : new Date(trimmed);
    } else if (typeof value === "object" && Number.isFinite(Number(value.seconds))) {
      date = new Date(Number(value.seconds) * 1000 + Math.round(Number(value.nanoseconds ?? 0) / 1e6));
    }
    return date instanceof Date && Number.isFinite(date.getTime()) ? date : null;
  } catch {
    return null;
  }
}

export function formatDateValue(value) {
  return normalizeDate(value)?.getTime() ?? 0;
}

export function formatDateForTable(value) {
  const date = normalizeDate(value);
  // The 24-hour clock is asked for: some ICU versions give es-AR a 12-hour default.
  return date ? date.toLocaleString("es-AR", { hourCycle: "h23" }) : "-";
}

export function formatShortDateLocal(date) {
  const value = normalizeDate(date) ?? new Date();
  // Built by hand: the es-AR locale data of some engines drops the leading zeros ("5/3").
  return `${pad(value.getDate())}/${pad(value.getMonth() + 1)}`;
}

function pad(number, length = 2) {
  return String(number).padStart(length, "0");
}

export function toCompactDayKeyLocal(date) {
  const value = normalizeDate(date) ?? new Date();
  return `${pad(value.getFullYear(), 4)}${pad(value.getMonth() + 1)}${pad(value.getDate())}`;
}

export function addDaysLocal(date, days) {
  const value = normalizeDate(date) ?? new Date();
  const moved = new Date(value.getTime());
  moved.setDate(moved.getDate() + Math.trunc(Number(days) || 0));
  return moved;
}

export function startOfIsoWeekLocal(date) {
  const value = normalizeDate(date);
  if (!value) {
    return new Date();
  }
  const start = new Date(value.getFullYear(), value.getMonth(), value.getDate());
  const sinceMonday = (start.getDay() + 6) % 7;
  start.setDate(start.getDate() - sinceMonday);
  return start;
}

export function getIsoWeekInfoLocal(date) {
  const value = normalizeDate(date) ?? new Date();
  // The week's Thursday decides both the ISO year and the week number.
  const thursday = new Date(value.getFullYear(), value.getMonth(), value.getDate());
  thursday.setDate(thursday.getDate() + 3 - ((thursday.getDay() + 6) % 7));
  const year = thursday.getFullYear();
  const firstThursday = new Date(year, 0, 4);
  firstThursday.setDate(firstThursday.getDate() + 3 - ((firstThursday.getDay() + 6) % 7));
  const dayMs = 24 * 60 * 60 * 1000;
  const week = 1 + Math.round((Date.UTC(year, thursday.getMonth(), thursday.getDate()) -
    Date.UTC(year, firstThursday.getMonth(), firstThursday.getDate())) / (7 * dayMs));
  return { year, week };
}

export function buildCashEmployeeCardId(uid) {
  const cleaned = String(uid ?? "")
    .replace(/[^A-Za-z0-9_-]/g, "-")
    .replace(/-+/g, "-");
  return `cash-employee-card-${cleaned || "sin-id"}`;
}

const HTML_ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#039;" };

export function escapeHtml(value) {
  return String(value ?? "").replace(/[&<>"']/g, (character) => HTML_ESCAPES[character]);
}

// Icons of the panel's buttons, drawn as inline strokes so the pages need no icon font.
const ICON_PATHS = {
  plus: "M12 5v14M5 12h14",
  minus: "M5 12h14",
  cart: "M3 4h2l2.4 11.2a2 2 0 0 0 2 1.6h7.7a2 2 0 0 0 2-1.5L21 8H6.2M10 21h.01M17 21h.01",
  box: "M21 8l-9-5-9 5 9 5 9-5zM3 8v8l9 5 9-5V8M12 13v8",
  cash: "M3 6h18v12H3zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM6 9v.01M18 15v.01",
  chart: "M4 20V10M10 20V4M16 20v-7M22 20H2",
  gear: "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z",
  logout: "M9 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h4M16 17l5-5-5-5M21 12H9",
  user: "M20 21v-2a4 4 0 0 0-4-4H8a4 4 0 0 0-4 4v2M12 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8z",
  sync: "M21 12a9 9 0 0 1-15.5 6.2L3 16M3 12a9 9 0 0 1 15.5-6.2L21 8M21 3v5h-5M3 21v-5h5",
  trash: "M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6M10 11v6M14 11v6",
  eye: "M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12zM12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z",
  save: "M19 21H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h11l5 5v11a2 2 0 0 1-2 2zM17 21v-8H7v8M7 3v5h8",
  barcode: "M3 5v14M7 5v14M10 5v14M14 5v14M17 5v14M21 5v14",
  printer: "M6 9V2h12v7M6 18H4a2 2 0 0 1-2-2v-5a2 2 0 0 1 2-2h16a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2h-2M6 14h12v8H6z",
  download: "M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4M7 10l5 5 5-5M12 15V3",
  close: "M18 6L6 18M6 6l12 12",
  search: "M11 19a8 8 0 1 0 0-16 8 8 0 0 0 0 16zM21 21l-4.35-4.35",
  pencil: "M12 20h9M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z",
  check: "M20 6L9 17l-5-5",
  globe: "M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM2 12h20M12 2a15 15 0 0 1 0 20M12 2a15 15 0 0 0 0 20",
  shop: "M3 9l1.5-5h15L21 9M3 9v11h18V9M3 9h18M9 20v-6h6v6",
  "eye-off": "M3 3l18 18M10.6 5.1A10 10 0 0 1 12 5c6.5 0 10 7 10 7a17 17 0 0 1-3.2 4.2M6.6 6.6A17 17 0 0 0 2 12s3.5 7 10 7a9.7 9.7 0 0 0 5.4-1.6M9.9 9.9a3 3 0 0 0 4.2 4.2",
};

export function iconOnly(icon) {
  const path = ICON_PATHS[String(icon ?? "")];
  if (!path) {
    return `<span class="icon icon-${escapeHtml(icon)}" aria-hidden="true"></span>`;
  }
  return `<svg class="icon" viewBox="0 0 24 24" aria-hidden="true"><path d="${path}"/></svg>`;
}

export function iconWithLabel(icon, label) {
  return `${iconOnly(icon)}<span>${escapeHtml(label)}</span>`;
}
