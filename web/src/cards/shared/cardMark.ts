/**
 * A mark a card keeps in its data while work it started runs beyond its view
 * or the page (an engine job, a download the desktop app runs). The mark is
 * named by an id, so that only the work it names lets go of it, and only the
 * first view that comes back with that work records its outcome.
 */
import { patchCard, type CardData, type Project } from "../../projects/model";
import type { ProjectUpdate } from "../types";

/** Reads the id of the mark a card's data holds, or null. */
export type MarkReader = (data: CardData) => string | null;

function markIn(project: Project, cardId: string, read: MarkReader): string | null {
  const card = project.cards.find((candidate) => candidate.id === cardId);
  return card === undefined ? null : read(card.data);
}

/** Lets go of the mark under `key` named `id`, unless the card has been marked anew since. */
export function forgetMark(cardId: string, key: string, read: MarkReader, id: string): (project: Project) => Project {
  return (project) => (markIn(project, cardId, read) === id ? patchCard(cardId, { data: { [key]: null } })(project) : project);
}

/** A project after a finishing change, and whether the change recorded the outcome. */
export interface Finished {
  readonly project: Project;
  readonly recorded: boolean;
}

/**
 * Records the outcome of the work marked `id` and lets go of its mark in one
 * change; once the mark is gone, the same outcome brought by another view
 * (or after a reload) changes nothing. `recorded` tells whether `change`
 * itself changed the project.
 */
export function finishMark(
  cardId: string,
  key: string,
  read: MarkReader,
  id: string,
  change: (project: Project) => Project,
): (project: Project) => Finished {
  return (project) => {
    if (markIn(project, cardId, read) !== id) return { project, recorded: false };
    const changed = change(project);
    return { project: forgetMark(cardId, key, read, id)(changed), recorded: changed !== project };
  };
}

/** Applies a finishing change through `update`; true when it recorded the outcome, false when another view had. */
export function recordOnce(update: ProjectUpdate, finish: (project: Project) => Finished): boolean {
  let recorded = false;
  update((project) => {
    const done = finish(project);
    recorded = done.recorded;
    return done.project;
  });
  return recorded;
}
