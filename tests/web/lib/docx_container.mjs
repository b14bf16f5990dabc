// Hand-written .docx containers for the import tests and benchmarks: one body entry, no other part,
// so a test can put any bytes (a bomb, a body of stray "<") where a word processor never would.
import { deflateRawSync } from 'node:zlib';

// A .docx container whose body entry holds `deflated` (method 8), written by hand.
export function docxWithBody(deflated, inflatedSize) {
  const name = Buffer.from('word/document.xml');
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4);
  local.writeUInt16LE(8, 8);
  local.writeUInt32LE(deflated.length, 18);
  local.writeUInt32LE(inflatedSize >>> 0, 22);
  local.writeUInt16LE(name.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(20, 4);
  central.writeUInt16LE(20, 6);
  central.writeUInt16LE(8, 10);
  central.writeUInt32LE(deflated.length, 20);
  central.writeUInt32LE(inflatedSize >>> 0, 24);
  central.writeUInt16LE(name.length, 28);
  central.writeUInt32LE(0, 42);
  const cdOffset = local.length + name.length + deflated.length;
  const cdSize = central.length + name.length;
  const eocd = Buffer.alloc(22);
  eocd.writeUInt32LE(0x06054b50, 0);
  eocd.writeUInt16LE(1, 8);
  eocd.writeUInt16LE(1, 10);
  eocd.writeUInt32LE(cdSize, 12);
  eocd.writeUInt32LE(cdOffset, 16);
  return new Uint8Array(Buffer.concat([local, name, deflated, central, name, eocd]));
}

// A .docx whose body entry is `xml`, deflated.
export const docxOfXml = (xml) => docxWithBody(deflateRawSync(Buffer.from(xml)), Buffer.byteLength(xml));
