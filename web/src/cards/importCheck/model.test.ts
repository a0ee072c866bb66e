import { describe, expect, it } from "vitest";
import { cardWith, projectWith } from "../../test/projects";
import {
  acceptImport,
  applyImport,
  checksHeading,
  columnMarks,
  contextAfterImport,
  isControlledData,
  isControlledDisclosure,
  platformDatasetIdOf,
  readImportResult,
  roleText,
  type ImportResult,
} from "./model";

const RAW = {
  dataset_id: "ds_raw_1",
  package_id: "pkg_1",
  database_id: "nhanes",
  checks: [
    { name: "checksum", status: "pass", detail: "3 files" },
    { name: "row_count", status: "skipped" },
    { status: "fail", detail: 5 },
  ],
  profile_summary: {
    n_rows: 5000,
    n_cols: 3,
    columns: [
      { name: "seqn", dtype: "int", n_missing: 0, n_unique: 5000, role: "id", sentinel_hits: [1, 2], range_flags: ["neg", 3] },
      { name: "chd", dtype: "int", is_target_candidate: true, role: null, role_suggestion: "target" },
      "bad",
    ],
  },
  shape: "tall",
  leakage_flags: ["chd_date", 1],
  upstream_transforms: [{ label: "去标识", detail: "drop names" }, { detail: "x", source: "platform" }],
  survey_design: { weight: "wtmec2yr", psu: "sdmvpsu", strata: "" },
  disclosures: ["export_policy: tier=open", 3],
};

const read = () => readImportResult(RAW) as ImportResult;

describe("reading the import result", () => {
  it("fills defaults for missing and mistyped fields", () => {
    const result = read();
    expect(result.checks).toEqual([
      { name: "checksum", status: "pass", detail: "3 files" },
      { name: "row_count", status: "warn", detail: "" },
      { name: "?", status: "fail", detail: "" },
    ]);
    expect(result.columns[0]).toMatchObject({ sentinel_hits: 2, range_flags: ["neg"], role: "id" });
    expect(result.columns[2]).toEqual({
      name: "",
      dtype: "",
      n_missing: null,
      n_unique: null,
      is_target_candidate: false,
      role: null,
      role_suggestion: null,
      sentinel_hits: 0,
      range_flags: [],
    });
    expect(result).toMatchObject({
      shape: "ambiguous",
      leakage_flags: ["chd_date"],
      upstream_transforms: [
        { label: "去标识", detail: "drop names", source: "package" },
        { label: "", detail: "x", source: "platform" },
      ],
      survey_design: { weight: "wtmec2yr", psu: "sdmvpsu", strata: "" },
      disclosures: ["export_policy: tier=open"],
      source_kind: "package",
    });
  });

  it.each([null, "x", {}, { dataset_id: 5 }])("%j is not imported", (value) => {
    expect(readImportResult(value)).toBeNull();
  });

  it.each([
    [{ platform_dataset_id: "ds_p", dataset_id: "ds_e" }, "ds_p"],
    [{ platform_dataset_id: "", dataset_id: "ds_e" }, "ds_e"],
    [{ platform_dataset_id: 1, dataset_id: 2 }, ""],
  ])("the platform dataset id of %j is %s", (data, id) => {
    expect(platformDatasetIdOf(data)).toBe(id);
  });

  it("heads the checks with the counts that are not zero", () => {
    expect(checksHeading(read().checks)).toBe("CHECKS[] · 1 pass · 1 warn · 1 fail");
    expect(checksHeading([])).toBe("CHECKS[] · 0 pass");
  });

  it("writes roles and marks of columns", () => {
    const [seqn, chd, bare] = read().columns;
    expect([roleText(seqn!), roleText(chd!), roleText(bare!)]).toEqual(["id", "target", "—"]);
    expect([columnMarks(seqn!), columnMarks(bare!)]).toEqual(["哨兵 2 种 · neg", ""]);
  });
});

describe("controlled data", () => {
  it.each([
    ["export_policy: tier=controlled", true],
    ["export_policy: scope=x tier=controlled; audit", true],
    ["export_policy: tier=controlledX", false],
    ["export_policy: tier=controlled2", false],
    ["note: tier=controlled", false],
  ])("disclosure %s marks controlled data: %s", (text, controlled) => {
    expect(isControlledDisclosure(text)).toBe(controlled);
  });

  it.each([
    ["mimic-iv", [], "open", true],
    ["nhanes", ["export_policy: tier=controlled"], "open", true],
    ["nhanes", [], "controlled", true],
    ["nhanes", ["export_policy: tier=controlledish"], "open", false],
  ] as const)("database %s with %j in a %s project: %s", (db, disclosures, tier, controlled) => {
    expect(isControlledData({ ...read(), database_id: db, disclosures }, tier)).toBe(controlled);
  });
});

describe("project changes", () => {
  const c05 = cardWith({
    id: "card_c05",
    kind: "import_check",
    stage: "dataset_ready",
    data: { platform_dataset_id: "ds_p", dataset_id: "ds_p", package_sha256: "abc" },
  });

  it("stores an import and tells the chat", () => {
    const next = applyImport(projectWith({ cards: [c05] }), "card_c05", "ds_p", RAW, "job_7");
    expect(next.cards[0]?.data).toEqual({
      platform_dataset_id: "ds_p",
      dataset_id: "ds_raw_1",
      package_sha256: "abc",
      import_result: RAW,
      import_job_id: "job_7",
      summary: "已导入 · 5,000 行 × 3 列",
    });
    expect(next.messages.at(-1)?.text).toBe("交付包已导入本机引擎：dataset ds_raw_1 · 5,000 行 × 3 列");
  });

  it("accepting confirms the card, writes one decision and moves to imported", () => {
    const result = read();
    const next = acceptImport(projectWith({ stage: "dataset_ready", cards: [c05] }), c05, result, false);
    expect(next.stage).toBe("imported");
    expect(next.cards[0]).toMatchObject({
      status: "confirmed",
      stage: "imported",
      data: { accepted_warnings: ["row_count"], disclosures_acknowledged: true, summary: "已接受 · 5,000 行 × 3 列 · 不明确" },
    });
    expect(next.decisions).toHaveLength(1);
    expect(next.decisions[0]).toMatchObject({
      cardType: "import_check",
      stage: "imported",
      source: "user",
      chargedCny: null,
      rationale: "导入校验通过（5,000 行 × 3 列）；上游已知转换：去标识；补充来源：无。",
      choice: {
        source_kind: "package",
        dataset_id: "ds_raw_1",
        package_id: "pkg_1",
        database_id: "nhanes",
        package_sha256: "abc",
        n_rows: 5000,
        n_cols: 3,
        shape: "ambiguous",
        leakage_flags: ["chd_date"],
        survey_design: { weight: "wtmec2yr", psu: "sdmvpsu", strata: "" },
        accepted_warnings: ["row_count"],
        disclosures_acknowledged: true,
        upstream_transforms: ["去标识", ""],
        compliance_tier: "open",
      },
    });
    expect(next.messages.at(-1)?.text).toBe("导入校验已接受，阶段 dataset_ready → imported；进入 C13 付费确认。");
  });

  it("leaves a card that is no longer open as it is", () => {
    const closed = cardWith({ id: "card_c05", kind: "import_check", status: "confirmed", data: {} });
    const project = projectWith({ stage: "imported", cards: [closed] });
    expect(acceptImport(project, closed, read(), false)).toBe(project);
  });

  it("writes 无 for no transforms and an empty sha for a card without one", () => {
    const result = { ...read(), upstream_transforms: [] };
    const bare = cardWith({ id: "card_c05", kind: "import_check", data: {} });
    const next = acceptImport(projectWith({ cards: [bare] }), bare, result, true);
    expect(next.decisions[0]?.rationale).toBe("导入校验通过（5,000 行 × 3 列）；上游已知转换：无；补充来源：无。");
    expect(next.decisions[0]?.choice).toMatchObject({ package_sha256: "", compliance_tier: "controlled", upstream_transforms: [] });
  });

  it("hands the imported dataset on as raw and current, with rules mode", () => {
    expect(contextAfterImport(read())).toEqual({
      dataset_id: "ds_raw_1",
      raw_dataset_id: "ds_raw_1",
      survey_design: { weight: "wtmec2yr", psu: "sdmvpsu", strata: "" },
      ai_mode: "rules",
      database_id: "nhanes",
      supplemented_dataset_id: null,
    });
    expect(contextAfterImport({ ...read(), database_id: "" }).database_id).toBeNull();
  });
});
