import { useEffect, useState } from "react";
import { ProjectStore, type ProjectStoreApi } from "../projects/store";
import { nearlyFull, usedPercent, type StorageUse } from "../projects/storageUse";
import { formatBytes } from "./storageNotice";

/** How full page storage is, once it is nearly full; null before that. */
export function fullnessText(use: StorageUse | null): string | null {
  if (use === null || !nearlyFull(use)) return null;
  const figures = `${formatBytes(use.usedBytes)} / ${formatBytes(use.ceilingBytes)}`;
  return `本机项目存储已用 ${usedPercent(use)}%（${figures}），存满后新的更改将无法保存。`;
}

/** The fullness text, measured again after every write and every refused one. */
function useStorageFullness(store: ProjectStoreApi = ProjectStore): string | null {
  const [text, setText] = useState(() => fullnessText(store.use()));
  useEffect(() => {
    const measure = () => setText(fullnessText(store.use()));
    measure();
    const stopWrites = store.onWrite(measure);
    const stopFailures = store.onWriteFailure(measure);
    return () => {
      stopWrites();
      stopFailures();
    };
  }, [store]);
  return text;
}

export interface StorageFullnessProps {
  /** What the user can do from this screen. */
  readonly advice: string;
  readonly store?: ProjectStoreApi;
}

/** A banner from 80 % of page storage on, so that the user makes room before a change is refused. */
export function StorageFullness({ advice, store }: StorageFullnessProps) {
  const text = useStorageFullness(store);
  if (text === null) return null;
  return (
    <div className="storage-fullness" role="status" data-testid="storage-fullness">
      {text}
      {advice}
    </div>
  );
}
