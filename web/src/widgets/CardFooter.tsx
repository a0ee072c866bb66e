import type { ReactNode } from "react";

/** The box that a paid or irreversible action needs ticked. */
export interface FooterConsent {
  readonly checked: boolean;
  readonly onChange: (checked: boolean) => void;
  readonly label: ReactNode;
  readonly disabled?: boolean;
}

export interface CardFooterProps {
  /** The buttons, in order. */
  readonly children?: ReactNode;
  /** A note at the right end of the button row. */
  readonly aside?: ReactNode;
  /** Drawn on a line of its own above the buttons. */
  readonly consent?: FooterConsent;
}

/**
 * The content of a card's foot (`CardFrame`'s `footer`): the consent box on a
 * line of its own, then the buttons and a note at the right. The box comes
 * first, so that Tab reaches it before the buttons it unlocks.
 */
export function CardFooter({ children, aside, consent }: CardFooterProps) {
  return (
    <>
      {consent !== undefined && (
        <label className="ck decl">
          <input
            type="checkbox"
            checked={consent.checked}
            disabled={consent.disabled}
            onChange={(event) => consent.onChange(event.target.checked)}
          />
          <span>{consent.label}</span>
        </label>
      )}
      {children}
      {aside !== undefined && aside !== null && <span className="note aside">{aside}</span>}
    </>
  );
}
