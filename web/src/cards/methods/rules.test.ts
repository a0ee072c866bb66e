import { describe, expect, it } from "vitest";
import { cardWith, decisionWith, projectWith } from "../../test/projects";
import {
  acceptSeed,
  acceptTestSize,
  applyTargetOverride,
  chosenModels,
  defaultMethodSelection,
  featureChoices,
  keepOrDefaultSelection,
  mergeRoles,
  methodRationale,
  methodSeedFromProject,
  methodValidation,
  normalizeRoles,
  normalizeSplit,
  pickAnalysisDataset,
  readCandidates,
  readColumns,
  readFamily,
  runsBody,
  setRole,
  splitShares,
  toggleFamily,
  toggleModel,
  type EngineDataset,
  type FamilyCandidate,
} from "./rules";

const family = (id: string, fields: Record<string, unknown> = {}): FamilyCandidate =>
  readFamily({
    family_id: id,
    job_type: `job_${id}`,
    feasibility: "ok",
    models: [{ model_id: `${id}_a` }, { model_id: `${id}_b` }],
    ...fields,
  })!;

const dataset = (id: string, label: string, createdAt: string, stale = false): EngineDataset => ({
  dataset_id: id,
  label,
  created_at: createdAt,
  stale,
  columns: [],
  n_rows: 100,
});

describe("normalising stored values", () => {
  it("keeps only non-empty texts as roles and text features", () => {
    expect(normalizeRoles({ target: "y", group: "", weight: 3, features: ["a", 1, "b"] })).toMatchObject({
      target: "y",
      group: null,
      weight: null,
      features: ["a", "b"],
    });
    expect(normalizeRoles("x")).toMatchObject({ target: null, features: [] });
  });

  it.each<[unknown, object]>([
    [null, { strategy: "holdout", test_size: 0.2, stratified: true, seed: 20260910 }],
    [{ test_size: 1, stratified: false, seed: 7.9 }, { test_size: 0.2, stratified: false, seed: 7 }],
    [{ test_size: 0.3, stratified: "no", seed: "1" }, { test_size: 0.3, stratified: true, seed: 20260910 }],
  ])("split %o", (stored, split) => expect(normalizeSplit(stored)).toEqual({ strategy: "holdout", ...split }));

  it("reads a memory check without ok as passed, with its note as detail", () => {
    expect(readCandidates({ memory_check: { note: "2 GB 够用" } })?.memory_check).toEqual({ ok: true, detail: "2 GB 够用" });
    expect(readCandidates({ memory_check: { ok: false, detail: "太大" } })?.memory_check).toEqual({ ok: false, detail: "太大" });
  });
});

describe("pickAnalysisDataset", () => {
  it.each<[string, EngineDataset[], string, string | null]>([
    ["the card's own dataset", [dataset("d1", "raw", "2"), dataset("d2", "imputed", "1")], "d1", "d1"],
    ["imputed before a newer raw", [dataset("d1", "raw", "2025-02"), dataset("d2", "imputed", "2025-01")], "", "d2"],
    ["the newest of a label", [dataset("d1", "cleaned", "2025-01"), dataset("d2", "cleaned", "2025-03")], "", "d2"],
    ["fresh before stale", [dataset("d1", "imputed", "2025-03", true), dataset("d2", "raw", "2025-01")], "", "d2"],
    ["all stale: among all", [dataset("d1", "raw", "2025-03", true), dataset("d2", "imputed", "2025-01", true)], "", "d2"],
    ["an unknown label: the first", [dataset("d1", "other", "1"), dataset("d2", "other2", "2")], "", "d1"],
    ["nothing", [], "", null],
  ])("%s", (_, datasets, own, picked) => expect(pickAnalysisDataset(datasets, own)?.dataset_id ?? null).toBe(picked));
});

describe("selection", () => {
  it("takes every recommended family with its first model not yet run", () => {
    const families = [family("glm", { recommended: true }), family("tree"), family("cox", { recommended: true })];
    expect(defaultMethodSelection(families, [{ family: "glm", model_id: "glm_a" }])).toEqual({
      glm: ["glm_b"],
      cox: ["cox_a"],
    });
  });

  it.each<[string, FamilyCandidate[], object]>([
    ["no recommendation: the first ok or weighted", [family("a", { feasibility: "limited" }), family("b", { feasibility: "weighted" })], { b: ["b_a"] }],
    ["only limited: the first of them", [family("a", { feasibility: "na" }), family("b", { feasibility: "limited" })], { b: ["b_a"] }],
    ["nothing feasible", [family("a", { feasibility: "na", recommended: true })], {}],
  ])("%s", (_, families, selection) => expect(defaultMethodSelection(families, [])).toEqual(selection));

  it("leaves out a family whose models have all run", () => {
    const done = [{ family: "glm", model_id: "glm_a" }, { family: "glm", model_id: "glm_b" }];
    expect(defaultMethodSelection([family("glm", { recommended: true })], done)).toEqual({});
  });

  it("keeps a stored selection only while every family is still offered", () => {
    const families = [family("glm", { recommended: true }), family("tree")];
    expect(keepOrDefaultSelection({ tree: ["tree_b"] }, families, [])).toEqual({ tree: ["tree_b"] });
    expect(keepOrDefaultSelection({ gone: ["x"] }, families, [])).toEqual({ glm: ["glm_a"] });
    expect(keepOrDefaultSelection({}, families, [])).toEqual({ glm: ["glm_a"] });
  });

  it("toggles families and models, dropping empty entries", () => {
    const glm = family("glm");
    const ticked = toggleFamily({}, glm);
    expect(ticked).toEqual({ glm: ["glm_a"] });
    expect(toggleModel(ticked, "glm", "glm_b")).toEqual({ glm: ["glm_a", "glm_b"] });
    expect(toggleModel(ticked, "glm", "glm_a")).toEqual({});
    expect(toggleFamily(ticked, glm)).toEqual({});
    expect(toggleFamily({}, family("empty", { models: [] }))).toEqual({ empty: [] });
  });

  it("lists chosen models in the engine's order, only those still offered", () => {
    const shown = [family("glm"), family("tree")];
    expect(chosenModels(shown, { tree: ["tree_a", "gone"], glm: ["glm_b"], other: ["x"] })).toEqual([
      { family: "glm", job_type: "job_glm", model_id: "glm_b" },
      { family: "tree", job_type: "job_tree", model_id: "tree_a" },
    ]);
  });
});

describe("applyTargetOverride", () => {
  const ml = family("ml_supervised", { feasibility: "na", reason: "无 target" });
  it.each<[string, FamilyCandidate, string | null, number, string]>([
    ["150 rows keep na", ml, "y", 150, "na"],
    ["200 rows open", ml, "y", 200, "ok"],
    ["no target keeps na", ml, null, 500, "na"],
    ["association opens at any size", family("association", { feasibility: "na" }), "y", 10, "ok"],
    ["other families keep na", family("glm", { feasibility: "na" }), "y", 500, "na"],
    ["no models keep na", family("association", { feasibility: "na", models: [] }), "y", 500, "na"],
  ])("%s", (_, candidate, target, rows, feasibility) => {
    expect(applyTargetOverride([candidate], target, rows)[0].feasibility).toBe(feasibility);
  });

  it("says why in the reason", () => {
    expect(applyTargetOverride([ml], "chd", 300)[0].reason).toBe("已指定 target=chd（用户指定；引擎原判定：无 target）");
  });
});

describe("roles", () => {
  const columns = readColumns([
    { name: "seqn", role: "id" },
    { name: "age", role: "feature" },
    { name: "sex", role: "feature" },
    { name: "chd", role: "target" },
    { name: "wt", role: "weight" },
  ]);
  const engine = normalizeRoles({ target: "chd", weight: "wt", features: ["age", "sex", "seqn", "wt"] });

  it("prefers the card's roles but takes the design roles from the engine, and drops role and id columns from features", () => {
    const card = normalizeRoles({ target: "sex", weight: "mine", features: ["age", "sex", "seqn"] });
    expect(mergeRoles(engine, card, columns)).toMatchObject({ target: "sex", weight: "wt", features: ["age"] });
    expect(mergeRoles(engine, null, columns)).toMatchObject({ target: "chd", weight: "wt", features: ["age", "sex"] });
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>, Record<string, string | null>]>([
    [
      "all three differ",
      { weight: "wt", psu: "psu_e", strata: "str_e" },
      { weight: "w_card", psu: "p_card", strata: "s_card" },
      { weight: "wt", psu: "psu_e", strata: "str_e" },
    ],
    ["the engine names none", {}, { weight: "w_card", psu: "p_card", strata: "s_card" }, { weight: null, psu: null, strata: null }],
    ["the card names none", { weight: "wt", psu: "psu_e", strata: "str_e" }, {}, { weight: "wt", psu: "psu_e", strata: "str_e" }],
  ])("takes weight, psu and strata from the engine, never the card: %s", (_, engineDesign, cardDesign, design) => {
    const merged = mergeRoles(normalizeRoles({ target: "chd", ...engineDesign }), normalizeRoles({ target: "sex", ...cardDesign }), columns);
    expect({ target: merged.target, weight: merged.weight, psu: merged.psu, strata: merged.strata }).toEqual({ target: "sex", ...design });
  });

  it("removes a column from the features when it gets a role", () => {
    const roles = normalizeRoles({ features: ["age", "sex"] });
    expect(setRole(roles, "group", "sex")).toMatchObject({ group: "sex", features: ["age"] });
    expect(setRole(roles, "group", null).features).toEqual(["age", "sex"]);
  });

  it("offers as features only columns without a role that are not ids", () => {
    const roles = normalizeRoles({ target: "chd", weight: "wt", features: ["age"] });
    expect(featureChoices(roles, columns).map((column) => column.name)).toEqual(["sex"]);
  });
});

describe("split edits", () => {
  const split = normalizeSplit(null);
  it.each([
    ["0", 0.2],
    ["1.5", 0.2],
    ["", 0.2],
    ["abc", 0.2],
    ["0.25", 0.25],
  ])("test_size %s", (text, size) => expect(acceptTestSize(split, text).test_size).toBe(size));

  it("shows the shares in whole percent", () => expect(splitShares(acceptTestSize(split, "0.25"))).toEqual([75, 25]));

  it.each([
    ["42.9", 42],
    ["", 0],
    ["-3.5", -3],
    ["x", 20260910],
  ])("seed %s", (text, seed) => expect(acceptSeed(split, text).seed).toBe(seed));
});

describe("methodValidation", () => {
  const candidates = readCandidates({ families: [] });
  const supervised = [{ family: "glm", job_type: "j", model_id: "m" }];
  const clustering = [{ family: "clustering", job_type: "j", model_id: "m" }];
  it.each<[string, Parameters<typeof methodValidation>[0], string | null]>([
    ["no candidates", { candidates: null, chosen: supervised, target: "y" }, "候选尚未载入"],
    ["no model", { candidates, chosen: [], target: "y" }, "至少勾选一个家族与一个模型"],
    ["supervised without target", { candidates, chosen: supervised, target: null }, "监督类家族需要指定 target 列"],
    ["clustering without target", { candidates, chosen: clustering, target: null }, null],
    [
      "memory check failed",
      { candidates: readCandidates({ memory_check: { ok: false } }), chosen: clustering, target: null },
      "内存预检未通过，请减少特征或换更轻的家族",
    ],
  ])("%s", (_, input, text) => expect(methodValidation(input)).toBe(text));
});

describe("starting runs", () => {
  const roles = normalizeRoles({ target: "chd", group: "sex", features: ["age", "bmi"] });
  const split = normalizeSplit({ test_size: 0.25, seed: 7 });
  const chosen = [
    { family: "glm", job_type: "regression", model_id: "logit" },
    { family: "tree", job_type: "ml", model_id: "rf" },
  ];

  it("sends one entry per model with the strategy as method and strategy", () => {
    expect(runsBody("ds_1", chosen, roles, split)).toEqual({
      dataset_id: "ds_1",
      selected: [
        { family: "glm", job_type: "regression", model_id: "logit", params: {} },
        { family: "tree", job_type: "ml", model_id: "rf", params: {} },
      ],
      column_roles: roles,
      split: { method: "holdout", strategy: "holdout", test_size: 0.25, stratified: true, seed: 7 },
    });
  });

  it("writes the rationale in the fixed order", () => {
    expect(methodRationale({ chosen, roles, split, datasetLabel: "imputed" })).toBe(
      "分析方法：glm·logit、tree·rf；结局 chd，协变量 2 个；数据划分 holdout（分组列 sex，test_size 0.25，按结局分层，seed 7）；输入版本 imputed。",
    );
    const plain = methodRationale({ chosen: [], roles: normalizeRoles({}), split: normalizeSplit({ stratified: false }), datasetLabel: "raw" });
    expect(plain).toBe("分析方法：；结局 —，协变量 0 个；数据划分 holdout（test_size 0.2，seed 20260910）；输入版本 raw。");
  });
});

describe("methodSeedFromProject", () => {
  const decision = (selected: unknown) => decisionWith({ cardType: "method_select", stage: "methods_confirmed", choice: { selected } });

  it("carries the last confirmed card's roles and split, its selection only when asked, and every model run", () => {
    const project = projectWith({
      cards: [
        cardWith({ id: "c1", kind: "method_select", status: "confirmed", data: { roles: { target: "a" } } }),
        cardWith({ id: "c2", kind: "method_select", status: "confirmed", data: { roles: { target: "b" }, split: { seed: 3 }, selected: { glm: ["x"] } } }),
        cardWith({ id: "c3", kind: "method_select", status: "awaiting_user", data: { roles: { target: "c" } } }),
      ],
      decisions: [decision([{ family: "glm", model_id: "x" }, { family: 1 }]), decision([{ family: "tree", model_id: "rf" }])],
    });
    const seed = methodSeedFromProject(project, false);
    expect(seed.roles?.target).toBe("b");
    expect(seed.split).toEqual({ seed: 3 });
    expect(seed.selected).toBeNull();
    expect(seed.already_run).toEqual([{ family: "glm", model_id: "x" }, { family: "tree", model_id: "rf" }]);
    expect(methodSeedFromProject(project, true).selected).toEqual({ glm: ["x"] });
  });

  it("gives no roles or split without a confirmed card", () => {
    expect(methodSeedFromProject(projectWith(), true)).toEqual({ roles: null, split: null, selected: null, already_run: [] });
  });
});
