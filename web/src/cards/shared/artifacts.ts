/** Figures and tables that an engine job lists (the files themselves are fetched by address). */

import { asList, asObject, asText } from "../../values";

export interface Artifact {
  readonly artifact_id: string;
  /** A thumbnail exists. */
  readonly thumb: boolean;
  readonly caption_zh: string;
  readonly name: string;
}

/** The listed artifacts that have an id; anything else is dropped. */
export function readArtifacts(value: unknown): Artifact[] {
  return asList(value).flatMap((item) => {
    const entry = asObject(item);
    if (entry === null || typeof entry.artifact_id !== "string" || entry.artifact_id === "") return [];
    return [
      {
        artifact_id: entry.artifact_id,
        thumb: entry.thumb === true,
        caption_zh: asText(entry.caption_zh),
        name: asText(entry.name),
      },
    ];
  });
}

/** What a tile or link says about an artifact: its caption, else its name. */
export const artifactCaption = (artifact: Pick<Artifact, "caption_zh" | "name">): string => (artifact.caption_zh !== "" ? artifact.caption_zh : artifact.name);
