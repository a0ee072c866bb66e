import { useEffect, useRef, useState } from "react";
import { copyWithCommand } from "../widgets/clipboard";

export interface CodeBlockProps {
  /** The fence's language word; not shown when empty. */
  readonly lang: string;
  readonly code: string;
}

type CopyState = "idle" | "copied" | "failed";

const LABELS: Readonly<Record<CopyState, string>> = {
  idle: "复制",
  copied: "已复制",
  failed: "复制失败",
};

/** How long the button shows the outcome of the last copy attempt. */
export const COPY_FEEDBACK_MS = 1600;

/**
 * Puts `text` on the system clipboard: through the clipboard interface in a
 * secure context where it is offered, else (or when it refuses) through the
 * document's copy command. Resolves to whether it worked; never rejects.
 */
export async function copyText(text: string): Promise<boolean> {
  try {
    const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
    if (window.isSecureContext && typeof clipboard?.writeText === "function") {
      await clipboard.writeText(text);
      return true;
    }
  } catch {
    // Refused: try the copy command.
  }
  try {
    return copyWithCommand(text);
  } catch {
    return false;
  }
}

/** A code block with its language and a copy button. */
export function CodeBlock({ lang, code }: CodeBlockProps) {
  const [state, setState] = useState<CopyState>("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  const copy = async () => {
    const copied = await copyText(code);
    if (!mounted.current) return;
    setState(copied ? "copied" : "failed");
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setState("idle"), COPY_FEEDBACK_MS);
  };

  return (
    <div className="md-prewrap">
      <div className="md-prebar">
        {lang !== "" && <span className="md-lang">{lang}</span>}
        <button type="button" className={state === "idle" ? "md-copy" : "md-copy on"} onClick={() => void copy()}>
          {LABELS[state]}
        </button>
      </div>
      <pre className="md-pre">
        <code className="md-precode">{code}</code>
      </pre>
    </div>
  );
}
