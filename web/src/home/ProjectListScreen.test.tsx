import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Balance } from "../api/platform";
import type { SessionUser } from "../api/session";
import { newProject, type Project } from "../projects/model";
import { ProjectStore } from "../projects/store";
import { storeProjects } from "../test/projects";
import { button, click, mount, texts, typeInto, unmountAll } from "../test/render";
import { ProjectListScreen } from "./ProjectListScreen";
import { EXAMPLE_QUESTION, projectNameFor } from "./projectList";

let onOpen: ReturnType<typeof vi.fn<(project: Project) => void>>;
let toast: ReturnType<typeof vi.fn<(kind: string, text: string) => void>>;

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-03-01T08:00:00.000Z") });
  onOpen = vi.fn();
  toast = vi.fn();
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  window.localStorage.clear();
});

const LIN = { display_name: "林", email: "lin@example.com" };

function show(balance: Balance | null = null, user: SessionUser = LIN): HTMLElement {
  return mount(<ProjectListScreen user={user} balance={balance} onOpen={onOpen} toast={toast} />).container;
}

const tileNames = (view: HTMLElement) => texts(view, ".proj-card h3");
const count = (view: HTMLElement) => view.querySelector('[data-testid="project-count"]')?.textContent;

describe("projectNameFor", () => {
  const thirty = "一二三四五六七八九十".repeat(3);
  it.each([
    ["  自定名称 ", thirty, "自定名称"],
    ["", thirty, thirty.slice(0, 24)],
    ["  ", `  ${EXAMPLE_QUESTION} `, EXAMPLE_QUESTION],
    ["", "", "未命名项目"],
    ["", "😀".repeat(30), "😀".repeat(24)],
  ])("name %j and question %j give %j", (name, question, expected) => {
    expect(projectNameFor(name, question)).toBe(expected);
  });
});

describe("creating a project", () => {
  it("starts from the example question, named by it, and opens the new project", () => {
    const view = show();
    click(button(view, "用示例题目开始"));
    expect((view.querySelector("textarea") as HTMLTextAreaElement).value).toBe(EXAMPLE_QUESTION);
    click(button(view, "创建并开始澄清"));
    const [created] = ProjectStore.list();
    expect(created).toMatchObject({ name: EXAMPLE_QUESTION, question: EXAMPLE_QUESTION, stage: "intake" });
    expect(created?.messages).toMatchObject([{ seq: 1, role: "user", text: EXAMPLE_QUESTION }]);
    expect(onOpen).toHaveBeenCalledWith(created);
    expect(toast).toHaveBeenCalledWith("ok", `项目「${EXAMPLE_QUESTION}」已创建`);
    expect(view.querySelector(".modal")).toBeNull();
    expect(tileNames(view)).toEqual([EXAMPLE_QUESTION]);
  });

  it("names the project by the first 24 characters of a longer question", () => {
    const question = "成人腰围身高比与自报冠心病患病风险的横断面加权关联及其性别差异分析";
    const view = show();
    click(button(view, "＋ 新建项目"));
    typeInto(view.querySelector("textarea"), `  ${question}`);
    click(button(view, "创建并开始澄清"));
    expect(ProjectStore.list()[0]).toMatchObject({ name: Array.from(question).slice(0, 24).join(""), question });
  });

  it("keeps what was typed when the dialog is closed", () => {
    const view = show();
    click(button(view, "＋ 新建项目"));
    typeInto(view.querySelector(".modal input"), "草稿");
    click(view.querySelector(".modal-mask"));
    expect(view.querySelector(".modal")).toBeNull();
    click(button(view, "＋ 新建项目"));
    expect((view.querySelector(".modal input") as HTMLInputElement).value).toBe("草稿");
  });
});

describe("projects of the signed-in account", () => {
  const at = (day: number) => `2026-01-0${day}T00:00:00.000Z`;
  beforeEach(() => {
    storeProjects(
      { ...newProject("prj_lin", "林的项目", "", at(4)), account: "lin@example.com" },
      { ...newProject("prj_wang", "王的项目", "", at(3)), account: "wang@example.com" },
      newProject("prj_old", "早先的项目", "", at(2)),
    );
  });

  it.each<[string, SessionUser, string[]]>([
    ["an account sees its own projects and those of no account", LIN, ["林的项目", "早先的项目"]],
    ["the address is matched without regard to case", { email: " WANG@example.com" }, ["王的项目", "早先的项目"]],
    ["a user without an address sees only projects of no account", { display_name: "匿名" }, ["早先的项目"]],
  ])("%s", (_case, user, names) => {
    const view = show(null, user);
    expect(tileNames(view)).toEqual(names);
    expect(count(view)).toBe(String(names.length));
  });

  it("records the account on a new project, which the other account then does not see", () => {
    const view = show();
    click(button(view, "＋ 新建项目"));
    typeInto(view.querySelector(".modal input"), "新项目");
    click(button(view, "创建并开始澄清"));
    expect(ProjectStore.list()[0]).toMatchObject({ name: "新项目", account: "lin@example.com" });
    expect(tileNames(view)).toEqual(["新项目", "林的项目", "早先的项目"]);
    expect(tileNames(show(null, { email: "wang@example.com" }))).toEqual(["王的项目", "早先的项目"]);
  });
});

describe("searching", () => {
  beforeEach(() => {
    storeProjects(
      { ...newProject("prj_a", "腰围研究", "", "2026-01-03T00:00:00.000Z") },
      { ...newProject("prj_b", "血压", "收缩压与腰围 的关系", "2026-01-02T00:00:00.000Z") },
      { ...newProject("prj_c", "睡眠", "", "2026-01-01T00:00:00.000Z") },
    );
  });

  it.each([
    ["", ["腰围研究", "血压", "睡眠"]],
    ["   ", ["腰围研究", "血压", "睡眠"]],
    ["腰围", ["腰围研究", "血压"]],
    ["腰围 ", ["血压"]],
    ["Sleep", []],
  ])("for %j shows %j while the count chip counts all", (search, names) => {
    const view = show();
    typeInto(view.querySelector(".search-input"), search);
    expect(tileNames(view)).toEqual(names);
    expect(count(view)).toBe("3");
    expect(view.querySelector(".empty") !== null).toBe(names.length === 0);
  });
});

describe("the title bar", () => {
  it.each([
    [null, "💳 余额 … · —"],
    [{ amount: 12.5, currency: "CNY", plan: "pro" }, "💳 余额 ¥12.50 · pro"],
  ])("with balance %j reads %j", (balance, text) => {
    const view = show(balance);
    expect(texts(view, ".tb-right .chip")).toEqual([text, "👤 林", "🔒 行级数据不出本机"]);
  });
});

describe("deleting a project", () => {
  beforeEach(() => storeProjects(newProject("prj_a", "甲", "q"), newProject("prj_b", "乙", "")));

  const deleteButtons = (view: HTMLElement) => [...view.querySelectorAll<HTMLButtonElement>(".proj-card .ops button:last-of-type")];

  it("needs a second click within 4 s", () => {
    const view = show();
    click(deleteButtons(view)[0]);
    expect(tileNames(view)).toEqual(["甲", "乙"]);
    expect(texts(view, ".proj-card .confirm2")).toEqual(["再点一次删除"]);
    click(deleteButtons(view)[0]);
    expect(tileNames(view)).toEqual(["乙"]);
    expect(ProjectStore.get("prj_a")).toBeNull();
    expect(toast).toHaveBeenCalledWith("ok", "已删除「甲」");
  });

  it.each([
    ["after the 4 s passed", () => act(() => vi.advanceTimersByTime(4000)), 0],
    ["after a click on another project's delete", (view: HTMLElement) => click(deleteButtons(view)[1]), 1],
  ])("starts over %s", (_case, between, armed) => {
    const view = show();
    click(deleteButtons(view)[0]);
    between(view);
    expect(view.querySelectorAll(".confirm2")).toHaveLength(armed);
    click(deleteButtons(view)[0]);
    expect(tileNames(view)).toEqual(["甲", "乙"]);
    expect(toast).not.toHaveBeenCalled();
  });
});

describe("a long list", () => {
  // How long drawing takes is what bench/home-list.mjs measures and prints.
  it("draws 1,000 projects, the newest first", () => {
    vi.useRealTimers();
    const projects = Array.from({ length: 1000 }, (_, i) =>
      newProject(`prj_${i}`, `项目 ${i}`, "美国成人腰围与自报冠心病的加权关联", new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString()),
    );
    storeProjects(...projects);
    const view = show();
    expect(view.querySelectorAll(".proj-card")).toHaveLength(1000);
    expect(tileNames(view)[0]).toBe("项目 999");
  }, 30_000);
});
