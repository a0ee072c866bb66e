import type { CleaningRule } from "../cards/cleaning/rules";
import type { CardContext } from "../cards/shared/context";
import type { PriceSheet } from "../api/platform";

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
