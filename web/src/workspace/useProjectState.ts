import { useCallback, useEffect, useState } from "react";
import type { ProjectUpdate } from "../cards/types";
import type { Project } from "../projects/model";
import { ProjectStore } from "../projects/store";

export interface ProjectState {
  /** The project as last saved here; null when it is not stored. */
  readonly project: Project | null;
  readonly update: ProjectUpdate;
}

/**
 * One stored project and the one way to change it. `update` applies each
 * change to the project as stored at the moment of the call, never to a copy
 * taken earlier, so a late AI reply composes with what the user did while it
 * was pending. A change that returns the same project is no change. What
 * is stored meanwhile by others (a call started by an earlier view of the
 * project, which still stores its answer) shows here too.
 */
export function useProjectState(projectId: string): ProjectState {
  const [shown, setShown] = useState<{ readonly id: string; readonly project: Project | null }>(() => ({
    id: projectId,
    project: ProjectStore.get(projectId),
  }));
  let current = shown;
  if (shown.id !== projectId) {
    current = { id: projectId, project: ProjectStore.get(projectId) };
    setShown(current);
  }

  useEffect(
    () =>
      ProjectStore.onWrite(() => {
        const stored = ProjectStore.get(projectId);
        setShown((before) => (before.id !== projectId || before.project === stored ? before : { id: projectId, project: stored }));
      }),
    [projectId],
  );

  const update = useCallback<ProjectUpdate>(
    (change) => {
      const latest = ProjectStore.get(projectId);
      if (latest === null) return;
      const next = change(latest);
      if (next === latest) return;
      const saved = ProjectStore.save(next);
      setShown((before) => (before.id === projectId ? { id: projectId, project: saved } : before));
    },
    [projectId],
  );

  return { project: current.project, update };
}
