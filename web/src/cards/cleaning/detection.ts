/** The detector's answer and what the card stores of it. */

import type { CardData } from "../../projects/model";
import { asObject, asText, asTextList } from "../../values";
import { numericEntries } from "./preview";
import { readCleaningRules, rulesSummary, type CleaningRule } from "./rules";

export interface Detection {
  readonly rules: readonly CleaningRule[];
  readonly delta_est: unknown;
  readonly upstream_transforms: unknown;
  /** Template ids of the supplementary tables that could be joined. */
  readonly supplement_available: readonly string[];
}

export function readDetection(answer: unknown): Detection {
  const record = asObject(answer) ?? {};
  return {
    rules: readCleaningRules(record.rules),
    delta_est: record.delta_est,
    upstream_transforms: record.upstream_transforms,
    supplement_available: asTextList(record.supplement_available),
  };
}

/** The card's one-line state: its rules, and how many supplementary tables can be joined. */
export function cleaningSummary(rules: readonly CleaningRule[], joinableTables: number): string {
  return rulesSummary(rules) + (joinableTables > 0 ? ` · ${joinableTables} 张补充表可并入` : "");
}

/**
 * The card data after a detection: rules, estimates and transforms as
 * returned, and the summary, which counts the detector's tables until a
 * join plan tells which of them can be joined.
 */
export function detectionData(detection: Detection): CardData {
  return {
    rules: detection.rules,
    delta_est: detection.delta_est,
    upstream_transforms: detection.upstream_transforms,
    detected: true,
    supplement_available: detection.supplement_available,
    summary: cleaningSummary(detection.rules, detection.supplement_available.length),
  };
}

/** Detection has run when the card holds rules or says so. */
export function hasDetected(data: CardData): boolean {
  return data.detected === true || (Array.isArray(data.rules) && data.rules.length > 0);
}

/** The detector's estimates shown as small cards: numeric entries only. */
export const deltaCards = (deltaEst: unknown): [string, number][] => Object.entries(numericEntries(deltaEst));

/** The platform's transformations as stored: a list, or none. */
export const upstreamTransforms = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** One transformation as text: "{label} · {detail}", or a plain value as it is. */
export function transformText(transform: unknown): string {
  const record = asObject(transform);
  if (record === null) return String(transform);
  const label = asText(record.label);
  const detail = asText(record.detail);
  return detail === "" ? label : `${label} · ${detail}`;
}
