import { describe, expect, it } from "vitest";
import type { Card } from "../../projects/model";
import { cardWith } from "../../test/projects";
import { supplementLine } from "./supplement";

const plan = (data: Card["data"]) => cardWith({ id: "c6", kind: "cleaning_plan", stage: "cleaned", status: "confirmed", data });

describe("the supplement line of a cleaning plan", () => {
  it("lists only the tables that were joined, with their matches and columns", () => {
    const line = supplementLine(
      plan({
        supplemented_dataset_id: "ds_sup_1",
        supplement: {
          n_added: 7,
          tables: [
            { template_id: "nhanes.demo_ext", join_level: "unit", n_units_matched: 12345, added_columns: ["a", "b"] },
            { template_id: "nhanes.labs", join_level: "unit", skipped_reason: "no_key", added_columns: ["c"] },
            { template_id: "mimic.icu.stays", join_level: "stay" },
            { template_id: "x", join_level: 3 },
            "bad",
          ],
          excluded_leakage: ["d", "e"],
          truncated: 2,
        },
      }),
    );
    expect(line).toEqual({
      text: "补充表并入 +7 列：demo_ext（逐分析单位 · 匹配 12,345 · +2 列）、icu.stays（stay） · 2 列疑似结局泄漏已标 ignore · supplemented ds_sup_1",
      warning: "⚠ 新增列超过上限，已截断 2 列",
    });
  });

  it.each<[string, Card, ReturnType<typeof supplementLine>]>([
    ["a plan without tables", plan({ supplement: { n_added: "3", tables: [], truncated: 0 } }), { text: "补充表并入 +0 列：（无表并入）", warning: null }],
    ["a plan whose supplement is a list", plan({ supplement: [] }), null],
    ["another card", cardWith({ id: "c1", kind: "describe", data: { supplement: { n_added: 1 } } }), null],
  ])("%s", (_case, card, line) => {
    expect(supplementLine(card)).toEqual(line);
  });
});
