import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, routes, type Reply } from "../../test/fakeFetch";
import { mount, settle, unmountAll } from "../../test/render";
import type { CostEstimateState } from "./hooks";

// The price sheet is remembered for the page's life, so every test loads the modules afresh.
let hooks: typeof import("./hooks");

beforeEach(async () => {
  vi.resetModules();
  hooks = await import("./hooks");
});

afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
});

const SHEET = "GET /api/pricing/sheet";
const priced = json(200, {
  effective_charge: { models: { "gpt-5.6-luna": { input_cny_per_1k: 0.01, output_cny_per_1k: 0.02, source: "flat_rate" } } },
});

function estimates(agent: string): CostEstimateState[] {
  const seen: CostEstimateState[] = [];
  function Probe() {
    seen.push(hooks.useCostEstimate(agent));
    return null;
  }
  mount(<Probe />);
  return seen;
}

describe("useCostEstimate", () => {
  it.each<[string, Reply, Partial<CostEstimateState>]>([
    ["a priced sheet gives the estimate", priced, { est: 0.08, loading: false }],
    ["a sheet without prices gives none", json(200, { effective_charge: {} }), { est: null, price: null, loading: false }],
    ["a failed load stops loading without an estimate", json(500, {}), { est: null, sheet: null, loading: false }],
  ])("%s", async (_case, reply, last) => {
    installFetch(routes({ [SHEET]: reply }));
    const seen = estimates("intent_clarifier");
    expect(seen[0]).toEqual({ est: null, price: null, sheet: null, loading: true });
    await settle();
    expect(seen[seen.length - 1]).toMatchObject(last);
  });

  it("starts from the remembered sheet without asking again", async () => {
    const sent = installFetch(routes({ [SHEET]: priced }));
    estimates("chat_turn");
    await settle();
    unmountAll();
    const seen = estimates("chat_turn");
    expect(seen[0]).toMatchObject({ est: 0.08, loading: false });
    expect(sent).toHaveLength(1);
  });
});
