// The stand-in engine's artifact files: small PNG bar charts (figures and
// thumbnails) and CSV tables.
import { crc32, deflateSync } from 'node:zlib';

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const typed = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(typed));
  return Buffer.concat([length, typed, crc]);
}

// A grey-on-white bar chart of `bars` (heights out of 15), `width` × `height` pixels.
function chartPng(bars, width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.writeUInt8(8, 8); // bit depth
  header.writeUInt8(0, 9); // greyscale
  const rows = [];
  const slot = width / bars.length;
  for (let y = 0; y < height; y += 1) {
    const row = Buffer.alloc(width + 1, 255);
    row[0] = 0; // no filter
    for (let x = 0; x < width; x += 1) {
      const bar = Math.floor(x / slot);
      const inBar = x - bar * slot > slot * 0.15 && x - bar * slot < slot * 0.85;
      if (inBar && height - y <= (bars[bar] / 15) * height * 0.9) row[x + 1] = 90;
    }
    rows.push(row);
  }
  const signature = Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]);
  return Buffer.concat([signature, chunk('IHDR', header), chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

// The file of an engine artifact: a table's `csv`, or a figure drawn as a
// chart of `bars`.
export function artifactFile(artifact, csv, bars) {
  if (artifact.kind === 'table') return { status: 200, bytes: Buffer.from(csv), contentType: 'text/csv; charset=utf-8' };
  return { status: 200, bytes: chartPng(bars, 240, 160), contentType: 'image/png' };
}

// A CSV table of `header` and `rows` (lists of cells; null is an empty cell).
export function csvTable(header, rows) {
  const cell = (value) => {
    const text = value === null || value === undefined ? '' : String(value);
    return /[",\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
  };
  return [header, ...rows].map((row) => row.map(cell).join(',')).join('\n') + '\n';
}
