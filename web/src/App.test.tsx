import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import App from "./App";
import { getToken, getUser, setSession } from "./api/session";
import { TopUpEvents } from "./api/topup";
import { newProject } from "./projects/model";
import { PROJECTS_KEY } from "./projects/store";
import { installFetch, json, routes } from "./test/fakeFetch";
import { storeProjects } from "./test/projects";
import { button, click, mount, settle, texts, typeInto, unmountAll } from "./test/render";

const signInHeading = (view: HTMLElement) => view.querySelector(".modal h2")?.textContent === "登录 Quillmoor";

const PLATFORM = routes({
  "GET /api/auth/privacy-consent": json(200, { policy_hash: "h", version_label: "v1" }),
  "POST /api/auth/login": json(200, { token: "tok", user: { email: "lin@example.com" } }),
  "GET /api/billing/balance": json(200, { amount: 3, plan: "basic" }),
});

// The screens behind the sign-in load on demand; loaded once here, they then
// arrive within a settle, as they do from the program's own files.
beforeAll(() => import("./SignedInScreens"));

beforeEach(() => {
  installFetch(PLATFORM);
});

afterEach(() => {
  unmountAll();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

async function showApp(): Promise<HTMLElement> {
  const { container } = mount(<App />);
  await settle();
  return container;
}

describe("App", () => {
  it("shows the sign-in screen with the product and version until a user signs in", async () => {
    const view = await showApp();
    expect(signInHeading(view)).toBe(true);
    expect(view.querySelector(".apptitle")?.textContent).toBe("Corvanta · 数据分析 · v0.1.0");
  });

  describe("signed in", () => {
    beforeEach(() => setSession("tok", { email: "lin@example.com" }));

    it("opens a project in its workspace and goes back to the list", async () => {
      const view = await showApp();
      click(button(view, "用示例题目开始"));
      click(button(view, "创建并开始澄清"));
      expect(view.querySelector(".apptitle")?.textContent).toBe("Corvanta · 美国成人腰围与自报冠心病的加权关联");
      expect(texts(view, ".toast")).toEqual(["项目「美国成人腰围与自报冠心病的加权关联」已创建×"]);
      expect(view.querySelector(".stage-entries h2")?.textContent).toBe("没有活动卡");
      expect(texts(view, ".chat .msg.user .bub")).toEqual(["美国成人腰围与自报冠心病的加权关联"]);
      click(button(view, "‹ 项目列表"));
      expect(view.querySelector("h1")?.textContent).toBe("我的项目");
    });

    it("signs out from the account chip, keeping the projects", async () => {
      window.localStorage.setItem(PROJECTS_KEY, "[]");
      const view = await showApp();
      click(view.querySelector(".acct-chip"));
      click(button(view, "退出登录"));
      expect(signInHeading(view)).toBe(true);
      expect([getToken(), getUser()]).toEqual([null, null]);
      expect(window.localStorage.getItem(PROJECTS_KEY)).toBe("[]");
    });

    it("after signing out and in as another account shows only that account's projects", async () => {
      // Any address signs in as itself.
      installFetch((request) =>
        request.method === "POST" && request.url === "/api/auth/login"
          ? json(200, { token: "tok2", user: { email: (request.json as { email: string }).email } })
          : PLATFORM(request),
      );
      storeProjects(
        { ...newProject("prj_lin", "林的项目", "", "2026-01-03T00:00:00.000Z"), account: "lin@example.com" },
        { ...newProject("prj_wang", "王的项目", "", "2026-01-02T00:00:00.000Z"), account: "wang@example.com" },
        newProject("prj_old", "早先的项目", "", "2026-01-01T00:00:00.000Z"),
      );
      const view = await showApp();
      expect(texts(view, ".proj-card h3")).toEqual(["林的项目", "早先的项目"]);
      click(view.querySelector(".acct-chip"));
      click(button(view, "退出登录"));
      typeInto(view.querySelector('input[autocomplete="username"]'), "wang@example.com");
      typeInto(view.querySelector('input[type="password"]'), "pw");
      click(button(view, "登录"));
      await settle();
      expect(texts(view, ".proj-card h3")).toEqual(["王的项目", "早先的项目"]);
      click(button(view, "＋ 新建项目"));
      click(button(view, "创建并开始澄清"));
      const stored = JSON.parse(window.localStorage.getItem(PROJECTS_KEY) ?? "[]") as { account?: string }[];
      expect(stored.map((project) => project.account)).toEqual(["lin@example.com", "wang@example.com", undefined, "wang@example.com"]);
    });

    it("tells the user when a project could not be stored", async () => {
      const view = await showApp();
      vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
        throw new DOMException("full", "QuotaExceededError");
      });
      click(button(view, "＋ 新建项目"));
      click(button(view, "创建并开始澄清"));
      expect(texts(view, ".toast.err")).toEqual([
        "新项目「未命名项目」未能创建：本机存储已满或拒绝写入（已用 0%）。已保存的项目都完好；请先删除不需要的项目。×",
      ]);
      expect(view.querySelector(".modal h2")?.textContent).toBe("新建项目");
    });

    it("shows the top-up dialog when the balance is used up", async () => {
      const view = await showApp();
      act(() => void TopUpEvents.emit(402, "token_balance_insufficient", "余额不足"));
      expect(view.querySelector('[data-testid="paywall-card"]')).not.toBeNull();
    });
  });
});
