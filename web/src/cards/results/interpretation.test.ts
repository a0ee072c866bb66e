import { describe, expect, it } from "vitest";
import { EMPTY_INTERPRETATION, interpretationEntry, interpretationPayload, interpretationsOf, readInterpretations } from "./interpretation";
import { readRunResult } from "./rules";

const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ term: `x${i}`, estimate: i }));

describe("interpretationPayload", () => {
  it("sends at most 40 rows of each coefficient table, without artifact ids, and the captions", () => {
    const result = readRunResult({
      family: "glm",
      job_type: "regression",
      model_id: "logit",
      coef_tables: [{ artifact_id: "c1", rows: rows(100) }, { artifact_id: "c2", rows: rows(10) }, { artifact_id: "c3" }],
      figures: [{ artifact_id: "f1", caption_zh: "森林图" }],
      metrics_table: [{ metric: "auc", value: 0.8 }],
      interpretation_input: { n: 5120 },
    });
    const payload = interpretationPayload(result);
    expect((payload.coef_tables as unknown[][]).map((table) => table.length)).toEqual([40, 10, 0]);
    expect(JSON.stringify(payload)).not.toContain("c1");
    expect(payload).toMatchObject({
      run: { family: "glm", job_type: "regression", model_id: "logit" },
      interpretation_input: { n: 5120 },
      metrics_table: [{ metric: "auc", value: 0.8 }],
      warnings: [],
      figure_captions: ["森林图"],
    });
  });
});

describe("interpretationEntry", () => {
  it.each<[string, string | null, string | null, string, string | null]>([
    ["  加权 OR 1.8  ", "req_1", "use_1", "加权 OR 1.8", "req_1"],
    ["", null, "use_1", EMPTY_INTERPRETATION, "use_1"],
    ["text", null, null, "text", null],
    ["text", "", "", "text", null],
    ["text", "", "use_2", "text", "use_2"],
  ])("answer %o", (text, requestId, usageId, stored, callId) => {
    const entry = interpretationEntry({ text, charged: 0.3, requestId, usageId }, "m", null, "T");
    expect(entry).toEqual({ text: stored, charged_cny: 0.3, at: "T", model: "m", agent_call_id: callId, context_note: null });
  });
});

describe("readInterpretations", () => {
  it("counts entries with a text and reads the other fields tolerantly", () => {
    expect(
      readInterpretations({
        r1: { text: "t", charged_cny: "1", at: 3, model: null, agent_call_id: 5, context_note: "" },
        r2: { charged_cny: 1 },
        r3: "t",
      }),
    ).toEqual([{ run_id: "r1", text: "t", charged_cny: null, at: "", model: "", agent_call_id: null, context_note: null }]);
  });

  it("reads an empty request id, as earlier hand-overs stored it, as none", () => {
    expect(readInterpretations({ r1: { text: "t", agent_call_id: "" } })[0].agent_call_id).toBeNull();
  });
});

describe("interpretationsOf", () => {
  it("copies the stored object and reads anything else as none", () => {
    const stored = { r1: { text: "a" } };
    const copy = interpretationsOf({ interpretations: stored });
    expect(copy).toEqual(stored);
    expect(copy).not.toBe(stored);
    expect(interpretationsOf({ interpretations: ["r1"] })).toEqual({});
    expect(interpretationsOf({})).toEqual({});
  });
});
