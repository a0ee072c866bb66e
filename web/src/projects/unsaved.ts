import { STAGE_LABELS, type Card, type Project } from "./model";

/** Whether two records differ; records the reducers left alone are the very same objects. */
function differs(a: unknown, b: unknown): boolean {
  return a !== b && JSON.stringify(a) !== JSON.stringify(b);
}

function changedCards(stored: readonly Card[], attempted: readonly Card[]): string[] {
  const before = new Map(stored.map((card) => [card.id, card]));
  return attempted.filter((card) => differs(before.get(card.id), card)).map((card) => `卡片「${card.title}」`);
}

/**
 * What a change would have added to the stored project, for people: the
 * cards it made or changed, the messages and decisions it added, a new stage.
 */
export function unsavedChanges(stored: Project, attempted: Project): string[] {
  const parts = changedCards(stored.cards, attempted.cards);
  const messages = attempted.messages.length - stored.messages.length;
  if (messages > 0) parts.push(`${messages} 条对话消息`);
  const decisions = attempted.decisions.length - stored.decisions.length;
  if (decisions > 0) parts.push(`${decisions} 条决策`);
  if (attempted.stage !== stored.stage) parts.push(`阶段「${STAGE_LABELS[attempted.stage] ?? attempted.stage}」`);
  if (attempted.chargedCny !== stored.chargedCny) parts.push("费用记录");
  if (attempted.name !== stored.name || attempted.question !== stored.question) parts.push("项目名称或研究问题");
  return parts;
}
