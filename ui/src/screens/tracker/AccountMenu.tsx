// The member's button in the tracker's header and its menu: launch at login and sign out.
import { useEffect, useRef } from "preact/hooks";

import type { User } from "../../protocol";

interface Props {
  user: User;
  open: boolean;
  launchAtLogin: boolean;
  onToggle: () => void;
  /** A press outside the open menu. */
  onClose: () => void;
  onLaunchAtLogin: () => void;
  onSignOut: () => void;
}

export function AccountMenu({ user, open, launchAtLogin, onToggle, onClose, onLaunchAtLogin, onSignOut }: Props) {
  const menuRef = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) close.current();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  // What the core sends is read with care: a page may meet a member record of another shape.
  const initial = (user.name?.charAt(0) ?? "").toUpperCase();
  return (
    <div class="account" ref={menuRef}>
      <button type="button" class="account-button" aria-label="Account menu" aria-expanded={open} onClick={onToggle}>
        {user.avatar ? (
          <img class="avatar" src={user.avatar} alt="" width={32} height={32} />
        ) : (
          <span class="avatar avatar--letter">{initial}</span>
        )}
        <span class="account-name">{user.name}</span>
        <svg class={`chevron ${open ? "chevron--open" : ""}`} viewBox="0 0 12 12" aria-hidden="true">
          <path d="M3 4.5l3 3 3-3" />
        </svg>
      </button>
      {open && (
        <div class="account-menu" role="menu">
          <button type="button" role="menuitemcheckbox" aria-checked={launchAtLogin} class="menu-item" onClick={onLaunchAtLogin}>
            <span class={`tickbox ${launchAtLogin ? "tickbox--on" : ""}`} aria-hidden="true" />
            Launch at login
          </button>
          <div class="menu-separator" role="separator" />
          <button type="button" role="menuitem" class="menu-item" onClick={onSignOut}>
            Sign out
          </button>
        </div>
      )}
    </div>
  );
}
