/** Tolerant readers for values of unknown shape: parsed JSON, stored card data, AI answers. */

export type PlainObject = Readonly<Record<string, unknown>>;

/** True for a plain object (not null, not a list). */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The value when it is a plain object (not null, not a list), else null. */
export function asObject(value: unknown): PlainObject | null {
  return isPlainObject(value) ? value : null;
}

/** The value when it is text, else the fallback. */
export function asText(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

/** The value when it is text, else null. */
export function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

/** The value when it is non-empty text, else null. */
export function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

/** The first of the values that is non-empty text, else the empty text. */
export function firstNonEmptyText(...values: unknown[]): string {
  for (const value of values) if (typeof value === "string" && value !== "") return value;
  return "";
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

/** An amount such as a charge in yuan: a finite number, or a text holding one; else null. */
export function amountOrNull(value: unknown): number | null {
  if (typeof value === "string" && value.trim() !== "") return asFiniteNumber(Number(value));
  return asFiniteNumber(value);
}

/** The text members of a list, in order; anything that is not a list gives the empty list. */
export function asTextList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
}

/** The value when it is a list, else the empty list. */
export function asList(value: unknown): readonly unknown[] {
  return Array.isArray(value) ? value : [];
}

/** The plain-object members of a list, in order; anything that is not a list gives the empty list. */
export function asObjectList(value: unknown): PlainObject[] {
  return asList(value).map(asObject).filter((item): item is PlainObject => item !== null);
}
