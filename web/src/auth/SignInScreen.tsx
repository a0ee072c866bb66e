import { useId, type InputHTMLAttributes, type KeyboardEvent } from "react";
import type { PrivacyPolicy } from "../api/platform";
import { AppTitle } from "../widgets/AppTitle";

export interface SignInForm {
  readonly email: string;
  readonly password: string;
  readonly consent: boolean;
  readonly busy: boolean;
  /** The last failure, why the user was signed out, or why a proxy stopped the privacy policy's request. */
  readonly error: string | null;
  /** What the user is to do next, when it is no failure. */
  readonly notice: string | null;
}

export interface SignInScreenProps {
  readonly form: SignInForm;
  /** The current privacy policy; the consent line shows only when it loaded. */
  readonly policy: PrivacyPolicy | null;
  readonly onChange: (change: Partial<Pick<SignInForm, "email" | "password" | "consent">>) => void;
  readonly onSubmit: () => void;
}

/** A full-width input under its label. */
function LabelledInput({ label, ...input }: { readonly label: string } & InputHTMLAttributes<HTMLInputElement>) {
  const id = useId();
  return (
    <div className="field">
      <label htmlFor={id}>{label}</label>
      <input id={id} className="input full" {...input} />
    </div>
  );
}

export function SignInScreen({ form, policy, onChange, onSubmit }: SignInScreenProps) {
  const canSubmit = !form.busy && form.email.trim() !== "" && form.password !== "";

  const onPasswordKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !form.busy) onSubmit();
  };

  return (
    <div className="appshell">
      <header className="titlebar">
        <AppTitle />
        <div className="tb-right">
          <span className="chip">🔒 行级数据不出本机</span>
        </div>
      </header>
      <div className="signin-desk">
        <div className="modal signin-card">
          <h2>登录 Quillmoor</h2>
          <p className="note">请使用 Quillmoor 平台官网注册的账号登录；充值与账单也在官网管理。</p>
          {form.error !== null && (
            <div className="banner banner-err" role="alert">
              {form.error}
            </div>
          )}
          {form.notice !== null && (
            <div className="banner" role="status">
              {form.notice}
            </div>
          )}
          <LabelledInput
            label="邮箱"
            type="text"
            inputMode="email"
            autoComplete="username"
            placeholder="name@example.com"
            value={form.email}
            onChange={(event) => onChange({ email: event.target.value })}
          />
          <LabelledInput
            label="密码"
            type="password"
            autoComplete="current-password"
            value={form.password}
            onChange={(event) => onChange({ password: event.target.value })}
            onKeyDown={onPasswordKey}
          />
          {policy !== null && (
            <label className="ck">
              <input
                type="checkbox"
                checked={form.consent}
                onChange={(event) => onChange({ consent: event.target.checked })}
              />
              <span>
                我已阅读并同意隐私协议 <code>{policy.version_label}</code>（登录接口要求携带其哈希）
              </span>
            </label>
          )}
          <div className="ops signin-ops">
            <button type="button" className="btn pri" disabled={!canSubmit} onClick={onSubmit}>
              {form.busy ? "登录中…" : "登录"}
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
