import { describe, expect, it } from "vitest";
import { activeCard } from "../../projects/model";
import { contextWith, decisionWith, projectWith } from "../../test/projects";
import { newReportCard } from "../constructors";
import { finishReport, keepPaidSection, recordReport, reselectFigures, type GeneratedReport } from "./card";
import { readReportSettings } from "./settings";

const CONTEXT = contextWith({ raw_dataset_id: null, ai_mode: "paid" });
const decision = (seq: number) => decisionWith({ seq, cardType: "results", stage: "analyzed" });
const reportCard = (data: Record<string, unknown> = {}, chargedCny: number | null = null) => {
  const card = newReportCard(CONTEXT, {
    runIds: ["r1"],
    includedFigures: ["f1"],
    includedTables: ["t1"],
    theme: "nature",
    interpretations: {},
    parentCardId: "card_c11",
    projectName: "腰围",
  });
  return { ...card, chargedCny, data: { ...card.data, ...data } };
};
/** Records a report whose job was started with the card's settings as they stand, unless `settings` says otherwise. */
const record = (report: Omit<GeneratedReport, "settings"> & Partial<Pick<GeneratedReport, "settings">>) =>
  recordReport({ settings: readReportSettings(report.card.data, "腰围"), ...report });
const files = [{ path: "reports/rpt_1/v1/a.docx", name: "a.docx", sha256: "ab", size: 10, kind: "docx", artifact_id: "rpt_1_docx" }];

describe("recordReport", () => {
  it("counts the version up when the engine gives none and records the highest decision number before it", () => {
    const card = reportCard({ report: { report_id: "rpt_1", version: 1 }, narrative_pending: { abstract: "x" } });
    const project = projectWith({ cards: [card], decisions: [decision(3), decision(7)], stage: "analyzed" });
    const next = record({ card, result: { report_id: "rpt_1", output_files: files }, narrative: null, narrativeCharge: 0 })(project);
    expect(next.cards[0]).toMatchObject({
      stage: "reported",
      status: "awaiting_user",
      data: { version: 2, narrative_pending: null, error: null, summary: "报告 v2 · docx" },
    });
    const recorded = next.decisions.at(-1)!;
    expect(recorded).toMatchObject({
      seq: 8,
      cardType: "report_gen",
      chargedCny: null,
      rationale: "报告 v2 以 zh 生成，图像 300 dpi，主题 nature。",
      choice: { report_id: "rpt_1", report_version: 2, decision_log_max_seq: 7, narrative_sections: [], charged_cny: 0 },
    });
    expect(next.stage).toBe("reported");
    expect(next.messages.at(-1)?.text).toBe("报告 v2 已生成：a.docx");
  });

  it.each<[string, number, number | null, number | null]>([
    ["this generation's narrative charge", 0.4, 1.2, 0.4],
    ["the card's charge when the narrative was reused", 0, 1.2, 1.2],
    ["nothing when the card holds none", 0, null, null],
  ])("with AI narrative on records %s", (_, narrativeCharge, cardCharge, recorded) => {
    const card = reportCard({ narrative_ai: true }, cardCharge);
    const next = record({ card, result: { version: 5, report_id: "rpt_9" }, narrative: { abstract: "a", discussion: "d" }, narrativeCharge })(
      projectWith({ cards: [card] }),
    );
    expect(next.decisions[0]).toMatchObject({ chargedCny: recorded, choice: { narrative_sections: ["abstract", "discussion"], report_version: 5 } });
    expect(next.messages.at(-1)?.text).toBe("报告 v5 已生成：rpt_9");
  });

  it.each<[string, Record<string, unknown>, number, object]>([
    [
      "a narrative job recorded after the card's dpi went up and its narrative off",
      { dpi: 600, narrative_ai: false },
      0.35,
      { chargedCny: 0.35, rationale: "报告 v1 以 zh 生成，图像 300 dpi，主题 nature。", choice: { dpi: 300, narrative_ai: true, charged_cny: 0.35 } },
    ],
    [
      "a job without narrative recorded after the card's narrative went on",
      { narrative_ai: true, language: "en" },
      0,
      { chargedCny: null, rationale: "报告 v1 以 zh 生成，图像 300 dpi，主题 nature。", choice: { narrative_ai: false, language: "zh", charged_cny: 0 } },
    ],
  ])("records the settings the job was started with: %s", (_, changed, narrativeCharge, decision) => {
    const before = reportCard({}, 0.35);
    const startedWith = { ...readReportSettings(before.data, "腰围"), narrative_ai: narrativeCharge !== 0 };
    const card = { ...before, data: { ...before.data, ...changed } };
    const narrative = narrativeCharge === 0 ? null : { abstract: "a", discussion: "d" };
    const next = recordReport({ card, settings: startedWith, result: { report_id: "rpt_1" }, narrative, narrativeCharge })(projectWith({ cards: [card] }));
    expect(next.decisions[0]).toMatchObject(decision);
  });
});

describe("keepPaidSection", () => {
  it("books each section's charge at once and keeps its text and note beside the ones paid before", () => {
    const card = reportCard({ narrative_context_notes: { discussion: "旧注" } }, null);
    let project = projectWith({ cards: [card], chargedCny: 1 });
    project = keepPaidSection(card.id, { id: "abstract", text: "摘要", charge: 0.1, note: "已裁剪" })(project);
    expect(project.chargedCny).toBeCloseTo(1.1, 9);
    expect(project.cards[0]).toMatchObject({
      chargedCny: 0.1,
      chargedSource: "ledger",
      data: {
        narrative_pending: { abstract: "摘要" },
        narrative_pending_charges: { abstract: 0.1 },
        narrative_context_notes: { discussion: "旧注", abstract: "已裁剪" },
      },
    });
    project = keepPaidSection(card.id, { id: "discussion", text: "讨论", charge: 0.25, note: null })(project);
    expect(project.cards[0].chargedCny).toBeCloseTo(0.35, 9);
    expect(project.cards[0].data).toMatchObject({
      narrative_pending: { abstract: "摘要", discussion: "讨论" },
      narrative_pending_charges: { abstract: 0.1, discussion: 0.25 },
      narrative_context_notes: { abstract: "已裁剪" },
    });
  });

  it("leaves no notes block when no section was trimmed", () => {
    const card = reportCard({ narrative_context_notes: { abstract: "旧注" } });
    const next = keepPaidSection(card.id, { id: "abstract", text: "摘要", charge: 0, note: null })(projectWith({ cards: [card] }));
    expect(next.cards[0].data.narrative_context_notes).toBeNull();
    expect(next.chargedCny).toBe(0);
  });

  it("clears the kept sections once a report used them", () => {
    const card = reportCard({ narrative_ai: true, narrative_pending: { abstract: "a" }, narrative_pending_charges: { abstract: 0.1 } });
    const next = record({ card, result: { report_id: "rpt_1" }, narrative: { abstract: "a", discussion: "d" }, narrativeCharge: 0.35 })(
      projectWith({ cards: [card] }),
    );
    expect(next.cards[0].data).toMatchObject({ narrative_pending: null, narrative_pending_charges: null });
    expect(next.decisions[0]).toMatchObject({ chargedCny: 0.35, choice: { charged_cny: 0.35 } });
  });
});

describe("reselecting and finishing", () => {
  it("reopens the results with this card's choices and leaves this card open", () => {
    const card = reportCard({ interpretations: { r1: { text: "t" } }, included_figures: ["f2"] });
    const next = reselectFigures(card)(projectWith({ cards: [card] }));
    expect(next.cards[0].status).toBe("awaiting_user");
    expect(activeCard(next)).toMatchObject({
      kind: "results",
      data: { run_ids: ["r1"], succeeded_ids: ["r1"], parent_card_id: "card_c11", included_figures: ["f2"], included_tables: ["t1"], theme: "nature", interpretations: { r1: { text: "t" } } },
    });
  });

  it("finishes with a message naming the version", () => {
    const card = reportCard();
    const next = finishReport(card, 3, "T")(projectWith({ cards: [card] }));
    expect(next.cards[0]).toMatchObject({ status: "confirmed", resolvedAt: "T" });
    expect(next.messages.at(-1)?.text).toBe("C12 已完成：报告 v3");
  });
});
