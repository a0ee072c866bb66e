import type { CardContext } from "../cards/shared/context";
import type { Card, ChatMessage, DecisionEntry, Project } from "../projects/model";
import { PROJECTS_KEY } from "../projects/store";

const AT = "2025-03-04T05:06:07.000Z";

/** The dataset context of a card late in the chain: an imputed dataset of an open database. */
export function contextWith(fields: Partial<CardContext> = {}): CardContext {
  return {
    dataset_id: "ds_imp",
    raw_dataset_id: "ds_raw",
    survey_design: null,
    ai_mode: "rules",
    database_id: "nhanes",
    supplemented_dataset_id: null,
    ...fields,
  };
}

/** A card with every field set; the test names what matters to it. */
export function cardWith(fields: Partial<Card> & Pick<Card, "id" | "kind">): Card {
  return {
    stage: "intake",
    status: "awaiting_user",
    blocking: true,
    allowChat: false,
    title: fields.id,
    data: {},
    estCostCny: null,
    chargedCny: null,
    chargedSource: "none",
    createdAt: AT,
    resolvedAt: null,
    ...fields,
  };
}

/** A decision-log row by the user at the fixed test time; the test names what matters to it. */
export function decisionWith(fields: Partial<DecisionEntry> & Pick<DecisionEntry, "cardType" | "stage">): DecisionEntry {
  return { seq: 1, at: AT, source: "user", choice: {}, rationale: "", chargedCny: null, ...fields };
}

/** A chat message stamped at the fixed test time. */
export function messageWith(seq: number, role: ChatMessage["role"], text: string, cardId: string | null = null): ChatMessage {
  return { seq, role, text, cardId, at: AT };
}

/** A project with every field set; the test names what matters to it. */
export function projectWith(fields: Partial<Project> = {}): Project {
  return {
    id: "prj_test0001",
    name: "腰围研究",
    question: "美国成人腰围与自报冠心病的加权关联",
    stage: "intake",
    createdAt: AT,
    updatedAt: AT,
    chargedCny: 0,
    messages: [],
    cards: [],
    decisions: [],
    ...fields,
  };
}

/** Puts projects into the page's storage as the store keeps them. */
export function storeProjects(...projects: Project[]): void {
  window.localStorage.setItem(PROJECTS_KEY, JSON.stringify(projects));
}

/** The stored project with that id, read straight from storage. */
export function storedProject(id = "prj_test0001"): Project {
  const list = JSON.parse(window.localStorage.getItem(PROJECTS_KEY) ?? "[]") as Project[];
  const found = list.find((project) => project.id === id);
  if (found === undefined) throw new Error(`no stored project ${id}`);
  return found;
}
