import { describe, expect, it } from "vitest";
import {
  applyProposal,
  parseMethodProposal,
  proposalGoal,
  proposalKeyFor,
  proposalPayload,
  readCharge,
  readStoredProposal,
} from "./proposal";
import { normalizeRoles, normalizeSplit, readCandidates, readColumns, readFamily, type FamilyCandidate } from "./rules";

const families = ["glm", "tree", "cox"].map((id) =>
  readFamily({ family_id: id, job_type: `job_${id}`, feasibility: id === "cox" ? "na" : "ok", models: [{ model_id: `${id}_a` }, { model_id: `${id}_b` }] }),
) as FamilyCandidate[];
const columns = readColumns([
  { name: "seqn", role: "id", dtype: "int" },
  { name: "wt", role: "weight" },
  { name: "a", role: "feature" },
  { name: "b", role: "feature" },
  { name: "age", role: "feature" },
]);
const current = { selected: { tree: ["tree_b"] }, roles: normalizeRoles({ weight: "wt" }), split: normalizeSplit(null) };

describe("parseMethodProposal", () => {
  it("reads analyses with their defaults, excluded entries and questions", () => {
    const parsed = parseMethodProposal({
      analyses: [
        { family: "glm", model_ids: ["glm_a", 3], task_spec: { target: "", feature_columns: ["a"] }, split: { test_size: 0.3 } },
        "skip me",
        { analysis_id: "x", priority: "primary", feasibility: { blockers_zh: ["缺少结局"] } },
      ],
      excluded_zh: [{ family: "cox", reason_zh: "无生存时间" }, "样本太少", 7],
      questions_for_user_zh: ["结局是哪一列？", null],
    });
    expect(parsed.analyses).toEqual([
      {
        analysis_id: "a1", priority: "secondary", family: "glm", job_type: "", model_ids: ["glm_a"], target: null,
        feature_columns: ["a"], rationale_zh: "", expected_outputs_zh: [], blockers_zh: [], test_size: 0.3,
      },
      expect.objectContaining({ analysis_id: "x", priority: "primary", blockers_zh: ["缺少结局"], test_size: null }),
    ]);
    expect(parsed.excluded).toEqual([{ family: "cox", reason_zh: "无生存时间" }, { family: "", reason_zh: "样本太少" }]);
    expect(parsed.questions).toEqual(["结局是哪一列？"]);
  });
});

describe("readStoredProposal", () => {
  const answer = {
    analyses: [
      {
        family: "glm", priority: "primary", model_ids: ["glm_a"], task_spec: { target: "chd", feature_columns: ["a", "b"] },
        split: { test_size: 0.3 }, rationale_zh: "r", expected_outputs_zh: ["OR"], feasibility: { blockers_zh: [] },
      },
      { family: "cox", feasibility: { blockers_zh: ["无随访时间"] } },
    ],
    excluded_zh: [{ family: "tree", reason_zh: "样本少" }, "不做聚类"],
    questions_for_user_zh: ["结局是哪一列？"],
  };

  it("reads back what the card stored, whole, also after a trip through storage", () => {
    const parsed = parseMethodProposal(answer);
    const stored: unknown = JSON.parse(JSON.stringify(parsed));
    expect(readStoredProposal(stored)).toEqual(parsed);
    expect(readStoredProposal(stored)?.analyses.map((a) => [a.target, a.feature_columns, a.test_size, a.blockers_zh])).toEqual([
      ["chd", ["a", "b"], 0.3, []],
      [null, [], null, ["无随访时间"]],
    ]);
  });

  it.each<[string, unknown, unknown]>([
    ["no proposal", undefined, null],
    ["a list", [], null],
    ["bare entries", { analyses: [7, {}], excluded: ["x", { reason_zh: "y" }], questions: [1, "q"] }, {
      analyses: [expect.objectContaining({ analysis_id: "a2", priority: "secondary", target: null, feature_columns: [], test_size: null })],
      excluded: [{ family: "", reason_zh: "y" }],
      questions: ["q"],
    }],
  ])("reads %s tolerantly", (_, value, read) => expect(readStoredProposal(value)).toEqual(read));
});

describe("proposalGoal", () => {
  const roles = normalizeRoles({});
  it("keeps the name for a blank question and only known task types", () => {
    expect(proposalGoal({ question: "  ", projectName: "腰围", taskTypes: ["regression", "magic"], roles, extend: false })).toBe(
      "腰围\ntask_type 候选: regression",
    );
  });

  it("adds the target, the design and the extension", () => {
    const design = normalizeRoles({ target: "chd", weight: "wt", strata: "st" });
    expect(proposalGoal({ question: " q ", projectName: "n", taskTypes: [], roles: design, extend: true })).toBe(
      "q\ntarget=chd\nsurvey_design: weight=wt psu=- strata=st\nmode=extend：在已有结果之外补充其他方法",
    );
  });

  it("cuts to 4,000 code units", () => {
    expect(proposalGoal({ question: "问".repeat(5_000), projectName: "", taskTypes: [], roles, extend: false })).toHaveLength(4_000);
  });
});

describe("proposalKeyFor", () => {
  const fresh = () => "mp-new";
  it.each<[string, unknown, boolean, string | null, string]>([
    ["a time-out replays", "mp-old", false, "timeout", "mp-old"],
    ["a network failure replays", "mp-old", false, "network_error", "mp-old"],
    ["a request in progress replays", "mp-old", false, "request_in_progress", "mp-old"],
    ["a conflict gets a new key", "mp-old", false, "idempotency_conflict", "mp-new"],
    ["a held proposal gets a new key", "mp-old", true, "timeout", "mp-new"],
    ["no error gets a new key", "mp-old", false, null, "mp-new"],
    ["no stored key gets a new one", "", false, "timeout", "mp-new"],
  ])("%s", (_, stored, hasProposal, code, key) => {
    expect(proposalKeyFor(stored, hasProposal, code === null ? null : { code, message: "" }, fresh)).toBe(key);
  });
});

describe("proposalPayload", () => {
  it("summarises the schema without any value and maps each family to its verdict", () => {
    const candidates = readCandidates({ families: [{ family_id: "glm", feasibility: "weighted" }, { family_id: "cox" }] })!;
    const payload = proposalPayload("goal", null, columns.slice(0, 1), candidates, "controlled");
    expect(payload).toEqual({
      operation: "propose",
      goal: "goal",
      schema_summary: { n_rows: 0, columns: [{ name: "seqn", dtype: "int", n_missing: null, n_unique: null, is_target_candidate: false }] },
      algorithm_feasibility: { glm: "weighted", cox: "na" },
      compliance: { tier: "controlled", llm_sample_values_allowed: false },
    });
  });
});

describe("readCharge", () => {
  it.each<[unknown, number | null]>([
    [{ charged_cny: 0.42 }, 0.42],
    [{ charged_cny: "1.5" }, 1.5],
    [{ charged_cny: "" }, null],
    [{ charged_cny: "abc" }, null],
    [null, null],
  ])("%o", (block, amount) => expect(readCharge(block)).toBe(amount));
});

describe("applyProposal", () => {
  const analysis = (fields: Record<string, unknown>) => ({ family: "glm", model_ids: ["glm_b"], ...fields });
  const apply = (analyses: Record<string, unknown>[], state = current) =>
    applyProposal(parseMethodProposal({ analyses }), families, columns, state);

  it("ticks the proposed models a family offers, else its first", () => {
    const outcome = apply([analysis({}), { family: "tree", model_ids: ["nope"] }]);
    expect(outcome.selected).toEqual({ glm: ["glm_b"], tree: ["tree_a"] });
  });

  it("ignores an analysis the engine rules out, keeping the earlier selection and roles", () => {
    const outcome = apply([{ family: "cox", priority: "primary", task_spec: { target: "a", feature_columns: ["b"] } }]);
    expect(outcome).toEqual(current);
  });

  it("skips an analysis with blockers", () => {
    expect(apply([analysis({ feasibility: { blockers_zh: ["x"] }, task_spec: { target: "a" } })])).toEqual(current);
  });

  it("lets a later primary analysis set the target over an earlier secondary one", () => {
    const outcome = apply([
      analysis({ priority: "secondary", task_spec: { target: "a" } }),
      analysis({ priority: "primary", task_spec: { target: "b" } }),
    ]);
    expect(outcome.roles.target).toBe("b");
    const withTarget = { ...current, roles: normalizeRoles({ weight: "wt", target: "age" }) };
    expect(apply([analysis({ task_spec: { target: "a" } })], withTarget).roles.target).toBe("age");
    expect(apply([analysis({ priority: "primary", task_spec: { target: "b" } })], withTarget).roles.target).toBe("b");
  });

  it.each([["wt"], ["seqn"], ["not_a_column"]])("does not take %s as target", (target) => {
    expect(apply([analysis({ task_spec: { target } })]).roles.target).toBeNull();
  });

  it("takes features that are columns, not the target and not protected, and test sizes strictly inside (0, 1)", () => {
    const outcome = apply([analysis({ task_spec: { target: "a", feature_columns: ["a", "b", "wt", "seqn", "zz"] }, split: { test_size: 0.3 } })]);
    expect(outcome.roles).toMatchObject({ target: "a", features: ["b"] });
    expect(outcome.split.test_size).toBe(0.3);
    expect(apply([analysis({ split: { test_size: 1 } })]).split.test_size).toBe(0.2);
    expect(apply([analysis({ task_spec: { feature_columns: ["wt"] } })]).roles.features).toEqual([]);
  });
});
