// C04 in the desktop app: the app downloads, keeps, copies and sends the
// package through its commands (a fake bridge here, answering as the app's
// contract says), and reports progress by window events.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setSession } from "../../api/session";
import type { Card, Project } from "../../projects/model";
import { installFetch, json, routes, type Reply, type SentRequest } from "../../test/fakeFetch";
import { packageBytes, packageFetch } from "../../test/packageFetch";
import { cardWith, projectWith, storedProject } from "../../test/projects";
import { button, click, drain } from "../../test/render";
import { clearCardTest, renderCard } from "../../test/renderCard";
import { setShellBridge } from "../../test/shellPage";
import { saveBlob } from "../../widgets/saveFile";
import { sha256OfBytes } from "./download";
import { PACKAGE_PROGRESS_EVENT } from "./shellPackage";

// The page counts as inside the desktop app while `page.inShell` is true.
const page = vi.hoisted(() => ({ inShell: true }));
vi.mock("../../runtime/config", async (importOriginal) => (await import("../../test/shellPage")).configInShell(await importOriginal(), page));
vi.mock("../../widgets/saveFile", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../widgets/saveFile")>()),
  saveBlob: vi.fn(),
}));

const PID = "prj_test0001";
const SHA = "0123456789abcdef".repeat(4);
const READY = { download_url: "https://p/api/x", package_sha256: SHA, mode: "proxy", size_bytes: 2048, expires_at: "" };
const DIR = `projects/${PID}/datasets/pkg_ds_1/`;
const PATH = `/home/lin/.local/share/Corvanta/${DIR}pkg_ds_1.zip`;
const DOWNLOADED = { ok: true, path: PATH, dir: `/home/lin/.local/share/Corvanta/${DIR}`, relativeDir: DIR, name: "pkg_ds_1.zip", size: 2048, sha256: SHA, verified: true, resumed: 1, reused: false };
const REF = { projectId: PID, datasetId: "ds_1", packageId: "pkg_ds_1", sha256: SHA, size: 2048, token: "tok_c04" };
const PULL = `POST /local/projects/${PID}/package`;
const IMPORTED = { dataset_id: "ds_raw_1", profile_summary: { n_rows: 5120, n_cols: 10 } };
const CONTENT = "/api/research/datasets/ds_1/download/content";

/** A command the page sent to the app, waiting for the test to answer it. */
interface Call {
  readonly command: string;
  readonly args: unknown;
  readonly answer: (value: unknown) => void;
  readonly refuse: (text: string) => void;
}

let calls: Call[];
let sent: SentRequest[];

const READY_WITH = (sha: string | null) => ({ ...READY, package_sha256: sha ?? "" });

const c04 = (download: typeof READY): Card =>
  cardWith({ id: "card_c04", kind: "download_location", stage: "dataset_ready", title: "C04 交付包下载", data: { dataset_id: "ds_1", package_id: "pkg_ds_1", download } });
const project = (download = READY): Project =>
  projectWith({ stage: "dataset_ready", cards: [cardWith({ id: "card_c03", kind: "dataset_spec", stage: "routed", status: "confirmed" }), c04(download)] });

function serve(table: Record<string, Reply | readonly Reply[]> = {}) {
  sent = installFetch(routes(table));
}

/** The app answers the oldest unanswered call of `command`. */
async function answer(command: string, value: unknown) {
  const call = calls.find((c) => c.command === command);
  if (call === undefined) throw new Error(`no ${command} call`);
  calls = calls.filter((c) => c !== call);
  call.answer(value);
  await drain();
  return call;
}

const report = (received: number, total: number | null, resumed = 0, datasetId = "ds_1") =>
  act(() => {
    window.dispatchEvent(new CustomEvent(PACKAGE_PROGRESS_EVENT, { detail: { datasetId, packageId: "pkg_ds_1", received, total, resumed } }));
  });

/** The app reports its work on the package in a phase: a check, an upload, a wait to reconnect. */
const reportPhase = (phase: string, received: number, total: number | null, retryAt: number | null = null) =>
  act(() => {
    window.dispatchEvent(new CustomEvent(PACKAGE_PROGRESS_EVENT, { detail: { datasetId: "ds_1", packageId: "pkg_ds_1", received, total, resumed: 0, phase, retryAt } }));
  });

const chipOf = (view: HTMLElement) => view.querySelector("[data-testid=delivery-ready] [role=status]")?.textContent;
const barOf = (view: HTMLElement, label: string) => view.querySelector(`[aria-label=${label}]`)?.getAttribute("aria-valuenow");

/** C04 shown with its package ready, and 下载数据包 pressed. */
async function startDownload() {
  serve();
  const rendered = renderCard(project());
  await drain();
  click(footer(rendered.view, "下载数据包"));
  await drain();
  return rendered;
}

const footer = (view: HTMLElement, label: string) => button(view.querySelector(".dfoot") as ParentNode, label);
const decisions = () => storedProject(PID).decisions;
const c04Data = () => storedProject(PID).cards.find((c) => c.id === "card_c04")?.data ?? {};

beforeEach(() => {
  page.inShell = true;
  calls = [];
  const invoke = (command: string, args: unknown) =>
    new Promise((resolve, reject) => calls.push({ command, args, answer: resolve, refuse: reject }));
  setShellBridge(invoke);
  setSession("tok_c04", { email: "lin@example.org" });
});

afterEach(() => {
  setShellBridge(null);
  vi.mocked(saveBlob).mockClear();
  clearCardTest();
});

describe("C04 in the desktop app", () => {
  it("downloads through the app into the project's directory, shows its progress and records what it did", async () => {
    const { view, toast } = await startDownload();
    expect(calls.map((c) => [c.command, c.args])).toEqual([["package_download", REF]]);
    expect(c04Data().shell_download).toMatchObject({ started_at: expect.any(String) });

    report(1024, 2048, 1);
    report(2000, 2048, 0, "ds_other");
    const chip = () => view.querySelector("[data-testid=delivery-ready] [role=status]")?.textContent;
    expect(chip()).toBe("⏳ 正在取包 · 取完即落到权威目录 · 50%（1.0 KB / 2.0 KB） · 已按 Range 续传 1 次");
    expect(view.querySelector("[aria-label=取包进度]")?.getAttribute("aria-valuenow")).toBe("50");
    expect(view.textContent).not.toContain("交给浏览器保存");
    // No copy of a package that is still being fetched.
    expect(button(view, "另选副本目录")?.disabled).toBe(true);

    await answer("package_download", DOWNLOADED);
    expect(button(view, "另选副本目录")?.disabled).toBe(false);
    expect(view.textContent).toContain(`sha256 校验通过 · 已落到权威目录 ${DIR}（只读）。`);
    expect(view.textContent).toContain("代理流中途停滞 1 次，已按 Range 续传补齐（size_bytes 复核通过）。");
    expect(view.textContent).toContain(PATH);
    expect(decisions()).toHaveLength(1);
    expect(decisions()[0]).toMatchObject({
      cardType: "download_location",
      choice: { dataset_id: "ds_1", mode: "proxy", package_sha256: SHA, size_bytes: 2048, filename: "pkg_ds_1.zip", sha256_verified: true },
      rationale: `桌面版按 8 MiB 分片断点续传取包，sha256 复核通过，落项目权威目录 ${DIR}（只读）。`,
    });
    expect(c04Data().shell_download).toBeNull();
    expect(toast).toHaveBeenCalledWith("ok", `数据包已落到权威目录 ${DIR}`);
    // Nothing went through the page.
    expect(sent).toHaveLength(0);
    expect(saveBlob).not.toHaveBeenCalled();
  });

  it("shows, logs and never sends on a mismatch the app found", async () => {
    const { view, toast } = await startDownload();
    const mismatch = { status: 0, code: "package_sha256_mismatch", message: "包体 sha256 与交付描述不一致，请重新下载" };
    await answer("package_download", { ok: false, error: mismatch, received: 2048, sha256: "f".repeat(64), name: "survey.zip" });
    expect(view.querySelector(".errbox")?.textContent).toBe("包体已下载但 sha256 与交付描述不一致，请重新下载后再导入。");
    expect(decisions()[0]?.choice).toMatchObject({ size_bytes: 2048, filename: "survey.zip", sha256_verified: false });
    expect(toast).toHaveBeenCalledWith("err", "包体 sha256 与交付描述不一致，请重新下载");
    expect(footer(view, "导入到本机引擎")?.title).toBe("引擎自行去后端拉包（JSON 模式）");
  });

  it("shows the app's failure, retries through the app, and records nothing", async () => {
    const { view } = await startDownload();
    const stalled = { status: 0, code: "download_stalled", message: "下载停滞：已收到 1024 字节 / 2048", received: 1024, expected: 2048 };
    await answer("package_download", { ok: false, error: stalled });
    expect(view.querySelector(".errbox")?.textContent).toContain("下载数据包失败：下载停滞：已收到 1024 字节 / 2048（download_stalled）");
    expect(c04Data().shell_download).toBeNull();
    click(button(view.querySelector(".errbox") as ParentNode, "重试"));
    await drain();
    expect(calls.map((c) => c.command)).toEqual(["package_download"]);
    await answer("package_download", DOWNLOADED);
    expect(decisions()).toHaveLength(1);
  });

  it("a download that fails after a stored one shows the failure alone: the earlier success and its file are no longer claimed", async () => {
    serve();
    const { view } = renderCard(project());
    await drain();
    click(footer(view, "下载数据包"));
    await drain();
    await answer("package_download", DOWNLOADED);
    expect(view.textContent).toContain(`sha256 校验通过 · 已落到权威目录 ${DIR}（只读）。`);

    // The stored file is gone (a package still stored would have been reused), and the platform answers a login page.
    click(footer(view, "重新下载"));
    await drain();
    const portal = {
      status: 200,
      code: "http_200",
      message: "平台返回的不是数据包（HTTP 200 · text/html · 校园网登录），可能是代理或网络登录页；已下载的部分已保留，请先登录网络（例如在浏览器中打开任一网页完成登录）后重试",
    };
    await answer("package_download", { ok: false, error: portal });
    expect(view.querySelector(".errbox")?.textContent).toContain(`下载数据包失败：${portal.message}（http_200）`);
    expect(view.textContent).not.toContain("sha256 校验通过");
    expect(view.textContent).not.toContain(PATH);
    expect(footer(view, "下载数据包")).not.toBeNull();
    // The import no longer counts on a stored package: the engine pulls it (the app fetches it if that fails).
    expect(footer(view, "导入到本机引擎")?.title).toBe("引擎自行去后端拉包（JSON 模式）");
  });

  it("a card shown again during the app's download asks again, joins it, and records it once", async () => {
    serve();
    const first = renderCard(project());
    await drain();
    click(footer(first.view, "下载数据包"));
    await drain();
    const again = first.showAgain();
    await drain();
    // The view shown again asks on its own, and the app joins the two calls to one download.
    expect(calls.map((c) => c.command)).toEqual(["package_download", "package_download"]);
    expect(calls[1]?.args).toEqual(REF);
    report(512, 2048);
    expect(again.view.textContent).toContain("正在取包 · 取完即落到权威目录");
    await answer("package_download", DOWNLOADED);
    await answer("package_download", DOWNLOADED);
    expect(decisions()).toHaveLength(1);
    expect(c04Data().shell_download).toBeNull();
    const told = [...first.toast.mock.calls, ...again.toast.mock.calls].filter(([, text]) => String(text).startsWith("数据包已落到"));
    expect(told).toHaveLength(1);
    expect(again.view.textContent).toContain(`sha256 校验通过 · 已落到权威目录 ${DIR}（只读）。`);
  });

  it.each([
    ["a chosen folder", { ok: true, path: "/home/lin/副本/pkg_ds_1 (1).zip" }, "ok", "副本已写到 /home/lin/副本/pkg_ds_1 (1).zip"],
    ["a cancelled chooser", { ok: true, path: null }, null, null],
    ["no stored package", { ok: false, error: { status: 0, code: "no_package", message: "还没有下载好的数据包" } }, "err", "另存副本失败：还没有下载好的数据包（no_package）"],
  ])("copies the stored package on 另选副本目录: %s", async (_case, outcome, kind, text) => {
    serve();
    const { view, toast } = renderCard(project());
    await drain();
    click(button(view, "另选副本目录"));
    await drain();
    const { token: _token, ...withoutToken } = REF;
    expect(calls.map((c) => [c.command, c.args])).toEqual([["package_copy", withoutToken]]);
    await answer("package_copy", outcome);
    if (kind === null) expect(toast).not.toHaveBeenCalled();
    else expect(toast).toHaveBeenCalledWith(kind, text);
    expect(view.textContent?.includes("副本已写到")).toBe(kind === "ok");
    expect(decisions()).toHaveLength(0);
  });

  it("an engine pull that fails for a download reason hands over to the app, which sends the package to the engine", async () => {
    serve({
      [PULL]: json(422, { detail: { code: "bad_download_url", message: "无法访问下载地址" } }),
      "GET /local/jobs/job_up": json(200, { job_id: "job_up", status: "succeeded", progress: 1, result: IMPORTED }),
    });
    const { view, toast, storedCard } = renderCard(project());
    await drain();
    click(footer(view, "导入到本机引擎"));
    await drain();
    expect(toast).toHaveBeenCalledWith("info", "引擎拉包失败（无法访问下载地址（bad_download_url）），改由桌面版取包后直传引擎");
    expect(calls.map((c) => [c.command, c.args])).toEqual([["package_import", REF]]);
    report(1024, 2048);
    expect(view.textContent).toContain("正在取包 · 落到权威目录后上传到本机引擎 · 50%");
    expect(view.textContent).toContain("上传包体到本机引擎并导入");

    await answer("package_import", { ok: true, answer: { job_id: "job_up", status: "queued" }, download: DOWNLOADED });
    expect(storedCard("card_c04")?.status).toBe("confirmed");
    const c05 = storedProject(PID).cards.find((c) => c.kind === "import_check");
    expect(c05?.data).toMatchObject({ dataset_id: "ds_raw_1", import_job_id: "job_up", summary: "已导入 · 5,120 行 × 10 列" });
    // The page pulled once and fetched nothing itself.
    expect(sent.map((r) => `${r.method} ${r.url}`).filter((r) => r !== "GET /local/jobs/job_up")).toEqual([PULL]);
  });

  it("after a download through the app, the import sends the stored package at once", async () => {
    serve({ "GET /local/jobs/job_up": json(200, { job_id: "job_up", status: "succeeded", progress: 1, result: IMPORTED }) });
    const { view, storedCard } = renderCard(project());
    await drain();
    click(footer(view, "下载数据包"));
    await drain();
    await answer("package_download", DOWNLOADED);
    expect(footer(view, "导入到本机引擎")?.title).toBe("直接上传已取到的包体");
    click(footer(view, "导入到本机引擎"));
    await drain();
    expect(calls.map((c) => [c.command, c.args])).toEqual([["package_import", REF]]);
    // The app sends what it keeps: there is no fetch to show.
    expect(view.textContent).not.toContain("正在取包");
    expect(view.textContent).toContain("上传包体到本机引擎并导入");
    await answer("package_import", { ok: true, answer: { job_id: "job_up", status: "queued" }, download: { ...DOWNLOADED, reused: true } });
    expect(storedCard("card_c04")?.status).toBe("confirmed");
    expect(sent.some((r) => r.method === "POST")).toBe(false);
  });

  it("shows the app's check of a partial file, then its wait to reconnect with the bytes kept", async () => {
    const { view } = await startDownload();
    reportPhase("check", 512, 1024);
    expect(chipOf(view)).toBe("⏳ 正在校验… · 50%（512 B / 1.0 KB）");
    expect(barOf(view, "校验进度")).toBe("50");
    report(1536, 2048);
    expect(chipOf(view)).toBe("⏳ 正在取包 · 取完即落到权威目录 · 75%（1.5 KB / 2.0 KB）");
    reportPhase("wait", 1536, 2048, new Date(2026, 11, 13, 20, 31, 5).getTime());
    expect(chipOf(view)).toBe("⏳ 连接中断，等待重连 · 20:31:05 重试 · 已收到 75%（1.5 KB / 2.0 KB）");
    expect(barOf(view, "取包进度")).toBe("75");
    await answer("package_download", DOWNLOADED);
    expect(chipOf(view)).toBeUndefined();
  });

  it("an import of the stored package shows the app's check, then the bytes it sends", async () => {
    serve({ "GET /local/jobs/job_up": json(200, { job_id: "job_up", status: "succeeded", progress: 1, result: IMPORTED }) });
    const { view } = renderCard(project());
    await drain();
    click(footer(view, "下载数据包"));
    await drain();
    await answer("package_download", DOWNLOADED);
    click(footer(view, "导入到本机引擎"));
    await drain();
    reportPhase("check", 1024, 2048);
    expect(chipOf(view)).toBe("⏳ 正在校验… · 50%（1.0 KB / 2.0 KB）");
    expect(barOf(view, "校验进度")).toBe("50");
    reportPhase("upload", 512, 2048);
    expect(chipOf(view)).toBe("⏳ 正在上传到本机引擎 · 25%（512 B / 2.0 KB）");
    expect(barOf(view, "上传进度")).toBe("25");
    expect(view.textContent).not.toContain("正在取包");
    await answer("package_import", { ok: true, answer: { job_id: "job_up", status: "queued" }, download: { ...DOWNLOADED, reused: true } });
    expect(view.textContent).not.toContain("正在上传到本机引擎");
  });

  it("shows the check before a copy until the app has checked the package", async () => {
    serve();
    const { view } = renderCard(project());
    await drain();
    click(button(view, "另选副本目录"));
    await drain();
    reportPhase("check", 1024, 2048);
    expect(chipOf(view)).toBe("⏳ 正在校验… · 50%（1.0 KB / 2.0 KB）");
    reportPhase("check", 2048, 2048);
    expect(chipOf(view)).toBeUndefined();
    await answer("package_copy", { ok: true, path: null });
    expect(view.textContent).not.toContain("正在校验");
  });

  it.each([
    ["413 after part of the body", { status: 413, code: "package_too_large", message: "数据包超过本机引擎的上限" }],
    ["401 without reading it", { status: 401, code: "invalid_boot_token", message: "启动令牌无效" }],
    ["a close half-way", { status: 0, code: "engine_disconnected", message: "本机引擎在接收数据包时断开（已发送 1024 / 2048 字节），没有给出原因，请重试" }],
  ])("an engine that refuses the package (%s) is heard, not shown as down", async (_case, error) => {
    serve({ [PULL]: json(500, { detail: { code: "download_failed", message: "连接中断" } }) });
    const { view } = renderCard(project());
    await drain();
    click(footer(view, "导入到本机引擎"));
    await drain();
    await answer("package_import", { ok: false, error });
    const box = view.querySelector(".errbox")?.textContent ?? "";
    expect(box).toContain(`${error.message}（${error.code}）`);
    expect(box).not.toContain("请先启动");
  });

  it("an engine the app cannot reach shows the engine's box", async () => {
    serve({ [PULL]: json(500, { detail: { code: "download_failed", message: "连接中断" } }) });
    const { view } = renderCard(project());
    await drain();
    click(footer(view, "导入到本机引擎"));
    await drain();
    await answer("package_import", { ok: false, error: { status: 0, code: "engine_unreachable", message: "本机分析引擎未启动（127.0.0.1:5320）" } });
    expect(view.querySelector(".errbox")?.textContent).toContain("本机分析引擎未启动（127.0.0.1:5320）。请先启动");
  });
});

describe("C04 in a browser", () => {
  it("fetches in the page and hands the package to the browser, even where a command bridge is present", async () => {
    page.inShell = false;
    const bytes = packageBytes(2048);
    const server = packageFetch(bytes);
    vi.stubGlobal("fetch", vi.fn(server.fetchFn));
    const { view } = renderCard(project(READY_WITH(await sha256OfBytes(bytes))));
    await drain();
    expect(button(view, "另选副本目录")).toBeNull();
    expect(view.querySelector(".flash.warn")?.textContent).toContain("所以由页面取完整包再交给浏览器保存");
    click(footer(view, "下载数据包"));
    await drain();
    expect(calls).toHaveLength(0);
    expect(server.seen).toEqual([{ url: CONTENT, headers: { Authorization: "Bearer tok_c04" } }]);
    expect(view.textContent).toContain("sha256 校验通过 · 已交给浏览器保存。");
    expect(vi.mocked(saveBlob).mock.calls.map(([, name]) => name)).toEqual(["pkg_ds_1.zip"]);
    expect(decisions()[0]?.rationale).toBe("页内取包并交给浏览器保存（校验 sha256）；桌面版分片续传落项目权威目录为后续项。");
    expect(c04Data().shell_download).toBeUndefined();
  });
});
