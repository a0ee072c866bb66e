import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFetch, json, routes, type Reply } from "../../test/fakeFetch";
import { mount, settle, unmountAll } from "../../test/render";
import type { Project } from "../../projects/model";
import { cardWith, projectWith } from "../../test/projects";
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

describe("useAnnounceCard", () => {
  it("announces the card once, however often it is shown again", () => {
    let project = projectWith();
    const update = (change: (current: Project) => Project) => {
      project = change(project);
    };
    function Probe({ title }: { readonly title: string }) {
      hooks.useAnnounceCard("card_a", title, update);
      return null;
    }
    const shown = mount(<Probe title="C06 清洗方案" />);
    shown.rerender(<Probe title="C06 清洗方案" />);
    shown.rerender(<Probe title="C06 清洗方案 · 新" />);
    expect(project.messages.map((message) => [message.role, message.text, message.cardId])).toEqual([
      ["assistant", "C06 清洗方案", "card_a"],
    ]);
  });
});

describe("estimateToSync", () => {
  it.each<[string, number | null, number | null, boolean, number | null]>([
    ["a new estimate is written", null, 0.12, true, 0.12],
    ["a changed estimate is written", 0.1, 0.12, true, 0.12],
    ["an equal estimate is not", 0.12, 0.12, true, null],
    ["no estimate keeps the card's", 0.12, null, true, null],
    ["switched off writes nothing", null, 0.12, false, null],
  ])("%s", (_case, current, estimate, enabled, expected) => {
    expect(hooks.estimateToSync(current, estimate, enabled)).toBe(expected);
  });
});

describe("useSyncCardEstimate", () => {
  it("writes the estimate into the card once it differs, and only while enabled", () => {
    let project = projectWith({ cards: [cardWith({ id: "card_a", kind: "billing" })] });
    const writes: unknown[] = [];
    const update = (change: (current: Project) => Project) => {
      project = change(project);
      writes.push(project.cards[0]?.estCostCny);
    };
    function Probe({ estimate, enabled }: { readonly estimate: number | null; readonly enabled: boolean }) {
      hooks.useSyncCardEstimate("card_a", project.cards[0]?.estCostCny ?? null, estimate, enabled, update);
      return null;
    }
    const shown = mount(<Probe estimate={null} enabled />);
    shown.rerender(<Probe estimate={0.3} enabled={false} />);
    shown.rerender(<Probe estimate={0.3} enabled />);
    shown.rerender(<Probe estimate={0.3} enabled />);
    expect(writes).toEqual([0.3]);
  });
});

describe("useOnOpen", () => {
  it("runs once per view with what the first render saw, however often the card is drawn again", () => {
    const runs: string[] = [];
    function Probe({ label }: { readonly label: string }) {
      hooks.useOnOpen(() => runs.push(label));
      return null;
    }
    const shown = mount(<Probe label="first" />);
    shown.rerender(<Probe label="second" />);
    shown.unmount();
    mount(<Probe label="again" />);
    expect(runs).toEqual(["first", "again"]);
  });
});
