import type { Project } from "./model";

/**
 * The account a project belongs to is the e-mail address of the user who
 * created it. Addresses are compared trimmed and without regard to case, as
 * the platform treats them.
 */
export function accountKey(email: unknown): string | null {
  if (typeof email !== "string") return null;
  const key = email.trim().toLowerCase();
  return key === "" ? null : key;
}

/**
 * Whether the signed-in account (its key, or null when the user record names
 * no address) sees a project: its own projects, and those made before
 * projects recorded their account, which belong to no one in particular.
 */
export function visibleTo(project: Project, account: string | null): boolean {
  const owner = accountKey(project.account);
  return owner === null || owner === account;
}
