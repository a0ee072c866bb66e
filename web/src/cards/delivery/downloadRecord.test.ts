import { describe, expect, it } from "vitest";
import type { Project } from "../../projects/model";
import { cardWith, projectWith } from "../../test/projects";
import {
  addDownloadDecision,
  downloadNotice,
  downloadRationale,
  dropShellDownload,
  finishShellDownload,
  markShellDownload,
  shellDownloadOf,
  shellDownloadResult,
  type DownloadResult,
} from "./downloadRecord";
import type { DeliveryDescriptor } from "./rules";
import type { StoredPackage } from "./shellPackage";

const SHA = "a".repeat(56) + "12345678";
const DESCRIPTOR: DeliveryDescriptor = { download_url: "https://p/x", package_sha256: SHA, mode: "proxy", size_bytes: 1536, expires_at: "" };
const STORED: StoredPackage = {
  path: "/home/lin/.local/share/Corvanta/projects/prj_1/datasets/pkg_9/pkg_9.zip",
  relativeDir: "projects/prj_1/datasets/pkg_9/",
  name: "pkg_9.zip",
  size: 1536,
  sha256: SHA,
  resumed: 2,
  reused: false,
};
const pageResult = (verified: boolean): DownloadResult => ({ via: "page", name: "pkg.zip", size: 1536, verified, resumed: 0, stored: null });

const project = (data: Record<string, unknown> = {}): Project =>
  projectWith({ stage: "dataset_ready", cards: [cardWith({ id: "card_c04", kind: "download_location", stage: "dataset_quoted", data: { dataset_id: "ds_1", ...data } })] });
const c04 = (p: Project) => p.cards.find((c) => c.id === "card_c04");

describe("download decision", () => {
  it("logs every download with what was received and whether it verified", () => {
    const next = addDownloadDecision(addDownloadDecision(project(), "ds_1", DESCRIPTOR, pageResult(false)), "ds_1", DESCRIPTOR, pageResult(true));
    expect(next.decisions.map((d) => [d.seq, d.cardType, d.stage, d.source, d.chargedCny])).toEqual([
      [1, "download_location", "dataset_ready", "user", null],
      [2, "download_location", "dataset_ready", "user", null],
    ]);
    expect(next.decisions[0]?.choice).toEqual({
      dataset_id: "ds_1",
      mode: "proxy",
      package_sha256: SHA,
      size_bytes: 1536,
      filename: "pkg.zip",
      sha256_verified: false,
    });
    expect(next.decisions[1]?.choice.sha256_verified).toBe(true);
    expect(next.decisions[0]?.rationale).toBe("页内取包并交给浏览器保存（校验 sha256）；桌面版分片续传落项目权威目录为后续项。");
  });

  it("records the desktop app's download with the app's own file name, size and check", () => {
    const result = shellDownloadResult({ verified: true, stored: { ...STORED, name: "包.zip", size: 1530 } }, "pkg_9.zip");
    const [decision] = addDownloadDecision(project(), "ds_1", DESCRIPTOR, result).decisions;
    expect(decision?.choice).toEqual({
      dataset_id: "ds_1",
      mode: "proxy",
      package_sha256: SHA,
      size_bytes: 1530,
      filename: "包.zip",
      sha256_verified: true,
    });
  });

  it.each([
    ["a fresh download", { verified: true, stored: STORED } as const, "桌面版按 8 MiB 分片断点续传取包，sha256 复核通过，落项目权威目录 projects/prj_1/datasets/pkg_9/（只读）。"],
    ["a stored package used again", { verified: true, stored: { ...STORED, reused: true } } as const, "项目权威目录 projects/prj_1/datasets/pkg_9/ 已有 sha256 复核通过的同一包体，沿用，未重新下载。"],
    ["a digest mismatch", { verified: false, received: 99, sha256: "b".repeat(64), name: null } as const, "桌面版按 8 MiB 分片断点续传取包，sha256 与交付描述不一致：已删除取到的字节，未落项目权威目录。"],
  ])("says what the desktop app did: %s", (_case, outcome, rationale) => {
    expect(downloadRationale(shellDownloadResult(outcome, "pkg_9.zip"))).toBe(rationale);
  });

  it("names a mismatched download as the app says it would have named it", () => {
    const outcome = { verified: false, received: 99, sha256: "b".repeat(64), name: "数据包.zip" } as const;
    expect(shellDownloadResult(outcome, "pkg_9.zip")).toMatchObject({ name: "数据包.zip", size: 99, verified: false });
  });

  it("names a mismatched download after its package when the app does not say, with the bytes it received", () => {
    expect(shellDownloadResult({ verified: false, received: 99, sha256: "b".repeat(64), name: null }, "pkg_9.zip")).toEqual({
      via: "shell",
      name: "pkg_9.zip",
      size: 99,
      verified: false,
      resumed: 0,
      stored: null,
    });
  });

  it.each([
    [pageResult(true), "ok", "数据包已交给浏览器保存"],
    [pageResult(false), "err", "包体 sha256 与交付描述不一致，请重新下载"],
    [shellDownloadResult({ verified: true, stored: STORED }, "x.zip"), "ok", "数据包已落到权威目录 projects/prj_1/datasets/pkg_9/"],
    [shellDownloadResult({ verified: true, stored: { ...STORED, reused: true } }, "x.zip"), "ok", "权威目录 projects/prj_1/datasets/pkg_9/ 已有同一包体，沿用"],
    [shellDownloadResult({ verified: false, received: 1, sha256: "", name: null }, "x.zip"), "err", "包体 sha256 与交付描述不一致，请重新下载"],
  ])("tells the user where the package went (%#)", (result, kind, text) => {
    expect(downloadNotice(result)).toEqual({ kind, text });
  });
});

describe("the mark of the desktop app's running download", () => {
  const record = (p: Project) => addDownloadDecision(p, "ds_1", DESCRIPTOR, pageResult(true));

  it("is kept on the card until the download is recorded, once", () => {
    const marked = markShellDownload("card_c04", "2024-05-01T08:00:00.000Z")(project());
    expect(shellDownloadOf(c04(marked)?.data ?? {})).toBe("2024-05-01T08:00:00.000Z");
    const first = finishShellDownload("card_c04", "2024-05-01T08:00:00.000Z", record)(marked);
    expect(first.recorded).toBe(true);
    expect(first.project.decisions).toHaveLength(1);
    expect(shellDownloadOf(c04(first.project)?.data ?? {})).toBeNull();
    // Another view that joined the same download comes back with it: nothing more is recorded.
    const second = finishShellDownload("card_c04", "2024-05-01T08:00:00.000Z", record)(first.project);
    expect(second).toEqual({ project: first.project, recorded: false });
  });

  it("is let go only by its own download", () => {
    const later = markShellDownload("card_c04", "2024-05-01T09:00:00.000Z")(project());
    expect(dropShellDownload("card_c04", "2024-05-01T08:00:00.000Z")(later)).toBe(later);
    expect(finishShellDownload("card_c04", "2024-05-01T08:00:00.000Z", record)(later).recorded).toBe(false);
    expect(shellDownloadOf(c04(dropShellDownload("card_c04", "2024-05-01T09:00:00.000Z")(later))?.data ?? {})).toBeNull();
  });

  it.each([{}, { shell_download: null }, { shell_download: { started_at: "" } }, { shell_download: "2024" }])("reads no mark from %j", (data) => {
    expect(shellDownloadOf(data)).toBeNull();
  });
});
