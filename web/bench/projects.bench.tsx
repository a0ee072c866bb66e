// Project store and home screen benchmark. It prints figures; it is not a test.
//
//   cd web && npx vitest bench --run bench/projects.bench.tsx
//
// "update" is one change of one project saved to a store of 200 projects of
// about 20 KB each (aim: well under one 16 ms frame). "home list" renders the
// home screen over 1,000 stored projects into the test DOM (aim: under 100 ms;
// the test DOM itself is slower than a browser's).
import { bench, describe } from "vitest";

import { ProjectListScreen } from "../src/home/ProjectListScreen";
import { addMessage, newProject } from "../src/projects/model";
import { createProjectStore, PROJECTS_KEY } from "../src/projects/store";
import { MemoryStorage } from "../src/test/memoryStorage";
import { mount, unmountAll } from "../src/test/render";

const ROUGHLY_20_KB = 40;  // messages of about 500 characters each

function storedProjects(count: number, messages: number) {
  const filler = "数据清洗与插补的说明文字。".repeat(40);
  return Array.from({ length: count }, (_, i) => {
    let project = newProject(`p_${String(i).padStart(8, "0")}`, `项目 ${i}`, `研究问题 ${i}`);
    for (let m = 0; m < messages; m += 1) project = addMessage(project, "assistant", filler);
    return project;
  });
}

describe("project store", () => {
  const storage = new MemoryStorage();
  storage.setItem(PROJECTS_KEY, JSON.stringify(storedProjects(200, ROUGHLY_20_KB)));
  const store = createProjectStore(() => storage);
  let round = 0;

  bench("update: one project in a store of 200 × 20 KB", () => {
    const project = store.get("p_00000100");
    if (!project) throw new Error("missing project");
    store.save(addMessage(project, "user", `第 ${++round} 次修改`));
  });
});

describe("home screen", () => {
  const projects = storedProjects(1000, 1);
  bench(
    "home list: 1,000 projects",
    () => {
      window.localStorage.setItem(PROJECTS_KEY, JSON.stringify(projects));
      mount(<ProjectListScreen user={{ display_name: "林", email: "lin@example.com" }} balance={null} onOpen={() => {}} toast={() => {}} />);
      unmountAll();
    },
    { iterations: 10 },
  );
});
