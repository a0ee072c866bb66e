import { useEffect, useRef, type HTMLAttributes, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { focusables, initialFocus, wrappedFocus } from "./modalFocus";

export interface ModalProps extends Omit<HTMLAttributes<HTMLDivElement>, "onKeyDown" | "tabIndex" | "role"> {
  /** Closes on Escape and on a click on the mask; without it only the dialog's own buttons end it. */
  readonly onClose?: () => void;
  readonly children: ReactNode;
}

/**
 * A modal dialog over a mask. It takes the focus when it opens (its first
 * field), keeps Tab inside itself while open, closes on Escape, and gives the
 * focus back to where it was when it closes.
 */
export function Modal({ onClose, children, className = "modal", ...dialogProps }: ModalProps) {
  const dialog = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const before = document.activeElement;
    if (dialog.current !== null) initialFocus(dialog.current).focus();
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    // Escape while an input method composes a word only ends the composing.
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Escape" && onClose !== undefined) {
      event.stopPropagation();
      onClose();
    } else if (event.key === "Tab" && dialog.current !== null) {
      const controls = focusables(dialog.current);
      const target = wrappedFocus(controls.length, controls.indexOf(event.target as HTMLElement), event.shiftKey);
      if (controls.length === 0 || target !== null) event.preventDefault();
      if (target !== null) controls[target]?.focus();
    }
  };

  const onMask = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) onClose?.();
  };
  // A press on the mask must not take the focus out of the dialog.
  const keepFocus = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) event.preventDefault();
  };

  return (
    <div className="modal-mask" onMouseDown={keepFocus} onClick={onMask}>
      <div ref={dialog} className={className} role="dialog" aria-modal="true" tabIndex={-1} onKeyDown={onKeyDown} {...dialogProps}>
        {children}
      </div>
    </div>
  );
}
