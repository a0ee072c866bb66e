import { useCallback, useEffect, useRef, useState } from "react";
import { nextToastId, toastLifetimeMs, type Toast, type ToastKind } from "./toasts";

export interface ToastQueueApi {
  readonly toasts: readonly Toast[];
  readonly push: (kind: ToastKind, text: string) => void;
  readonly dismiss: (id: number) => void;
}

/** The page's notices; each goes away after its lifetime or when dismissed. */
export function useToastQueue(): ToastQueueApi {
  const [toasts, setToasts] = useState<readonly Toast[]>([]);
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach((timer) => clearTimeout(timer));
      pending.clear();
    };
  }, []);

  const dismiss = useCallback((id: number) => {
    const timer = timers.current.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.current.delete(id);
    setToasts((list) => list.filter((toast) => toast.id !== id));
  }, []);

  const push = useCallback(
    (kind: ToastKind, text: string) => {
      const toast: Toast = { id: nextToastId(), kind, text };
      setToasts((list) => [...list, toast]);
      timers.current.set(
        toast.id,
        setTimeout(() => dismiss(toast.id), toastLifetimeMs(kind)),
      );
    },
    [dismiss],
  );

  return { toasts, push, dismiss };
}
