import type { DatasetCompliance } from "../../api/ai";
import type { Card, CardKind, Project } from "../../projects/model";
import { asObject, asText } from "../../values";

/** The one model named in every AI call. */
export const MODEL_ALIAS = "gpt-5.6-luna";

/** Research databases whose data may not leave the user's control; every other database is open. */
export const CONTROLLED_DATABASES: readonly string[] = ["mimic-iii", "mimic-iv", "eicu", "seer"];

const CONTROLLED: ReadonlySet<string> = new Set(CONTROLLED_DATABASES);

/** The cards that name the project's data source, read when no database choice is confirmed. */
const DATA_SOURCE_KINDS: ReadonlySet<CardKind> = new Set<CardKind>(["dataset_spec", "download_location", "import_check"]);

export type ComplianceTier = DatasetCompliance;

export function isControlledDatabase(id: unknown): boolean {
  return typeof id === "string" && CONTROLLED.has(id);
}

function tierOf(controlled: boolean): ComplianceTier {
  return controlled ? "controlled" : "open";
}

/** The tier a data-source card decides, or null when it names no database. */
function tierFromSourceCard(card: Card): ComplianceTier | null {
  const databaseId = card.data.database_id;
  if (typeof databaseId === "string") return tierOf(isControlledDatabase(databaseId));
  const imported = asObject(card.data.import_result);
  if (imported !== null && isControlledDatabase(imported.database_id)) return "controlled";
  return null;
}

/**
 * How much data the project's AI calls may see. The confirmed database choice
 * decides; without one, the latest card that names a data source.
 */
export function complianceTier(project: Project): ComplianceTier {
  const cards = project.cards;
  for (let i = cards.length - 1; i >= 0; i -= 1) {
    const card = cards[i] as Card;
    if (card.kind !== "db_candidates" || card.status !== "confirmed") continue;
    return tierOf(card.data.tier === "controlled" || isControlledDatabase(card.data.database_id));
  }
  for (let i = cards.length - 1; i >= 0; i -= 1) {
    const card = cards[i] as Card;
    if (!DATA_SOURCE_KINDS.has(card.kind)) continue;
    const tier = tierFromSourceCard(card);
    if (tier !== null) return tier;
  }
  return "open";
}

/**
 * The model for an agent. Always the one alias: a price sheet that prefers
 * another model for some agent must not change what is called or charged.
 */
export function modelFor(_agentId?: string, _preferred?: string | null): string {
  return MODEL_ALIAS;
}

/** The sheet's preferred model for an agent, when it names one. */
export function preferredModel(sheet: unknown, agentId: string): string | null {
  const defaults = asObject(asObject(asObject(sheet)?.agent_defaults)?.data_analysis);
  const preferred = asText(defaults?.[agentId]).trim();
  return preferred === "" ? null : preferred;
}
