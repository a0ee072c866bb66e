import { describe, expect, it } from "vitest";
import {
  parseParamsSchema,
  restoreParamValues,
  toggleOption,
  validateParams,
  type ParamField,
  type ParamValues,
} from "./paramsSchema";

const field = (spec: unknown, required: unknown[] = []): ParamField => {
  const fields = parseParamsSchema({ properties: { p: spec }, required });
  expect(fields).toHaveLength(1);
  return fields[0] as ParamField;
};

const pick = (f: ParamField) => ({ kind: f.kind, options: f.options, def: f.def, hint: f.hint });

describe("reading a parameter schema", () => {
  it.each<[string, unknown]>([
    ["absent", undefined],
    ["null", null],
    ["a list", [{ a: 1 }]],
    ["a scalar", "cycles"],
    ["only meta keys, no properties", { type: "object", title: "t", required: ["x"], $schema: "s", allOf: [] }],
  ])("gives no fields for a schema that is %s", (_case, schema) => {
    expect(parseParamsSchema(schema)).toEqual([]);
  });

  it("reads the schema itself as the fields when properties is missing, skipping meta keys, in entry order", () => {
    const fields = parseParamsSchema({
      type: "object",
      description: "模板参数",
      waves: ["2015-2016", "2017-2018"],
      age_min: 18,
      required: ["age_min", 3, true, { no: 1 }],
      properties: ["not", "an", "object"],
    });
    expect(fields.map((f) => [f.name, f.kind, f.required])).toEqual([
      ["waves", "multi", false],
      ["age_min", "number", true],
    ]);
  });

  it.each<[string, unknown, Partial<ReturnType<typeof pick>>]>([
    // bare field schemas
    ["two period labels", ["2015-2016", "2017-2018"], { kind: "multi", options: ["2015-2016", "2017-2018"], def: [] }],
    ["a list of an empty object and null", [{}, null], { kind: "json", options: [], def: "[{},null]" }],
    ["a bare boolean", false, { kind: "bool", def: false }],
    ["a bare number", 20, { kind: "number", def: "20" }],
    ["a bare string", "all", { kind: "text", def: "all" }],
    ["null", null, { kind: "json", def: "" }],
    // list types, with and without options
    ["type Array with enum", { type: "Array", enum: ["a", "b"] }, { kind: "multi", options: ["a", "b"], def: [] }],
    ["type list with options and a default", { type: "list", options: ["a", "b"], default: ["b", 3] }, { kind: "multi", def: ["b", "3"] }],
    ["type set without options", { type: "set" }, { kind: "json", def: "[]" }],
    ["type sequence with a default", { type: "sequence", default: [1, 2] }, { kind: "json", def: "[1,2]" }],
    // options under every alias
    ["choices with a list default, no type", { choices: ["x", "y"], default: ["y"] }, { kind: "multi", options: ["x", "y"], def: ["y"] }],
    ["values with max_len, no default", { values: ["x", "y"], max_len: 1 }, { kind: "multi", def: [] }],
    ["enum without a default", { enum: ["x", "y"] }, { kind: "select", options: ["x", "y"], def: "x" }],
    ["enum of numbers", { enum: [1, 2] }, { kind: "select", options: ["1", "2"], def: "1" }],
    ["options with a scalar default", { options: ["x", "y"], default: "y" }, { kind: "select", def: "y" }],
    ["options under items.enum", { type: "multiselect", items: { enum: ["m1", "m2"] } }, { kind: "multi", options: ["m1", "m2"] }],
    ["options under item.choices", { type: "multi", item: { choices: ["c"] }, items: { enum: ["ignored"] } }, { options: ["c"] }],
    ["options as items itself", { type: "array", items: ["i1", "i2"] }, { kind: "multi", options: ["i1", "i2"] }],
    ["options as item itself", { type: "array", item: ["j1"] }, { kind: "multi", options: ["j1"] }],
    ["an enum with no scalars falls through to choices", { enum: [{}], choices: ["k"] }, { kind: "select", options: ["k"] }],
    // scalar types
    ["type Boolean with default true", { type: "Boolean", default: true }, { kind: "bool", def: true }],
    ["type flag with a text default", { type: "flag", default: "yes" }, { kind: "bool", def: false }],
    ["type float with a default", { type: "float", default: 2.5 }, { kind: "number", def: "2.5" }],
    ["type decimal with a text default", { type: "decimal", default: "2" }, { kind: "number", def: "" }],
    ["type date", { type: "date", default: "2020-01-01" }, { kind: "text", def: "2020-01-01" }],
    ["type uuid with a number default", { type: "uuid", default: 3 }, { kind: "text", def: "" }],
    // unknown type: by the default's own type
    ["an unknown type and a boolean default", { type: "weird", default: true }, { kind: "bool", def: true }],
    ["no type and a number default", { default: 7 }, { kind: "number", def: "7" }],
    ["no type and a string default", { default: "a" }, { kind: "text", def: "a" }],
    ["no type and an object default", { default: { a: 1 } }, { kind: "json", def: '{"a":1}' }],
    ["no type and no default", {}, { kind: "json", def: "" }],
  ])("reads %s", (_case, spec, expected) => {
    expect(pick(field(spec))).toMatchObject(expected);
  });

  it.each<[string, unknown, number | null, number | null, number | null, number | null]>([
    ["min / max", { type: "int", min: 1, max: 9 }, 1, 9, null, null],
    ["minimum / maximum", { type: "int", minimum: 2, maximum: 8 }, 2, 8, null, null],
    ["ge / le", { type: "int", ge: 3, le: 7 }, 3, 7, null, null],
    ["the first finite alias wins", { type: "int", min: "1", minimum: 4, ge: 5 }, 4, null, null, null],
    ["min_len / max_len", { type: "array", min_len: 1, max_len: 3 }, null, null, 1, 3],
    ["minItems / maxItems", { type: "array", minItems: 2, maxItems: 4 }, null, null, 2, 4],
    ["min_items / max_items", { type: "array", min_items: 0, max_items: 5 }, null, null, 0, 5],
  ])("reads the bounds of %s", (_case, spec, min, max, minLen, maxLen) => {
    expect(field(spec)).toMatchObject({ min, max, minLen, maxLen });
  });

  it.each<[string, unknown, string]>([
    ["an Integer with minimum 18", { type: "Integer", minimum: 18 }, "取值范围 18 – +∞"],
    ["a number with only a maximum", { type: "number", le: 80 }, "取值范围 -∞ – 80"],
    ["a multi with a maximum", { type: "array", enum: ["a"], maxItems: 2 }, "选 0 – 2 项；全不选则由后端取默认"],
    ["a multi with a minimum", { type: "array", enum: ["a"], min_len: 1 }, "选 1 – 不限 项；全不选则由后端取默认"],
    ["a json list with bounds", { type: "array", min_items: 1, max_items: 3 }, 'JSON 数组，填 1 – 3 项，例如 ["a", "b"]'],
    ["a description", { type: "int", minimum: 1, description: "最少年龄", title: "t" }, "最少年龄"],
    ["a title without a description", { type: "int", description: 5, title: "标题" }, "标题"],
    ["a text without bounds", { type: "string" }, ""],
  ])("hints %s", (_case, spec, hint) => {
    expect(field(spec).hint).toBe(hint);
  });

  it.each<[string, unknown, unknown[], boolean]>([
    ["listed in the schema's required", { type: "int" }, ["p"], true],
    ["marked required: true", { type: "int", required: true }, [], true],
    ["required as a non-boolean", { type: "int", required: "yes" }, [], false],
  ])("is required when %s", (_case, spec, required, expected) => {
    expect(field(spec, required).required).toBe(expected);
  });

  it("gives a non-list required no effect", () => {
    expect(parseParamsSchema({ a: 1, required: "a" })[0]?.required).toBe(false);
  });
});

describe("restoring saved values", () => {
  const fields = parseParamsSchema({
    properties: {
      cycles: { type: "array", enum: ["2015", "2017", "2019"], default: ["2017"] },
      sex: { enum: ["male", "female"] },
      age: { type: "int", default: 18 },
      note: { type: "string" },
      weighted: { type: "bool" },
      codes: { type: "array" },
    },
  });
  const defaults = { cycles: ["2017"], sex: "male", age: "18", note: "", weighted: false, codes: "[]" };

  it("gives the defaults without saved values, and copies default lists", () => {
    const values = restoreParamValues(fields, null);
    expect(values).toEqual(defaults);
    expect(values.cycles).not.toBe(fields[0]?.def);
  });

  it.each<[string, unknown, Partial<typeof defaults>]>([
    ["saved values of every kind", { cycles: ["2019", "2015"], sex: "female", age: 40, note: 7, weighted: true, codes: ["a"] }, { cycles: ["2019", "2015"], sex: "female", age: "40", note: "7", weighted: true, codes: '["a"]' }],
    ["a json text kept unchanged", { codes: "[1, 2" }, { codes: "[1, 2" }],
    ["multi items outside the options dropped, repeats once", { cycles: ["1999", "2019", 2015, "2019", null] }, { cycles: ["2019", "2015"] }],
    ["a number saved for a multi", { cycles: 3 }, { cycles: ["2017"] }],
    ["a select value outside the options", { sex: "other" }, { sex: "male" }],
    ["an object saved for a number", { age: { v: 1 } }, { age: "18" }],
    ["a text saved for a bool", { weighted: "true" }, { weighted: false }],
    ["a boolean saved for a text", { note: false }, { note: "false" }],
  ])("restores %s", (_case, saved, expected) => {
    expect(restoreParamValues(fields, saved)).toEqual({ ...defaults, ...expected });
  });

  it("ignores saved values that are not an object", () => {
    expect(restoreParamValues(fields, ["2019"])).toEqual(defaults);
  });
});

describe("toggling an option", () => {
  it.each<[unknown, string, string[]]>([
    [["a"], "b", ["a", "b"]],
    [["b", "a"], "b", ["a"]],
    ["not a list", "a", ["a"]],
  ])("%j toggled by %s gives %j", (value, option, expected) => {
    expect(toggleOption(value as string[], option)).toEqual(expected);
  });
});

describe("validating form values", () => {
  const one = (spec: unknown, value: unknown, required: unknown[] = []) => {
    const f = field(spec, required);
    return validateParams([f], { p: value } as ParamValues);
  };

  it.each<[string, unknown, unknown, unknown[], string]>([
    ["a required multi with nothing chosen", { type: "array", enum: ["a"] }, [], ["p"], "参数 p 至少要选一项"],
    ["a multi below its minimum", { type: "array", enum: ["a", "b"], minItems: 2 }, ["a"], [], "参数 p 至少选 2 项"],
    ["a multi above its maximum", { type: "array", enum: ["a", "b"], max_len: 1 }, ["a", "b"], [], "参数 p 最多选 1 项"],
    ["a required blank number", { type: "int" }, "  ", ["p"], "参数 p 必填"],
    ["letters for a number", { type: "int" }, "abc", [], "参数 p 需要一个数字"],
    ["a number with a trailing unit", { type: "int" }, "12岁", [], "参数 p 需要一个数字"],
    ["a number below its minimum", { type: "Integer", minimum: 18 }, "17", [], "参数 p 不能小于 18"],
    ["a number above its maximum", { type: "int", le: 80 }, "81", [], "参数 p 不能大于 80"],
    ["a required blank select", { enum: ["a"] }, "", ["p"], "参数 p 必填"],
    ["a required blank text", { type: "string" }, "", ["p"], "参数 p 必填"],
    ["broken JSON", { type: "array" }, "[1,", [], "参数 p 不是合法 JSON"],
    ["a required empty JSON list", { type: "array" }, "[]", ["p"], "参数 p 必填，至少填一项"],
    ["a JSON list below its minimum", { type: "array", min_items: 2 }, "[1]", [], "参数 p 至少填 2 项"],
    ["a JSON list above its maximum", { type: "array", max_items: 1 }, "[1,2]", [], "参数 p 最多填 1 项"],
  ])("refuses %s", (_case, spec, value, required, error) => {
    expect(one(spec, value, required).error).toBe(error);
  });

  it.each<[string, unknown, unknown, Record<string, unknown>]>([
    ["a multi as its list in selection order", { type: "array", enum: ["a", "b"] }, ["b", "a"], { p: ["b", "a"] }],
    ["an optional empty multi, left out", { type: "array", enum: ["a"], minItems: 1 }, [], {}],
    ["a non-list multi value, left out", { type: "array", enum: ["a"] }, "a", {}],
    ["a bool never ticked", { type: "bool" }, undefined, { p: false }],
    ["a bool that is not exactly true", { type: "bool" }, "true", { p: false }],
    ["a ticked bool", { type: "bool" }, true, { p: true }],
    ["a number with blanks around it", { type: "int", minimum: 18 }, " 18 ", { p: 18 }],
    ["a decimal number", { type: "float" }, "-1.5e1", { p: -15 }],
    ["an optional blank number, left out", { type: "int" }, "", {}],
    ["a select of numbers, as text", { enum: [1, 2] }, "2", { p: "2" }],
    ["text untrimmed", { type: "string" }, "  a b ", { p: "  a b " }],
    ["an optional empty JSON list, left out", { type: "array", min_items: 2 }, "[]", {}],
    ["a JSON object without a count check", { type: "array", max_items: 0 }, '{"a":1}', { p: { a: 1 } }],
    ["a JSON number", {}, "3", { p: 3 }],
  ])("sends %s", (_case, spec, value, params) => {
    expect(one(spec, value)).toEqual({ params, error: null, field: null });
  });

  it("stops at the first failing field with what it gathered so far", () => {
    const fields = parseParamsSchema({
      properties: { a: { type: "int" }, b: { type: "int", minimum: 5 }, c: { type: "string" } },
      required: ["c"],
    });
    expect(validateParams(fields, { a: "1", b: "2", c: "" })).toEqual({ params: { a: 1 }, error: "参数 b 不能小于 5", field: "b" });
    expect(validateParams(fields, { a: "1", b: "6", c: "" })).toEqual({ params: { a: 1, b: 6 }, error: "参数 c 必填", field: "c" });
  });
});
