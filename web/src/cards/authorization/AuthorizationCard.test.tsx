import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setSession } from "../../api/session";
import type { Card } from "../../projects/model";
import { installFetch } from "../../test/fakeFetch";
import { cardWith, projectWith } from "../../test/projects";
import { button, click, typeInto, unmountAll } from "../../test/render";
import { renderCard } from "../../test/renderCard";

const NOW = Date.UTC(2025, 2, 3, 10, 0, 0);

function c02a(data: Record<string, unknown>, fields: Partial<Card> = {}): Card {
  return cardWith({
    id: "card_a",
    kind: "authorization_attest",
    stage: "routed",
    title: "C02a 受控库授权自证",
    data: { database_id: "mimic-iv", display_name: "MIMIC-IV", holder_name: "林", institution: "协和", ...data },
    ...fields,
  });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  setSession("tok", { email: "lin@example.org" });
  installFetch(() => "hang");
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  window.localStorage.clear();
});

describe("the authorization card", () => {
  it.each<[string, string, boolean, number]>([
    ["an overdue review warns and fills the bar", "2025-03-01T08:00:00Z", true, 100],
    ["a review in time shows the banner", "2025-03-03T09:15:00Z", false, 2],
  ])("pending: %s", (_case, submittedAt, overdue, percent) => {
    const { view } = renderCard(projectWith({ cards: [c02a({ mode: "pending", submitted_at: submittedAt, authorization_id: "auth_1" })] }));
    expect(view.textContent?.includes("⚠ 审核超过 48 小时")).toBe(overdue);
    expect(view.querySelector('[role="progressbar"]')?.getAttribute("aria-valuenow")).toBe(String(percent));
    expect(view.querySelector('[data-testid="review-sla"]')?.textContent).toContain(overdue ? "50.0 h / 48 h" : "45 min / 48 h");
    expect(view.textContent).toContain('license_reference = "authz:auth_1"');
  });

  it("rejected: the note, the explanation on request, and back to the form keeping the digest", () => {
    const { view, storedCard, toast } = renderCard(
      projectWith({ cards: [c02a({ mode: "rejected", review_note: "", credential_sha256: "a".repeat(64), evidence_file_ref: "evf_1" })] }),
    );
    expect(view.querySelector('[data-testid="review-note"]')?.textContent).toBe("（管理员未填写审核意见）");
    click(button(view, "查看模板包说明"));
    expect(view.textContent).toContain("模板包（template_only）是什么");
    click(button(view, "收起模板包说明"));
    expect(view.textContent).not.toContain("模板包（template_only）是什么");
    click(button(view, "修正后重新提交"));
    expect(toast).toHaveBeenCalledWith("info", "已回到自证表单（证据文件需重传）");
    expect(storedCard()?.data).toMatchObject({ mode: "form", credential_sha256: "a".repeat(64), evidence_file_ref: null });
    expect(view.textContent).toContain("沿用上次编号 · sha256 aaaaaaaa…");
    click(button(view, "改填新编号"));
    expect(view.querySelector("#authz-credential")).not.toBeNull();
  });

  it("form: the submit button waits for every tick; cancelling returns to C02", () => {
    const { view, storedCard } = renderCard(projectWith({ cards: [c02a({ mode: "form", rows_delivery_enabled: true })] }));
    const submit = () => button(view, "提交自证以获取行级数据");
    expect(submit()?.disabled).toBe(true);
    view.querySelectorAll<HTMLInputElement>(".dbody .ck input").forEach((box) => click(box));
    expect(view.textContent).toContain("承诺声明 · 5 / 5 须全部勾选");
    expect(submit()?.disabled).toBe(false);
    click(button(view, "取消"));
    expect(storedCard()).toMatchObject({ status: "rejected", data: { summary: "MIMIC-IV · 取消自证" } });
  });

  it("form: a wrong kind is flagged at once and the typed number is never stored", () => {
    const { view, storedCard } = renderCard(projectWith({ cards: [c02a({ mode: "form", credential_kind: "seer_agreement" })] }));
    expect(view.textContent).toContain("该库要求 physionet_dua；提交会被 422 credential_kind_not_allowed_for_database 拒绝。");
    typeInto(view.querySelector("#authz-credential"), "secret-number-42");
    expect(JSON.stringify(storedCard())).not.toContain("secret-number-42");
    expect(window.localStorage.getItem("velde.projects")).not.toContain("secret-number-42");
  });
});
