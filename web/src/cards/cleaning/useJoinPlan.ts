import { useCallback, useState } from "react";
import { errorText } from "../../api/errors";
import type { Card } from "../../projects/model";
import { asTextList } from "../../values";
import { patchLive, withLatestCard } from "../shared/cardOps";
import { cleaningSummary } from "./detection";
import type { ProjectUpdate } from "../types";
import {
  initialChoice,
  joinableSet,
  joinRequest,
  readSupplementPlan,
  switchJoin,
  tickTable,
  type JoinChoice,
  type JoinRequest,
  type SupplementPlan,
} from "./join";
import { requestJoinPlan } from "./operations";
import { readCleaningRules } from "./rules";

export interface JoinPlanState {
  /** Template ids the detector found. */
  readonly available: readonly string[];
  /** The plan at hand: read by this view, else the stored one; null without one. */
  readonly plan: SupplementPlan | null;
  readonly loading: boolean;
  readonly error: string | null;
  readonly joinable: readonly string[];
  readonly choice: JoinChoice;
  /** Whether a request has been made by this view. */
  readonly requested: boolean;
  requestPlan(available: readonly string[]): Promise<void>;
  setOn(on: boolean): void;
  tick(templateId: string, ticked: boolean): void;
  /** The join the execution asks for now, or null. */
  request(): JoinRequest | null;
}

/** The supplementary-table section's state: the engine's join plan, the switch and the selection. */
export function useJoinPlan(projectId: string, card: Card, update: ProjectUpdate): JoinPlanState {
  // undefined: this view has not read a plan, so the stored one stands; null: the request failed.
  const [read, setRead] = useState<SupplementPlan | null | undefined>(undefined);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [requested, setRequested] = useState(false);
  const available = asTextList(card.data.supplement_available);
  const plan = read === undefined ? readSupplementPlan(card.data.supplement_plan) : read;
  const joinable = joinableSet(plan, available);
  const choice = initialChoice(joinable, card.data.supplement_on, card.data.supplement_tables);
  const datasetId = typeof card.data.dataset_id === "string" ? card.data.dataset_id : "";

  const store = useCallback(
    (next: JoinChoice) => update(patchLive(card.id, { data: { supplement_on: next.on, supplement_tables: [...next.tables] } })),
    [card.id, update],
  );

  const requestPlan = useCallback(
    async (tables: readonly string[]) => {
      if (tables.length === 0 || datasetId === "") return;
      setRequested(true);
      setLoading(true);
      setError(null);
      try {
        const answer = await requestJoinPlan(projectId, datasetId);
        const joinableNow = joinableSet(answer, tables);
        const next = initialChoice(joinableNow, card.data.supplement_on, card.data.supplement_tables);
        setRead(answer);
        // The summary, shown in the chat, now counts the tables the plan can join, as the section does.
        update(
          withLatestCard(card.id, (latest, project) =>
            patchLive(card.id, {
              data: {
                supplement_plan: answer,
                supplement_on: next.on,
                supplement_tables: [...next.tables],
                summary: cleaningSummary(readCleaningRules(latest.data.rules), joinableNow.length),
              },
            })(project),
          ),
        );
      } catch (failure) {
        setError(errorText(failure));
        setRead(null);
      } finally {
        setLoading(false);
      }
    },
    [projectId, datasetId, card.id, card.data.supplement_on, card.data.supplement_tables, update],
  );

  return {
    available,
    plan,
    loading,
    error,
    joinable,
    choice,
    requested,
    requestPlan,
    setOn: (on) => store(switchJoin(choice, on, joinable)),
    tick: (templateId, ticked) => store(tickTable(choice, templateId, ticked)),
    request: () => joinRequest(choice, joinable),
  };
}
