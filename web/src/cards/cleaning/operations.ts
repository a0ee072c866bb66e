/**
 * The cleaning plan card's calls: the engine's detector, preview, join plan
 * and execution job, and the cleaning agent. Each resolves to what the card
 * shows or stores, or rejects with `RequestError`.
 */

import { chatCompletion } from "../../api/ai";
import { EngineApi, type EngineJobTicket } from "../shared/engineApi";
import { MODEL_ALIAS } from "../shared/compliance";
import type { ComplianceTier } from "../shared/compliance";
import type { CardContext } from "../shared/context";
import { readAdvice, type Advice } from "./advice";
import { readDetection, type Detection } from "./detection";
import { isBadRule, rulesToSend, type ExecMode } from "./execute";
import { readCleaningPreview, type CleaningPreview } from "./preview";
import { CLEANING_AGENT, CLEANING_SYSTEM_PROMPT, cleaningUserMessage, type CleaningPromptInput } from "./prompt";
import { enabledRules, type CleaningRule } from "./rules";
import { planOrError, type JoinRequest, type SupplementPlan } from "./join";

export async function detectRules(projectId: string, datasetId: string): Promise<Detection> {
  return readDetection(await EngineApi.cleanDetect(projectId, datasetId));
}

export async function previewRules(projectId: string, datasetId: string, rules: readonly CleaningRule[]): Promise<CleaningPreview> {
  return readCleaningPreview(await EngineApi.cleanPreview(projectId, datasetId, enabledRules(rules)));
}

export async function requestJoinPlan(projectId: string, datasetId: string): Promise<SupplementPlan> {
  return planOrError(await EngineApi.supplementPlan(projectId, { dataset_id: datasetId }));
}

export interface AdviceReply {
  readonly advice: Advice;
  readonly charge: number | null;
}

/** Asks the cleaning agent about the rules; only the profile summary and the rules leave the machine. */
export async function askAdvice(input: CleaningPromptInput, compliance: ComplianceTier): Promise<AdviceReply> {
  const reply = await chatCompletion(
    CLEANING_AGENT,
    MODEL_ALIAS,
    [
      { role: "system", content: CLEANING_SYSTEM_PROMPT },
      { role: "user", content: cleaningUserMessage(input) },
    ],
    { compliance },
  );
  return { advice: readAdvice(input.rules, reply.text), charge: reply.chargedCny };
}

export interface ExecutionRequest {
  readonly projectId: string;
  readonly mode: ExecMode;
  readonly rules: readonly CleaningRule[];
  readonly context: CardContext;
  readonly join: JoinRequest | null;
}

/**
 * Starts the execution job; resolves to its ticket. A skip whose
 * placeholder rule the engine refuses is sent once more with no rules.
 */
export async function startExecution(request: ExecutionRequest): Promise<EngineJobTicket> {
  const { projectId, mode, context, join } = request;
  const start = (rules: readonly unknown[]) =>
    EngineApi.cleanExecute(projectId, context.dataset_id, rules, join ?? undefined);
  try {
    return await start(rulesToSend(mode, request.rules));
  } catch (error) {
    if (mode !== "skip" || !isBadRule(error)) throw error;
    return start([]);
  }
}
