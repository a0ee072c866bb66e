// What the windows of a process say, as a screen reader hears it: the names
// of everything in them (a label's name is its text), read from the
// accessibility bus of accessibilityBus() (harness.mjs) with Debian's
// Python and its AT-SPI bindings.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

const READ_NAMES = `
import json, sys
import gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
pid = int(sys.argv[1])
names = []
def walk(node, depth):
    if node is None or depth > 40:
        return
    name = node.get_name()
    if name:
        names.append(name)
    for i in range(node.get_child_count()):
        walk(node.get_child_at_index(i), depth + 1)
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == pid:
        walk(app, 0)
print(json.dumps(names, ensure_ascii=False))
`;

// The names in the windows of process `pid`, in the order of their tree.
export async function windowTexts(pid, bus) {
  const { stdout } = await run('/usr/bin/python3', ['-c', READ_NAMES, String(pid)], {
    env: { ...process.env, AT_SPI_BUS_ADDRESS: bus, DBUS_SESSION_BUS_ADDRESS: 'disabled:' },
    timeout: 10_000,
  });
  return JSON.parse(stdout);
}
