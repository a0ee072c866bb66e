/**
 * Template parameter forms: a template's loosely written `params_schema`
 * becomes an ordered list of typed fields; saved parameters are restored into
 * form values; form values are validated into the `params` sent with a quote.
 */

import { isPlainObject } from "../../values";

export type ParamKind = "multi" | "select" | "number" | "text" | "bool" | "json";

export interface ParamField {
  /** The parameter's key, sent as is. */
  readonly name: string;
  readonly kind: ParamKind;
  /** Choices of a "multi" or "select" field; empty otherwise. */
  readonly options: readonly string[];
  /** A list for "multi", a boolean for "bool", text for every other kind. */
  readonly def: ParamValue;
  /** Help text; empty for none. */
  readonly hint: string;
  readonly required: boolean;
  readonly min: number | null;
  readonly max: number | null;
  /** Bounds on the items of a "multi" field or of a JSON list. */
  readonly minLen: number | null;
  readonly maxLen: number | null;
}

/** A form value: options in the order selected ("multi"), a boolean ("bool"), else the text as typed. */
export type ParamValue = readonly string[] | boolean | string;

export type ParamValues = Readonly<Record<string, ParamValue>>;

export interface Validation {
  readonly params: Record<string, unknown>;
  /** The text of the first error found, or null. */
  readonly error: string | null;
  /** The name of the field that error belongs to, or null. */
  readonly field: string | null;
}

const META_KEYS: ReadonlySet<string> = new Set([
  "type",
  "required",
  "additionalProperties",
  "title",
  "description",
  "$schema",
  "definitions",
  "$defs",
  "examples",
  "properties",
  "$id",
  "allOf",
  "anyOf",
  "oneOf",
]);
const LIST_TYPES: ReadonlySet<string> = new Set(["array", "list", "multiselect", "multi", "set", "sequence"]);
const NUMBER_TYPES: ReadonlySet<string> = new Set(["int", "integer", "number", "float", "double", "decimal"]);
const BOOL_TYPES: ReadonlySet<string> = new Set(["bool", "boolean", "flag"]);
const TEXT_TYPES: ReadonlySet<string> = new Set(["string", "str", "text", "date", "datetime", "uuid"]);

const OPTION_KEYS = ["enum", "choices", "options", "values"] as const;

type Scalar = string | number | boolean;

function isScalar(value: unknown): value is Scalar {
  return typeof value === "string" || typeof value === "number" || typeof value === "boolean";
}

/** The scalar items of a list as text; anything that is not a list has none. */
function scalarTexts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter(isScalar).map(String) : [];
}

function firstFinite(spec: Readonly<Record<string, unknown>>, keys: readonly string[]): number | null {
  for (const key of keys) {
    const value = spec[key];
    if (typeof value === "number" && Number.isFinite(value)) return value;
  }
  return null;
}

/** `enum`, `choices`, `options`, `values`, then the same of the item schema, then the item lists themselves. */
function optionsOf(spec: Readonly<Record<string, unknown>>): string[] {
  const itemSpec = isPlainObject(spec.item) ? spec.item : isPlainObject(spec.items) ? spec.items : null;
  const candidates: unknown[] = OPTION_KEYS.map((key) => spec[key]);
  if (itemSpec !== null) candidates.push(...OPTION_KEYS.map((key) => itemSpec[key]));
  candidates.push(spec.items, spec.item);
  for (const candidate of candidates) {
    const texts = scalarTexts(candidate);
    if (texts.length > 0) return texts;
  }
  return [];
}

function toJson(value: unknown): string {
  return JSON.stringify(value) ?? "";
}

interface FieldBase {
  readonly name: string;
  readonly required: boolean;
}

function plainField(base: FieldBase, kind: ParamKind, def: ParamValue, options: readonly string[] = []): ParamField {
  return { ...base, kind, def, options, hint: "", min: null, max: null, minLen: null, maxLen: null };
}

/** A field schema that is not an object: a list, a bare default value, or null. */
function bareField(base: FieldBase, spec: unknown): ParamField {
  if (Array.isArray(spec)) {
    const options = scalarTexts(spec);
    return options.length > 0 ? plainField(base, "multi", [], options) : plainField(base, "json", toJson(spec));
  }
  if (typeof spec === "boolean") return plainField(base, "bool", spec);
  if (typeof spec === "number") return plainField(base, "number", String(spec));
  if (typeof spec === "string") return plainField(base, "text", spec);
  return plainField(base, "json", "");
}

const bound = (value: number | null, missing: string) => (value === null ? missing : String(value));

function generatedHint(field: Omit<ParamField, "hint">): string {
  const { kind, min, max, minLen, maxLen } = field;
  if (kind === "number" && (min !== null || max !== null)) {
    return `取值范围 ${bound(min, "-∞")} – ${bound(max, "+∞")}`;
  }
  const counted = minLen !== null || maxLen !== null;
  const range = `${bound(minLen, "0")} – ${bound(maxLen, "不限")}`;
  if (kind === "multi" && counted) return `选 ${range} 项；全不选则由后端取默认`;
  if (kind === "json" && counted) return `JSON 数组，填 ${range} 项，例如 ["a", "b"]`;
  return "";
}

function kindAndDefault(
  type: string,
  options: readonly string[],
  given: unknown,
  maxLen: number | null,
): { kind: ParamKind; def: ParamValue } {
  const hasDefault = given !== undefined;
  const listValued =
    LIST_TYPES.has(type) || (type === "" && options.length > 0 && (Array.isArray(given) || maxLen !== null));
  if (listValued) {
    if (options.length > 0) return { kind: "multi", def: scalarTexts(given) };
    return { kind: "json", def: hasDefault ? toJson(given) : "[]" };
  }
  if (BOOL_TYPES.has(type)) return { kind: "bool", def: given === true };
  if (options.length > 0) return { kind: "select", def: isScalar(given) ? String(given) : (options[0] as string) };
  if (NUMBER_TYPES.has(type)) return { kind: "number", def: typeof given === "number" ? String(given) : "" };
  if (TEXT_TYPES.has(type)) return { kind: "text", def: typeof given === "string" ? given : "" };
  if (typeof given === "boolean") return { kind: "bool", def: given };
  if (typeof given === "number") return { kind: "number", def: String(given) };
  if (typeof given === "string") return { kind: "text", def: given };
  return { kind: "json", def: given === undefined || given === null ? "" : toJson(given) };
}

function objectField(base: FieldBase, spec: Readonly<Record<string, unknown>>): ParamField {
  const type = typeof spec.type === "string" ? spec.type.toLowerCase() : "";
  const options = optionsOf(spec);
  const bounds = {
    min: firstFinite(spec, ["min", "minimum", "ge"]),
    max: firstFinite(spec, ["max", "maximum", "le"]),
    minLen: firstFinite(spec, ["min_len", "minItems", "min_items"]),
    maxLen: firstFinite(spec, ["max_len", "maxItems", "max_items"]),
  };
  const { kind, def } = kindAndDefault(type, options, spec.default, bounds.maxLen);
  const ownHint =
    typeof spec.description === "string" ? spec.description : typeof spec.title === "string" ? spec.title : "";
  const field = {
    name: base.name,
    required: base.required || spec.required === true,
    kind,
    def,
    // Only choice fields keep their options.
    options: kind === "multi" || kind === "select" ? options : [],
    ...bounds,
  };
  return { ...field, hint: ownHint !== "" ? ownHint : generatedHint(field) };
}

/** The fields of a template's parameter schema, in entry order; anything but an object gives none. */
export function parseParamsSchema(schema: unknown): ParamField[] {
  if (!isPlainObject(schema)) return [];
  const properties = isPlainObject(schema.properties) ? schema.properties : null;
  const entries = Object.entries(properties ?? schema).filter(([name]) => properties !== null || !META_KEYS.has(name));
  const required = new Set(scalarTexts(schema.required));
  return entries.map(([name, spec]) => {
    const base = { name, required: required.has(name) };
    return isPlainObject(spec) ? objectField(base, spec) : bareField(base, spec);
  });
}

function copyValue(value: ParamValue): ParamValue {
  return Array.isArray(value) ? [...value] : value;
}

/** The saved value as this field's form value, or null when it does not fit the field. */
function fittingValue(field: ParamField, saved: unknown): ParamValue | null {
  switch (field.kind) {
    case "multi": {
      if (!Array.isArray(saved)) return null;
      // Only offered options, once each: the form must send what it shows.
      const chosen = scalarTexts(saved).filter((item) => field.options.includes(item));
      return [...new Set(chosen)];
    }
    case "bool":
      return typeof saved === "boolean" ? saved : null;
    case "json":
      if (saved === undefined) return null;
      return typeof saved === "string" ? saved : toJson(saved);
    case "select":
      return isScalar(saved) && field.options.includes(String(saved)) ? String(saved) : null;
    case "number":
    case "text":
      return isScalar(saved) ? String(saved) : null;
  }
}

/** Every field's default, overlaid with the saved parameters that fit their field. */
export function restoreParamValues(fields: readonly ParamField[], saved?: unknown): Record<string, ParamValue> {
  const source = isPlainObject(saved) ? saved : null;
  const values: Record<string, ParamValue> = {};
  for (const field of fields) {
    const restored = source !== null && Object.hasOwn(source, field.name) ? fittingValue(field, source[field.name]) : null;
    values[field.name] = restored ?? copyValue(field.def);
  }
  return values;
}

/** The list with `option` appended when absent, removed when present. */
export function toggleOption(value: ParamValue | undefined, option: string): string[] {
  const list = Array.isArray(value) ? (value as readonly string[]) : [];
  return list.includes(option) ? list.filter((item) => item !== option) : [...list, option];
}

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

type Check = { readonly error: string } | { readonly send: unknown } | { readonly omit: true };

function checkMulti(field: ParamField, value: ParamValue | undefined): Check {
  const list = Array.isArray(value) ? [...(value as readonly string[])] : [];
  const { name, minLen, maxLen } = field;
  if (list.length === 0) return field.required ? { error: `参数 ${name} 至少要选一项` } : { omit: true };
  if (minLen !== null && list.length < minLen) return { error: `参数 ${name} 至少选 ${minLen} 项` };
  if (maxLen !== null && list.length > maxLen) return { error: `参数 ${name} 最多选 ${maxLen} 项` };
  return { send: list };
}

function checkNumber(field: ParamField, text: string): Check {
  const { name, min, max } = field;
  const trimmed = text.trim();
  const number = DECIMAL.test(trimmed) ? Number(trimmed) : Number.NaN;
  if (!Number.isFinite(number)) return { error: `参数 ${name} 需要一个数字` };
  if (min !== null && number < min) return { error: `参数 ${name} 不能小于 ${min}` };
  if (max !== null && number > max) return { error: `参数 ${name} 不能大于 ${max}` };
  return { send: number };
}

function checkJson(field: ParamField, text: string): Check {
  const { name, minLen, maxLen } = field;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { error: `参数 ${name} 不是合法 JSON` };
  }
  if (Array.isArray(parsed)) {
    if (parsed.length === 0) return field.required ? { error: `参数 ${name} 必填，至少填一项` } : { omit: true };
    if (minLen !== null && parsed.length < minLen) return { error: `参数 ${name} 至少填 ${minLen} 项` };
    if (maxLen !== null && parsed.length > maxLen) return { error: `参数 ${name} 最多填 ${maxLen} 项` };
  }
  return { send: parsed };
}

function checkField(field: ParamField, value: ParamValue | undefined): Check {
  if (field.kind === "multi") return checkMulti(field, value);
  if (field.kind === "bool") return { send: value === true };
  const text = typeof value === "string" ? value : "";
  if (text.trim() === "") return field.required ? { error: `参数 ${field.name} 必填` } : { omit: true };
  if (field.kind === "number") return checkNumber(field, text);
  if (field.kind === "json") return checkJson(field, text);
  return { send: text };
}

/** The parameters to send; the walk stops at the first error, with what was gathered so far. */
export function validateParams(fields: readonly ParamField[], values: ParamValues): Validation {
  const params: Record<string, unknown> = {};
  for (const field of fields) {
    const check = checkField(field, Object.hasOwn(values, field.name) ? values[field.name] : undefined);
    if ("error" in check) return { params, error: check.error, field: field.name };
    if ("send" in check) params[field.name] = check.send;
  }
  return { params, error: null, field: null };
}
