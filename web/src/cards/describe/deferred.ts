import { addMessage, patchCard, type Card, type Project } from "../../projects/model";
import type { ToastFn } from "../../widgets/toasts";
import { cardCode } from "../definition";
import type { ProjectUpdate } from "../types";

/** The last descriptive-statistics card, when it was closed with "稍后" and can be reopened. */
export function findDeferredDescribe(project: Project): Card | null {
  for (let i = project.cards.length - 1; i >= 0; i -= 1) {
    const card = project.cards[i] as Card;
    if (card.kind !== "describe") continue;
    return card.status === "superseded" && card.data.deferred === true ? card : null;
  }
  return null;
}

/** Opens the deferred card again with its stored results; nothing is computed anew. */
export function reopenDeferred(project: Project): Project {
  const card = findDeferredDescribe(project);
  if (card === null) return project;
  const reopened = patchCard(card.id, {
    status: "awaiting_user",
    resolvedAt: null,
    data: { deferred: false, summary: "已重开 · 结果保留" },
  })(project);
  return addMessage(reopened, "system", `${cardCode("describe")} 描述统计已重开：沿用卡内已算好的结果，可继续改分组或进入 ${cardCode("method_select")}。`);
}

export function reopenDeferredDescribe(project: Project, update: ProjectUpdate, toast: ToastFn): void {
  if (findDeferredDescribe(project) === null) return;
  update(reopenDeferred);
  toast("info", `${cardCode("describe")} 描述统计已重开`);
}
