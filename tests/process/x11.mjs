// Just enough of the X11 protocol to ask a window to close the way a window
// manager's close button does: a WM_DELETE_WINDOW client message. xdotool's
// windowclose destroys the window under the client instead, and the test
// display runs no window manager that would turn a close request into this
// message.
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

// A minimal connection: requests go out in order; replies and errors come
// back as 32-byte units (none of the replies we ask for carries more).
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

  async request(bytes, { reply }) {
    this.socket.write(bytes);
    if (!reply) return null;
    const unit = await this.read(() => 32);
    if (unit[0] === 0) throw new Error(`X error ${unit[1]} for request ${bytes[0]}`);
    return unit;
  }
}

async function open() {
  const number = displayNumber(process.env.DISPLAY);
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
  return connection;
}

async function internAtom(connection, name) {
  const text = Buffer.from(name);
  const request = Buffer.alloc(8 + padded(text.length));
  request[0] = 16; // InternAtom
  request[1] = 0; // create if missing
  request.writeUInt16LE(request.length / 4, 2);
  request.writeUInt16LE(text.length, 4);
  text.copy(request, 8);
  const reply = await connection.request(request, { reply: true });
  return reply.readUInt32LE(8);
}

// Sends WM_DELETE_WINDOW to `window` (a numeric X window id) and waits until
// the server has handled the request.
export async function requestClose(window) {
  const connection = await open();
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
    await connection.request(Buffer.from([43, 0, 1, 0]), { reply: true });
  } finally {
    connection.socket.destroy();
  }
}
