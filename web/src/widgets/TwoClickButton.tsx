import type { ReactNode } from "react";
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

/** A committing button: its label and look change while it waits for the second click. */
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
  return (
    <button
      type="button"
      className={armed ? armedClassName : className}
      disabled={disabled}
      title={title}
      onClick={onClick}
    >
      {armed ? armedLabel : label}
    </button>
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
