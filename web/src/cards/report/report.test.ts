import { describe, expect, it } from "vitest";
import type { DecisionEntry } from "../../projects/model";
import { decisionWith } from "../../test/projects";
import { joinSummary, readSupplementResult } from "../cleaning/join";
import {
  missingSections,
  narrativeCharge,
  narrativeEstimate,
  narrativeInput,
  pendingNarrative,
  retryHold,
  reusablePending,
  sectionPrompt,
  NARRATIVE_SECTIONS,
  RETRY_NEEDS_BALANCE,
  RETRY_NEEDS_CONSENT,
  type RetryGate,
} from "./narrative";
import {
  estimateReportMb,
  fileIcon,
  formatEstimateMb,
  formatReportFileSize,
  readArtifacts,
  readOutputFiles,
  readReportSettings,
  reportJobParams,
  reportJobSettings,
  reportRequestBody,
  reportValidation,
  reportVersion,
  shortHash,
  supplementSentence,
  supplementSummary,
} from "./settings";

const decision = (seq: number, cardType: DecisionEntry["cardType"], choice: Record<string, unknown> = {}) =>
  decisionWith({ seq, cardType, stage: "cleaned", choice, rationale: `r${seq}` });

describe("stored settings", () => {
  it("reads a new card with the defaults", () => {
    expect(readReportSettings({}, "腰围研究")).toEqual({
      title: "腰围研究",
      language: "zh",
      dpi: 300,
      formats: { docx: true, pdf: true, tables_bundle: true, tiff_bundle: false },
      theme: "auto",
      include_decision_log: true,
      narrative_ai: false,
    });
  });

  it("reads only exact values", () => {
    const read = readReportSettings(
      { title: "", language: "EN", dpi: "600", formats: { docx: false, tiff_bundle: "yes" }, narrative_ai: 1, include_decision_log: false },
      "p",
    );
    expect(read).toMatchObject({ title: "", language: "zh", dpi: 300, narrative_ai: false, include_decision_log: false });
    expect(read.formats).toEqual({ docx: false, pdf: true, tables_bundle: true, tiff_bundle: false });
  });

  it.each<[Record<string, unknown>, number]>([
    [{ version: 3 }, 3],
    [{ report: { version: 2 } }, 2],
    [{}, 0],
  ])("version of %o", (data, version) => expect(reportVersion(data)).toBe(version));

  it.each<[string, Record<string, unknown>, string | null]>([
    ["blank title", { title: "  " }, "标题不能为空"],
    ["no format", { formats: { docx: false, pdf: false, tables_bundle: false, tiff_bundle: false } }, "至少勾选一种输出格式"],
    ["fine", {}, null],
  ])("validation: %s", (_, data, text) => expect(reportValidation(readReportSettings(data, "p"))).toBe(text));

  const onCard = readReportSettings({ title: "现在", dpi: 600, narrative_ai: false }, "p");
  const started = readReportSettings({ title: "当初", dpi: 450, theme: "ieee", formats: { tiff_bundle: true }, narrative_ai: true }, "p");
  it.each<[string, Record<string, unknown>, object]>([
    ["the settings it kept", reportJobParams(started), started],
    ["the card's settings with the narrative it carried, for a job kept by an earlier version", { narrative: true }, { ...onCard, narrative_ai: true }],
    ["the card's settings without narrative when it names none", {}, onCard],
  ])("a kept report job was started with %s", (_, params, settings) => {
    expect(reportJobSettings(params, onCard, "p")).toEqual(settings);
  });
});

describe("size estimate", () => {
  const artifacts = readArtifacts({
    artifacts: [
      { artifact_id: "f1", kind: "figure", size_bytes: 1_000_000, dpi: 300, rerenderable: true },
      { artifact_id: "f2", kind: "figure", size_bytes: 100_000, rerenderable: false },
      { artifact_id: "t1", kind: "table", size_bytes: 50_000 },
      { kind: "no id" },
    ],
  });
  const formats = { docx: true, pdf: true, tables_bundle: false, tiff_bundle: false };

  it("scales a re-renderable figure by the square of the dpi ratio, per format", () => {
    expect(estimateReportMb(artifacts, ["f1"], [], { dpi: 600, formats })).toBeCloseTo((409_600 + 8_000_000) / 1_048_576, 6);
    expect(formatEstimateMb(estimateReportMb(artifacts, ["f1"], [], { dpi: 600, formats }))).toBe("8.0");
  });

  it("keeps fixed figures as they are and doubles tables with the bundle", () => {
    const bundled = { ...formats, tables_bundle: true, tiff_bundle: true };
    expect(estimateReportMb(artifacts, ["f2"], ["t1"], { dpi: 450, formats: bundled }) * 1_048_576).toBeCloseTo(
      409_600 + 100_000 * 4.5 + 100_000,
      3,
    );
  });

  it.each<[number | null, string]>([
    [null, "—"],
    [0.05, "<0.1"],
    [2.26, "2.3"],
  ])("estimate %o", (mb, text) => expect(formatEstimateMb(mb)).toBe(text));
});

describe("output files", () => {
  it("normalises entries and skips non-objects", () => {
    expect(readOutputFiles({ output_files: [{ path: "r/report.docx", artifact_id: "", skipped_reason: "" }, 3] })).toEqual([
      { path: "r/report.docx", name: "r/report.docx", sha256: "", size: 0, kind: "file", artifact_id: null, skipped_reason: null },
    ]);
  });

  it.each<[string, string]>([
    ["pdf", "📕"],
    ["tables_bundle", "🗜️"],
    ["constructor", "📎"],
  ])("icon of %s", (kind, icon) => expect(fileIcon(kind)).toBe(icon));

  it.each<[number, string]>([
    [0, "—"],
    [512, "512 B"],
    [2048, "2.0 KB"],
    [3 * 1_048_576, "3.0 MB"],
  ])("size %i", (bytes, text) => expect(formatReportFileSize(bytes)).toBe(text));

  it.each<[string, string]>([
    ["", "—"],
    ["0123456789abcdef", "0123456789abcdef"],
    ["0123456789abcdef0123456789abcdef", "01234567…abcdef"],
  ])("hash %s", (hash, text) => expect(shortHash(hash)).toBe(text));
});

describe("report request", () => {
  it("sends every decision and the report id only for a regeneration", () => {
    const settings = readReportSettings({}, "p");
    const decisions = [decision(1, "clarify_qa"), decision(2, "results")];
    const first = reportRequestBody({ settings, figures: ["f"], tables: [], decisions, narrative: null, reportId: null });
    expect(first).not.toHaveProperty("report_id");
    expect(first.decision_log).toEqual(decisions);
    const again = reportRequestBody({ settings, figures: [], tables: [], decisions, narrative: { abstract: "a" }, reportId: "rpt_1" });
    expect(again).toMatchObject({ report_id: "rpt_1", narrative: { abstract: "a" } });
  });
});

describe("supplementary tables", () => {
  const cleaning = decision(4, "cleaning_plan", {
    supplement: {
      n_added: 3,
      truncated: 1,
      excluded_leakage: ["x"],
      tables: [
        { template_id: "diag.dx", join_level: "admission", n_units_matched: 40 },
        { template_id: "lab", join_level: "group" },
        { template_id: "skip.me", skipped_reason: "empty" },
      ],
    },
    raw_dataset_id: "ds_raw",
    supplemented_dataset_id: "",
    output_dataset_id: "ds_clean",
  });

  it("reads the latest cleaning decision", () => {
    const summary = supplementSummary({ decisions: [cleaning] })!;
    expect(summary).toMatchObject({ n_added: 3, truncated: 1, n_leakage: 1, raw_dataset_id: "ds_raw", supplemented_dataset_id: null, cleaned_dataset_id: "ds_clean" });
    expect(summary.tables.map((table) => table.template_id)).toEqual(["diag.dx", "lab"]);
    const none = decision(5, "cleaning_plan", { supplement: { n_added: 0 } });
    expect(supplementSummary({ decisions: [cleaning, none] })).toBeNull();
  });

  it("lists the tables that the cleaning card's decision records as joined", () => {
    const result = readSupplementResult({
      n_added: 12,
      tables: [
        { template_id: "nhanes.dr1tot", join_level: "unit", added_columns: ["a"] },
        { template_id: "nhanes.rxq_rx", join_level: "unit", added_columns: ["b"] },
        { template_id: "nhanes.paxmin", skipped_reason: "no_key" },
      ],
    });
    const summary = supplementSummary({ decisions: [decision(4, "cleaning_plan", { supplement: joinSummary(result) })] })!;
    expect(summary.tables.map((table) => table.template_id)).toEqual(["nhanes.dr1tot", "nhanes.rxq_rx"]);
    expect(supplementSentence(summary, "zh")).toMatch(/^清洗前先将 2 张补充表（dr1tot（逐分析单位）、rxq_rx（逐分析单位））/);
  });

  it("writes the sentence in either language", () => {
    const summary = supplementSummary({ decisions: [cleaning] })!;
    expect(supplementSentence(summary, "zh")).toBe(
      "清洗前先将 2 张补充表（dx（逐住院）、lab（逐个体））按分析单位聚合并左连接到主表，新增 3 列，其中 1 列疑似结局泄漏标记为 ignore，超出上限截断 1 列。",
    );
    expect(supplementSentence(summary, "en")).toBe(
      "Before cleaning, 2 supplementary table(s) (dx (per admission), lab (per patient)) were aggregated per analysis unit and left-joined to the main table, adding 3 columns; 1 outcome-like aggregate(s) were flagged as ignore; 1 column(s) were truncated by the column cap.",
    );
  });
});

describe("narrative", () => {
  it("writes the prompt in the report's language", () => {
    expect(sectionPrompt(NARRATIVE_SECTIONS[0], "en")).toContain("「摘要」一章（结构化摘要");
    expect(sectionPrompt(NARRATIVE_SECTIONS[1], "en")).toContain("Write in English.");
    expect(sectionPrompt(NARRATIVE_SECTIONS[1], "zh")).toContain("）。用中文。不得编造");
  });

  it.each<[unknown, object | null]>([
    [{ abstract: "a", discussion: "d" }, { abstract: "a", discussion: "d" }],
    [{ abstract: "a", discussion: "" }, { abstract: "a", discussion: "" }],
    [{ abstract: "a", discussion: null }, null],
    [{ abstract: "a" }, null],
    [null, null],
  ])("pending %o", (pending, texts) => expect(reusablePending(pending)).toEqual(texts));

  it.each<[string, Record<string, unknown>, object, string[]]>([
    ["nothing paid yet", {}, { texts: {}, charges: {} }, ["abstract", "discussion"]],
    [
      "the abstract paid, the discussion failed",
      { narrative_pending: { abstract: "a" }, narrative_pending_charges: { abstract: 0.1 } },
      { texts: { abstract: "a" }, charges: { abstract: 0.1 } },
      ["discussion"],
    ],
    [
      "an empty answer counts as paid for, a text that is not one and an unknown section do not",
      { narrative_pending: { abstract: "", discussion: 7, methods: "m" }, narrative_pending_charges: { abstract: 0.1, discussion: 0.2 } },
      { texts: { abstract: "" }, charges: { abstract: 0.1 } },
      ["discussion"],
    ],
    [
      "a charge that is not a number counts as 0",
      { narrative_pending: { discussion: "d" }, narrative_pending_charges: { discussion: "0.2" } },
      { texts: { discussion: "d" }, charges: { discussion: 0 } },
      ["abstract"],
    ],
  ])("paid sections kept: %s", (_, data, pending, missing) => {
    const read = pendingNarrative(data);
    expect(read).toEqual(pending);
    expect(missingSections(read).map((section) => section.id)).toEqual(missing);
  });

  const gate: RetryGate = { jobKept: false, narrativeOn: true, pending: { abstract: "a" }, consent: false, short: false };
  it.each<[string, Partial<RetryGate>, string | null]>([
    ["new paid calls without the tick", {}, RETRY_NEEDS_CONSENT],
    ["new paid calls with the tick", { consent: true }, null],
    ["new paid calls with the tick and a short balance", { consent: true, short: true }, RETRY_NEEDS_BALANCE],
    ["new paid calls with a short balance and no tick", { short: true }, RETRY_NEEDS_BALANCE],
    ["every section paid for, balance short", { pending: { abstract: "a", discussion: "" }, short: true }, null],
    ["without AI narrative", { narrativeOn: false, short: true }, null],
    ["following a kept job", { jobKept: true, short: true }, null],
  ])("the error box's retry with %s", (_, fields, held) => {
    expect(retryHold({ ...gate, ...fields })).toBe(held);
  });

  it("sums the sections' charges", () => {
    expect(narrativeCharge({ abstract: 0.1, discussion: 0.25 })).toBe(0.35);
    expect(narrativeCharge({})).toBe(0);
  });

  it("estimates two calls to whole cents", () => {
    expect(narrativeEstimate(0.125)).toBe(0.25);
    expect(narrativeEstimate(null)).toBeNull();
  });

  it("sends digests and aggregates, a placeholder for an unreadable run, and the supplement in the report language", () => {
    const input = narrativeInput({
      title: "T",
      language: "en",
      question: "Q",
      decisions: [decision(1, "clarify_qa")],
      runs: [{ run_id: "r1", result: { family: "glm", model_id: "logit", metrics_table: [{ metric: "auc" }], figures: ["x"] } }, { run_id: "r2", result: null }],
      interpretations: { r1: { text: "t" }, r2: { text: 3 } },
      artifacts: readArtifacts({ artifacts: [{ artifact_id: "f1", kind: "figure", caption_zh: "图一" }, { artifact_id: "f9", kind: "figure" }] }),
      included: new Set(["f1"]),
      supplement: supplementSummary({ decisions: [decision(2, "cleaning_plan", { supplement: { n_added: 2, tables: [{ template_id: "a.b" }] } })] }),
    });
    expect(input).toMatchObject({
      decision_log_digest: [{ seq: 1, card_type: "clarify_qa", stage: "cleaned", source: "user", rationale: "r1" }],
      runs: [
        { family: "glm", model_id: "logit", metrics_table: [{ metric: "auc" }], warnings: [] },
        { family: "?", model_id: "r2", metrics_table: [], warnings: [] },
      ],
      ai_interpretations: [{ run_id: "r1", text: "t" }, { run_id: "r2", text: "" }],
      figure_table_index: [{ artifact_id: "f1", kind: "figure", title_zh: "图一" }],
      supplementary_aggregation: { n_added: 2, n_leakage_ignored: 0, truncated: 0 },
    });
    expect((input.supplementary_aggregation as { sentence: string }).sentence).toMatch(/^Before cleaning, 1 supplementary/);
    expect(JSON.stringify(input.runs)).not.toContain("figures");
  });
});
