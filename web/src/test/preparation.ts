import type { CleaningRule } from "../cards/cleaning/rules";
import type { CardContext } from "../cards/shared/context";
import type { PriceSheet } from "../api/platform";
import type { Project } from "../projects/model";
import { cardWith, projectWith } from "./projects";

/** The context the data-preparation cards hand on, for a survey dataset on the free path. */
export const SURVEY_CONTEXT: CardContext = {
  dataset_id: "ds_raw_1",
  raw_dataset_id: "ds_raw_1",
  survey_design: { weight: "wtmec2yr", psu: "sdmvpsu", strata: "sdmvstra" },
  ai_mode: "rules",
  database_id: "nhanes",
  supplemented_dataset_id: null,
};

/** A price sheet with one flat-rate row of 0.01 / 0.03 yuan per thousand tokens. */
export const FLAT_SHEET: PriceSheet = {
  version: "2026.12-a",
  effective_charge: {
    flat_rate_model: "gpt-5.6-luna",
    models: { "gpt-5.6-luna": { input_cny_per_1k: 0.01, output_cny_per_1k: 0.03, source: "flat_rate", multiplier: 1 } },
  },
};

/** A cleaning rule with every field set; the test names what matters to it. */
export const ruleWith = (fields: Partial<CleaningRule> & Pick<CleaningRule, "rule_id">): CleaningRule => ({
  action: "drop_rows",
  columns: [],
  params: {},
  affected_rows_est: 0,
  affected_pct: 0,
  rationale: "",
  default_on: false,
  enabled: false,
  risk: "med",
  ...fields,
});

/** The survey context on the paid path, working on `datasetId`. */
export function surveyContext(datasetId: string, fields: Partial<CardContext> = {}): CardContext {
  return { ...SURVEY_CONTEXT, ai_mode: "paid", ...fields, dataset_id: datasetId };
}

/** A description of the survey extract as the engine's describe job gives it, for card tests. */
export function describeResult(fields: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    table1: {
      group_by: "chd",
      weighted: true,
      variance_method: "taylor",
      rows: [
        { variable: "age", level: null, overall: "47.9 (16.8)", groups: ["46.8 (16.5)", "64.1 (11.2)"], p_or_note: "<0.001" },
        { variable: "sex", level: "male", overall: "48.6%", groups: ["47.9%", "58.8%"], p_or_note: "0.004" },
        { variable: "waist_cm", level: "", overall: 99.1, groups: [98.6, 106.2], p_or_note: null },
      ],
    },
    figures: [
      { artifact_id: "fig_age", thumb: true, caption_zh: "年龄分布", name: "age_hist" },
      { artifact_id: "fig_bmi", thumb: true, caption_zh: "BMI 分布", name: "bmi_hist" },
      { artifact_id: "fig_waist", thumb: false, caption_zh: "", name: "waist_hist" },
      { artifact_id: "fig_corr", thumb: true, caption_zh: "相关热图", name: "corr_heatmap" },
    ],
    tables: [{ artifact_id: "tab_t1", caption_zh: "Table 1", name: "table1" }],
    distributions: [{ column: "age" }, { column: "bmi" }, { column: "waist_cm" }],
    correlation: { method: "pearson", top_pairs: [["bmi", "waist_cm", 0.91], ["age", "waist_cm", -0.85], ["age", "bmi", 0.12]], artifact_id: "fig_corr" },
    missingness: { by_column: [{ column: "bmi", rate: 0 }, { column: "smoker", rate: 0.0023 }], pattern_artifact: null },
    warnings: ["waist_cm 与 bmi 高度相关（r=0.91）"],
    digest: { group_levels: ["否", "是"], n_rows: 5120, outcome: "chd" },
    ...fields,
  };
}

/** A project at `imputed` whose one card is the description of the imputed survey data, as the imputation card opens it. */
export function describeProject(data: Record<string, unknown> = {}, status: "generating" | "awaiting_user" = "generating"): Project {
  const card = cardWith({
    id: "card_desc",
    kind: "describe",
    stage: "imputed",
    status,
    blocking: false,
    allowChat: true,
    title: "C08 描述统计全景",
    data: { ...surveyContext("ds_imp"), ...data },
  });
  return projectWith({ stage: "imputed", cards: [card] });
}
