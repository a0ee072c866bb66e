import { useLayoutEffect, useRef, type ReactNode } from "react";

/**
 * The stage's scrolling area. A card that opens is shown from its head: the
 * place the user had scrolled to in the card before means nothing in it.
 */
export function StageBody({ cardId, children }: { readonly cardId: string | null; readonly children: ReactNode }) {
  const body = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (body.current !== null) body.current.scrollTop = 0;
  }, [cardId]);
  return (
    <div className="stage-body" ref={body}>
      <div className="stage-inner">{children}</div>
    </div>
  );
}
