import type { Balance } from "../api/platform";
import type { Card, Project } from "../projects/model";
import type { ToastFn } from "../widgets/toasts";

/** Applies a change to the latest stored state of the project and saves the result at once. */
export type ProjectUpdate = (change: (project: Project) => Project) => void;

/** What the workspace hands to the stage and to every card. */
export interface WorkspaceProps {
  readonly project: Project;
  readonly update: ProjectUpdate;
  readonly toast: ToastFn;
  readonly refreshBalance: () => void;
  readonly balance: Balance | null;
}

/** What every card component receives. */
export interface CardProps extends WorkspaceProps {
  readonly card: Card;
}
