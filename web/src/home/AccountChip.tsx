import { useState, type FocusEvent } from "react";

export interface AccountChipProps {
  /** The display name or e-mail address. */
  readonly name: string;
  /** Offers "退出登录" when given. */
  readonly onSignOut?: () => void;
}

/** The signed-in account in the title bar; a click opens the sign-out menu. */
export function AccountChip({ name, onSignOut }: AccountChipProps) {
  const [open, setOpen] = useState(false);
  if (onSignOut === undefined) return <span className="chip">👤 {name}</span>;

  // Closes when the focus moves anywhere outside the chip and its menu.
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setOpen(false);
  };

  return (
    <div className="acct" onBlur={onBlur} onKeyDown={(event) => event.key === "Escape" && setOpen(false)}>
      <button
        type="button"
        className="chip acct-chip"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((shown) => !shown)}
      >
        👤 {name}
      </button>
      {open && (
        <div className="acct-menu" role="menu">
          <button type="button" className="btn sm" role="menuitem" onClick={onSignOut}>
            退出登录
          </button>
        </div>
      )}
    </div>
  );
}
