import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, describe, expect, it } from "vitest";
import type { PackageProgress } from "./package";
import { clockTime, progressDisplay } from "./progressDisplay";
import { progressOf } from "./shellPackage";

// The times shown are the user's: this file runs on a clock eight hours ahead
// of UTC, where the machines running the tests usually keep UTC, which would
// hide UTC hours shown as local ones.
const zoneBefore = process.env.TZ;
process.env.TZ = "Asia/Shanghai";
afterAll(() => {
  if (zoneBefore === undefined) delete process.env.TZ;
  else process.env.TZ = zoneBefore;
});

const TO_DIR = "取完即落到权威目录";
// 20:31:05 in Shanghai.
const RETRY_AT = Date.UTC(2026, 11, 13, 12, 31, 5);

describe("the display of a package's progress", () => {
  it.each<[string, PackageProgress | null, string, number | null, string]>([
    ["nothing heard yet", null, "正在取包 · 取完即落到权威目录", null, "取包进度"],
    ["a download of no phase", { received: 1024, total: 2048, resumed: 0 }, "正在取包 · 取完即落到权威目录 · 50%（1.0 KB / 2.0 KB）", 50, "取包进度"],
    [
      "a download resumed",
      { received: 1536, total: 2048, resumed: 2, phase: "download", retryAt: null },
      "正在取包 · 取完即落到权威目录 · 75%（1.5 KB / 2.0 KB） · 已按 Range 续传 2 次",
      75,
      "取包进度",
    ],
    ["a download of no known size", { received: 5, total: null, resumed: 0, phase: "download" }, "正在取包 · 取完即落到权威目录", null, "取包进度"],
    ["a check", { received: 512, total: 2048, resumed: 0, phase: "check", retryAt: null }, "正在校验… · 25%（512 B / 2.0 KB）", 25, "校验进度"],
    ["a check done", { received: 2048, total: 2048, resumed: 0, phase: "check" }, "正在校验… · 100%（2.0 KB / 2.0 KB）", 100, "校验进度"],
    ["an upload", { received: 1024, total: 4096, resumed: 0, phase: "upload" }, "正在上传到本机引擎 · 25%（1.0 KB / 4.0 KB）", 25, "上传进度"],
    [
      "a wait to reconnect",
      { received: 1024, total: 2048, resumed: 1, phase: "wait", retryAt: RETRY_AT },
      "连接中断，等待重连 · 20:31:05 重试 · 已收到 50%（1.0 KB / 2.0 KB） · 已按 Range 续传 1 次",
      50,
      "取包进度",
    ],
    ["a wait of no known size or time", { received: 700, total: null, resumed: 0, phase: "wait", retryAt: null }, "连接中断，等待重连 · 已收到 700 B", null, "取包进度"],
  ])("%s", (_case, progress, label, percent, barLabel) => {
    expect(progressDisplay(progress, TO_DIR)).toEqual({ label, percent, barLabel });
  });

  it.each([
    [Date.UTC(2026, 0, 1, 19, 4, 5), "03:04:05"],
    [Date.UTC(2026, 11, 31, 15, 59, 59, 999), "23:59:59"],
  ])("tells the time %s on the user's clock as %s", (at, text) => {
    expect(clockTime(at)).toBe(text);
  });
});

// The events the app dispatches for each kind of work, which the app's own
// tests check it dispatches exactly so (tests/contracts/package-progress.json).
const APP_EVENTS = JSON.parse(
  readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), "../../../../tests/contracts/package-progress.json"), "utf8"),
) as Record<string, { datasetId: string; packageId: string }>;

describe("the app's progress events, as the card shows them", () => {
  it.each([
    ["download", "正在取包 · 取完即落到权威目录 · 50%（1.0 KB / 2.0 KB） · 已按 Range 续传 1 次"],
    ["check", "正在校验… · 50%（1.0 KB / 2.0 KB）"],
    ["upload", "正在上传到本机引擎 · 50%（1.0 KB / 2.0 KB）"],
    ["wait", "连接中断，等待重连 · 22:40:00 重试 · 已收到 50%（1.0 KB / 2.0 KB） · 已按 Range 续传 1 次"],
  ])("%s", (kind, label) => {
    const event = APP_EVENTS[kind];
    expect(event).toBeDefined();
    const progress = progressOf(event, event?.datasetId ?? "", event?.packageId ?? "");
    expect(progressDisplay(progress, TO_DIR).label).toBe(label);
  });

  it("covers every kind of work the app reports", () => {
    expect(Object.keys(APP_EVENTS).sort()).toEqual(["check", "download", "upload", "wait"]);
  });
});
