import { afterEach, describe, expect, it } from "vitest";
import { button, click, mount, unmountAll } from "../test/render";
import { reloadNotices } from "./reloadNotice";
import { StorageNotices } from "./StorageNotices";
import { copyTime, formatBytes, storageNotices } from "./storageNotice";

afterEach(unmountAll);

const COPY = "/home/u/.local/share/top.quillmoor.deskora/page-storage-copies/page-storage-20261212-171300-123.sqlite3";
const ASIDE = "/home/u/.local/share/top.quillmoor.deskora/page-storage-copies/damaged-20261213-090000-001.sqlite3";
const COPIES = "/home/u/.local/share/top.quillmoor.deskora/page-storage-copies";
const fine = { copies: COPIES, freeBytes: 10 * 1024 ** 3, keptAside: null, lowSpace: false, problem: null, restoredFrom: null };

describe("storageNotices", () => {
  it.each([
    ["outside the shell", undefined, []],
    ["an unchecked start (null)", null, []],
    ["a report of all well", fine, []],
    [
      "a damaged database replaced by a copy",
      { ...fine, problem: "damaged", restoredFrom: COPY, keptAside: ASIDE },
      [["restored", "err", `项目数据文件已损坏，已从 2026-12-12 17:13 的备份恢复项目。原文件已另存为:${ASIDE}`]],
    ],
    [
      "a missing database replaced by a copy",
      { ...fine, problem: "missing", restoredFrom: COPY },
      [["restored", "err", "项目数据文件丢失，已从 2026-12-12 17:13 的备份恢复项目。"]],
    ],
    [
      "an empty database replaced by a copy",
      { ...fine, problem: "empty", restoredFrom: COPY, keptAside: ASIDE },
      [["restored", "err", `项目数据文件为空，已从 2026-12-12 17:13 的备份恢复项目。原文件已另存为:${ASIDE}`]],
    ],
    [
      "a damaged database without any copy",
      { ...fine, problem: "damaged", keptAside: ASIDE },
      [["unrestored", "err", `项目数据文件已损坏，且未能从备份恢复。原文件已另存为:${ASIDE}；备份文件夹:${COPIES}`]],
    ],
    [
      "a missing database whose copies could not be put back",
      { ...fine, problem: "missing" },
      [["unrestored", "err", `项目数据文件丢失，且未能从备份恢复。备份文件夹:${COPIES}`]],
    ],
    [
      "low free space",
      { ...fine, lowSpace: true, freeBytes: 3 * 1024 * 1024 + 512 * 1024 },
      [["lowSpace", "warn", "数据文件夹所在磁盘可用空间仅剩 3.5 MB，新的更改可能无法保存。请先释放磁盘空间再继续。"]],
    ],
    [
      "both at once, the restore first",
      { ...fine, problem: "missing", restoredFrom: COPY, lowSpace: true, freeBytes: 1000 },
      [
        ["restored", "err", "项目数据文件丢失，已从 2026-12-12 17:13 的备份恢复项目。"],
        ["lowSpace", "warn", "数据文件夹所在磁盘可用空间仅剩 0 KB，新的更改可能无法保存。请先释放磁盘空间再继续。"],
      ],
    ],
  ])("%s", (_name, report, expected) => {
    expect(storageNotices(report).map((n) => [n.key, n.tone, n.text])).toEqual(expected);
  });

  it("names a copy without a time by its path", () => {
    const [notice] = storageNotices({ ...fine, problem: "damaged", restoredFrom: "/x/copy.sqlite3" });
    expect(notice.text).toBe("项目数据文件已损坏，已从 备份(/x/copy.sqlite3)恢复项目。");
  });
});

describe("copyTime and formatBytes", () => {
  it.each([
    [COPY, "2026-12-12 17:13"],
    ["/x/page-storage-2026.sqlite3", null],
  ])("copyTime(%s)", (path, time) => expect(copyTime(path)).toBe(time));

  it.each([
    [0, "0 KB"],
    [1023, "0 KB"],
    [900 * 1024, "900 KB"],
    [1024 * 1024, "1.0 MB"],
    [64 * 1024 * 1024 - 1, "64.0 MB"],
  ])("formatBytes(%d)", (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe("StorageNotices", () => {
  it("shows each notice as an alert until its button closes it", () => {
    const notices = storageNotices({ ...fine, problem: "missing", restoredFrom: COPY, lowSpace: true, freeBytes: 0 });
    const view = mount(<StorageNotices notices={notices} />).container;
    const alerts = () => [...view.querySelectorAll('[role="alert"]')].map((n) => n.className);
    expect(alerts()).toEqual(["storage-notice err", "storage-notice warn"]);
    click(button(view, "知道了"));
    expect(alerts()).toEqual(["storage-notice warn"]);
    click(button(view, "知道了"));
    expect(view.innerHTML).toBe("");
  });
});

describe("the notice of a page loaded again after its process ended", () => {
  const setFlag = (flag: unknown) =>
    Object.defineProperty(window, "__CORVANTA_PAGE_RELOADED__", { value: flag, configurable: true });
  afterEach(() => setFlag(undefined));

  it.each([
    ["an ordinary load", undefined, []],
    ["a crashed process", { reason: "crashed" }, ["页面进程意外退出，已自动重新载入。项目保存在本机，未受影响。"]],
    ["a process ended for its memory", { reason: "memory" }, ["页面进程因内存不足被结束，已自动重新载入。项目保存在本机，未受影响。"]],
    ["an unknown reason", { reason: "bored" }, []],
    ["a bare text", "crashed", []],
    ["null", null, []],
  ])("%s", (_, flag, texts) => {
    setFlag(flag);
    expect(reloadNotices().map((notice) => notice.text)).toEqual(texts);
  });

  it("shows as a warning that closes like the others", () => {
    setFlag(Object.freeze({ reason: "crashed" }));
    const view = mount(<StorageNotices />).container;
    expect([...view.querySelectorAll('[role="alert"]')].map((n) => [n.className, n.textContent])).toEqual([
      ["storage-notice warn", "页面进程意外退出，已自动重新载入。项目保存在本机，未受影响。知道了"],
    ]);
    click(button(view, "知道了"));
    expect(view.innerHTML).toBe("");
  });
});
