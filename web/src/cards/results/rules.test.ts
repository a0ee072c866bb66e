import { describe, expect, it } from "vitest";
import { cardWith, projectWith } from "../../test/projects";
import { readInterpretations } from "./interpretation";
import {
  defaultInclusion,
  describeSelections,
  formatCoef,
  formatFileSize,
  formatInterval,
  formatMetric,
  formatP,
  idsToShow,
  mergeUnique,
  readRunResult,
  readTheme,
  resultsRationale,
  shownRunIds,
  toggleIncluded,
} from "./rules";

const result = (runId: string, figures: string[], tables: string[] = []) =>
  readRunResult({
    run_id: runId,
    family: "glm",
    model_id: `m_${runId}`,
    figures: figures.map((name) => ({ artifact_id: `fig_${name}`, name })),
    tables: tables.map((name) => ({ artifact_id: `tbl_${name}`, name })),
  });

describe("readRunResult", () => {
  it("counts absent or broken lists as empty and a non-object input as empty", () => {
    const read = readRunResult({ run_id: "r1", metrics_table: "x", coef_tables: [{ artifact_id: "c1" }], interpretation_input: [1] });
    expect(read.metrics_table).toEqual([]);
    expect(read.coef_tables).toEqual([{ artifact_id: "c1", rows: [] }]);
    expect(read.interpretation_input).toEqual({});
    expect(read.figures).toEqual([]);
  });

  it.each<[unknown, string]>([
    ["lancet", "lancet"],
    ["LANCET", "auto"],
    [undefined, "auto"],
  ])("theme %o reads as %s", (stored, theme) => expect(readTheme(stored)).toBe(theme));
});

describe("which runs are shown", () => {
  const runList = {
    runs: [
      { run_id: "a", status: "succeeded" },
      { run_id: "b", status: "failed" },
      { run_id: "c", status: "succeeded" },
      { run_id: "d", status: "succeeded" },
    ],
  };

  it.each<[string, string[], string[], string[]]>([
    ["the succeeded ids", ["c"], ["a", "b", "c"], ["c"]],
    ["succeeded runs among the batch when no succeeded ids", [], ["a", "b", "c"], ["a", "c"]],
    ["every succeeded run without either", [], [], ["a", "c", "d"]],
  ])("%s", (_, succeeded, batch, shown) => expect(shownRunIds(runList, idsToShow(succeeded, batch))).toEqual(shown));

  it("reads a broken run list as empty", () => expect(shownRunIds({ runs: 3 }, null)).toEqual([]));
});

describe("inclusion", () => {
  it("chooses the figures named main in any case, else all, and every table", () => {
    expect(defaultInclusion([result("r1", ["Main_Effect", "roc"], ["t1"]), result("r2", ["fig1"], ["t2"])])).toEqual({
      figures: ["fig_Main_Effect"],
      tables: ["tbl_t1", "tbl_t2"],
    });
    expect(defaultInclusion([result("r1", ["effect", "roc"]), result("r2", ["fig1"])]).figures).toEqual([
      "fig_effect",
      "fig_roc",
      "fig_fig1",
    ]);
  });

  it("adds at the end or removes", () => {
    expect(toggleIncluded(["a", "b"], "c")).toEqual(["a", "b", "c"]);
    expect(toggleIncluded(["a", "b"], "a")).toEqual(["b"]);
  });

  it("merges the descriptive choices first, without duplicates", () => {
    expect(mergeUnique(["a", "b"], ["b", "c"])).toEqual(["a", "b", "c"]);
  });

  it("reads the descriptive choices from the last confirmed describe card", () => {
    const project = projectWith({
      cards: [
        cardWith({ id: "d1", kind: "describe", status: "confirmed", data: { selected_figures: ["x"], selected_tables: ["t"] } }),
        cardWith({ id: "d2", kind: "describe", status: "confirmed", data: { selected_figures: ["a", "b"] } }),
        cardWith({ id: "d3", kind: "describe", status: "awaiting_user", data: { selected_figures: ["z"] } }),
      ],
    });
    expect(describeSelections(project)).toEqual({ figures: ["a", "b"], tables: [] });
    expect(describeSelections(projectWith())).toEqual({ figures: [], tables: [] });
  });
});

describe("number formats", () => {
  it.each<[unknown, string]>([
    [12, "12"],
    [0.12345, "0.123"],
    ["AUC 0.8", "AUC 0.8"],
    [null, "—"],
    [undefined, "—"],
    [true, "true"],
  ])("metric %o", (value, text) => expect(formatMetric(value)).toBe(text));

  it.each<[unknown, number, string]>([
    [12345.67, 3, "12,345.7"],
    [-2500, 3, "-2,500"],
    [1.23456, 3, "1.235"],
    [0.5, 2, "0.50"],
    [Number.NaN, 3, "—"],
    [null, 2, "—"],
  ])("coefficient %o", (value, decimals, text) => expect(formatCoef(value, decimals)).toBe(text));

  it("writes an interval, or a dash when both bounds are missing", () => {
    expect(formatInterval(1.1, 2.345)).toBe("1.10 – 2.35");
    expect(formatInterval(null, null)).toBe("—");
    expect(formatInterval(null, 2)).toBe("— – 2.00");
  });

  it.each<[unknown, string]>([
    [0.0004, "<.001"],
    [0.5, ".500"],
    [0.046, ".046"],
    [1, "1.000"],
    [undefined, "—"],
  ])("p %o", (value, text) => expect(formatP(value)).toBe(text));

  it.each<[number | null, string]>([
    [null, "—"],
    [-1, "—"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.0 MB"],
  ])("size %o", (bytes, text) => expect(formatFileSize(bytes)).toBe(text));
});

describe("the decision", () => {
  it("keeps interpretations with their ids and writes the rationale", () => {
    const interpretations = readInterpretations({
      r1: { text: "显著", agent_call_id: "call_1", model: "m", charged_cny: 0.2 },
      r2: "broken",
    });
    expect(interpretations).toEqual([
      { run_id: "r1", text: "显著", agent_call_id: "call_1", model: "m", charged_cny: 0.2, at: "", context_note: null },
    ]);
    const rationale = resultsRationale({
      results: [result("r1", []), result("r2", [])],
      figures: ["b", "c"],
      tables: ["t"],
      theme: "nature",
      interpretations,
    });
    expect(rationale).toBe("结果图表：glm·m_r1、glm·m_r2；纳入报告 2 图、1 表，期刊主题 nature；AI 解读 1 次。");
  });
});
