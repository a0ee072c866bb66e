import { describe, expect, it } from "vitest";
import {
  abbreviateHash,
  adviceFor,
  deliveryText,
  endedWithoutPackage,
  expiryText,
  filesOf,
  formatBytes,
  generalPanelTexts,
  limitPanelTexts,
  limitReportOf,
  modeText,
  packageIdOf,
  progressPercent,
  progressText,
  readJobDetail,
  seedNote,
  statusLine,
  type DatasetSeed,
  type LimitExceededInfo,
} from "./jobDisplay";

const seed = (params: Record<string, unknown>, driverParams: Record<string, unknown> = {}, driver: string | null = null): DatasetSeed => ({
  template_id: "nhanes_core",
  params,
  driver_template_id: driver,
  driver_params: driverParams,
});

describe("formats", () => {
  it.each([
    [-1, "—"],
    [Number.NaN, "—"],
    ["12", "—"],
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 ** 2, "1.0 MB"],
    [5.25 * 1024 ** 2, "5.3 MB"],
    [1024 ** 3, "1.00 GB"],
    [2.5 * 1024 ** 3, "2.50 GB"],
  ])("bytes %s → %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it.each([
    ["abc", "abc"],
    ["a".repeat(20), "a".repeat(20)],
    ["0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrs", "0123456789…lmnopqrs"],
  ])("hash %s → %s", (hash, text) => {
    expect(abbreviateHash(hash)).toBe(text);
  });

  const now = Date.parse("2026-12-12T10:00:00Z");
  const at = (ms: number) => new Date(now + ms).toISOString();
  const dateOf = (ms: number) =>
    new Intl.DateTimeFormat("zh-CN", { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", hour12: false }).format(now + ms);

  it.each([
    ["", "—"],
    ["not a date", "not a date"],
    [at(25 * 3_600_000), `1 天后过期（${dateOf(25 * 3_600_000)}）`],
    // A platform time without a zone is UTC, as everywhere else.
    ["2026-12-13 11:00:00", `1 天后过期（${dateOf(25 * 3_600_000)}）`],
    [at(60 * 3_600_000), `3 天后过期（${dateOf(60 * 3_600_000)}）`],
    [at(90 * 60_000), `1 小时内过期（${dateOf(90 * 60_000)}）`],
    [at(10 * 60_000), `1 小时内过期（${dateOf(10 * 60_000)}）`],
    [at(5 * 3_600_000 + 1), `5 小时内过期（${dateOf(5 * 3_600_000 + 1)}）`],
    [at(0), `已过期（${dateOf(0)}）`],
    [at(-60_000), `已过期（${dateOf(-60_000)}）`],
  ])("expiry %s → %s", (text, shown) => {
    expect(expiryText(text, now)).toBe(shown);
  });

  it("writes the expiry date as two-digit month/day and hour:minute", () => {
    expect(dateOf(0)).toMatch(/^\d\d\/\d\d \d\d:\d\d$/);
  });

  it.each([
    ["proxy", "proxy · 平台代理分片下载"],
    ["direct", "direct · 直连交付区"],
    ["", "—"],
    ["s3", "s3"],
  ])("mode %s → %s", (mode, text) => {
    expect(modeText(mode)).toBe(text);
  });
});

describe("job detail", () => {
  it.each([
    ["", "读取中…"],
    ["succeeded", "已成功 · succeeded"],
    ["created", "created · created"],
    ["constructor", "constructor · constructor"],
  ])("status %s reads %s", (status, text) => {
    expect(statusLine(status)).toBe(text);
  });

  it.each([
    ["failed", "pending", "不会交付"],
    ["blocked", "pending", "不会交付"],
    ["succeeded", "pending", "待交付 · 包体落交付区中"],
    ["running", "pending", "待交付"],
    ["delivered", "delivered", "已落交付区"],
    ["succeeded", "archived", "archived"],
  ])("status %s with delivery %s reads %s", (status, delivery, text) => {
    expect(deliveryText(status, delivery)).toBe(text);
  });

  it.each([
    [false, "failed", true],
    [false, "expired", true],
    [true, "failed", false],
    [false, "running", false],
  ])("descriptor known %s, status %s: ended without package %s", (known, status, ended) => {
    expect(endedWithoutPackage(known, status)).toBe(ended);
  });

  it("reads the fields it shows, trimming the safe message", () => {
    expect(readJobDetail({ status: "failed", error_message_safe: "  超时 ", queue_position: 3, error_code: 7 })).toEqual({
      status: "failed",
      deliveryStatus: "",
      errorCode: "",
      errorMessage: "超时",
      queuePosition: 3,
      progress: undefined,
    });
  });

  it.each<[unknown, number | null, string | null]>([
    [0.42, 42, "0.42"],
    [42, 42, "42"],
    [1, 100, "1"],
    [150, 100, "150"],
    [-0.5, 0, "-0.5"],
    [{ pct: 0.5 }, 50, "pct=0.5"],
    [{ percent: 73 }, 73, "percent=73"],
    [{ stage: "x", ratio: 0.25 }, 25, "stage=x · ratio=0.25"],
    [{ done_batches: 1, total_batches: 200 }, 0.5, "done_batches=1 · total_batches=200"],
    [{ completed: 3, total: 4 }, 75, "completed=3 · total=4"],
    [{ done_batches: 3, total_batches: 0 }, null, "done_batches=3 · total_batches=0"],
    [{ a: 1, b: "x", c: true, d: null, e: 2, f: 3 }, null, "a=1 · b=x · c=true · e=2"],
    ["第 2 批", null, "第 2 批"],
    ["", null, null],
    [null, null, null],
    [{ nested: {} }, null, null],
  ])("progress %j: %s %% or text %s", (progress, percent, text) => {
    expect(progressPercent(progress)).toBe(percent);
    expect(progressText(progress)).toBe(text);
  });

  it.each([
    ["pkg_card", { result: { package_id: "pkg_job" } }, "pkg_card"],
    [null, { result: { package_id: "pkg_job" } }, "pkg_job"],
    ["", { result: { package_id: "" } }, null],
    [undefined, null, null],
  ])("package id from card %s and detail %j", (card, detail, id) => {
    expect(packageIdOf(card, detail)).toBe(id);
  });

  it("lists the result's files by name or path, with sizes when numbers", () => {
    const detail = {
      result: {
        files: ["a.csv", { name: "b.csv", size_bytes: 10 }, { path: "c/d.json", size: 5 }, { size: 3 }, 7, { name: 1, path: "e.txt", size: "9" }],
      },
    };
    expect(filesOf(detail)).toEqual([
      { name: "a.csv", size: null },
      { name: "b.csv", size: 10 },
      { name: "c/d.json", size: 5 },
      { name: "e.txt", size: null },
    ]);
    expect(filesOf({ result: { files: "a.csv" } })).toEqual([]);
  });
});

describe("limit report", () => {
  const fields = { which: "rows", limit: 50_000, rows_seen: 50_000, batches_done: 7, batches_total: 12, template_id: "nhanes_core" };

  it("reads the nested detail of an error given as JSON text", () => {
    const detail = { status: "failed", error: JSON.stringify({ detail: { code: "dataset_limit_exceeded", ...fields } }) };
    expect(limitReportOf(detail)).toEqual({ code: "dataset_limit_exceeded", ...fields });
  });

  it("takes the job's error code when the candidate has none", () => {
    const detail = { error_code: "dataset_limit_exceeded", error_detail: { which: "bytes", limit: 1024 } };
    expect(limitReportOf(detail)).toMatchObject({ which: "bytes", limit: 1024, rows_seen: 0, batches_total: 0, template_id: "" });
  });

  it.each([
    ["unparsable text", { error: "{not json" }],
    ["another code", { error: { code: "batch_failed", ...fields } }],
    ["an unknown measure", { error: { code: "dataset_limit_exceeded", ...fields, which: "files" } }],
    ["a limit that is no number", { error: { code: "dataset_limit_exceeded", ...fields, limit: "50000" } }],
    ["nothing", {}],
  ])("gives none for %s", (_name, detail) => {
    expect(limitReportOf(detail)).toBeNull();
  });

  const info = (over: Partial<LimitExceededInfo>): LimitExceededInfo => ({
    code: "dataset_limit_exceeded",
    which: "rows",
    limit: 50_000,
    rows_seen: 12_500,
    batches_done: 3,
    batches_total: 12,
    template_id: "nhanes_core",
    ...over,
  });

  it("writes a rows limit with its share and the batch it stopped at", () => {
    expect(limitPanelTexts(info({}), "failed")).toEqual({
      title: "取数作业失败 · 触到模板上限 · dataset_limit_exceeded · nhanes_core",
      trigger: "which=rows · 行数上限 50,000",
      extracted: "12,500 / 50,000 行（25%）",
      batches: "3 / 12 批（停在第 4 批）",
      percent: 25,
    });
  });

  it("writes a bytes limit in the byte format, without share or bar", () => {
    const texts = limitPanelTexts(info({ which: "bytes", limit: 2 * 1024 ** 3, template_id: "" }), "blocked");
    expect(texts).toMatchObject({
      title: "取数作业被阻断 · 触到模板上限 · dataset_limit_exceeded",
      trigger: "which=bytes · 字节数上限 2.00 GB",
      extracted: "12,500 行",
      percent: null,
    });
  });

  it.each([
    [12, 12, "12 / 12 批（停在第 12 批）"],
    [0, 0, "0 / 0 批"],
  ])("batches %i of %i read %s", (done, total, text) => {
    expect(limitPanelTexts(info({ batches_done: done, batches_total: total }), "failed").batches).toBe(text);
  });

  it("caps the share at 100 %", () => {
    expect(limitPanelTexts(info({ rows_seen: 80_000 }), "x")).toMatchObject({ percent: 100, title: expect.stringMatching(/^取数作业已终止/) });
  });

  it.each([
    [null, "缩小参数：收窄筛选范围"],
    [seed({ sex: "F" }), "缩小参数：收窄筛选范围"],
    [seed({ waves: [1], cycles: ["2017"] }, { modules: ["a"], age_min: 20 }), "缩小参数：少选几个 cycles / 少选几个 modules / 少选几个 waves"],
    [seed({ age_min: 18 }, { max_rows: 10 }), "缩小参数：减少 max_rows / 收窄年龄范围"],
  ])("advice for %j", (s, text) => {
    expect(adviceFor(s)).toBe(text);
  });

  it("names what the seed brings back", () => {
    expect(seedNote(seed({ cycles: ["a", "b"], age_min: 20, sex: "F", bmi: true, more: 1 }, {}, "nhanes_labs"))).toBe(
      "沿用：nhanes_core + 驱动 nhanes_labs（自动附带） · 参数 cycles=[2] · age_min=20 · sex=F · bmi=true …",
    );
    expect(seedNote(seed({}))).toBe("沿用：nhanes_core");
  });

  it.each([
    ["failed", "batch_timeout", "取数作业失败 · batch_timeout", "抽取超时，可缩小 waves / 年龄范围后重试。"],
    ["cancelled", "", "取数作业已取消", "交付包不会产生，本机不受影响。可回 C03 调整取数规格后重新报价。"],
    ["expired", "odd_code", "取数作业已过期 · odd_code", "交付包不会产生，本机不受影响。可回 C03 调整取数规格后重新报价。"],
  ])("general panel for %s %s", (status, code, title, hint) => {
    expect(generalPanelTexts(status, code)).toEqual({ title, hint });
  });
});
