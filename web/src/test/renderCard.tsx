import { vi } from "vitest";
import type { Balance } from "../api/platform";
import type { Card, Project } from "../projects/model";
import { WorkspaceScreen } from "../workspace/WorkspaceScreen";
import { storeProjects, storedProject } from "./projects";
import { setSession } from "../api/session";
import { forgetWorkHere } from "../cards/shared/runningHere";
import { mount, unmountAll } from "./render";

export interface RenderedCard {
  /** The whole workspace, whose stage draws the project's active card. */
  readonly view: HTMLElement;
  readonly toast: ReturnType<typeof vi.fn>;
  readonly refreshBalance: ReturnType<typeof vi.fn>;
  /** The card with that id as stored now; the first card when no id is given. */
  storedCard(id?: string): Card | undefined;
  /** Closes the workspace and opens it again on the project as stored, as the user leaving it and coming back does. */
  showAgain(): RenderedCard;
}

const TEST_BALANCE: Balance = { amount: 10, plan: "basic" };

/**
 * Stores the project and opens it in the workspace, so that its active card is
 * drawn as the user sees it: through the stage host and the card registry,
 * with every change saved at once.
 */
export function renderCard(project: Project, balance: Balance | null = TEST_BALANCE): RenderedCard {
  storeProjects(project);
  return openWorkspace(project.id, balance);
}

function openWorkspace(projectId: string, balance: Balance | null): RenderedCard {
  const toast = vi.fn();
  const refreshBalance = vi.fn();
  const mounted = mount(
    <WorkspaceScreen projectId={projectId} balance={balance} refreshBalance={refreshBalance} onBack={() => {}} toast={toast} />,
  );
  const storedCard = (id?: string) => {
    const cards = storedProject(projectId).cards;
    return id === undefined ? cards[0] : cards.find((card) => card.id === id);
  };
  const showAgain = () => {
    mounted.unmount();
    return openWorkspace(projectId, balance);
  };
  return { view: mounted.container, toast, refreshBalance, storedCard, showAgain };
}

/** A signed-in page whose AI calls go straight to the platform (the relay has its own tests). */
export function signInWithoutRelay(): void {
  setSession("tok", { email: "lin@example.org" });
  window.localStorage.setItem("velde.useAiJobs", "0");
}

/** Unmounts the workspace, restores fetch and empties the page's storage and its marks of running work after a card test. */
export function clearCardTest(): void {
  unmountAll();
  forgetWorkHere();
  vi.unstubAllGlobals();
  window.localStorage.clear();
}
