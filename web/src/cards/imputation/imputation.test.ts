import { describe, expect, it } from "vitest";
import type { Card, Project } from "../../projects/model";
import { cardWith, projectWith } from "../../test/projects";
import { readColumnProfile } from "../shared/columns";
import type { CardContext } from "../shared/context";
import {
  ADVISOR_SYSTEM_PROMPT,
  UNREADABLE_RECOMMENDATION,
  advisorUserMessage,
  applyRecommendation,
  readRecommendation,
} from "./advice";
import {
  catalogueData,
  defaultMethod,
  parseSeed,
  protectedColumnNames,
  rateBar,
  readMissingSummary,
  readOptions,
  shownEntries,
  withOverride,
  readImputationData,
  type ImputationOption,
} from "./catalogue";
import { imputationRationale, readImputeResult, recordExecution, recordNoMissing, type Execution } from "./execution";

function option(method_id: string, fields: Partial<ImputationOption> = {}): ImputationOption {
  return {
    method_id,
    method: method_id.toLowerCase(),
    label_zh: `方法${method_id}`,
    applicable_cols: ["bmi"],
    why: "",
    est_time_s: 1,
    est_memory_mb: 10,
    caveats: [],
    disabled_reason: null,
    ...fields,
  };
}
const off = (method_id: string) => option(method_id, { disabled_reason: "不适用" });

const SUMMARY = readMissingSummary([
  { col: "bmi", rate: 0.008, mechanism_hint: "MAR" },
  { col: "waist_cm", rate: 0.45 },
  { col: "age", rate: 0 },
]);
const OPTIONS = [option("IM00"), option("IM01"), option("IM03", { label_zh: "多重插补" }), off("IM08"), option("IM05")];

const CONTEXT: CardContext = {
  dataset_id: "ds_clean",
  raw_dataset_id: "ds_raw",
  survey_design: null,
  ai_mode: "paid",
  database_id: "nhanes",
  supplemented_dataset_id: null,
};

function projectWithCard(fields: Partial<Card> = {}): Project {
  return projectWith({
    stage: "cleaned",
    cards: [cardWith({ id: "card_imp", kind: "imputation_choice", stage: "cleaned", data: { ...CONTEXT }, ...fields })],
  });
}
const theCard = (project: Project) => project.cards.find((card) => card.id === "card_imp") as Card;

describe("the default main method", () => {
  it.each([
    ["IM03 when available", [option("IM00"), option("IM05"), option("IM03")], "IM03"],
    ["IM03 disabled: the first imputing method", [option("IM00"), option("IM01"), off("IM03"), option("IM05")], "IM05"],
    ["only IM00 and IM01: the first available", [option("IM00"), option("IM01")], "IM00"],
    ["IM01 listed first", [option("IM01"), option("IM00")], "IM01"],
    ["nothing available", [off("IM00"), off("IM03")], "IM00"],
    ["an empty catalogue", [], "IM00"],
  ])("%s", (_, options, expected) => {
    expect(defaultMethod(options)).toBe(expected);
  });
});

describe("reading the engine's answer", () => {
  it("drops summary entries that are not objects or have no column name, and defaults the rest", () => {
    expect(readMissingSummary([null, "bmi", { rate: 0.1 }, { col: "bmi" }, { col: "x", rate: "5", mechanism_hint: 3 }])).toEqual([
      { col: "bmi", rate: 0, mechanism_hint: "" },
      { col: "x", rate: 0, mechanism_hint: "" },
    ]);
    expect(readMissingSummary({ col: "bmi" })).toEqual([]);
  });

  it("drops options without a method id and reads an empty disabled reason as available", () => {
    const [read, ...rest] = readOptions([{ method_id: "IM03", disabled_reason: "", caveats: ["慢", 1] }, { method: "x" }, 7]);
    expect(rest).toEqual([]);
    expect(read).toEqual({
      method_id: "IM03",
      method: "",
      label_zh: "IM03",
      applicable_cols: [],
      why: "",
      est_time_s: 0,
      est_memory_mb: 0,
      caveats: ["慢"],
      disabled_reason: null,
    });
  });

  it("stores the catalogue with the default method, or keeps a chosen method that is still available", () => {
    expect(catalogueData(SUMMARY, OPTIONS, undefined)).toMatchObject({
      options_loaded: true,
      method_id: "IM03",
      summary: "2 列缺失 · 4/5 方法可用",
    });
    expect(catalogueData(SUMMARY, OPTIONS, "IM05").method_id).toBe("IM05");
    expect(catalogueData(SUMMARY, OPTIONS, "IM08").method_id).toBe("IM03");
  });
});

describe("what the card lists", () => {
  it("shows the columns with missing values, highest rate first, or every entry in engine order", () => {
    expect(shownEntries(SUMMARY, false).map((entry) => entry.col)).toEqual(["waist_cm", "bmi"]);
    expect(shownEntries(SUMMARY, true).map((entry) => entry.col)).toEqual(["bmi", "waist_cm", "age"]);
  });

  it.each([
    [0.45, 45, true],
    [0.4, 40, false],
    [0, 0, false],
    [1, 100, true],
    [1.5, 1.5, false],
    [45, 45, true],
    [250, 100, true],
  ])("a rate of %s gives a bar of %s %% (warning: %s)", (rate, width, warn) => {
    expect(rateBar(rate)).toEqual({ width, warn });
  });

  it("protects id, design, time and target columns and every target candidate", () => {
    const column = (name: string, role: string | null, extra = {}) => ({ ...readColumnProfile({ name, role }), ...extra });
    expect(
      protectedColumnNames([
        column("seqn", "id"),
        column("age", "feature"),
        column("chd", null, { is_target_candidate: true }),
        column("wtmec2yr", null, { role_suggestion: "weight" }),
        column("visit", "time"),
        column("sex", null),
      ]),
    ).toEqual(["seqn", "chd", "wtmec2yr", "visit"]);
  });
});

describe("the user's choices", () => {
  it("reads the stored selection, with defaults for what is missing or malformed", () => {
    expect(readImputationData({})).toEqual({
      summary: [],
      options: [],
      loaded: false,
      method_id: "",
      per_column_override: {},
      fit_scope: "train_only",
      random_seed: 42,
      fromAi: false,
      recommendation: null,
    });
    expect(
      readImputationData({ method_id: "IM05", per_column_override: { bmi: "IM01", x: 3 }, fit_scope: "all_rows", random_seed: 7, proposal_source: "ai", recommendation_ai: "r", options_loaded: true }),
    ).toMatchObject({ method_id: "IM05", per_column_override: { bmi: "IM01" }, fit_scope: "all_rows", random_seed: 7, fromAi: true, recommendation: "r", loaded: true });
    expect(readImputationData({ fit_scope: "everywhere", random_seed: 1.5 })).toMatchObject({ fit_scope: "train_only", random_seed: 42 });
  });

  it.each([
    ["", 42],
    ["   ", 42],
    ["7", 7],
    ["007", 7],
    ["12.7", 12],
    ["-3", -3],
    ["abc", 42],
    ["2025abc", 2025],
  ])("the seed %j reads as %s", (text, seed) => {
    expect(parseSeed(text)).toBe(seed);
  });

  it("sets a column's method, and removes it with the main-method choice", () => {
    const set = withOverride({ bmi: "IM01" }, "waist_cm", "IM05");
    expect(set).toEqual({ bmi: "IM01", waist_cm: "IM05" });
    expect(withOverride(set, "bmi", "")).toEqual({ waist_cm: "IM05" });
  });
});

describe("the imputation advisor", () => {
  it("is told the rates, hints and catalogue only, in lines the prompt's separators cannot break", () => {
    const message = advisorUserMessage(
      [...SUMMARY, { col: "a,b|c", rate: 0.1, mechanism_hint: "x,y" }],
      [OPTIONS[2] as ImputationOption, OPTIONS[3] as ImputationOption],
      true,
    );
    expect(message).toBe(
      [
        "缺失概览（列名；缺失率；机制提示） · 有抽样设计（权重列存在）：",
        "- bmi（缺失 0.8%；MAR）",
        "- waist_cm（缺失 45.0%；无提示）",
        "- age（缺失 0.0%；无提示）",
        "- a，b／c（缺失 10.0%；x，y）",
        "",
        "方法目录：",
        "- IM03 多重插补（method=im03；适用 1 列；可用）",
        "- IM08 方法IM08（method=im08；适用 1 列；不适用）",
      ].join("\n"),
    );
    expect(advisorUserMessage([], [], false).startsWith("缺失概览（列名；缺失率；机制提示）：\n")).toBe(true);
    expect(ADVISOR_SYSTEM_PROMPT.split("\n")).toHaveLength(4);
  });

  it.each([
    [
      "takes an available main method, valid per-column entries and a known scope",
      {
        method_id: "IM03",
        per_column: [
          { column: "waist_cm", method_id: "IM05" },
          { column: "not_reported", method_id: "IM05" },
          { column: "bmi", method_id: "IM08" },
          { column: "age", method_id: 3 },
          "bmi",
        ],
        fit_scope: "within_group",
        rationale_zh: "MAR 为主",
      },
      { method_id: "IM03", per_column_override: { waist_cm: "IM05" }, fit_scope: "within_group" },
      "MAR 为主",
    ],
    [
      "gives no per-column methods without a list, and no scope when unknown",
      { method_id: "IM08", fit_scope: "everywhere" },
      {},
      null,
    ],
    [
      "clears the per-column methods with an empty list",
      { per_column: [], rationale_zh: 12 },
      { per_column_override: {} },
      null,
    ],
  ])("%s", (_, reply, choices, text) => {
    const read = readRecommendation(`好的：\n\`\`\`json\n${JSON.stringify(reply)}\n\`\`\``, SUMMARY, OPTIONS);
    expect(read).toEqual({ choices, text, readable: true });
  });

  it("ignores an unreadable answer but says so", () => {
    expect(readRecommendation("建议用多重插补", SUMMARY, OPTIONS)).toEqual({
      choices: {},
      text: UNREADABLE_RECOMMENDATION,
      readable: false,
    });
  });

  // The selection as the user left it while the AI was answering.
  const chosen = { method_id: "IM05", per_column_override: { bmi: "IM01" }, fit_scope: "all_rows", random_seed: 7, proposal_source: "user" };

  it.each([
    [
      "takes the main method and keeps what the answer does not give",
      '{"method_id":"IM03","rationale_zh":"理由"}',
      { method_id: "IM03", per_column_override: { bmi: "IM01" }, fit_scope: "all_rows", recommendation_ai: "理由", proposal_source: "ai" },
    ],
    [
      "replaces the per-column methods and the scope when the answer gives them",
      '{"per_column":[{"column":"waist_cm","method_id":"IM05"}],"fit_scope":"within_group"}',
      { method_id: "IM05", per_column_override: { waist_cm: "IM05" }, fit_scope: "within_group", recommendation_ai: null, proposal_source: "user" },
    ],
    [
      "changes no choice for an unreadable answer",
      "无法判断",
      { method_id: "IM05", per_column_override: { bmi: "IM01" }, fit_scope: "all_rows", recommendation_ai: UNREADABLE_RECOMMENDATION, proposal_source: "user" },
    ],
  ])("on an open card it %s, and books the charge", (_, answer, data) => {
    const read = readRecommendation(answer, SUMMARY, OPTIONS);
    const after = applyRecommendation("card_imp", read, 0.05)(projectWithCard({ data: { ...CONTEXT, ...chosen } }));
    expect(theCard(after)).toMatchObject({ chargedCny: 0.05, data: { ...data, random_seed: 7 } });
    expect(after.chargedCny).toBe(0.05);
  });

  it("only books the charge when the answer comes after the card was executed", () => {
    const read = readRecommendation('{"method_id":"IM03"}', SUMMARY, OPTIONS);
    const executed = projectWithCard({ status: "confirmed", data: { ...CONTEXT, method_id: "IM05" } });
    const after = applyRecommendation("card_imp", read, 0.05)(executed);
    expect(theCard(after).data).toEqual(theCard(executed).data);
    expect(theCard(after).chargedCny).toBe(0.05);
    expect(after.chargedCny).toBe(0.05);
  });
});

const RESULT = readImputeResult({
  output_dataset_id: "ds_imp",
  n_imputed_cells: 12345,
  columns: ["bmi", "waist_cm", 3],
  figures: [{ artifact_id: "fig_1", thumb: true, caption_zh: "前后分布" }, { caption_zh: "无 id" }],
});

function execution(method_id: string, overrides: Record<string, string> = {}, fromAi = false): Execution {
  return {
    body: { dataset_id: "ds_clean", method_id, fit_scope: "fold_train_only", random_seed: 7, per_column_override: overrides },
    option: option(method_id, { label_zh: "多重插补", method: "mice" }),
    fromAi,
  };
}

describe("executing", () => {
  it.each([
    ["IM00", {}, null, "未插补，采用完整病例分析。"],
    ["IM01", {}, null, "未插补：删除含缺失的行（IM01 完整病例分析）。"],
    ["IM01", {}, 1200, "未插补：删除含缺失的行（IM01 完整病例分析，保留 1,200 行）。"],
    ["IM03", {}, null, "缺失值采用 IM03 多重插补（拟合范围 fold_train_only，种子 7），共填补 12,345 个单元格、2 列。"],
    [
      "IM03",
      { bmi: "IM05", smoker: "IM08" },
      null,
      "缺失值采用 IM03 多重插补（拟合范围 fold_train_only，种子 7），逐列覆盖 bmi→IM05、smoker→IM08，共填补 12,345 个单元格、2 列。",
    ],
  ])("the rationale of %s with %j (rows kept %s)", (method, overrides, rowsAfter, rationale) => {
    expect(imputationRationale(execution(method, overrides), { ...RESULT, rows_after: rowsAfter })).toBe(rationale);
  });

  it("records the result, its decision, the stage and a chat note in one change", () => {
    const after = recordExecution("card_imp", CONTEXT, execution("IM03", { bmi: "IM05" }, true), RESULT)(
      projectWithCard({ chargedCny: 0.05 }),
    );
    expect(after.stage).toBe("imputed");
    expect(theCard(after)).toMatchObject({
      status: "confirmed",
      stage: "imputed",
      data: {
        dataset_id: "ds_clean",
        method_id: "IM03",
        output_dataset_id: "ds_imp",
        summary: "IM03 多重插补 · 填补 12,345 格 · 2 列",
      },
    });
    expect(theCard(after).resolvedAt).not.toBeNull();
    expect(after.decisions).toEqual([
      expect.objectContaining({
        seq: 1,
        cardType: "imputation_choice",
        stage: "imputed",
        source: "ai",
        chargedCny: 0.05,
        choice: {
          method_id: "IM03",
          method: "mice",
          per_col_overrides: { bmi: "IM05" },
          fit_scope: "fold_train_only",
          random_seed: 7,
          input_dataset_id: "ds_clean",
          output_dataset_id: "ds_imp",
          n_imputed_cells: 12345,
          columns: ["bmi", "waist_cm"],
          figures: ["fig_1"],
          target_excluded: true,
        },
      }),
    ]);
    expect(after.messages.at(-1)?.text).toBe(
      "插补完成：IM03 填补 12,345 个单元格，新版本 imputed ds_imp；自动进入 C08 描述统计。",
    );
  });

  it("leaves a card that was closed meanwhile alone", () => {
    const closed = projectWithCard({ status: "superseded" });
    expect(recordExecution("card_imp", CONTEXT, execution("IM03"), RESULT)(closed)).toBe(closed);
  });

  it("records IM00 by itself once when nothing is missing", () => {
    const record = recordNoMissing("card_imp", CONTEXT);
    const once = record(projectWithCard());
    expect(record(once)).toBe(once);
    expect(once.stage).toBe("imputed");
    expect(theCard(once)).toMatchObject({
      status: "confirmed",
      data: { method_id: "IM00", auto: true, summary: "无缺失 · 系统自动 IM00" },
    });
    expect(once.decisions).toEqual([
      expect.objectContaining({
        source: "system",
        chargedCny: null,
        rationale: "清洗后数据无缺失值，未插补（IM00 / no_missing）。",
        choice: {
          method_id: "IM00",
          method: "none",
          reason: "no_missing",
          per_col_overrides: {},
          fit_scope: "all_rows",
          random_seed: 42,
          input_dataset_id: "ds_clean",
          output_dataset_id: "ds_clean",
        },
      }),
    ]);
    expect(once.messages.map((m) => m.text)).toEqual(["清洗后无缺失值：系统自动记录 IM00，直接进入 C08 描述统计。"]);
  });
});
