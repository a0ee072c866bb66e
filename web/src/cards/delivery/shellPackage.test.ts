import { afterEach, describe, expect, it, vi } from "vitest";
import { RequestError } from "../../api/errors";
import { setShellBridge } from "../../test/shellPage";
import { isEngineUnreachable } from "../shared/engineApi";
import {
  PACKAGE_PROGRESS_EVENT,
  authoritativeDir,
  makePackageBridge,
  packageBridge,
  packageRef,
  progressOf,
  readCopyOutcome,
  readDownloadOutcome,
  readImportOutcome,
} from "./shellPackage";

const SHA = "0123456789abcdef".repeat(4);
const DOWNLOADED = {
  ok: true,
  path: "/data/projects/prj_1/datasets/pkg_9/pkg_9.zip",
  dir: "/data/projects/prj_1/datasets/pkg_9",
  relativeDir: "projects/prj_1/datasets/pkg_9/",
  name: "pkg_9.zip",
  size: 2048,
  sha256: SHA,
  verified: true,
  resumed: 2,
  reused: false,
};
const STORED = { path: DOWNLOADED.path, relativeDir: DOWNLOADED.relativeDir, name: "pkg_9.zip", size: 2048, sha256: SHA, resumed: 2, reused: false };
const REF = { projectId: "prj_1", datasetId: "ds_1", packageId: "pkg_9", sha256: SHA, size: 2048, token: "tok_1" };

afterEach(() => {
  setShellBridge(null);
});

describe("the desktop app's package answers", () => {
  it("reads a stored package, and one the app already kept", () => {
    expect(readDownloadOutcome(DOWNLOADED)).toEqual({ verified: true, stored: STORED });
    expect(readDownloadOutcome({ ...DOWNLOADED, reused: true, resumed: undefined })).toEqual({
      verified: true,
      stored: { ...STORED, reused: true, resumed: 0 },
    });
  });

  it("reads a digest mismatch as an outcome, with the bytes received, the digest found and the name the file would have had", () => {
    const mismatch = {
      ok: false,
      error: { status: 0, code: "package_sha256_mismatch", message: "包体 sha256 与交付描述不一致，请重新下载" },
      received: 2047,
      sha256: "f".repeat(64),
      name: "survey.zip",
    };
    expect(readDownloadOutcome(mismatch)).toEqual({ verified: false, received: 2047, sha256: "f".repeat(64), name: "survey.zip" });
    expect(readDownloadOutcome({ ...mismatch, name: undefined })).toMatchObject({ verified: false, name: null });
  });

  it.each([
    [
      "a stall",
      { ok: false, error: { status: 0, code: "download_stalled", message: "下载停滞：已收到 10 字节 / 20", received: 10, expected: 20 } },
      { status: 0, code: "download_stalled", message: "下载停滞：已收到 10 字节 / 20" },
    ],
    [
      "the platform's refusal",
      { ok: false, error: { status: 410, code: "artifact_expired", message: "交付包已过期" } },
      { status: 410, code: "artifact_expired", message: "交付包已过期" },
    ],
    ["an error without its fields", { ok: false }, { status: 0, code: "shell_error", message: "桌面程序未能完成 package_download（shell_error）" }],
    ["a success without its path", { ...DOWNLOADED, path: undefined }, { status: 0, code: "invalid_response", message: "桌面程序的回答缺少字段（package_download）" }],
    ["a success that is not verified", { ...DOWNLOADED, verified: false }, { code: "invalid_response" }],
    ["no answer at all", null, { code: "shell_error" }],
  ])("fails a download on %s with the app's status, code and message", (_case, answer, error) => {
    expect(() => readDownloadOutcome(answer)).toThrow(RequestError);
    expect(() => readDownloadOutcome(answer)).toThrow(expect.objectContaining(error));
  });

  it.each([
    [{ ok: true, path: "/home/lin/副本/pkg_9 (1).zip" }, "/home/lin/副本/pkg_9 (1).zip"],
    [{ ok: true, path: null }, null],
  ])("reads where a copy went, or that the user cancelled (%#)", (answer, path) => {
    expect(readCopyOutcome(answer)).toBe(path);
  });

  it.each([
    [{ ok: false, error: { status: 0, code: "no_package", message: "还没有存好的数据包" } }, "no_package"],
    [{ ok: false, error: { status: 0, code: "io_error", message: "磁盘已满" } }, "io_error"],
    [{ ok: true }, "invalid_response"],
  ])("fails a copy with the app's code (%#)", (answer, code) => {
    expect(() => readCopyOutcome(answer)).toThrow(expect.objectContaining({ code }));
  });

  it("reads an import as the engine's job answer and the package the app sent", () => {
    const answer = { job_id: "job_up", status: "queued" };
    expect(readImportOutcome({ ok: true, answer, download: DOWNLOADED })).toEqual({ answer, stored: STORED });
    expect(readImportOutcome({ ok: true, answer, download: null })).toEqual({ answer, stored: null });
  });

  it("maps a failed import as the page's engine client does, an unreachable engine included", () => {
    const refused = () => readImportOutcome({ ok: false, error: { status: 507, code: "disk_full", message: "磁盘已满" } });
    expect(refused).toThrow(expect.objectContaining({ status: 507, code: "disk_full", message: "磁盘已满" }));
    try {
      readImportOutcome({ ok: false, error: { status: 0, code: "engine_unreachable", message: "本机分析引擎未启动（127.0.0.1:5320）" } });
      expect.unreachable();
    } catch (error) {
      expect(isEngineUnreachable(error)).toBe(true);
    }
  });

  it.each([
    ["413 after part of the body", { status: 413, code: "package_too_large", message: "数据包超过本机引擎的上限" }],
    ["401 without reading it", { status: 401, code: "invalid_boot_token", message: "启动令牌无效" }],
    ["a close half-way", { status: 0, code: "engine_disconnected", message: "本机引擎在接收数据包时断开（已发送 1048576 / 2048000 字节），没有给出原因，请重试" }],
  ])("keeps an engine's refusal (%s) as its own error, not the engine being down", (_case, error) => {
    try {
      readImportOutcome({ ok: false, error });
      expect.unreachable();
    } catch (thrown) {
      expect(thrown).toMatchObject(error);
      expect(isEngineUnreachable(thrown)).toBe(false);
    }
  });

  const EVENT = { datasetId: "ds_1", packageId: "pkg_9", received: 1024, total: 2048, resumed: 0 };
  it.each([
    [{ ...EVENT, resumed: 1 }, { received: 1024, total: 2048, resumed: 1, phase: "download", retryAt: null }],
    [{ ...EVENT, received: 5, total: null }, { received: 5, total: null, resumed: 0, phase: "download", retryAt: null }],
    [{ ...EVENT, phase: "download", retryAt: null }, { received: 1024, total: 2048, resumed: 0, phase: "download", retryAt: null }],
    [{ ...EVENT, phase: "check", retryAt: null }, { received: 1024, total: 2048, resumed: 0, phase: "check", retryAt: null }],
    [{ ...EVENT, phase: "upload", retryAt: 17 }, { received: 1024, total: 2048, resumed: 0, phase: "upload", retryAt: null }],
    [{ ...EVENT, phase: "wait", retryAt: 1_797_000_000_000 }, { received: 1024, total: 2048, resumed: 0, phase: "wait", retryAt: 1_797_000_000_000 }],
    [{ ...EVENT, phase: "wait", retryAt: "soon" }, { received: 1024, total: 2048, resumed: 0, phase: "wait", retryAt: null }],
    [{ ...EVENT, phase: "rewind" }, { received: 1024, total: 2048, resumed: 0, phase: "download", retryAt: null }],
    [{ datasetId: "ds_2", packageId: "pkg_9", received: 5, total: 9, resumed: 0 }, null],
    [{ datasetId: "ds_1", packageId: "", received: 5, total: 9, resumed: 0 }, null],
    [{ datasetId: "ds_1", packageId: "pkg_9", received: "5", total: 9, resumed: 0 }, null],
    [null, null],
  ])("takes progress only about this package: %j", (detail, progress) => {
    expect(progressOf(detail, "ds_1", "pkg_9")).toEqual(progress);
  });
});

describe("names and places", () => {
  it.each([
    ["pkg_9", "projects/prj_1/datasets/pkg_9/"],
    [null, "projects/prj_1/datasets/0123456789…89abcdef/"],
  ])("names the authoritative directory after the package id, else the abbreviated hash (%s)", (packageId, dir) => {
    expect(authoritativeDir("prj_1", packageId, SHA)).toBe(dir);
  });

  it.each([
    [2048, 2048],
    [0, 0],
    [-1, 0],
    [20.5, 0],
    [Number.NaN, 0],
  ])("tells the app the descriptor's size %s as %s", (size, told) => {
    const descriptor = { package_sha256: SHA, size_bytes: size };
    expect(packageRef("prj_1", "ds_1", null, descriptor, null)).toEqual({ projectId: "prj_1", datasetId: "ds_1", packageId: "", sha256: SHA, size: told, token: null });
  });
});

describe("the commands over the bridge", () => {
  it("calls each command with the contract's arguments, the copy without the token", async () => {
    const invoke = vi.fn(async (command: string) => {
      if (command === "package_download") return DOWNLOADED;
      if (command === "package_copy") return { ok: true, path: "/tmp/x.zip" };
      return { ok: true, answer: { job_id: "job_up" }, download: DOWNLOADED };
    });
    const bridge = makePackageBridge(invoke);
    await bridge.download(REF);
    await bridge.copy(REF);
    await bridge.importPackage(REF);
    const { token: _token, ...withoutToken } = REF;
    expect(invoke.mock.calls).toEqual([
      ["package_download", REF],
      ["package_copy", withoutToken],
      ["package_import", REF],
    ]);
  });

  it("turns a call the bridge refused into the card's error", async () => {
    const bridge = makePackageBridge(() => Promise.reject("command package_download is not granted to this window"));
    await expect(bridge.download(REF)).rejects.toMatchObject({
      status: 0,
      code: "shell_refused",
      message: "桌面程序拒绝了 package_download：command package_download is not granted to this window",
    });
  });

  it("hears the progress of its package until told to stop", () => {
    const heard: unknown[] = [];
    const stop = makePackageBridge(vi.fn()).onProgress("ds_1", "pkg_9", (progress) => heard.push(progress));
    const report = (detail: unknown) => window.dispatchEvent(new CustomEvent(PACKAGE_PROGRESS_EVENT, { detail }));
    report({ datasetId: "ds_1", packageId: "pkg_9", received: 1, total: 2, resumed: 0 });
    report({ datasetId: "ds_other", packageId: "pkg_9", received: 7, total: 9, resumed: 0 });
    stop();
    report({ datasetId: "ds_1", packageId: "pkg_9", received: 2, total: 2, resumed: 0 });
    expect(heard).toEqual([{ received: 1, total: 2, resumed: 0, phase: "download", retryAt: null }]);
  });

  it("is there only in the desktop app with its bridge", () => {
    const invoke = vi.fn();
    expect(packageBridge({ inShell: true })).toBeNull();
    setShellBridge(invoke);
    expect(packageBridge({ inShell: false })).toBeNull();
    expect(packageBridge({ inShell: true })).not.toBeNull();
  });
});
