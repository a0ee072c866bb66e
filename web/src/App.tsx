import { lazy, Suspense, useEffect } from "react";
import { LoginGate } from "./auth/LoginGate";
import { TopUpHost } from "./auth/TopUpHost";
import { ProjectStore, writeFailureText } from "./projects/store";
import { StorageNotices } from "./frame/StorageNotices";
import { ToastList } from "./widgets/ToastList";
import { useToastQueue } from "./widgets/useToastQueue";

// Everything behind the sign-in (home, workspace, every card) is loaded once a
// user is signed in: the sign-in screen, where every launch without a stored
// session waits, then runs a fraction of the code and holds a fraction of the memory.
const SignedInScreens = lazy(() => import("./SignedInScreens").then((module) => ({ default: module.SignedInScreens })));

/** The root: the sign-in gate with the screens behind it, the page's toasts and the top-up dialog. */
export default function App() {
  const { toasts, push, dismiss } = useToastQueue();

  // A change that storage refused must never pass silently, whichever screen made it.
  useEffect(() => ProjectStore.onWriteFailure((failure) => push("err", writeFailureText(failure))), [push]);

  return (
    <>
      <StorageNotices />
      <LoginGate>
        {(signedIn) => (
          <Suspense fallback={null}>
            <SignedInScreens {...signedIn} toast={push} />
          </Suspense>
        )}
      </LoginGate>
      <ToastList toasts={toasts} onDismiss={dismiss} />
      <TopUpHost />
    </>
  );
}
