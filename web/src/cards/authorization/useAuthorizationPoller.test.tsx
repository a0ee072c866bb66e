import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RequestError } from "../../api/errors";
import { authorizationState } from "../../test/authorization";
import { mount, settle, unmountAll } from "../../test/render";
import type { AuthorizationState } from "./state";
import { useAuthorizationPoller, type LoadState, type PollerView } from "./useAuthorizationPoller";

const SNAPSHOT = authorizationState({ entitlement_status: "pending", permission: "L1" });

let view: PollerView;

function Probe(props: { enabled: boolean; submittedAt: string | null; load: LoadState; onSnapshot: (s: AuthorizationState) => void }) {
  view = useAuthorizationPoller(props.enabled, "mimic-iv", null, props.submittedAt, props.onSnapshot, props.load);
  return null;
}

const NOW = Date.UTC(2025, 2, 1, 8, 10, 0);
const TEN_MINUTES_AGO = "2025-03-01T08:00:00Z";
const FORTY_FIVE_MINUTES_AGO = "2025-03-01T07:25:00Z";

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

describe("following a review", () => {
  it.each<[string, string | null, number]>([
    ["submitted 10 minutes ago: every 60 s", TEN_MINUTES_AGO, 60_000],
    ["submitted 45 minutes ago: every 600 s", FORTY_FIVE_MINUTES_AGO, 600_000],
    ["no submission time: every 600 s", null, 600_000],
  ])("%s", async (_case, submittedAt, interval) => {
    const load = vi.fn<LoadState>(() => Promise.resolve(SNAPSHOT));
    const onSnapshot = vi.fn();
    mount(<Probe enabled submittedAt={submittedAt} load={load} onSnapshot={onSnapshot} />);
    await settle();
    expect(load).toHaveBeenCalledTimes(1);
    expect(onSnapshot).toHaveBeenCalledWith(SNAPSHOT);
    await advance(interval - 1);
    expect(load).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("shows a failure, keeps the schedule, and a partial failure still hands the snapshot on", async () => {
    const answers = [Promise.reject(new RequestError(502, "bad_gateway", "网关错误")), Promise.resolve({ ...SNAPSHOT, partial_error: "entitlements：超时" })];
    answers[0]?.catch(() => {});
    const load = vi.fn<LoadState>(() => answers.shift() ?? Promise.resolve(SNAPSHOT));
    const onSnapshot = vi.fn();
    mount(<Probe enabled submittedAt={TEN_MINUTES_AGO} load={load} onSnapshot={onSnapshot} />);
    await settle();
    expect(view.error).toBe("网关错误（bad_gateway）");
    expect(view.lastAt).toBeNull();
    expect(onSnapshot).not.toHaveBeenCalled();
    await advance(60_000);
    expect(view.error).toBe("entitlements：超时");
    expect(onSnapshot).toHaveBeenCalledTimes(1);
    expect(view.lastAt).toBe(NOW + 60_000);
  });

  it("does not poll while disabled, and stops for good when unmounted, dropping an answer in flight", async () => {
    let release: (s: AuthorizationState) => void = () => {};
    const load = vi.fn<LoadState>(() => new Promise((resolve) => (release = resolve)));
    const onSnapshot = vi.fn();
    const probe = mount(<Probe enabled={false} submittedAt={TEN_MINUTES_AGO} load={load} onSnapshot={onSnapshot} />);
    await advance(600_000);
    expect(load).not.toHaveBeenCalled();
    probe.rerender(<Probe enabled submittedAt={TEN_MINUTES_AGO} load={load} onSnapshot={onSnapshot} />);
    await settle();
    expect(view.checking).toBe(true);
    probe.unmount();
    release(SNAPSHOT);
    await advance(3_600_000);
    expect(load).toHaveBeenCalledTimes(1);
    expect(onSnapshot).not.toHaveBeenCalled();
  });

  it("refresh polls at once and starts the interval over", async () => {
    const load = vi.fn<LoadState>(() => Promise.resolve(SNAPSHOT));
    mount(<Probe enabled submittedAt={TEN_MINUTES_AGO} load={load} onSnapshot={() => {}} />);
    await settle();
    await advance(50_000);
    act(() => view.refresh());
    await settle();
    expect(load).toHaveBeenCalledTimes(2);
    await advance(59_999);
    expect(load).toHaveBeenCalledTimes(2);
    await advance(1);
    expect(load).toHaveBeenCalledTimes(3);
  });

  it("always calls the newest snapshot handler", async () => {
    const load = vi.fn<LoadState>(() => Promise.resolve(SNAPSHOT));
    const first = vi.fn();
    const second = vi.fn();
    const probe = mount(<Probe enabled submittedAt={TEN_MINUTES_AGO} load={load} onSnapshot={first} />);
    await settle();
    probe.rerender(<Probe enabled submittedAt={TEN_MINUTES_AGO} load={load} onSnapshot={second} />);
    await advance(60_000);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(1);
  });
});
