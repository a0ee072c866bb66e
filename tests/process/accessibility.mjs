// What the windows of a process say, as a screen reader hears it: the names
// of everything in them (a label's name is its text), read from the
// accessibility bus of accessibilityBus() (harness.mjs) with Debian's
// Python and its AT-SPI bindings; and the message window of a start-up that
// cannot go on, read and closed as a user would.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { waitFor } from './harness.mjs';
import { setInputFocus } from './x11.mjs';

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

// The message window of a start-up that cannot go on, shown by `shell`
// (launch(), harness.mjs) on `display`: waits until it says `says` (a text it
// holds), then closes it with Return, as its close button does, and returns
// everything it says. The process waits for the user meanwhile. `besides`:
// how many other windows the shell shows (the splash, once it has opened);
// the message window is the newest, as X gives a client's windows rising ids.
export async function readAndCloseMessageWindow(shell, display, bus, says, { besides = 0 } = {}) {
  const shown = await shell.waitForWindows((ws) => ws.length === besides + 1, 'a window of the shell');
  const window = shown.reduce((newest, w) => (w.id > newest.id ? w : newest));
  const texts = await waitFor(
    async () => {
      const said = await windowTexts(shell.pid, bus);
      return said.some((text) => text.includes(says)) && said;
    },
    { what: `a window that says ${says}`, describe: () => shell.describe() },
  );
  assert.equal(shell.exit, null, 'start-up waits for the user');
  await setInputFocus(window.id, display);
  await run('xdotool', ['key', 'Return'], { env: { ...process.env, DISPLAY: display } });
  return texts;
}
