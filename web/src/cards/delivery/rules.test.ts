import { describe, expect, it } from "vitest";
import { RequestError } from "../../api/errors";
import type { Project } from "../../projects/model";
import { cardWith, projectWith } from "../../test/projects";
import {
  afterPoll,
  backToDatasetSpec,
  closeDelivery,
  descriptorFromAnswer,
  failureOf,
  failurePanel,
  isPullFailure,
  keepPollingAfter,
  markPackageImported,
  markPackageReady,
  packageGoneCode,
  pollDelay,
  requoteAfterExpiry,
  seedFromDeliveryCard,
  shownStatus,
  storedDescriptor,
  type DeliveryDescriptor,
} from "./rules";

const SHA = "a".repeat(56) + "12345678";
const DESCRIPTOR: DeliveryDescriptor = {
  download_url: "https://p/api/research/datasets/ds_1/download/content",
  package_sha256: SHA,
  mode: "proxy",
  size_bytes: 1536,
  expires_at: "",
};
const RESULT = { dataset_id: "ds_raw_1", profile_summary: { n_rows: 12345, n_cols: 8 } };

const deliveryCard = cardWith({ id: "card_c04", kind: "download_location", stage: "dataset_quoted", data: { dataset_id: "ds_1" } });
const baseProject = (over: Partial<Project> = {}) =>
  projectWith({ stage: "dataset_quoted", cards: [cardWith({ id: "card_c03", kind: "dataset_spec", stage: "routed", status: "confirmed" }), deliveryCard], ...over });

const byId = (project: Project, id: string) => project.cards.find((c) => c.id === id);
const lastMessage = (project: Project) => project.messages.at(-1)?.text;

describe("polling", () => {
  it("polls every 3 s, every 8 s while hidden", () => {
    expect([pollDelay(false), pollDelay(true)]).toEqual([3_000, 8_000]);
  });

  it.each([
    ["running", false, "continue"],
    ["queued", true, "continue"],
    ["succeeded", false, "descriptor"],
    ["delivered", false, "descriptor"],
    ["succeeded", true, "stop"],
    ["failed", false, "stop"],
    ["cancelled", true, "stop"],
    ["expired", false, "stop"],
    ["blocked", false, "stop"],
  ] as const)("status %s with descriptor %s: %s", (status, known, next) => {
    expect(afterPoll(status, known)).toBe(next);
  });

  it.each([
    ["running", false, "running"],
    ["", true, "succeeded"],
    ["", false, ""],
  ])("shows status %s (descriptor %s) as %s", (status, known, shown) => {
    expect(shownStatus(status, known)).toBe(shown);
  });
});

describe("descriptor", () => {
  it("recognises a stored descriptor only with a text URL and hash", () => {
    expect(storedDescriptor({ download_url: "u", package_sha256: "h" })).toEqual({
      download_url: "u",
      package_sha256: "h",
      mode: "",
      size_bytes: 0,
      expires_at: "",
    });
    expect(storedDescriptor({ download_url: "u" })).toBeNull();
    expect(storedDescriptor({ download_url: 1, package_sha256: "h" })).toBeNull();
    expect(storedDescriptor(null)).toBeNull();
  });

  it("reads a fresh answer with absent fields as empty", () => {
    expect(descriptorFromAnswer({ download_url: "u", size_bytes: "12" })).toEqual({
      download_url: "u",
      package_sha256: "",
      mode: "",
      size_bytes: 0,
      expires_at: "",
    });
  });
});

describe("seedFromDeliveryCard", () => {
  it("takes the selection with its driver", () => {
    const data = {
      template_id: "ignored",
      selection: { database_id: "nhanes", template_id: "core", params: { waves: [1] }, driver_template_id: "labs", driver_params: { x: 1 } },
    };
    expect(seedFromDeliveryCard(data)).toEqual({
      database_id: "nhanes",
      template_id: "core",
      params: { waves: [1] },
      driver_template_id: "labs",
      driver_params: { x: 1 },
    });
  });

  it("fills what the selection lacks", () => {
    expect(seedFromDeliveryCard({ selection: { template_id: "core", params: [1], database_id: 3 } })).toEqual({
      template_id: "core",
      params: {},
      driver_template_id: null,
      driver_params: {},
    });
  });

  it.each([
    [{ template_id: "core", database_id: "nhanes" }, { database_id: "nhanes", template_id: "core", params: {}, driver_template_id: null, driver_params: {} }],
    [{ template_id: "" }, null],
    [{ selection: { template_id: 5 } }, null],
    [{}, null],
  ])("card data %j gives %j", (data, seed) => {
    expect(seedFromDeliveryCard(data)).toEqual(seed);
  });
});

describe("markPackageReady", () => {
  it("keeps the descriptor, moves to dataset_ready and inserts C05 before C04, announced", () => {
    const next = markPackageReady(baseProject(), "card_c04", "ds_1", DESCRIPTOR);
    expect(next.stage).toBe("dataset_ready");
    expect(byId(next, "card_c04")?.data.download).toEqual(DESCRIPTOR);
    expect(next.cards.map((c) => c.kind)).toEqual(["dataset_spec", "import_check", "download_location"]);
    const c05 = next.cards[1];
    expect(c05).toMatchObject({
      kind: "import_check",
      stage: "dataset_ready",
      status: "awaiting_user",
      blocking: true,
      allowChat: false,
      title: "C05 导入校验",
      data: { dataset_id: "ds_1", platform_dataset_id: "ds_1", package_sha256: SHA, size_bytes: 1536 },
    });
    expect(next.messages.map((m) => [m.role, m.text, m.cardId])).toEqual([
      ["assistant", "C05 导入校验", c05?.id],
      ["system", "交付包已就绪：1.5 KB · 校验码 aaaaaaaaaa…12345678 · —", null],
    ]);
  });

  it("keeps the job's last detail when there is one", () => {
    const detail = { status: "delivered", delivery_status: "delivered", result: { package_id: "pkg_1" } };
    expect(byId(markPackageReady(baseProject(), "card_c04", "ds_1", DESCRIPTOR, detail), "card_c04")?.data.job_detail).toEqual(detail);
    expect(byId(markPackageReady(baseProject(), "card_c04", "ds_1", DESCRIPTOR), "card_c04")?.data).not.toHaveProperty("job_detail");
  });

  it("creates no C05 when the project holds one of any status", () => {
    const old = cardWith({ id: "card_old", kind: "import_check", status: "superseded" });
    const next = markPackageReady(baseProject({ cards: [old, deliveryCard] }), "card_c04", "ds_1", DESCRIPTOR);
    expect(next.cards.filter((c) => c.kind === "import_check")).toEqual([old]);
  });

  it("puts C05 at the end when C04 is gone, and never moves a later stage back", () => {
    const next = markPackageReady(baseProject({ cards: [], stage: "imported" }), "card_c04", "ds_1", DESCRIPTOR);
    expect(next.stage).toBe("imported");
    expect(next.cards.map((c) => c.kind)).toEqual(["import_check"]);
  });
});

describe("markPackageImported", () => {
  it("fills the live C05, confirms C04 and writes the message", () => {
    const ready = markPackageReady(baseProject(), "card_c04", "ds_1", DESCRIPTOR);
    const next = markPackageImported(ready, "card_c04", "ds_1", DESCRIPTOR, RESULT, "job_1");
    const c05 = next.cards.filter((c) => c.kind === "import_check");
    expect(c05).toHaveLength(1);
    expect(c05[0]?.data).toEqual({
      platform_dataset_id: "ds_1",
      dataset_id: "ds_raw_1",
      import_result: RESULT,
      import_job_id: "job_1",
      package_sha256: SHA,
      size_bytes: 1536,
      summary: "已导入 · 12,345 行 × 8 列",
    });
    expect(byId(next, "card_c04")).toMatchObject({
      status: "confirmed",
      data: { summary: "交付包已导入本机引擎", local_dataset_id: "ds_raw_1", dataset_id: "ds_1" },
    });
    expect(byId(next, "card_c04")?.resolvedAt).toEqual(expect.any(String));
    expect(lastMessage(next)).toBe("交付包已导入本机引擎：dataset ds_raw_1 · 12,345 行 × 8 列；进入 C05 导入校验。");
    // Announced once, when it was created.
    expect(next.messages.filter((m) => m.cardId === c05[0]?.id)).toHaveLength(1);
  });

  it("creates C05 before C04 when none is live, even if a closed one exists", () => {
    const closed = cardWith({ id: "card_c05_old", kind: "import_check", status: "confirmed" });
    const next = markPackageImported(baseProject({ cards: [closed, deliveryCard] }), "card_c04", "ds_1", DESCRIPTOR, RESULT, "job_2");
    expect(next.cards.map((c) => [c.kind, c.status])).toEqual([
      ["import_check", "confirmed"],
      ["import_check", "awaiting_user"],
      ["download_location", "confirmed"],
    ]);
    expect(next.stage).toBe("dataset_ready");
  });
});

describe("closing and going back", () => {
  it.each([
    [false, "running", "", "C04 已「稍后」关闭：取数作业 ds_1 仍在平台侧继续，但本卡不会自动回来；要继续取包请回 C03 用同一取数规格重新报价（命中复用窗口时不重复计费）。"],
    [false, "failed", "batch_timeout", "C04 已关闭：取数作业 ds_1 已终止（failed · batch_timeout），不会有交付包；要继续取数请回 C03 重新报价。"],
    [false, "cancelled", "", "C04 已关闭：取数作业 ds_1 已终止（cancelled），不会有交付包；要继续取数请回 C03 重新报价。"],
  ])("closing without a package (status %s) says what follows", (known, status, code, text) => {
    const next = closeDelivery(baseProject(), "card_c04", "ds_1", known, status, code);
    expect(byId(next, "card_c04")?.status).toBe("superseded");
    expect(lastMessage(next)).toBe(text);
  });

  it("closing with a descriptor known writes no message", () => {
    const next = closeDelivery(baseProject(), "card_c04", "ds_1", true, "succeeded", "");
    expect(next.messages).toEqual([]);
    expect(byId(next, "card_c04")?.resolvedAt).toEqual(expect.any(String));
  });

  it("going back with a seed names the template and driver, and falls back to routed", () => {
    const seed = { template_id: "core", params: {}, driver_template_id: "labs", driver_params: {} };
    const next = backToDatasetSpec(baseProject(), "card_c04", "ds_1", "failed", "dataset_limit_exceeded", seed);
    expect(next.stage).toBe("routed");
    expect(byId(next, "card_c04")?.status).toBe("superseded");
    expect(lastMessage(next)).toBe(
      "取数作业 ds_1 已终止（failed · dataset_limit_exceeded）：C04 作废，回到「已选库」，按同一选择（core + 驱动 labs）重开 C03 调整参数。",
    );
  });

  it("going back without a seed asks for a new quote and keeps an earlier stage", () => {
    const next = backToDatasetSpec(baseProject({ stage: "intake" }), "card_c04", "ds_1", "", "", null);
    expect(next.stage).toBe("intake");
    expect(lastMessage(next)).toBe("取数作业 ds_1 已终止（）：C04 作废，回到「已选库」重新报价。");
  });

  it("a re-quote after expiry sweeps every live card after routed", () => {
    const cards = [
      cardWith({ id: "c02", kind: "db_candidates", stage: "routed", status: "awaiting_user" }),
      cardWith({ id: "c04", kind: "download_location", stage: "dataset_quoted" }),
      cardWith({ id: "c05", kind: "import_check", stage: "dataset_ready" }),
      cardWith({ id: "c05b", kind: "import_check", stage: "dataset_ready", status: "confirmed" }),
    ];
    const next = requoteAfterExpiry(projectWith({ stage: "dataset_ready", cards }));
    expect(next.cards.map((c) => c.status)).toEqual(["awaiting_user", "superseded", "superseded", "confirmed"]);
    expect(next.cards[1]?.resolvedAt).toEqual(expect.any(String));
    expect(next.cards[3]?.resolvedAt).toBeNull();
    expect(next.stage).toBe("routed");
    expect(lastMessage(next)).toBe("交付包已过期：已回到「已选库」，dataset_quoted 之后的卡片全部作废，请重新走 C03 取数规格与报价。");
    expect(lastMessage(requoteAfterExpiry(projectWith({ stage: "dataset_ready", cards }), "dataset_not_found"))).toBe(
      "平台上已没有这个交付包：已回到「已选库」，dataset_quoted 之后的卡片全部作废，请重新走 C03 取数规格与报价。",
    );
  });

  it.each([
    [new RequestError(410, "artifact_expired", "x"), "artifact_expired"],
    [new RequestError(500, "dataset_not_found", "x"), "dataset_not_found"],
    [new RequestError(410, "http_410", "x"), null],
    [new Error("artifact_expired"), null],
  ])("reads %s as a package the platform no longer has: %s", (error, code) => {
    expect(packageGoneCode(error)).toBe(code);
  });
});

describe("failures", () => {
  it.each([
    [409, "x", "pending", true],
    [500, "artifact_delivery_pending", "pending", true],
    [402, "token_balance_insufficient", "charge", false],
    [400, "dataset_charge_pending", "charge", false],
    [410, "x", "expired", false],
    [200, "artifact_expired", "expired", false],
    [0, "network_error", "other", false],
  ] as const)("status %i code %s shows the %s panel", (status, code, panel, polling) => {
    const failure = failureOf(new RequestError(status, code, "m"), "取交付描述");
    expect(failurePanel(failure)).toBe(panel);
    expect(keepPollingAfter(failure)).toBe(polling);
  });

  it("reads an error that is no RequestError as a network error", () => {
    expect(failureOf(new TypeError("boom"), "下载数据包")).toEqual({ status: 0, code: "network_error", message: "boom", what: "下载数据包" });
    expect(failureOf(new RequestError(410, "artifact_expired", "过期"), "取交付描述").message).toBe("过期（artifact_expired）");
  });

  it.each([
    [new RequestError(500, "bad_download_url", "x"), true],
    [new RequestError(500, "download_failed", "x"), true],
    [new RequestError(500, "package_sha256_mismatch", "x"), true],
    [new RequestError(500, "job_failed", "read timed out"), true],
    [new RequestError(500, "job_failed", "IncompleteRead(100 bytes)"), true],
    [new RequestError(500, "job_failed", "connection reset"), true],
    [new RequestError(500, "job_failed", "RemoteDisconnected"), true],
    [new RequestError(500, "job_failed", "unexpected eof"), true],
    [new RequestError(500, "job_failed", "包下载中断"), true],
    [new RequestError(0, "timeout", "本机引擎响应超时"), false],
    [new RequestError(0, "engine_unreachable", "本机分析引擎未启动（127.0.0.1:5320）"), false],
    [new RequestError(500, "parquet_failed", "bad column"), false],
    [new Error("timed out"), false],
  ])("%s is a pull failure: %s", (error, pull) => {
    expect(isPullFailure(error)).toBe(pull);
  });
});
