import { describe, expect, it } from "vitest";
import {
  batchFigures,
  formatEta,
  formatMemory,
  isBatchSettled,
  keepBatch,
  readRuns,
  resultsHandOver,
  runDecisions,
  runPercent,
  statusChip,
  type RunRecord,
} from "./progress";

const run = (id: string, status: string, fields: Record<string, unknown> = {}): RunRecord =>
  readRuns({ runs: [{ run_id: id, status, family: "glm", job_type: "regression", model_id: `m_${id}`, ...fields }] })[0];

describe("run records", () => {
  it("reads only records with an id and counts an absent log as empty", () => {
    const runs = readRuns({ runs: [{ run_id: "r1", status: "running", log_tail: ["a", 2, "b"] }, { status: "x" }, 3] });
    expect(runs.map((r) => [r.run_id, r.log_tail])).toEqual([["r1", ["a", "b"]]]);
    expect(readRuns({ runs: "nope" })).toEqual([]);
    expect(readRuns(null)).toEqual([]);
  });

  it.each<[string, string, string]>([
    ["running", "acc", "运行中"],
    ["cancelled", "unc", "已取消"],
    ["exploded", "pend", "exploded"],
    ["toString", "pend", "toString"],
  ])("status %s shows as %s %s", (status, chip, text) => expect(statusChip(status)).toEqual({ chip, text }));

  it("keeps the batch's runs, or all of them for an empty batch", () => {
    const runs = [run("a", "running"), run("b", "running")];
    expect(keepBatch(runs, ["b", "zz"]).map((r) => r.run_id)).toEqual(["b"]);
    expect(keepBatch(runs, [])).toHaveLength(2);
  });
});

describe("formats", () => {
  it.each<[unknown, number]>([
    [0.5, 50],
    [50, 50],
    [1, 100],
    [250, 100],
    [-0.3, 0],
    ["0.5", 0],
    [Number.NaN, 0],
  ])("progress %o is %i %", (progress, percent) => expect(runPercent(progress)).toBe(percent));

  it.each<[number | null, string]>([
    [null, "—"],
    [Number.POSITIVE_INFINITY, "—"],
    [-4, "0 s"],
    [59.6, "60 s"],
    [89, "1 min"],
    [90, "2 min"],
  ])("eta %o is %s", (eta, text) => expect(formatEta(eta)).toBe(text));

  it("writes memory in whole megabytes", () => {
    expect(formatMemory(null)).toBe("—");
    expect(formatMemory(1234.6)).toMatch(/^1,?235 MB$/);
  });
});

describe("batchFigures", () => {
  it("counts an ended run as 100 % and takes the largest remaining time of the active ones", () => {
    const figures = batchFigures([
      run("a", "failed", { progress: 0.2 }),
      run("b", "running", { progress: 0.5, eta_s: 30 }),
      run("c", "queued", { progress: 0, eta_s: 120 }),
      run("d", "succeeded", { eta_s: 999 }),
    ]);
    expect(figures).toEqual({ total: 4, done: 1, failed: 1, active: 2, overall: 63, remaining: 120 });
  });

  it("is zero with no runs", () => {
    expect(batchFigures([])).toEqual({ total: 0, done: 0, failed: 0, active: 0, overall: 0, remaining: null });
  });

  it.each<[string, RunRecord[], boolean]>([
    ["empty", [], false],
    ["one running", [run("a", "succeeded"), run("b", "running")], false],
    ["all ended, unknown status included", [run("a", "failed"), run("b", "weird")], true],
  ])("settled: %s", (_, runs, settled) => expect(isBatchSettled(runs)).toBe(settled));
});

describe("settling", () => {
  it("writes one decision per run with the details it has", () => {
    const rows = runDecisions(
      [run("a", "succeeded", { rss_peak_mb: 512 }), run("b", "failed", { error_code: "oom" }), run("c", "failed", { error_code: "" })],
      7,
      "card_c09",
    );
    expect(rows.map((row) => row.rationale)).toEqual([
      "m_a 运行 succeeded（种子 7，峰值内存 512 MB）。",
      "m_b 运行 failed（种子 7，error_code oom）。",
      "m_c 运行 failed（种子 7）。",
    ]);
    expect(rows[1]).toMatchObject({
      cardType: "run_progress",
      stage: "analyzed",
      source: "system",
      chargedCny: null,
      choice: { run_id: "b", model_id: "m_b", status: "failed", seed: 7, error_code: "oom", parent_card_id: "card_c09", actor: "system" },
    });
    expect(runDecisions([run("a", "failed")], null, null)[0].rationale).toBe("m_a 运行 failed。");
  });

  it("hands the batch to the results card, or every run of the project in an extension", () => {
    const batch = [run("n1", "succeeded")];
    const all = [run("o1", "succeeded"), run("o2", "failed"), run("o3", "succeeded"), run("o4", "succeeded"), ...batch];
    expect(resultsHandOver(batch, all, false)).toEqual({ runIds: ["n1"], succeededIds: ["n1"] });
    expect(resultsHandOver(batch, all, true)).toEqual({ runIds: ["o1", "o2", "o3", "o4", "n1"], succeededIds: ["o1", "o3", "o4", "n1"] });
  });
});
