// Just enough of the X11 protocol for the process tests:
// - to list the top-level windows with their owner's pid, title, map state
//   and size. Command-line tools that walk the window tree (xdotool search)
//   give up when a window of a concurrently running test vanishes under
//   them; here such a window only answers with an error and is skipped;
// - to ask a window to close the way a window manager's close button does: a
//   WM_DELETE_WINDOW client message. xdotool's windowclose destroys the
//   window under the client instead, and the test display runs no window
//   manager that would turn a close request into this message;
// - to read and set the input focus: with no window manager, a window that
//   is brought to the front takes it itself;
// - to read a window's class (WM_CLASS), by which the desktop matches it to
//   its application's entry;
// - to read a window's startup id (_NET_STARTUP_ID): the activation token
//   with which it was brought to the front, by which a window manager lets it.
// Each works on DISPLAY, or on the display it is given.
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';

function displayNumber(display) {
  const match = /^[^:]*:(\d+)(?:\.\d+)?$/.exec(display ?? '');
  if (!match) throw new Error(`cannot use DISPLAY ${JSON.stringify(display)}`);
  return match[1];
}

// The MIT-MAGIC-COOKIE-1 entry for our display from the authority file, if any.
function authCookie(number) {
  const path = process.env.XAUTHORITY;
  if (!path) return null;
  let data;
  try {
    data = readFileSync(path);
  } catch {
    return null;
  }
  let at = 0;
  const field = () => {
    const length = data.readUInt16BE(at);
    const value = data.subarray(at + 2, at + 2 + length);
    at += 2 + length;
    return value;
  };
  while (at + 2 <= data.length) {
    at += 2; // address family
    field(); // address
    const entryNumber = field().toString();
    const name = field().toString();
    const cookie = field();
    if (name === 'MIT-MAGIC-COOKIE-1' && (entryNumber === '' || entryNumber === number)) return cookie;
  }
  return null;
}

const padded = (length) => (length + 3) & ~3;

// A minimal connection: one request at a time; each answer is a reply (32
// bytes plus its stated extra length) or an error (32 bytes). We select no
// events, so nothing else arrives.
class Connection {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiting = [];
    this.failure = null;
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.pump();
    });
    socket.on('error', (error) => this.fail(error));
    socket.on('close', () => this.fail(new Error('X connection closed')));
  }

  fail(error) {
    this.failure ??= error;
    for (const { reject } of this.waiting.splice(0)) reject(this.failure);
  }

  pump() {
    while (this.waiting.length && this.buffer.length >= this.waiting[0].bytes(this.buffer)) {
      const { bytes, resolve } = this.waiting.shift();
      const size = bytes(this.buffer);
      const unit = this.buffer.subarray(0, size);
      this.buffer = this.buffer.subarray(size);
      resolve(unit);
    }
  }

  // Resolves with the next `bytes(buffer)` bytes from the server.
  read(bytes) {
    if (this.failure) return Promise.reject(this.failure);
    return new Promise((resolve, reject) => {
      this.waiting.push({ bytes, resolve, reject });
      this.pump();
    });
  }

  // Sends a request; for one with a reply, resolves with the reply, or with
  // null when the server answered with an error.
  async request(bytes, { reply }) {
    this.socket.write(bytes);
    if (!reply) return null;
    const unit = await this.read((buffer) =>
      buffer.length < 8 || buffer[0] !== 1 ? 32 : 32 + buffer.readUInt32LE(4) * 4,
    );
    return unit[0] === 1 ? unit : null;
  }

  async mustRequest(bytes) {
    const reply = await this.request(bytes, { reply: true });
    if (!reply) throw new Error(`X request ${bytes[0]} failed`);
    return reply;
  }
}

// A loaded X server now and then drops a client during its set-up; a fresh
// connection then gets through.
async function open(display, attempts = 3) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return await openOnce(display);
    } catch (error) {
      const dropped = error.code === 'EPIPE' || error.code === 'ECONNRESET' || error.message === 'X connection closed';
      if (!dropped || attempt >= attempts) throw error;
      await new Promise((done) => setTimeout(done, 200));
    }
  }
}

async function openOnce(display) {
  const number = displayNumber(display);
  const socket = connect(`/tmp/.X11-unix/X${number}`);
  await new Promise((resolve, reject) => {
    socket.once('connect', resolve);
    socket.once('error', reject);
  });
  const connection = new Connection(socket);
  const cookie = authCookie(number);
  const name = Buffer.from(cookie ? 'MIT-MAGIC-COOKIE-1' : '');
  const data = cookie ?? Buffer.alloc(0);
  const setup = Buffer.alloc(12 + padded(name.length) + padded(data.length));
  setup.write('l', 0); // little-endian
  setup.writeUInt16LE(11, 2);
  setup.writeUInt16LE(0, 4);
  setup.writeUInt16LE(name.length, 6);
  setup.writeUInt16LE(data.length, 8);
  name.copy(setup, 12);
  data.copy(setup, 12 + padded(name.length));
  socket.write(setup);
  const reply = await connection.read((buffer) => (buffer.length < 8 ? 8 : 8 + buffer.readUInt16LE(6) * 4));
  if (reply[0] !== 1) throw new Error(`X server refused the connection: ${reply.subarray(8).toString()}`);
  // The first screen's root window follows the vendor string and the pixmap formats.
  const vendorLength = reply.readUInt16LE(24);
  const formats = reply[29];
  connection.root = reply.readUInt32LE(40 + padded(vendorLength) + formats * 8);
  return connection;
}

async function internAtom(connection, name) {
  const text = Buffer.from(name);
  const bytes = Buffer.alloc(8 + padded(text.length));
  bytes[0] = 16; // InternAtom
  bytes[1] = 0; // create if missing
  bytes.writeUInt16LE(bytes.length / 4, 2);
  bytes.writeUInt16LE(text.length, 4);
  text.copy(bytes, 8);
  const reply = await connection.mustRequest(bytes);
  return reply.readUInt32LE(8);
}

// A request: the opcode, one byte of data, the length, then 32-bit values.
function request(opcode, data, ...values) {
  const bytes = Buffer.alloc(4 + values.length * 4);
  bytes[0] = opcode;
  bytes[1] = data;
  bytes.writeUInt16LE(1 + values.length, 2);
  values.forEach((value, i) => bytes.writeUInt32LE(value, 4 + i * 4));
  return bytes;
}

const ANY_PROPERTY_TYPE = 0;
const WM_NAME = 39;
const WM_CLASS = 67;

// The value of a property, or null when the window has none or is gone.
async function property(connection, window, atom) {
  const reply = await connection.request(request(20, 0, window, atom, ANY_PROPERTY_TYPE, 0, 1024), { reply: true });
  if (!reply || reply.readUInt32LE(8) === 0) return null;
  const format = reply[1];
  const length = reply.readUInt32LE(16) * (format / 8);
  return reply.subarray(32, 32 + length);
}

// Every top-level window: [{ id, pid, title, mapped, width, height }]. Windows
// that vanish while we look are left out.
export async function topLevelWindows(display = process.env.DISPLAY) {
  const connection = await open(display);
  try {
    const root = connection.root;
    const tree = await connection.mustRequest(request(15, 0, root)); // QueryTree
    const count = tree.readUInt16LE(16);
    const ids = Array.from({ length: count }, (_, i) => tree.readUInt32LE(32 + i * 4));
    const wmPid = await internAtom(connection, '_NET_WM_PID');
    const netWmName = await internAtom(connection, '_NET_WM_NAME');
    const windows = [];
    for (const id of ids) {
      const attributes = await connection.request(request(3, 0, id), { reply: true }); // GetWindowAttributes
      const geometry = await connection.request(request(14, 0, id), { reply: true }); // GetGeometry
      if (!attributes || !geometry) continue;
      const pid = await property(connection, id, wmPid);
      const title = (await property(connection, id, netWmName)) ?? (await property(connection, id, WM_NAME));
      windows.push({
        id,
        pid: pid && pid.length >= 4 ? pid.readUInt32LE(0) : null,
        title: title ? title.toString('utf8') : null,
        mapped: attributes[26] === 2, // IsViewable
        width: geometry.readUInt16LE(16),
        height: geometry.readUInt16LE(18),
      });
    }
    return windows;
  } finally {
    connection.socket.destroy();
  }
}

// A window's class, [instance, class], or null when it has none or is gone.
export async function windowClass(window, display = process.env.DISPLAY) {
  const connection = await open(display);
  try {
    const value = await property(connection, window, WM_CLASS);
    return value ? value.toString('latin1').split('\0').slice(0, 2) : null;
  } finally {
    connection.socket.destroy();
  }
}

// A window's startup id (_NET_STARTUP_ID), or null when it has none or is gone.
export async function startupId(window, display = process.env.DISPLAY) {
  const connection = await open(display);
  try {
    const value = await property(connection, window, await internAtom(connection, '_NET_STARTUP_ID'));
    return value ? value.toString('utf8') : null;
  } finally {
    connection.socket.destroy();
  }
}

// Sends WM_DELETE_WINDOW to `window` (a numeric X window id) and waits until
// the server has handled the request.
export async function requestClose(window, display = process.env.DISPLAY) {
  const connection = await open(display);
  try {
    const protocols = await internAtom(connection, 'WM_PROTOCOLS');
    const deleteWindow = await internAtom(connection, 'WM_DELETE_WINDOW');
    const send = Buffer.alloc(44);
    send[0] = 25; // SendEvent
    send[1] = 0; // no propagation
    send.writeUInt16LE(11, 2);
    send.writeUInt32LE(window, 4);
    send.writeUInt32LE(0, 8); // event mask: to the window's owner
    const event = send.subarray(12);
    event[0] = 33; // ClientMessage
    event[1] = 32; // format
    event.writeUInt32LE(window, 4);
    event.writeUInt32LE(protocols, 8);
    event.writeUInt32LE(deleteWindow, 12);
    event.writeUInt32LE(0, 16); // CurrentTime
    await connection.request(send, { reply: false });
    // GetInputFocus: its reply tells that everything before it was processed.
    await connection.mustRequest(request(43, 0));
  } finally {
    connection.socket.destroy();
  }
}

// The window that has the input focus: its id, or 0 (None) or 1 (PointerRoot).
export async function inputFocus(display = process.env.DISPLAY) {
  const connection = await open(display);
  try {
    const reply = await connection.mustRequest(request(43, 0)); // GetInputFocus
    return reply.readUInt32LE(8);
  } finally {
    connection.socket.destroy();
  }
}

// Gives the input focus to `window` (0: None, to nobody), as a window manager does.
export async function setInputFocus(window, display = process.env.DISPLAY) {
  const connection = await open(display);
  try {
    await connection.request(request(42, 0, window, 0), { reply: false }); // SetInputFocus, reverting to None
    await connection.mustRequest(request(43, 0)); // its reply: everything before it was processed
  } finally {
    connection.socket.destroy();
  }
}
