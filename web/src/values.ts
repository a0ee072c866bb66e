/** Tolerant readers for values that come from stored card data or AI answers. */

export type PlainObject = Readonly<Record<string, unknown>>;

/** The value when it is a plain object (not null, not a list), else null. */
export function asObject(value: unknown): PlainObject | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as PlainObject) : null;
}

/** The value when it is text, else the fallback. */
export function asText(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

/** The text members of a list; anything but a list gives none. */
export function asTextList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
}

/** A string stays itself, a number becomes its decimal text, anything else the empty text. */
export function toText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number") return String(value);
  return "";
}

/** A finite number, or null. */
export function asFiniteNumber(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}
