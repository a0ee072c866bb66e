import type { Balance } from "../api/platform";
import type { SessionUser } from "../api/session";
import type { Project } from "../projects/model";
import { formatCny } from "../widgets/format";

/** The question the example button puts into the new-project dialog. */
export const EXAMPLE_QUESTION = "美国成人腰围与自报冠心病的加权关联";

export const UNNAMED_PROJECT = "未命名项目";

const NAME_FROM_QUESTION = 24;

/** The name field trimmed; else the question's first 24 characters; else "未命名项目". */
export function projectNameFor(nameField: string, questionField: string): string {
  const name = nameField.trim();
  if (name !== "") return name;
  // By code points, so a character outside the basic plane is never cut in half.
  const fromQuestion = Array.from(questionField.trim()).slice(0, NAME_FROM_QUESTION).join("");
  return fromQuestion === "" ? UNNAMED_PROJECT : fromQuestion;
}

/** A blank search shows everything; otherwise the text as typed must occur in the name or question. */
export function matchesSearch(project: Project, search: string): boolean {
  if (search.trim() === "") return true;
  return project.name.includes(search) || project.question.includes(search);
}

// One formatter for every row: building one per call is the costly part of date formatting.
const LOCAL_TIME = new Intl.DateTimeFormat("zh-CN", {
  year: "numeric",
  month: "numeric",
  day: "numeric",
  hour: "numeric",
  minute: "2-digit",
  second: "2-digit",
});

/** An ISO time as a local zh-CN date and time; a text that is no time stays as it is. */
export function formatLocalTime(iso: string): string {
  const time = Date.parse(iso);
  return Number.isNaN(time) ? iso : LOCAL_TIME.format(time);
}

export function balanceChipText(balance: Balance | null): string {
  const amount = balance === null ? "…" : formatCny(balance.amount);
  const plan = typeof balance?.plan === "string" && balance.plan !== "" ? balance.plan : "—";
  return `💳 余额 ${amount} · ${plan}`;
}

/** The display name, or the e-mail address when there is none. */
export function accountName(user: SessionUser): string {
  if (typeof user.display_name === "string" && user.display_name !== "") return user.display_name;
  return typeof user.email === "string" ? user.email : "";
}
