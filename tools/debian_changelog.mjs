// Writes the Debian changelog of the package from the release entries of the
// AppStream metainfo, so that the versions and what changed in each are kept
// in one place:
//   node debian_changelog.mjs PACKAGE "MAINTAINER <address>" METAINFO OUTPUT
import { readFileSync, writeFileSync } from 'node:fs';

// Debian's changelog lines stay within 80 columns.
const LINE_WIDTH = 80;

const [packageName, maintainer, metainfoPath, outputPath] = process.argv.slice(2);
if (!outputPath) {
  console.error('usage: debian_changelog.mjs PACKAGE MAINTAINER METAINFO OUTPUT');
  process.exit(2);
}

const ENTITIES = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };
const text = (xml) =>
  xml
    .replace(/<[^>]*>/g, '')
    .replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (entity, name) =>
      name.startsWith('#') ? String.fromCodePoint(Number(`0${name.slice(1)}`)) : ENTITIES[name] ?? entity)
    .replace(/\s+/g, ' ')
    .trim();

// `words` filled into lines of LINE_WIDTH, the first after `first`, the rest after `rest`.
function fill(words, first, rest) {
  const lines = [];
  let line = '';
  const indent = () => (lines.length === 0 ? first : rest);
  for (const word of words.split(' ')) {
    if (line && indent().length + line.length + 1 + word.length > LINE_WIDTH) {
      lines.push(indent() + line);
      line = word;
    } else {
      line = line ? `${line} ${word}` : word;
    }
  }
  lines.push(indent() + line);
  return lines;
}

// A release's paragraphs become items, its list entries items under them.
function changes(description, version) {
  const lines = [];
  for (const [, tag, body] of description.matchAll(/<(p|li)(?:\s[^>]*)?>([\s\S]*?)<\/\1>/g)) {
    lines.push(...(tag === 'p' ? fill(text(body), '  * ', '    ') : fill(text(body), '    - ', '      ')));
  }
  if (lines.length === 0) throw new Error(`the release ${version} says nothing of what changed`);
  return lines;
}

// Midnight UTC of the release's day, as Debian writes a date (RFC 5322).
function releaseDate(date, version) {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(date ?? '')) throw new Error(`the release ${version} has no date YYYY-MM-DD`);
  return new Date(`${date}T00:00:00Z`).toUTCString().replace(/GMT$/, '+0000');
}

const metainfo = readFileSync(metainfoPath, 'utf8');
const entries = [];
for (const [, attributes, description = ''] of metainfo.matchAll(/<release\s([^>]*?)(?:\/>|>([\s\S]*?)<\/release>)/g)) {
  const attribute = (name) => new RegExp(`\\b${name}="([^"]*)"`).exec(attributes)?.[1];
  const version = attribute('version');
  entries.push(
    [
      `${packageName} (${version}) unstable; urgency=medium`,
      '',
      ...changes(description, version),
      '',
      ` -- ${maintainer}  ${releaseDate(attribute('date'), version)}`,
    ].join('\n'),
  );
}
if (entries.length === 0) throw new Error(`${metainfoPath} names no release`);
writeFileSync(outputPath, `${entries.join('\n\n')}\n`);
