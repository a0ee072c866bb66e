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
  /** Drawn on a line of its own below the buttons. */
  readonly consent?: FooterConsent;
}

/** The content of a card's foot (`CardFrame`'s `footer`): buttons, a note at the right, the consent box. */
export function CardFooter({ children, aside, consent }: CardFooterProps) {
  return (
    <>
      {children}
      {aside !== undefined && aside !== null && <span className="note aside">{aside}</span>}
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
    </>
  );
}
