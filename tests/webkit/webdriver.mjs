// A small W3C WebDriver client over HTTP, and `WebDriverPage`: the part of
// Playwright's page and locator interface that the page object
// (tests/e2e/pages.mjs) uses, on a WebDriver session. The page object's steps
// then drive WebKitGTK through WebKitWebDriver as they drive Chromium through
// Playwright, with the same selectors and the same rules:
//  - text matches as Playwright's do: whitespace collapsed, a string matches
//    a case-insensitive part unless `exact`, a RegExp is tested;
//  - actions wait for exactly one visible, enabled element (more than one is
//    an error at once, as in Playwright's strict mode) and click or type with
//    the driver's real input events;
//  - `waitFor` waits for exactly one visible element.
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { freePort } from '../e2e/serve.mjs';
import { sleep, waitFor } from '../process/harness.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// Errors after which an action is tried again: the element moved, was
// covered or was replaced by a re-render in the meantime.
const RETRIED = new Set(['element click intercepted', 'element not interactable', 'stale element reference']);
const POLL_MS = 50;

export class WebDriverError extends Error {
  constructor(command, { error, message }) {
    super(`${command}: ${error}: ${message}`);
    this.code = error;
  }
}

// Debian's webkit2gtk-driver: the WebDriver server of WebKitGTK 4.1, the version the shell links.
const DRIVER = 'WebKitWebDriver';

// This machine in no_proxy as GIO's default resolver (libproxy) reads it.
const LOOPBACK_NO_PROXY = ['localhost', '127.0.0.0/8', '[::1]'];

// `env` with this machine named in both cases of no_proxy: the driver reaches
// the browser's remote inspector through GIO, which follows the proxy
// variables, and so does a browser it starts.
function directToThisMachine(env) {
  const direct = { ...env };
  for (const name of ['no_proxy', 'NO_PROXY']) {
    const named = (direct[name] ?? '').split(',').map((entry) => entry.trim()).filter(Boolean);
    direct[name] = [...named, ...LOOPBACK_NO_PROXY.filter((host) => !named.includes(host))].join(',');
  }
  return direct;
}

/**
 * Starts WebKitWebDriver with `args` besides its port (`--target=HOST:PORT`
 * for a browser whose remote inspector listens there) and the environment
 * `env`, this machine always reached directly; with `display`, on a virtual
 * display of its own (xvfb-run). Answers its address once it answers. It
 * runs in a process group of its own, which is stopped, with any browser it
 * started, when `t` ends (`t.after`).
 */
export async function startDriver(t, { args = [], env = process.env, display = false } = {}) {
  const port = await freePort();
  const command = [DRIVER, `--port=${port}`, ...args];
  if (display) command.unshift('xvfb-run', '-a', '-s', '-screen 0 1600x1000x24');
  const child = spawn(command[0], command.slice(1), { stdio: ['ignore', 'pipe', 'pipe'], env: directToThisMachine(env), detached: true });
  let output = '';
  child.stdout.setEncoding('utf8').on('data', (text) => (output += text));
  child.stderr.setEncoding('utf8').on('data', (text) => (output += text));
  const exited = new Promise((done) => child.once('exit', done));
  t.after(async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      return; // already gone
    }
    await exited;
  });
  const url = `http://127.0.0.1:${port}`;
  await waitFor(
    async () => {
      if (child.exitCode !== null) throw new Error(`${DRIVER} ended: ${output}`);
      return fetch(`${url}/status`).then((r) => r.ok, () => false);
    },
    { what: `${DRIVER} to answer`, describe: () => output },
  );
  return url;
}

/** One WebDriver session of the driver at `url` (e.g. http://127.0.0.1:4444). */
export class Session {
  constructor(url, id) {
    Object.assign(this, { url, id });
  }

  static async create(url, capabilities = {}) {
    const { sessionId } = await command(url, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    return new Session(url, sessionId);
  }

  call(method, path, body) {
    return command(this.url, method, `/session/${this.id}${path}`, body);
  }

  /** Runs `script` (a function body; its arguments in `arguments`) in the page and returns its value. */
  execute(script, args = []) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  delete() {
    return command(this.url, 'DELETE', `/session/${this.id}`);
  }
}

async function command(url, method, path, body) {
  const response = await fetch(`${url}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const { value } = await response.json();
  if (!response.ok) throw new WebDriverError(`${method} ${path}`, value);
  return value;
}

// ---------------------------------------------------------------- finding elements in the page

// Runs in the page: the elements that a chain of steps (see Locator) finds,
// each with what an action needs to know of it.
function findInPage(steps) {
  const normalised = (text) => (text ?? '').replace(/\s+/g, ' ').trim();
  const matches = (text, want, exact = false) => {
    const have = normalised(text);
    if (want.regex !== undefined) return new RegExp(want.regex, want.flags).test(have);
    const wanted = normalised(want.text);
    return exact ? have === wanted : have.toLowerCase().includes(wanted.toLowerCase());
  };
  const IMPLICIT_ROLES = {
    button: 'button, input[type="button"], input[type="submit"], input[type="reset"]',
    heading: 'h1, h2, h3, h4, h5, h6',
    dialog: 'dialog',
    checkbox: 'input[type="checkbox"]',
    radio: 'input[type="radio"]',
    link: 'a[href]',
    textbox: 'textarea, input:not([type]), input[type="text"], input[type="email"], input[type="password"], input[type="search"]',
  };
  const hasRole = (el, role) => (el.hasAttribute('role') ? el.getAttribute('role') === role : el.matches(IMPLICIT_ROLES[role] ?? ':not(*)'));
  const hiddenFromReaders = (el) => {
    for (let at = el; at; at = at.parentElement) {
      if (at.getAttribute('aria-hidden') === 'true' || getComputedStyle(at).display === 'none') return true;
    }
    return getComputedStyle(el).visibility === 'hidden';
  };
  const textsOf = (ids) => ids.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ');
  const labelsOf = (el) => {
    const labels = [];
    if (el.hasAttribute('aria-labelledby')) labels.push(textsOf(el.getAttribute('aria-labelledby')));
    if (el.hasAttribute('aria-label')) labels.push(el.getAttribute('aria-label'));
    for (const label of el.labels ?? []) labels.push(label.textContent);
    return labels;
  };
  const accessibleName = (el) => {
    const [label] = labelsOf(el);
    if (label !== undefined) return label;
    if (el.matches('input[type="button"], input[type="submit"], input[type="reset"]')) return el.value;
    if (el.matches('input, textarea, select')) return el.getAttribute('title') ?? '';
    return el.textContent;
  };
  // The innermost elements whose text matches: not an element whose matching
  // text lies wholly within one of its children.
  const innermost = (found) => found.filter((el) => !found.some((other) => other !== el && el.contains(other)));

  const apply = (roots, step) => {
    const within = (selector) => roots.flatMap((root) => [...root.querySelectorAll(selector)]);
    switch (step.kind) {
      case 'css':
        return within(step.css).filter(
          (el) =>
            (step.hasText === undefined || matches(el.textContent, step.hasText)) &&
            (step.has === undefined || step.has.reduce(apply, [el]).length > 0),
        );
      case 'role':
        return within('*').filter(
          (el) => hasRole(el, step.role) && !hiddenFromReaders(el) && (step.name === undefined || matches(accessibleName(el), step.name, step.exact)),
        );
      case 'label':
        return within('input, textarea, select, [role="checkbox"], [role="textbox"]').filter((el) =>
          labelsOf(el).some((label) => matches(label, step.text, step.exact)),
        );
      case 'testId':
        return within('[data-testid]').filter((el) => matches(el.dataset.testid, step.id, true));
      case 'text':
        return innermost(within('*').filter((el) => !el.matches('script, style') && matches(el.textContent, step.text, step.exact)));
      case 'filter':
        return roots.filter((el) => matches(el.textContent, step.hasText));
      case 'nth':
        return roots.slice(step.index).slice(0, 1);
      default:
        throw new Error(`unknown step ${step.kind}`);
    }
  };
  return steps.reduce(apply, [document.documentElement]).map((el) => {
    const box = el.getBoundingClientRect();
    return {
      element: el,
      visible: box.width > 0 && box.height > 0 && getComputedStyle(el).visibility !== 'hidden',
      enabled: !el.disabled && el.closest('fieldset:disabled') === null,
      checked: el.checked === true || el.getAttribute('aria-checked') === 'true',
    };
  });
}

const FIND = `return (${findInPage})(arguments[0]);`;

// A text to match as the page script takes it: a RegExp becomes its source and flags.
function wanted(value) {
  return value instanceof RegExp ? { regex: value.source, flags: value.flags } : { text: String(value) };
}

// ---------------------------------------------------------------- the page and its locators

export class WebDriverPage {
  /** `defaultTimeout`: how long actions and waits wait unless told (ms). */
  constructor(session, { defaultTimeout = 10_000 } = {}) {
    Object.assign(this, { session, defaultTimeout });
  }

  locator(css, options) {
    return new Locator(this, []).locator(css, options);
  }
  getByRole(role, options) {
    return new Locator(this, []).getByRole(role, options);
  }
  getByLabel(text, options) {
    return new Locator(this, []).getByLabel(text, options);
  }
  getByTestId(id) {
    return new Locator(this, []).getByTestId(id);
  }
  getByText(text, options) {
    return new Locator(this, []).getByText(text, options);
  }

  /** Runs `fn(arg)` in the page and returns its (awaited) value. */
  evaluate(fn, arg) {
    return this.session.execute(`return (${fn})(arguments[0]);`, [arg ?? null]);
  }

  async reload() {
    await this.session.call('POST', '/refresh', {});
  }

  async screenshot({ path }) {
    const png = await this.session.call('GET', '/screenshot');
    writeFileSync(path, Buffer.from(png, 'base64'));
  }
}

class Locator {
  constructor(page, steps) {
    Object.assign(this, { page, steps });
  }

  #then(step) {
    return new Locator(this.page, [...this.steps, step]);
  }

  locator(css, { hasText, has } = {}) {
    return this.#then({ kind: 'css', css, hasText: hasText === undefined ? undefined : wanted(hasText), has: has?.steps });
  }
  getByRole(role, { name, exact = false } = {}) {
    return this.#then({ kind: 'role', role, name: name === undefined ? undefined : wanted(name), exact });
  }
  getByLabel(text, { exact = false } = {}) {
    return this.#then({ kind: 'label', text: wanted(text), exact });
  }
  getByTestId(id) {
    return this.#then({ kind: 'testId', id: wanted(id) });
  }
  getByText(text, { exact = false } = {}) {
    return this.#then({ kind: 'text', text: wanted(text), exact });
  }
  filter({ hasText }) {
    return this.#then({ kind: 'filter', hasText: wanted(hasText) });
  }
  nth(index) {
    return this.#then({ kind: 'nth', index });
  }
  first() {
    return this.nth(0);
  }

  #find() {
    return this.page.session.execute(FIND, [this.steps]);
  }

  #describe() {
    return JSON.stringify(this.steps);
  }

  async count() {
    return (await this.#find()).length;
  }

  async all() {
    return Array.from({ length: await this.count() }, (_, index) => this.nth(index));
  }

  allTextContents() {
    return this.evaluateAll((elements) => elements.map((el) => el.textContent));
  }

  async evaluateAll(fn, arg) {
    return this.page.session.execute(`const found = (${findInPage})(arguments[0]).map((f) => f.element); return (${fn})(found, arguments[1]);`, [
      this.steps,
      arg ?? null,
    ]);
  }

  /** Waits for exactly one visible element (or, with state "detached", for none). */
  async waitFor({ timeout = this.page.defaultTimeout, state = 'visible' } = {}) {
    if (state === 'detached') {
      await this.#poll(timeout, 'to be gone', async () => (await this.#find()).length === 0 || undefined);
      return;
    }
    await this.#one({ timeout, ready: (found) => found.visible });
  }

  /**
   * Clicks the element; with `delay`, as a person does: the pointer pressed
   * at its centre, held for `delay` ms, then released.
   */
  async click({ timeout = this.page.defaultTimeout, delay = 0 } = {}) {
    await this.#act(timeout, 'click', (id) => (delay > 0 ? this.#press(id, delay) : this.page.session.call('POST', `/element/${id}/click`, {})));
  }

  async #press(id, delay) {
    const session = this.page.session;
    await session.execute('arguments[0].scrollIntoView({ block: "center", inline: "center" });', [{ [ELEMENT]: id }]);
    const pointer = [
      { type: 'pointerMove', duration: 0, origin: { [ELEMENT]: id }, x: 0, y: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pause', duration: delay },
      { type: 'pointerUp', button: 0 },
    ];
    await session.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: pointer }] });
  }

  /** Replaces the field's text by `text`: cleared, then typed as keys. */
  async fill(text, { timeout = this.page.defaultTimeout } = {}) {
    await this.#act(timeout, 'fill', async (id) => {
      await this.page.session.call('POST', `/element/${id}/clear`, {});
      await this.page.session.call('POST', `/element/${id}/value`, { text });
    });
  }

  /** Ticks a box unless it is ticked, by clicking it. */
  async check({ timeout = this.page.defaultTimeout } = {}) {
    const [found] = await this.#find();
    if (found?.checked) return;
    await this.click({ timeout });
    await this.#one({ timeout, ready: (box) => box.checked, what: 'to be ticked' });
  }

  // Polls `attempt` until it gives a value; fails after `timeout` ms.
  #poll(timeout, what, attempt) {
    return waitFor(attempt, { timeoutMs: timeout, intervalMs: POLL_MS, what: `${this.#describe()} ${what}` });
  }

  // The element reference of the one element found, once `ready` holds for it.
  #one({ timeout, ready, what = 'to be visible' }) {
    return this.#poll(timeout, what, async () => {
      const found = await this.#find();
      if (found.length > 1) throw new Error(`${this.#describe()} found ${found.length} elements where one was expected`);
      return found.length === 1 && ready(found[0]) ? found[0].element : undefined;
    });
  }

  async #act(timeout, name, perform) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const element = await this.#one({
        timeout: Math.max(0, deadline - Date.now()),
        ready: (found) => found.visible && found.enabled,
        what: `to be visible and enabled for ${name}`,
      });
      try {
        await perform(element[ELEMENT]);
        return;
      } catch (error) {
        if (!RETRIED.has(error.code) || Date.now() > deadline) throw error;
        await sleep(POLL_MS);
      }
    }
  }
}
