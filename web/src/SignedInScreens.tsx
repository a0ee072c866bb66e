import { useCallback, useState } from "react";
import type { SignedIn } from "./auth/LoginGate";
import { ProjectListScreen } from "./home/ProjectListScreen";
import type { Project } from "./projects/model";
import { ProjectStore } from "./projects/store";
import type { ToastFn } from "./widgets/toasts";
import { WorkspacePlaceholder } from "./workspace/WorkspacePlaceholder";

export interface SignedInScreensProps extends SignedIn {
  readonly toast: ToastFn;
}

/**
 * The home screen, or the open project. Lives only while signed in, so a
 * new sign-in starts on the home screen.
 */
export function SignedInScreens({ user, balance, signOut, toast }: SignedInScreensProps) {
  const [openId, setOpenId] = useState<string | null>(null);
  const open = useCallback((project: Project) => setOpenId(project.id), []);
  const back = useCallback(() => setOpenId(null), []);

  const project = openId === null ? null : ProjectStore.get(openId);
  if (project === null) {
    return <ProjectListScreen user={user} balance={balance} onOpen={open} toast={toast} onSignOut={signOut} />;
  }
  return <WorkspacePlaceholder key={project.id} project={project} balance={balance} onBack={back} />;
}
