import { useEffect } from "react";
import { LoginGate } from "./auth/LoginGate";
import { TopUpHost } from "./auth/TopUpHost";
import { ProjectStore, writeFailureText } from "./projects/store";
import { SignedInScreens } from "./SignedInScreens";
import { StorageNotices } from "./frame/StorageNotices";
import { ToastList } from "./widgets/ToastList";
import { useToastQueue } from "./widgets/useToastQueue";

/** The root: the sign-in gate with the screens behind it, the page's toasts and the top-up dialog. */
export default function App() {
  const { toasts, push, dismiss } = useToastQueue();

  // A change that storage refused must never pass silently, whichever screen made it.
  useEffect(() => ProjectStore.onWriteFailure((failure) => push("err", writeFailureText(failure))), [push]);

  return (
    <>
      <StorageNotices />
      <LoginGate>{(signedIn) => <SignedInScreens {...signedIn} toast={push} />}</LoginGate>
      <ToastList toasts={toasts} onDismiss={dismiss} />
      <TopUpHost />
    </>
  );
}
