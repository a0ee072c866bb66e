// The sheets of the home screen, the workspace and the cards, loaded with
// them after the page's own (main.tsx); the responsive rules last.
import "./styles/chat.css";
import "./styles/cards.css";
import "./styles/dataset.css";
import "./styles/source.css";
import "./styles/delivery.css";
import "./styles/preparation.css";
import "./styles/home.css";
import "./styles/analysis.css";
import "./styles/responsive.css";
import { useCallback, useState } from "react";
import type { SignedIn } from "./auth/LoginGate";
import { ProjectListScreen } from "./home/ProjectListScreen";
import { accountKey, visibleTo } from "./projects/account";
import type { Project } from "./projects/model";
import { ProjectStore } from "./projects/store";
import type { ToastFn } from "./widgets/toasts";
import { WorkspaceScreen } from "./workspace/WorkspaceScreen";

export interface SignedInScreensProps extends SignedIn {
  readonly toast: ToastFn;
}

/**
 * The home screen, or the open project. Lives only while signed in, so a
 * new sign-in starts on the home screen.
 */
export function SignedInScreens({ user, balance, refreshBalance, signOut, toast }: SignedInScreensProps) {
  const [openId, setOpenId] = useState<string | null>(null);
  const open = useCallback((project: Project) => setOpenId(project.id), []);
  const back = useCallback(() => setOpenId(null), []);

  const stored = openId === null ? null : ProjectStore.get(openId);
  // Another account's project never opens, whatever asked for it.
  const project = stored !== null && visibleTo(stored, accountKey(user.email)) ? stored : null;
  if (project === null) {
    return <ProjectListScreen user={user} balance={balance} onOpen={open} toast={toast} onSignOut={signOut} />;
  }
  // Keyed by project, so another project starts a fresh workspace.
  return (
    <WorkspaceScreen
      key={project.id}
      projectId={project.id}
      balance={balance}
      refreshBalance={refreshBalance}
      onBack={back}
      toast={toast}
    />
  );
}
