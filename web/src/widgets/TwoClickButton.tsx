import { useEffect, useRef, useState, type ReactNode } from "react";
import type { Arm } from "./useTwoClickConfirm";

export interface TwoClickButtonProps {
  /** The button waits for its second click. */
  readonly armed: boolean;
  readonly label: ReactNode;
  /** Shown while armed, saying what the second click does. */
  readonly armedLabel: ReactNode;
  /** Classes of the idle button, such as "btn pri". */
  readonly className: string;
  /** Classes while armed; the idle ones plus `confirm2` unless given. */
  readonly armedClassName?: string;
  readonly onClick: () => void;
  readonly disabled?: boolean;
  readonly title?: string;
}

/** What the button's status line says: nothing yet, the armed text, or the idle label after the wait ran out. */
type Spoken = "armed" | "expired" | null;

/**
 * A committing button: its label and look change while it waits for the
 * second click. A status line beside it tells assistive technology the armed
 * text, and the idle label again when the wait runs out on the focused button
 * (when another button took the arm, that one speaks instead).
 */
export function TwoClickButton({
  armed,
  label,
  armedLabel,
  className,
  armedClassName = `${className} confirm2`,
  onClick,
  disabled,
  title,
}: TwoClickButtonProps) {
  const self = useRef<HTMLButtonElement>(null);
  const wasArmed = useRef(armed);
  const [spoken, setSpoken] = useState<Spoken>(null);

  useEffect(() => {
    if (armed) setSpoken("armed");
    else if (wasArmed.current) setSpoken(!disabled && document.activeElement === self.current ? "expired" : null);
    wasArmed.current = armed;
  }, [armed, disabled]);

  return (
    <>
      <button
        ref={self}
        type="button"
        className={armed ? armedClassName : className}
        disabled={disabled}
        title={title}
        onClick={onClick}
      >
        {armed ? armedLabel : label}
      </button>
      <span className="sr-only" role="status">
        {spoken === "armed" ? armedLabel : spoken === "expired" ? label : null}
      </span>
    </>
  );
}

/**
 * The `armed` and `onClick` of a button on a `useTwoClickConfirm` hook: the
 * action runs on the second click of `key` within the confirmation window.
 */
export function twoClickProps(
  arm: Arm,
  armedKey: string | null,
  key: string,
  action: () => void,
): Pick<TwoClickButtonProps, "armed" | "onClick"> {
  return {
    armed: armedKey === key,
    onClick: () => {
      if (arm(key)) action();
    },
  };
}
