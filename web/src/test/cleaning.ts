import type { CleaningRule } from "../cards/cleaning/rules";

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
