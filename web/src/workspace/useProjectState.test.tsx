import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ProjectUpdate } from "../cards/types";
import { addMessage, type Project } from "../projects/model";
import { ProjectStore } from "../projects/store";
import { projectWith, storeProjects, storedProject } from "../test/projects";
import { mount, unmountAll } from "../test/render";
import { useProjectState } from "./useProjectState";

afterEach(() => {
  unmountAll();
  vi.restoreAllMocks();
  window.localStorage.clear();
});

const seen: { project: Project | null; update: ProjectUpdate }[] = [];

function Probe({ id }: { readonly id: string }) {
  seen.push(useProjectState(id));
  return null;
}

function show(id = "prj_test0001") {
  seen.length = 0;
  const view = mount(<Probe id={id} />);
  const latest = () => seen[seen.length - 1] as (typeof seen)[number];
  return { view, latest };
}

const texts = (project: Project | null) => project?.messages.map((message) => message.text);

describe("useProjectState", () => {
  it("applies a late change to the latest stored project, not to the copy of its time", () => {
    storeProjects(projectWith());
    const { latest } = show();
    const early = latest().update;

    act(() => latest().update((project) => addMessage(project, "user", "用户先改")));
    // Changed outside this screen too, for example by a card's own write.
    ProjectStore.save(addMessage(storedProject(), "system", "别处的改动"));
    act(() => early((project) => addMessage(project, "assistant", "迟到的回复")));

    expect(texts(storedProject())).toEqual(["用户先改", "别处的改动", "迟到的回复"]);
    expect(texts(latest().project)).toEqual(["用户先改", "别处的改动", "迟到的回复"]);
  });

  it("shows what an earlier view's late change stores, and keeps its project through another project's change", () => {
    storeProjects(projectWith(), projectWith({ id: "prj_other001", name: "另一个" }));
    const left = show();
    const late = left.latest().update;
    left.view.unmount();
    const { latest } = show();
    act(() => late((project) => addMessage(project, "assistant", "离开后才到的回复")));
    expect(texts(latest().project)).toEqual(["离开后才到的回复"]);

    const shown = latest().project;
    act(() => {
      ProjectStore.save(addMessage(storedProject("prj_other001"), "user", "别的项目"));
    });
    expect(latest().project).toBe(shown);
  });

  it("keeps one update function per project across renders", () => {
    storeProjects(projectWith());
    const { latest } = show();
    const first = latest().update;
    act(() => first((project) => addMessage(project, "user", "x")));
    expect(seen.length).toBeGreaterThan(1);
    expect(new Set(seen.map((entry) => entry.update)).size).toBe(1);
  });

  it("neither saves nor renders for a change that returns the same project", () => {
    storeProjects(projectWith());
    const { latest } = show();
    const writes = vi.spyOn(Storage.prototype, "setItem");
    const renders = seen.length;
    act(() => latest().update((project) => project));
    expect([writes.mock.calls.length, seen.length]).toEqual([0, renders]);
  });

  it("does nothing for a project that is no longer stored", () => {
    storeProjects(projectWith());
    const { latest } = show();
    ProjectStore.remove("prj_test0001");
    const change = vi.fn((project: Project) => project);
    act(() => latest().update(change));
    expect(change).not.toHaveBeenCalled();
    expect(ProjectStore.get("prj_test0001")).toBeNull();
  });

  it("reads the project again when the id changes", () => {
    storeProjects(projectWith(), projectWith({ id: "prj_other001", name: "另一个" }));
    const { view, latest } = show();
    view.rerender(<Probe id="prj_other001" />);
    expect(latest().project?.name).toBe("另一个");
    view.rerender(<Probe id="prj_missing1" />);
    expect(latest().project).toBeNull();
  });
});
