#!/usr/bin/env node
// vapp 1.0.0: make, check and try Tamlix app packages (.vapp, package format tamlix.app/1).
//
// One file, no dependencies: Node 18 or newer and its own modules only.
// Generated from the App Store's own tools, with their full rules (company
// stores kept); do not edit it by hand, for Tamlix reads its schema from it.
// The format, step by step: https://tamlix.app/guides/vapp

import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { spawn } from "node:child_process";

const VERSION = "1.0.0";
const FORMAT = "tamlix.app/1";
const MEDIA_TYPE = "application/vnd.tamlix.app+zip";
const EXT = ".vapp";
const MAX_PACKAGE = 2147483648;
const MAX_UNPACKED = 4294967296;
const MAX_ENTRIES = 60000;
const MAX_NAME = 255;
const FOLDERS = ["app", "docs", "agent", "store", "locales", "native", "signature"];
const GUIDE = "https://tamlix.app/guides/vapp";

const SCHEMA = {"$schema":"https://json-schema.org/draft/2020-12/schema","$id":"https://tamlix.app/schemas/tamlix.app-1.json","title":"Tamlix app manifest","description":"manifest.json of a .vapp package, format tamlix.app/1.","type":"object","additionalProperties":false,"required":["format","id","name","version","build","kind","category","summary","publisher","distribution","price","ageRating","languages","icon","screenshots","description","permissions","privacy"],"properties":{"format":{"const":"tamlix.app/1"},"id":{"type":"string","pattern":"^[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?$","description":"Never changes across versions of the app."},"name":{"type":"string","minLength":1,"maxLength":30,"description":"The display name."},"version":{"type":"string","pattern":"^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$"},"build":{"type":"integer","minimum":1,"maximum":2147483647,"description":"Rises with every release of the id; an installer never replaces a build with a lower one."},"kind":{"enum":["game","tool","agent"]},"category":{"type":"string","minLength":1,"maxLength":30,"description":"For a game, one of the game genres; free text otherwise."},"summary":{"type":"string","minLength":1,"maxLength":80,"description":"The line under the name."},"description":{"type":"array","minItems":1,"maxItems":20,"items":{"type":"string","minLength":1,"maxLength":2000},"description":"One paragraph per item."},"whatsNew":{"type":"string","maxLength":2000,"description":"Release notes."},"keywords":{"type":"array","maxItems":20,"uniqueItems":true,"items":{"type":"string","minLength":1,"maxLength":40}},"publisher":{"type":"object","additionalProperties":false,"required":["id","name"],"properties":{"id":{"type":"string","pattern":"^[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?$"},"name":{"type":"string","minLength":1,"maxLength":60},"email":{"type":"string","maxLength":200},"url":{"type":"string","pattern":"^https://"}}},"distribution":{"type":"object","additionalProperties":false,"required":["visibility"],"properties":{"visibility":{"enum":["public","organization"],"description":"Organization apps are shown only to members of the org."},"org":{"type":"object","additionalProperties":false,"required":["id","name"],"properties":{"id":{"type":"string","pattern":"^[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?$"},"name":{"type":"string","minLength":1,"maxLength":60},"section":{"type":"string","pattern":"^[a-z0-9](?:[a-z0-9-]{0,62}[a-z0-9])?$","description":"The company store section that lists it."}}}}},"price":{"$ref":"#/$defs/price"},"ageRating":{"enum":["4+","9+","13+","16+","18+","12+","17+"],"description":"12+ and 17+ are read as 13+ and 18+."},"languages":{"type":"array","minItems":1,"uniqueItems":true,"items":{"type":"string","pattern":"^[a-z]{2,3}(-[A-Z]{2})?$"},"description":"The first names the language of the manifest's own text; the others have files under locales/."},"copyright":{"type":"string","maxLength":120},"support":{"type":"object","additionalProperties":false,"properties":{"url":{"type":"string","pattern":"^https://"},"email":{"type":"string","maxLength":200}}},"minTamlix":{"type":"string","pattern":"^[0-9]+(\\.[0-9]+){0,2}$","description":"The oldest application version that can run the package."},"icon":{"$ref":"#/$defs/path"},"screenshots":{"type":"array","maxItems":10,"items":{"type":"object","additionalProperties":false,"required":["image","caption"],"properties":{"image":{"$ref":"#/$defs/path"},"caption":{"type":"string","minLength":1,"maxLength":80},"device":{"enum":["desktop","phone"],"description":"Absent means desktop."}}}},"videos":{"type":"array","maxItems":3,"items":{"type":"object","additionalProperties":false,"required":["video","caption"],"properties":{"video":{"$ref":"#/$defs/path"},"poster":{"$ref":"#/$defs/path"},"caption":{"type":"string","minLength":1,"maxLength":80},"device":{"enum":["desktop","phone"]}}}},"web":{"type":"object","additionalProperties":false,"required":["entry"],"properties":{"entry":{"$ref":"#/$defs/path","description":"An .html file under app/."},"window":{"type":"object","additionalProperties":false,"properties":{"width":{"type":"integer","minimum":200,"maximum":4096},"height":{"type":"integer","minimum":200,"maximum":4096},"resizable":{"type":"boolean"},"background":{"type":"string","pattern":"^#[0-9a-fA-F]{6}$"},"backgrounds":{"type":"object","additionalProperties":false,"required":["dark","light"],"properties":{"dark":{"type":"string","pattern":"^#[0-9a-fA-F]{6}$"},"light":{"type":"string","pattern":"^#[0-9a-fA-F]{6}$"}}}}},"screens":{"type":"object","additionalProperties":false,"required":["mobile","desktop"],"properties":{"mobile":{"type":"object","additionalProperties":false,"required":["orientation"],"properties":{"orientation":{"$ref":"#/$defs/orientation"},"fullscreen":{"type":"boolean"}}},"desktop":{"type":"object","additionalProperties":false,"required":["orientation","width","height"],"properties":{"orientation":{"$ref":"#/$defs/orientation"},"width":{"type":"integer","minimum":200,"maximum":4096},"height":{"type":"integer","minimum":200,"maximum":4096},"minWidth":{"type":"integer","minimum":200,"maximum":4096},"minHeight":{"type":"integer","minimum":200,"maximum":4096},"resizable":{"type":"boolean"},"fullscreen":{"type":"boolean"}}}}},"network":{"type":"array","maxItems":20,"uniqueItems":true,"items":{"type":"string","pattern":"^((https|wss)://(\\*\\.)?[a-z0-9-]+(\\.[a-z0-9-]+)+(:[0-9]+)?|http://(127\\.0\\.0\\.1|localhost):[0-9]+)$"}},"background":{"type":"object","additionalProperties":false,"required":["path"],"properties":{"path":{"$ref":"#/$defs/path"},"every":{"type":"integer","minimum":5,"maximum":1440,"description":"Minutes."}}},"routines":{"type":"array","maxItems":4,"items":{"type":"object","additionalProperties":false,"required":["id","title","does"],"properties":{"id":{"type":"string","pattern":"^[a-z0-9][a-z0-9-]{0,31}$"},"title":{"type":"string","minLength":1,"maxLength":40},"does":{"type":"string","enum":["open","card"]},"path":{"$ref":"#/$defs/path"},"card":{"type":"string","pattern":"^[a-z0-9-]{1,32}$"}}}}}},"agent":{"type":"object","additionalProperties":false,"required":["folder"],"properties":{"folder":{"const":"agent"},"updates":{"type":"object","additionalProperties":false,"required":["git"],"properties":{"git":{"type":"string","minLength":1}}}}},"native":{"type":"object","additionalProperties":false,"properties":{"macos":{"type":"object","additionalProperties":false,"required":["app","executable"],"properties":{"app":{"type":"string","pattern":"^native/macos/[A-Za-z0-9_+-][A-Za-z0-9._+-]*\\.app$","maxLength":255},"executable":{"type":"string","pattern":"^[A-Za-z0-9_+-][A-Za-z0-9._+-]*$","maxLength":255},"minimumSystem":{"type":"string","pattern":"^[0-9]{1,5}(\\.[0-9]{1,5}){0,2}$"}}},"windows":{"type":"object","additionalProperties":false,"required":["exe"],"properties":{"exe":{"type":"string","pattern":"^native/windows/([A-Za-z0-9_+-][A-Za-z0-9._+-]*/)*[A-Za-z0-9_+-][A-Za-z0-9._+-]*\\.[eE][xX][eE]$","maxLength":255},"minimumSystem":{"type":"string","pattern":"^[0-9]{1,5}(\\.[0-9]{1,5}){0,2}$"}}}}},"docs":{"type":"array","maxItems":50,"items":{"type":"object","additionalProperties":false,"required":["title","path"],"properties":{"title":{"type":"string","minLength":1,"maxLength":60},"path":{"$ref":"#/$defs/path","description":"The first page is the help home."}}}},"purchases":{"type":"array","maxItems":100,"items":{"type":"object","additionalProperties":false,"required":["id","type","title","description","price"],"properties":{"id":{"type":"string","pattern":"^[a-z0-9](?:[a-z0-9.-]{0,62}[a-z0-9])?$","description":"Unique in the app; the full product id is the app id, /, and this id."},"type":{"enum":["non-consumable","consumable","subscription"]},"title":{"type":"string","minLength":1,"maxLength":40},"description":{"type":"string","minLength":1,"maxLength":200},"price":{"$ref":"#/$defs/price"},"period":{"enum":["P1W","P1M","P3M","P6M","P1Y"],"description":"Subscriptions."},"quantity":{"type":"integer","minimum":1,"maximum":10000,"description":"Units one purchase of a consumable grants."}}}},"permissions":{"type":"array","uniqueItems":true,"items":{"type":"object","additionalProperties":false,"required":["kind","reason"],"properties":{"kind":{"enum":["notifications","network","microphone","camera","clipboard","files","windows","calendar","location","photos"]},"reason":{"type":"string","minLength":1,"maxLength":200,"description":"Shown when the permission is asked for and on the product page."}}}},"privacy":{"type":"object","additionalProperties":false,"required":["collects","tracking"],"properties":{"collects":{"type":"array","uniqueItems":true,"items":{"type":"object","additionalProperties":false,"required":["data","purpose","linked"],"properties":{"data":{"enum":["contact","identifiers","usage","diagnostics","content","purchases","location"]},"purpose":{"type":"string","minLength":1,"maxLength":200},"linked":{"type":"boolean"}}},"description":"Empty means no data is collected."},"tracking":{"type":"boolean"}}}},"$defs":{"gameGenre":{"enum":["Action","Adventure","Arcade","Board","Card","Casual","Educational","Family","Fighting","Music","Party","Puzzle","Racing","Role Playing","Shooter","Simulation","Sports","Strategy","Trivia","Word"]},"orientation":{"enum":["portrait","landscape","any"]},"path":{"type":"string","pattern":"^(?:app|docs|agent|store|locales)/(?:[A-Za-z0-9_-][A-Za-z0-9._-]*/)*[A-Za-z0-9_-][A-Za-z0-9._-]*$","minLength":1,"maxLength":255,"description":"A file of the package under one of the content folders."},"price":{"type":"object","additionalProperties":false,"required":["amount","currency"],"properties":{"amount":{"type":"number","minimum":0,"maximum":10000,"description":"In major units; 0 is free."},"currency":{"type":"string","pattern":"^[A-Z]{3}$"}}}}};

// ---- The zip writer and reader ----

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(buf) {
  let c = 0xffffffff;
  for (let i = 0; i < buf.length; i++) c = CRC_TABLE[(c ^ buf[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

class ZipError extends Error {}

// entries: [{ name, data: Buffer, stored: boolean }] in package order.
function writeZip(entries) {
  if (entries.length > MAX_ENTRIES) throw new ZipError(`more than ${MAX_ENTRIES} files`);
  let total = 0;
  for (const e of entries) total += e.data.length;
  if (total > MAX_UNPACKED) throw new ZipError(`unpacked size is over the ${MAX_UNPACKED} byte limit`);
  const parts = [];
  const central = [];
  let offset = 0;
  for (const e of entries) {
    const name = Buffer.from(e.name, "utf8");
    const crc = crc32(e.data);
    let method = 0;
    let body = e.data;
    if (!e.stored && e.data.length > 0) {
      const deflated = zlib.deflateRawSync(e.data, { level: 9 });
      if (deflated.length < e.data.length) {
        method = 8;
        body = deflated;
      }
    }
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);
    local.writeUInt16LE(method, 8);
    local.writeUInt16LE(0, 10);
    local.writeUInt16LE(0x0021, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(body.length, 18);
    local.writeUInt32LE(e.data.length, 22);
    local.writeUInt16LE(name.length, 26);
    local.writeUInt16LE(0, 28);
    const record = Buffer.alloc(46);
    record.writeUInt32LE(0x02014b50, 0);
    record.writeUInt16LE(0x0314, 4);
    record.writeUInt16LE(20, 6);
    record.writeUInt16LE(0x0800, 8);
    record.writeUInt16LE(method, 10);
    record.writeUInt16LE(0, 12);
    record.writeUInt16LE(0x0021, 14);
    record.writeUInt32LE(crc, 16);
    record.writeUInt32LE(body.length, 20);
    record.writeUInt32LE(e.data.length, 24);
    record.writeUInt16LE(name.length, 28);
    record.writeUInt32LE(0x81a40000, 38);
    if (offset > 0xffffffff) throw new ZipError("too big for a v1 package (no ZIP64)");
    record.writeUInt32LE(offset, 42);
    parts.push(local, name, body);
    central.push(record, name);
    offset += 30 + name.length + body.length;
  }
  const directory = Buffer.concat(central);
  if (entries.length > 65535 || offset > 0xffffffff || directory.length > 0xffffffff)
    throw new ZipError("too big for a v1 package (no ZIP64)");
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  const zip = Buffer.concat([...parts, directory, end]);
  if (zip.length > MAX_PACKAGE) throw new ZipError(`package is over ${MAX_PACKAGE} bytes`);
  return zip;
}

const EOCD = Buffer.from([0x50, 0x4b, 0x05, 0x06]);
const utf8 = new TextDecoder("utf-8", { fatal: true });

// The entries of a whole package in memory, in package order, each with
// its bytes and how it was stored; a ZipError for the first fault.
function readZip(buf) {
  if (buf.length < 22) throw new ZipError("not a ZIP file (too short)");
  const eocd = buf.length - 22;
  if (buf.readUInt32LE(eocd) !== 0x06054b50) {
    if (buf.indexOf(EOCD, 1) >= 0) throw new ZipError("the archive has a comment or trailing bytes (not allowed)");
    throw new ZipError("not a ZIP file (no end of central directory)");
  }
  if (buf.readUInt16LE(eocd + 4) !== 0 || buf.readUInt16LE(eocd + 6) !== 0)
    throw new ZipError("multi-disk archives are not allowed");
  const onDisk = buf.readUInt16LE(eocd + 8);
  const total = buf.readUInt16LE(eocd + 10);
  const dirSize = buf.readUInt32LE(eocd + 12);
  const dirOffset = buf.readUInt32LE(eocd + 16);
  if (onDisk !== total) throw new ZipError("inconsistent entry counts");
  if (total === 0xffff || dirSize === 0xffffffff || dirOffset === 0xffffffff) throw new ZipError("ZIP64 is not allowed");
  if (dirOffset + dirSize !== eocd) throw new ZipError("bytes between the central directory and its end record");
  if (total > MAX_ENTRIES) throw new ZipError(`more than ${MAX_ENTRIES} files`);
  let p = dirOffset;
  let declared = 0;
  for (let i = 0; i < total; i++) {
    if (p + 46 > eocd || buf.readUInt32LE(p) !== 0x02014b50) throw new ZipError("damaged central directory");
    declared += buf.readUInt32LE(p + 24);
    p += 46 + buf.readUInt16LE(p + 28) + buf.readUInt16LE(p + 30) + buf.readUInt16LE(p + 32);
    if (p > eocd) throw new ZipError("damaged central directory");
  }
  if (declared > MAX_UNPACKED) throw new ZipError(`unpacked size is over the ${MAX_UNPACKED} byte limit`);
  if (p !== eocd) throw new ZipError("central directory size is wrong");
  const entries = [];
  let expected = 0;
  let running = 0;
  p = dirOffset;
  for (let i = 0; i < total; i++) {
    if (buf.readUInt32LE(p) !== 0x02014b50) throw new ZipError(`central directory entry ${i} is damaged`);
    const flags = buf.readUInt16LE(p + 8);
    const method = buf.readUInt16LE(p + 10);
    const crc = buf.readUInt32LE(p + 16);
    const csize = buf.readUInt32LE(p + 20);
    const usize = buf.readUInt32LE(p + 24);
    const nlen = buf.readUInt16LE(p + 28);
    const xlen = buf.readUInt16LE(p + 30);
    const clen = buf.readUInt16LE(p + 32);
    const external = buf.readUInt32LE(p + 38);
    const localAt = buf.readUInt32LE(p + 42);
    const nameBytes = buf.subarray(p + 46, p + 46 + nlen);
    let name;
    try {
      name = utf8.decode(nameBytes);
    } catch {
      throw new ZipError(`${JSON.stringify(nameBytes.toString("latin1"))}: name is not valid UTF-8`);
    }
    const shown = JSON.stringify(name);
    if (flags & 1) throw new ZipError(`${shown}: encrypted entries are not allowed`);
    if (flags & 8) throw new ZipError(`${shown}: data descriptors are not allowed`);
    if (method !== 0 && method !== 8) throw new ZipError(`${shown}: compression method ${method} is not allowed (only 0 and 8)`);
    if (((external >>> 16) & 0o170000) === 0o120000) throw new ZipError(`${shown}: symbolic links are not allowed`);
    if (name.endsWith("/")) throw new ZipError(`${shown}: directory entries are not allowed (folders are implied by paths)`);
    if (localAt !== expected) throw new ZipError(`${shown}: entries must be contiguous from the start of the file`);
    if (localAt + 30 > dirOffset) throw new ZipError(`${shown}: local header is out of bounds`);
    if (buf.readUInt32LE(localAt) !== 0x04034b50) throw new ZipError(`${shown}: local header is damaged`);
    const lnlen = buf.readUInt16LE(localAt + 26);
    const lxlen = buf.readUInt16LE(localAt + 28);
    if (
      buf.readUInt16LE(localAt + 6) !== flags ||
      buf.readUInt16LE(localAt + 8) !== method ||
      buf.readUInt32LE(localAt + 14) !== crc ||
      buf.readUInt32LE(localAt + 18) !== csize ||
      buf.readUInt32LE(localAt + 22) !== usize ||
      lnlen !== nlen ||
      !buf.subarray(localAt + 30, localAt + 30 + lnlen).equals(nameBytes)
    )
      throw new ZipError(`${shown}: local header disagrees with the central directory`);
    const start = localAt + 30 + lnlen + lxlen;
    const end = start + csize;
    if (end > dirOffset) throw new ZipError(`${shown}: payload overlaps the central directory`);
    if (end > buf.length) throw new ZipError(`${shown}: truncated`);
    running += usize;
    if (running > MAX_UNPACKED) throw new ZipError(`unpacked size is over the ${MAX_UNPACKED} byte limit`);
    const stored = buf.subarray(start, end);
    let data;
    if (method === 0) {
      if (csize !== usize) throw new ZipError(`${shown}: stored entry sizes differ`);
      data = stored;
    } else {
      try {
        data = zlib.inflateRawSync(stored, { maxOutputLength: Math.max(1, usize) });
      } catch (err) {
        throw new ZipError(`${shown}: does not inflate to its declared size (${err.code || err.message})`);
      }
      if (data.length !== usize) throw new ZipError(`${shown}: inflates to ${data.length} bytes, declared ${usize}`);
    }
    if (crc32(data) !== crc) throw new ZipError(`${shown}: CRC-32 mismatch`);
    entries.push({ name, data, method, localExtra: lxlen });
    expected = end;
    p += 46 + nlen + xlen + clen;
  }
  if (expected !== dirOffset) throw new ZipError("bytes between the last entry and the central directory");
  return entries;
}

// ---- The schema checker ----

function typeOf(v) {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  if (typeof v === "number") return Number.isInteger(v) ? "integer" : "number";
  return typeof v;
}

function typeFits(want, v) {
  const t = typeOf(v);
  return want === t || (want === "number" && t === "integer");
}

function resolveRef(node) {
  if (node && typeof node.$ref === "string" && node.$ref.startsWith("#/$defs/")) return SCHEMA.$defs[node.$ref.slice(8)] || {};
  return node || {};
}

// The schema's problems with a value, each "{at}: ...".
function schemaErrors(node, value, at = "(root)", out = []) {
  node = resolveRef(node);
  const sub = (key) => (at === "(root)" ? key : `${at}.${key}`);
  if ("const" in node && JSON.stringify(node.const) !== JSON.stringify(value)) {
    out.push(`${at}: should be ${JSON.stringify(node.const)}`);
    return out;
  }
  if (node.enum && !node.enum.some((e) => JSON.stringify(e) === JSON.stringify(value))) {
    out.push(`${at}: should be one of ${node.enum.map((e) => JSON.stringify(e)).join(", ")}`);
    return out;
  }
  if (node.type) {
    const types = Array.isArray(node.type) ? node.type : [node.type];
    if (!types.some((t) => typeFits(t, value))) {
      out.push(`${at}: should be ${types.join(" or ")}, is ${typeOf(value)}`);
      return out;
    }
  }
  if (typeof value === "string") {
    const length = [...value].length;
    if (node.minLength !== undefined && length < node.minLength) out.push(`${at}: shorter than ${node.minLength}`);
    if (node.maxLength !== undefined && length > node.maxLength) out.push(`${at}: longer than ${node.maxLength} (${length})`);
    if (node.pattern && !new RegExp(node.pattern, "u").test(value))
      out.push(`${at}: ${JSON.stringify(value)} doesn't match ${node.pattern}`);
  } else if (typeof value === "number") {
    if (node.minimum !== undefined && value < node.minimum) out.push(`${at}: below ${node.minimum}`);
    if (node.maximum !== undefined && value > node.maximum) out.push(`${at}: above ${node.maximum}`);
  } else if (Array.isArray(value)) {
    if (node.minItems !== undefined && value.length < node.minItems) out.push(`${at}: needs at least ${node.minItems} item(s)`);
    if (node.maxItems !== undefined && value.length > node.maxItems) out.push(`${at}: more than ${node.maxItems} items`);
    if (node.uniqueItems && new Set(value.map((v) => JSON.stringify(v))).size !== value.length)
      out.push(`${at}: items must be unique`);
    if (node.items) value.forEach((v, i) => schemaErrors(node.items, v, `${at}[${i}]`, out));
  } else if (value && typeof value === "object") {
    for (const key of node.required || []) if (!(key in value)) out.push(`${at}: missing ${key}`);
    const props = node.properties || {};
    for (const [key, v] of Object.entries(value)) {
      if (key in props) schemaErrors(props[key], v, sub(key), out);
      else if (node.additionalProperties === false) out.push(`${at}: unknown field ${key}`);
      else if (node.additionalProperties && typeof node.additionalProperties === "object")
        schemaErrors(node.additionalProperties, v, sub(key), out);
    }
  }
  return out;
}

// ---- The package rules ----

const GENRES = SCHEMA.$defs.gameGenre.enum;
const LOWEST_PRICE = { USD: 0.99 };
const LOCALE_FIELDS = ["name", "summary", "description", "whatsNew", "keywords", "screenshots", "purchases"];
const CARD_FIELDS = ["card", "name", "title", "team", "owner", "description", "knows", "askers", "model", "prompt", "knowledge", "store"];

function pathProblem(name) {
  if (Buffer.byteLength(name, "utf8") > MAX_NAME) return "longer than 255 bytes";
  if (name.includes("\\")) return "uses a backslash";
  if (name.startsWith("/")) return "is absolute";
  const segments = name.split("/");
  const native = segments[0] === "native";
  const segment = native ? /^[A-Za-z0-9_+-][A-Za-z0-9._+-]*$/ : /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/;
  for (const s of segments) {
    if (s === "") return "has an empty segment";
    if (s === "." || s === "..") return "has a . or .. segment";
    if (!segment.test(s))
      return `segment ${JSON.stringify(s)} uses characters outside ${native ? "[A-Za-z0-9._+-]" : "[A-Za-z0-9._-]"} or starts with a dot`;
  }
  if (segments.length === 1 && name !== "mimetype" && name !== "manifest.json")
    return "is a file at the root other than mimetype and manifest.json";
  if (segments.length > 1 && !FOLDERS.includes(segments[0])) return `is under ${segments[0]}/, which isn't a package folder`;
  return null;
}

function genreErrors(m) {
  if (!m || m.kind !== "game" || GENRES.includes(m.category)) return null;
  const has = typeof m.category === "string" && m.category.trim() !== "";
  const letters = (s) => String(s).toLowerCase().replace(/[^a-z]/g, "");
  let hint = "";
  if (has) {
    const wanted = letters(m.category);
    const match = GENRES.find((g) => letters(g) === wanted) || (wanted === "rpg" ? "Role Playing" : null);
    if (match) hint = ` (did you mean "${match}"?)`;
  }
  return `Genre: a game's category is its genre, one of ${GENRES.join(", ")}; ${
    has ? `"${m.category}" isn't one of them` : "it has none"
  }${hint}. Set category in manifest.json, or pick the genre on Tamlix's Submit sheet`;
}

function publicStoreErrors(m) {
  const out = [];
  if (m && m.native != null) out.push("The public App Store takes web apps only for now; native apps can be shared privately");
  const genre = genreErrors(m);
  if (genre) out.push(genre);
  return out;
}

// Boxes of an MP4 byte range: [{type, start, end}] or null when unreadable.
function mp4Boxes(buf, from, to) {
  const boxes = [];
  let p = from;
  while (p < to) {
    if (p + 8 > to) return null;
    let size = buf.readUInt32BE(p);
    const type = buf.toString("latin1", p + 4, p + 8);
    let header = 8;
    if (size === 1) {
      if (p + 16 > to) return null;
      size = Number(buf.readBigUInt64BE(p + 8));
      header = 16;
    } else if (size === 0) {
      size = to - p;
    }
    if (size < header || p + size > to) return null;
    boxes.push({ type, start: p + header, end: p + size });
    p += size;
  }
  return boxes;
}

function mp4Info(buf) {
  const top = mp4Boxes(buf, 0, buf.length);
  if (!top || top.length === 0 || top[0].type !== "ftyp") return { error: "is not an MP4 file" };
  const moov = top.find((b) => b.type === "moov");
  if (!moov) return { error: "has no moov box (not a finished MP4)" };
  const inMoov = mp4Boxes(buf, moov.start, moov.end) || [];
  const mvhd = inMoov.find((b) => b.type === "mvhd");
  if (!mvhd) return { error: "has no movie header" };
  const v1 = buf[mvhd.start] === 1;
  if (mvhd.end - mvhd.start < (v1 ? 32 : 20)) return { error: "has a short movie header" };
  const timescale = buf.readUInt32BE(mvhd.start + (v1 ? 20 : 12));
  const duration = v1 ? Number(buf.readBigUInt64BE(mvhd.start + 24)) : buf.readUInt32BE(mvhd.start + 16);
  const child = (box, type) => (box ? (mp4Boxes(buf, box.start, box.end) || []).find((b) => b.type === type) : null);
  for (const trak of inMoov.filter((b) => b.type === "trak")) {
    const mdia = child(trak, "mdia");
    const hdlr = child(mdia, "hdlr");
    if (!hdlr || hdlr.end - hdlr.start < 12 || buf.toString("latin1", hdlr.start + 8, hdlr.start + 12) !== "vide") continue;
    const stsd = child(child(child(mdia, "minf"), "stbl"), "stsd");
    let codec = "";
    if (stsd && stsd.end - stsd.start >= 16) codec = buf.toString("latin1", stsd.start + 12, stsd.start + 16);
    const tkhd = child(trak, "tkhd");
    let width = 0;
    let height = 0;
    if (tkhd) {
      const at = tkhd.start + (buf[tkhd.start] === 1 ? 88 : 76);
      if (at + 8 <= tkhd.end) {
        width = Math.round(buf.readUInt32BE(at) / 65536);
        height = Math.round(buf.readUInt32BE(at + 4) / 65536);
      }
    }
    const mdat = top.findIndex((b) => b.type === "mdat");
    const faststart = mdat < 0 || top.indexOf(moov) < mdat;
    return { width, height, seconds: timescale ? duration / timescale : 0, codec, faststart };
  }
  return { error: "has no video track" };
}

function pngSize(data) {
  if (data.length < 24 || data.readUInt32BE(0) !== 0x89504e47 || data.toString("latin1", 12, 16) !== "IHDR") return null;
  return { width: data.readUInt32BE(16), height: data.readUInt32BE(20) };
}

function validate(bytes) {
  const result = { ok: false, errors: [], warnings: [], manifest: null, files: new Map(), bytes: bytes.length,
    sha256: crypto.createHash("sha256").update(bytes).digest("hex"), signed: false, keyId: null, entries: 0, unpackedBytes: 0 };
  const errors = result.errors;
  const warnings = result.warnings;
  const done = () => {
    result.ok = errors.length === 0;
    return result;
  };
  if (bytes.length > MAX_PACKAGE) {
    errors.push(`package is over ${MAX_PACKAGE} bytes`);
    return done();
  }
  let entries;
  try {
    entries = readZip(bytes);
  } catch (err) {
    errors.push(err instanceof ZipError ? `Container: ${err.message}` : `Container: unreadable: ${err.message}`);
    return done();
  }
  const files = result.files;
  for (const e of entries) files.set(e.name, e.data);
  result.entries = entries.length;
  result.unpackedBytes = entries.reduce((n, e) => n + e.data.length, 0);

  if (entries.length === 0 || entries[0].name !== "mimetype") errors.push("Container: the first entry must be mimetype");
  else {
    if (entries[0].method !== 0 || entries[0].localExtra !== 0)
      errors.push("Container: mimetype must be stored (not compressed) with no extra field");
    if (entries[0].data.toString("latin1") !== MEDIA_TYPE)
      errors.push(`Container: mimetype must contain exactly ${MEDIA_TYPE}`);
  }
  if (entries.length < 2 || entries[1].name !== "manifest.json") errors.push("Container: the second entry must be manifest.json");
  const seen = new Set();
  for (const e of entries) {
    const problem = pathProblem(e.name);
    if (problem) errors.push(`Path rules: ${JSON.stringify(e.name)} ${problem}`);
    const lower = e.name.toLowerCase();
    if (seen.has(lower)) errors.push(`Path rules: ${JSON.stringify(e.name)} appears twice (names are compared case-insensitively)`);
    seen.add(lower);
  }
  const raw = files.get("manifest.json");
  if (!raw) {
    errors.push("manifest.json is missing");
    return done();
  }
  if (raw[0] === 0xef && raw[1] === 0xbb && raw[2] === 0xbf) errors.push("manifest.json: no byte-order mark");
  let m;
  try {
    m = JSON.parse(raw.toString("utf8"));
  } catch (err) {
    errors.push(`manifest.json is not JSON: ${err.message}`);
    return done();
  }
  result.manifest = m;
  if (!m || typeof m !== "object" || Array.isArray(m) || m.format !== FORMAT) {
    errors.push(`manifest.json: format must be "${FORMAT}" (found ${JSON.stringify(m && m.format)}); this reader knows only v1`);
    return done();
  }
  for (const problem of schemaErrors(SCHEMA, m)) errors.push(`manifest.json: ${problem}`);
  if (errors.length) return done();
  contentRules(m, files, errors, warnings);
  integrityRules(files, errors, result);
  return done();
}

// The file a manifest key names: under its folder, of an allowed kind, in the package.
function need(files, errors, p, label, folder, exts) {
  const file = typeof p === "string" ? p : "";
  if (!file.startsWith(`${folder}/`)) errors.push(`${label}: ${file} must be under ${folder}/`);
  else if (!exts.some((x) => file.toLowerCase().endsWith(x))) errors.push(`${label}: ${file} must be ${exts.join(" or ")}`);
  else if (!files.has(file)) errors.push(`${label}: ${file} is not in the package`);
  else return files.get(file);
  return null;
}

function kindsSentence(kind, native) {
  const what = native ? `a ${kind} with only native code (a Mac or Windows program) can't be a .vapp` : `a ${kind} needs a web app`;
  return `Kinds: ${what}. A .vapp has to run everywhere Tamlix does (Mac, Windows and phones), so it needs a web build in app/ with web.entry in the manifest, such as a Unity game's WebGL build. Native code may ride along beside a web app, never instead of it. Unreal 5 has no web export, so an Unreal 5 game can't be a .vapp.`;
}

function parseVersion(v) {
  return String(v || "").split(".").slice(0, 3).map((p) => Number.parseInt(p, 10) || 0).concat([0, 0, 0]).slice(0, 3);
}

function below(v, floor) {
  const a = parseVersion(v);
  const b = parseVersion(floor);
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i];
  return false;
}

function picture(files, errors, p, label, portrait, phone) {
  const data = need(files, errors, p, label, "store", [".png", ".jpg", ".jpeg"]);
  if (!data) return;
  if (p.toLowerCase().endsWith(".png")) {
    const size = pngSize(data);
    if (!size) errors.push(`${label}: ${p} is not a PNG`);
    else if (Math.min(size.width, size.height) < 320) errors.push(`${label}: ${p} is smaller than 320px on a side`);
    else if (phone && portrait && size.width > size.height)
      errors.push(`${label}: ${p} is a phone shot on its side, but the app holds a phone upright (web.screens.mobile)`);
  } else if (data.length < 2 || data[0] !== 0xff || data[1] !== 0xd8) errors.push(`${label}: ${p} is not a JPEG`);
}

function contentRules(m, files, errors, warnings) {
  const names = [...files.keys()];
  const has = (prefix) => names.some((n) => n.startsWith(prefix));
  const web = m.web;
  if (!web && (m.kind === "game" || m.kind === "tool" || m.native != null)) errors.push(kindsSentence(m.kind, m.native != null));
  if (m.kind === "agent" && !m.agent) errors.push("Kinds: an agent needs agent");
  const genre = genreErrors(m);
  if (genre) warnings.push(`${genre} (the App Store refuses a game without one)`);
  const dist = m.distribution || {};
  if (dist.visibility === "organization" && !dist.org) errors.push("distribution: organization needs org");
  if (dist.visibility === "public" && dist.org) errors.push("distribution: a public app has no org");
  const kinds = (m.permissions || []).map((p) => p.kind);

  if (web) {
    need(files, errors, web.entry, "web.entry", "app", [".html"]);
    const network = web.network || [];
    if (network.length && !kinds.includes("network")) errors.push("web.network lists origins, so permissions needs network");
    for (const origin of network) {
      if (origin.startsWith("http://") && dist.visibility !== "organization")
        errors.push(`web.network: ${origin} is this computer over http, which only a company's own app may reach; an App Store app reaches https and wss origins only`);
      if (/^(https|wss):\/\/(\*\.)?(([a-z0-9-]+\.)*localhost|127(\.[0-9]+){3}|0(\.0){3})(:[0-9]+)?$/.test(origin))
        errors.push(`web.network: ${origin} is this computer; a game's server or an API is on the internet`);
    }
    const desktop = web.screens && web.screens.desktop;
    if (desktop) {
      if (desktop.orientation === "landscape" && desktop.width < desktop.height)
        errors.push(`screens.desktop: a landscape window is wider than tall (${desktop.width}x${desktop.height})`);
      if (desktop.orientation === "portrait" && desktop.height < desktop.width)
        errors.push(`screens.desktop: a portrait window is taller than wide (${desktop.width}x${desktop.height})`);
      if ((desktop.minWidth !== undefined && desktop.minWidth > desktop.width) || (desktop.minHeight !== undefined && desktop.minHeight > desktop.height))
        errors.push("screens.desktop: minWidth/minHeight are larger than the window");
      const win = web.window || {};
      if ((win.width !== undefined && win.width !== desktop.width) || (win.height !== undefined && win.height !== desktop.height))
        errors.push(`screens.desktop: ${desktop.width}x${desktop.height} disagrees with web.window ${win.width ?? desktop.width}x${win.height ?? desktop.height}`);
      if (win.resizable !== undefined && desktop.resizable !== undefined && win.resizable !== desktop.resizable)
        errors.push("screens.desktop: resizable disagrees with web.window");
    }
    if (web.window && web.window.background !== undefined && web.window.backgrounds !== undefined)
      errors.push("web.window: background (one look) and backgrounds (light and dark) can't both be given");
    let declared = [];
    try {
      const cards = JSON.parse((files.get("app/chat-cards.json") || "").toString("utf8"));
      declared = (Array.isArray(cards.cards) ? cards.cards : []).map((c) => c && c.type);
    } catch {
      declared = [];
    }
    const ids = new Set();
    for (const r of web.routines || []) {
      if (ids.has(r.id)) errors.push(`web.routines: ${r.id} is listed twice`);
      ids.add(r.id);
      if (r.does === "open") {
        if (r.path === undefined) errors.push(`web.routines: ${r.id} opens a page, so it needs path`);
        else need(files, errors, r.path, `web.routines ${r.id}`, "app", [".html"]);
        if (r.card !== undefined) errors.push(`web.routines: ${r.id} opens a page; card is for does "card"`);
      } else if (r.does === "card") {
        if (r.path !== undefined) errors.push(`web.routines: ${r.id} posts a card; path is for does "open"`);
        if (r.card === undefined) errors.push(`web.routines: ${r.id} posts a card, so it needs card`);
        else if (!declared.includes(r.card))
          errors.push(`web.routines: ${r.id} posts card "${r.card}", which app/chat-cards.json doesn't declare`);
      }
    }
    if (web.background) need(files, errors, web.background.path, "web.background", "app", [".html"]);
  } else if (has("app/")) errors.push("app/ has files but the manifest has no web");

  const icon = need(files, errors, m.icon, "icon", "store", [".svg", ".png"]);
  if (icon) {
    if (m.icon.toLowerCase().endsWith(".png")) {
      const size = pngSize(icon);
      if (!size) errors.push(`icon: ${m.icon} is not a PNG`);
      else if (size.width !== size.height || size.width < 512)
        errors.push(`icon: PNG must be square and at least 512x512 (is ${size.width}x${size.height})`);
    } else {
      const text = icon.toString("utf8");
      if (!/<svg[\s>]/.test(text)) errors.push(`icon: ${m.icon} is not an SVG`);
      else if (/<script|\son[a-z]+\s*=|(?:href|src)\s*=\s*["']\s*(?:https?:|javascript:)/i.test(text))
        errors.push(`icon: ${m.icon} must not script or load anything`);
    }
  }
  const portrait = !!(web && web.screens && web.screens.mobile && web.screens.mobile.orientation === "portrait");
  if (!m.screenshots.length && !(m.videos || []).length) warnings.push("screenshots: none; the product page will have no preview");
  for (const shot of m.screenshots) picture(files, errors, shot.image, "screenshots", portrait, shot.device === "phone");
  for (const v of m.videos || []) {
    if (v.poster !== undefined) {
      const data = need(files, errors, v.poster, "videos: poster", "store", [".png", ".jpg", ".jpeg"]);
      if (data) {
        if (v.poster.toLowerCase().endsWith(".png")) {
          const size = pngSize(data);
          if (!size) errors.push(`videos: ${v.poster} is not a PNG`);
          else if (Math.min(size.width, size.height) < 320) errors.push(`videos: ${v.poster} is smaller than 320px on a side`);
        } else if (data.length < 2 || data[0] !== 0xff || data[1] !== 0xd8) errors.push(`videos: ${v.poster} is not a JPEG`);
      }
    }
    const data = need(files, errors, v.video, "videos", "store", [".mp4"]);
    if (!data) continue;
    if (data.length > 104857600) errors.push(`videos: ${v.video} is over 100 MB; shorten it or lower its bitrate`);
    const info = mp4Info(data);
    if (info.error) {
      errors.push(`videos: ${v.video} ${info.error}`);
      continue;
    }
    if (info.codec !== "avc1" && info.codec !== "avc3")
      errors.push(`videos: ${v.video} is ${info.codec || "an unknown codec"}; the store plays H.264 (avc1) MP4 only`);
    if (info.seconds > 60) errors.push(`videos: ${v.video} is ${Math.round(info.seconds)} seconds; at most 60`);
    else if (info.seconds < 1) errors.push(`videos: ${v.video} is under a second long`);
    if (info.width && Math.min(info.width, info.height) < 320)
      errors.push(`videos: ${v.video} is smaller than 320px on a side (${info.width}x${info.height})`);
    if (!info.faststart)
      warnings.push(`videos: ${v.video} keeps its index at the end, so it can't start until it has all downloaded; re-encode with -movflags +faststart`);
  }
  for (const doc of m.docs || []) need(files, errors, doc.path, "docs", "docs", [".html", ".md"]);
  if (!(m.docs || []).length && has("docs/")) warnings.push("docs/ has files but manifest.docs lists none");
  for (const name of names) {
    if (!/^(app|docs)\/.*\.(html|htm|js|css|svg)$/i.test(name)) continue;
    const text = files.get(name).toString("utf8");
    if (
      /<(script|iframe|img|link|source|video|audio)\b[^>]*\s(src|href)\s*=\s*["']?\s*(https?:)?\/\//i.test(text) ||
      /@import\s+(url\()?["']?(https?:)?\/\//i.test(text) ||
      /\bimport\s*\(?\s*["']https?:/i.test(text)
    )
      errors.push(`Web content: ${name} loads something from the internet; packages carry everything they run`);
  }
  if (m.agent) agentRules(m, files, errors, warnings, names);
  else if (has("agent/")) errors.push("agent/ has files but the manifest has no agent");
  nativeRules(m, errors, warnings, names);
  const lowest = LOWEST_PRICE[m.price.currency];
  if (m.price.amount > 0 && lowest !== undefined && m.price.amount < lowest)
    errors.push(`price: ${m.price.amount} ${m.price.currency} is under the App Store's lowest price, ${lowest} ${m.price.currency} (0 is free)`);
  const purchaseIds = new Set();
  for (const p of m.purchases || []) {
    if (purchaseIds.has(p.id)) errors.push(`purchases: ${p.id} appears twice`);
    purchaseIds.add(p.id);
    const low = LOWEST_PRICE[p.price.currency];
    if (!(p.price.amount > 0)) errors.push(`purchases: ${p.id} must cost something (a free item belongs in the app)`);
    else if (low !== undefined && p.price.amount < low)
      errors.push(`purchases: ${p.id} costs ${p.price.amount} ${p.price.currency}, under the App Store's lowest price, ${low} ${p.price.currency}`);
    if (p.price.currency !== m.price.currency) errors.push(`purchases: ${p.id} is in ${p.price.currency}, the app in ${m.price.currency}`);
    if ((p.period !== undefined) !== (p.type === "subscription"))
      errors.push(`purchases: ${p.id}: period is for subscriptions, and every subscription needs one`);
    if (p.quantity !== undefined && p.type !== "consumable") errors.push(`purchases: ${p.id}: quantity is for consumables only`);
  }
  if ((m.purchases || []).length && !web) errors.push("purchases need web (they are bought from inside the app)");
  if (new Set(kinds).size !== kinds.length) errors.push("permissions: each kind once");
  const wanted = m.languages.slice(1).map((l) => `locales/${l}.json`);
  for (const name of names.filter((n) => n.startsWith("locales/"))) {
    if (!wanted.includes(name)) {
      errors.push(`locales: ${name} isn't in languages`);
      continue;
    }
    let locale;
    try {
      locale = JSON.parse(files.get(name).toString("utf8"));
    } catch {
      errors.push(`locales: ${name} is not JSON`);
      continue;
    }
    for (const key of Object.keys(locale || {})) if (!LOCALE_FIELDS.includes(key)) errors.push(`locales: ${name} has unknown field ${key}`);
  }
  for (const name of wanted) if (!files.has(name)) errors.push(`locales: ${name} is missing`);
}

function agentRules(m, files, errors, warnings, names) {
  const raw = files.get("agent/card.json");
  if (!raw) {
    errors.push("agent: agent/card.json is missing");
    return;
  }
  let card;
  try {
    card = JSON.parse(raw.toString("utf8"));
  } catch (err) {
    errors.push(`agent/card.json is not JSON: ${err.message}`);
    return;
  }
  if (card.card !== 1) errors.push("agent/card.json: card must be 1 (SHARED-AGENTS.md card v1)");
  if (typeof card.name !== "string" || !/^[a-z0-9-]{1,40}$/.test(card.name)) errors.push("agent/card.json: name must be [a-z0-9-], at most 40");
  else if (card.name !== m.id) errors.push(`agent/card.json: name "${card.name}" must equal the app id "${m.id}"`);
  for (const key of ["team", "owner"])
    if (typeof card[key] !== "string" || card[key] === "") errors.push(`agent/card.json: ${key} is required`);
  for (const key of ["knows", "askers"])
    if (!Array.isArray(card[key]) || !card[key].length || card[key].some((v) => typeof v !== "string" || v === ""))
      errors.push(`agent/card.json: ${key} must be a non-empty list of strings`);
  if (card.model !== undefined && !["haiku", "sonnet", "opus"].includes(card.model))
    errors.push("agent/card.json: model must be haiku, sonnet or opus");
  for (const key of Object.keys(card)) if (!CARD_FIELDS.includes(key)) warnings.push(`agent/card.json: unknown field ${key}`);
  const prompt = `agent/${typeof card.prompt === "string" ? card.prompt : "PROMPT.md"}`;
  const problem = pathProblem(prompt);
  if (problem) errors.push(`agent/card.json: prompt path ${prompt} ${problem}`);
  else if (!files.has(prompt)) errors.push(`agent/card.json: its instructions file ${prompt} is missing`);
  else if (!prompt.endsWith(".md")) errors.push("agent/card.json: instructions must be a .md file");
  const knowledge = `agent/${typeof card.knowledge === "string" ? card.knowledge : "knowledge"}/`;
  if (!names.some((n) => n.startsWith(knowledge))) warnings.push(`agent/card.json: no files under ${knowledge}`);
}

function nativeRules(m, errors, warnings, names) {
  const underNative = names.filter((n) => n.startsWith("native/"));
  if (m.native == null) {
    if (underNative.length) errors.push("native/ has files but the manifest has no native");
    return;
  }
  const platforms = Object.keys(m.native);
  if (!platforms.length) errors.push("native names at least one of macos, windows");
  if (m.price.amount > 0 || (m.purchases || []).length)
    errors.push("native: a native app is free, unencrypted and has no in-app purchases (its code runs from disk, where Tamlix can't lock it)");
  const mac = m.native.macos;
  if (mac) {
    for (const p of [`${mac.app}/Contents/Info.plist`, `${mac.app}/Contents/MacOS/${mac.executable}`])
      if (!names.includes(p)) errors.push(`native.macos: ${p} is not in the package`);
    for (const n of underNative)
      if (n.startsWith("native/macos/") && !n.startsWith(`${mac.app}/`)) {
        errors.push(`native.macos: ${n} is outside ${mac.app} (one bundle per platform)`);
        break;
      }
  }
  const win = m.native.windows;
  if (win && !names.includes(win.exe)) errors.push(`native.windows: ${win.exe} is not in the package`);
  for (const n of underNative)
    if (!platforms.some((p) => n.startsWith(`native/${p}/`))) {
      errors.push(`${n} is under native/ but not in a platform the manifest names`);
      break;
    }
  if (m.minTamlix === undefined)
    warnings.push("native: set minTamlix (0.2.17 or later): an older Tamlix refuses a native app as a field it doesn't know");
  for (const n of underNative)
    if (n.includes("+") && below(m.minTamlix, "0.2.88"))
      warnings.push(`native: ${n} has a "+" in its name, which Tamlix reads from 0.2.88 on: set minTamlix to 0.2.88 (an older Tamlix refuses the package)`);
}

function integrityRules(files, errors, result) {
  const raw = files.get("signature/checksums.json");
  if (!raw) {
    errors.push("Integrity: signature/checksums.json is missing");
    return;
  }
  let sums;
  try {
    sums = JSON.parse(raw.toString("utf8"));
  } catch {
    errors.push("Integrity: signature/checksums.json is not JSON");
    return;
  }
  if (!sums || sums.algorithm !== "sha256" || !sums.files || typeof sums.files !== "object" || Array.isArray(sums.files)) {
    errors.push('Integrity: signature/checksums.json must be { "algorithm": "sha256", "files": {...} }');
    return;
  }
  for (const [name, data] of files) {
    if (name.startsWith("signature/")) continue;
    const listed = sums.files[name];
    if (listed === undefined) errors.push(`Integrity: ${name} has no checksum`);
    else if (listed !== crypto.createHash("sha256").update(data).digest("hex"))
      errors.push(`Integrity: ${name} doesn't match its checksum (changed after packing)`);
  }
  for (const name of Object.keys(sums.files)) if (!files.has(name)) errors.push(`Integrity: ${name} is listed but not in the package`);
  for (const name of files.keys())
    if (name.startsWith("signature/") && name !== "signature/checksums.json" && name !== "signature/signature.json")
      errors.push(`Integrity: ${name} isn't allowed under signature/`);
  const sigRaw = files.get("signature/signature.json");
  if (!sigRaw) return;
  try {
    const sig = JSON.parse(sigRaw.toString("utf8"));
    if (sig.algorithm !== "ed25519") throw new Error("algorithm must be ed25519");
    const der = Buffer.from(sig.publicKey, "base64");
    const key = crypto.createPublicKey({ key: der, format: "der", type: "spki" });
    if (key.asymmetricKeyType !== "ed25519") throw new Error("algorithm must be ed25519");
    if (!crypto.verify(null, raw, key, Buffer.from(sig.signature, "base64")))
      throw new Error("the signature doesn't match checksums.json");
    result.signed = true;
    result.keyId = crypto.createHash("sha256").update(der).digest("hex").slice(0, 16);
  } catch (err) {
    errors.push(`Integrity: signature/signature.json: ${err.message}`);
  }
}

// ---- Packing ----

function die(message) {
  process.stderr.write(`${message}\n`);
  process.exit(2);
}

function sizeText(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

function shownPath(p) {
  const rel = path.relative(process.cwd(), path.resolve(p));
  return rel.startsWith("..") || path.isAbsolute(rel) ? path.resolve(p) : rel || ".";
}

function programName() {
  const script = process.argv[1] || "vapp.mjs";
  const base = path.basename(script);
  if (base === "vapp" || base === "vapp.cmd") return "vapp";
  return `node ${shownPath(script)}`;
}

// The files of a folder: relative name to bytes; hidden names are left out.
function readFolder(root) {
  const out = new Map();
  const walk = (dir, rel) => {
    for (const name of fs.readdirSync(dir).sort()) {
      if (name.startsWith(".")) continue;
      const full = path.join(dir, name);
      const r = rel ? `${rel}/${name}` : name;
      const st = fs.lstatSync(full);
      if (st.isDirectory()) walk(full, r);
      else if (st.isFile()) {
        if (st.size > 4294967294) throw new Error(`${r}: too large for a package`);
        out.set(r, fs.readFileSync(full));
      } else throw new Error(`${r}: only plain files and folders can be packed`);
    }
  };
  walk(root, "");
  return out;
}

function checksumsText(entries) {
  const files = {};
  for (const e of entries) files[e.name] = crypto.createHash("sha256").update(e.data).digest("hex");
  return `${JSON.stringify({ algorithm: "sha256", files }, null, 2)}\n`;
}

function signatureText(checksums, keyFile) {
  const key = crypto.createPrivateKey(fs.readFileSync(keyFile));
  const der = crypto.createPublicKey(key).export({ type: "spki", format: "der" });
  return `${JSON.stringify(
    {
      algorithm: "ed25519",
      keyId: crypto.createHash("sha256").update(der).digest("hex").slice(0, 16),
      publicKey: der.toString("base64"),
      signature: crypto.sign(null, checksums, key).toString("base64"),
    },
    null,
    2,
  )}\n`;
}

// The package bytes of a folder, its manifest and its file name.
function packFolder(source, keyFile) {
  const files = readFolder(source);
  for (const name of [...files.keys()]) if (name === "mimetype" || name.startsWith("signature/")) files.delete(name);
  if (!files.has("manifest.json")) throw new Error(`${source}: no manifest.json`);
  const problems = [];
  for (const name of files.keys()) {
    const problem = pathProblem(name);
    if (problem) problems.push(`${name} ${problem}`);
  }
  if (problems.length) throw new Error(problems.join("\n"));
  const manifest = JSON.parse(files.get("manifest.json").toString("utf8"));
  files.delete("manifest.json");
  const entries = [
    { name: "mimetype", data: Buffer.from(MEDIA_TYPE, "latin1"), stored: true },
    { name: "manifest.json", data: Buffer.from(`${JSON.stringify(manifest, null, 2)}\n`, "utf8") },
  ];
  const rest = [...files.keys()].sort((a, b) => Buffer.compare(Buffer.from(a, "utf8"), Buffer.from(b, "utf8")));
  for (const name of rest) entries.push({ name, data: files.get(name) });
  const checksums = Buffer.from(checksumsText(entries), "utf8");
  entries.push({ name: "signature/checksums.json", data: checksums });
  if (keyFile) entries.push({ name: "signature/signature.json", data: Buffer.from(signatureText(checksums, keyFile), "utf8") });
  const bytes = writeZip(entries);
  const checked = validate(bytes);
  if (!checked.ok)
    throw new Error(`${source} doesn't make a valid package:\n${checked.errors.map((e) => `  ${e}`).join("\n")}`);
  return { bytes, manifest, result: checked, name: `${manifest.id}-${manifest.version}${EXT}` };
}

function reportLine(file, r) {
  const lines = [];
  if (r.ok) {
    const m = r.manifest;
    lines.push(`✓ ${file}: ${m.name} ${m.version} (build ${m.build}), ${m.kind}, ${r.entries} files, ${sizeText(r.bytes)}, ${
      r.signed ? `signed by key ${r.keyId}` : "unsigned"
    }`);
  } else {
    lines.push(`✗ ${file}`);
    for (const e of r.errors) lines.push(`  error: ${e}`);
  }
  for (const w of r.warnings) lines.push(`  warning: ${w}`);
  return lines.join("\n");
}

function loadPackage(file) {
  if (!file) die("which package?");
  if (!fs.existsSync(file)) die(`${file}: no such file`);
  if (fs.statSync(file).size > MAX_PACKAGE) die(`${file}: package is over ${MAX_PACKAGE} bytes`);
  return validate(fs.readFileSync(file));
}

// ---- The starter app ----

function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
}

function starterFiles(id, name) {
  const manifest = {
    format: FORMAT,
    id,
    name,
    version: "1.0.0",
    build: 1,
    kind: "tool",
    category: "Productivity",
    summary: "A counter that remembers where you left it.",
    description: ["Tap to count. The number is kept between launches."],
    publisher: { id: "me", name: "Me" },
    distribution: { visibility: "public" },
    price: { amount: 0, currency: "USD" },
    ageRating: "4+",
    languages: ["en"],
    icon: "store/icon.svg",
    screenshots: [],
    web: {
      entry: "app/index.html",
      window: { width: 420, height: 560, resizable: true, backgrounds: { dark: "#111318", light: "#f4f4f6" } },
      screens: {
        mobile: { orientation: "portrait", fullscreen: false },
        desktop: { orientation: "portrait", width: 420, height: 560, minWidth: 320, minHeight: 400, resizable: true },
      },
    },
    docs: [{ title: `Using ${name}`, path: "docs/index.md" }],
    permissions: [],
    privacy: { collects: [], tracking: false },
  };
  return {
    "manifest.json": `${JSON.stringify(manifest, null, 2)}\n`,
    "app/index.html": `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<title>${escapeHtml(name)}</title>
<style>
  :root { color-scheme: light dark; }
  body { margin: 0; min-height: 100vh; display: grid; place-items: center; font-family: system-ui, sans-serif;
         background: #f4f4f6; color: #111318;
         padding: env(safe-area-inset-top) env(safe-area-inset-right) env(safe-area-inset-bottom) env(safe-area-inset-left); }
  @media (prefers-color-scheme: dark) { body { background: #111318; color: #f4f4f6; } }
  button { font: inherit; font-size: 96px; min-width: 2.5em; padding: 0.2em 0.4em; border-radius: 24px; border: none;
           background: #7b6cff; color: white; cursor: pointer; }
</style>
</head>
<body>
<button id="count" type="button">0</button>
<script src="app.js"></script>
</body>
</html>
`,
    "app/app.js": `const button = document.getElementById("count");
let count = 0;
const store = window.tamlix && window.tamlix.storage;
async function start() {
  if (store) {
    const kept = await store.get("count");
    if (typeof kept === "number") count = kept;
  }
  button.textContent = String(count);
}
button.addEventListener("click", async () => {
  count += 1;
  button.textContent = String(count);
  if (store) await store.set("count", count);
});
start();
`,
    "docs/index.md": `# Using ${name}\n\nTap the number to add one; ${name} keeps the count between launches.\n`,
    "store/icon.svg": `<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
<rect width="512" height="512" fill="#7b6cff"/>
<text x="256" y="340" font-family="sans-serif" font-size="280" text-anchor="middle" fill="#ffffff">1</text>
</svg>
`,
  };
}

// ---- The command line ----

function usage() {
  const p = programName();
  return [
    `vapp ${VERSION}: make, check and try Tamlix app packages (.vapp, format ${FORMAT})`,
    `usage: ${p} <command>`,
    `  new <folder> [--name "Name"]            write a starter app into the folder`,
    `  pack <folder> [-o out] [--key key.pem]   pack the folder into <id>-<version>.vapp, signed with the key`,
    `  validate <file.vapp>... [--json] [--public-store]   check packages the way the App Store does`,
    `  run <file.vapp> [--port N] [--no-open]   try a package in a browser`,
    `  inspect <file.vapp>                      report a package and list its files`,
    `  unpack <file.vapp> <folder>              write a package's files into a folder`,
    `  keygen <key.pem>                         make a signing key`,
    `  media <folder> [list]                    the store page's screenshots and videos`,
    `  media <folder> add <file> --caption "…" [--phone] [--poster still.png]`,
    `  media <folder> remove <item>`,
    `  media <folder> move <item> <place>`,
    `  --version                                print the version`,
    "Then in Tamlix: More → App Store → Installed → Install from a file…",
    `Guide: ${GUIDE}`,
  ].join("\n");
}

// The arguments less the options, and the options found anywhere after the command.
function parseArgs(args, valued, flags) {
  const rest = [];
  const options = {};
  for (let i = 0; i < args.length; i++) {
    const a = args[i];
    if (valued.includes(a)) options[a] = args[++i];
    else if (flags.includes(a)) options[a] = true;
    else rest.push(a);
  }
  return { rest, options };
}

function cmdPack(args) {
  const { rest, options } = parseArgs(args, ["-o", "--key"], []);
  const source = rest.find((a) => !a.startsWith("-"));
  if (!source) die("pack <source folder> [-o out] [--key key.pem]");
  let packed;
  try {
    packed = packFolder(source, options["--key"]);
  } catch (err) {
    die(`✗ ${err.message}`);
  }
  let out = options["-o"];
  if (!out) out = packed.name;
  else if (out.endsWith("/") || (fs.existsSync(out) && fs.statSync(out).isDirectory())) out = path.join(out, packed.name);
  fs.mkdirSync(path.dirname(path.resolve(out)), { recursive: true });
  fs.writeFileSync(out, packed.bytes);
  console.log(reportLine(shownPath(out), packed.result));
}

function cmdValidate(args) {
  const { rest, options } = parseArgs(args, [], ["--json", "--public-store"]);
  const files = rest.filter((a) => !a.startsWith("-"));
  if (!files.length) die("validate <file.vapp>...");
  const rows = [];
  let bad = false;
  for (const file of files) {
    const r = loadPackage(file);
    if (options["--public-store"] && r.manifest) for (const e of publicStoreErrors(r.manifest)) r.errors.push(e);
    r.ok = r.errors.length === 0;
    bad = bad || !r.ok;
    if (options["--json"]) {
      rows.push({
        file, ok: r.ok, errors: r.errors, warnings: r.warnings,
        id: r.manifest ? r.manifest.id ?? null : null, version: r.manifest ? r.manifest.version ?? null : null,
        bytes: r.bytes, sha256: r.sha256, signed: r.signed, ...(r.signed ? { keyId: r.keyId } : {}),
        entries: r.entries, unpackedBytes: r.unpackedBytes,
      });
    } else console.log(reportLine(file, r));
  }
  if (options["--json"]) console.log(JSON.stringify(rows, null, 2));
  process.exit(bad ? 1 : 0);
}

function cmdInspect(args) {
  const file = args.find((a) => !a.startsWith("-"));
  const r = loadPackage(file);
  console.log(reportLine(file, r));
  const m = r.manifest;
  if (m) {
    const facts = [];
    const fact = (label, value) => {
      if (value) facts.push(`  ${label.padEnd(13)}${value}`);
    };
    fact("id", m.id);
    if (m.publisher) fact("publisher", `${m.publisher.name} (${m.publisher.id})`);
    fact("category", m.category);
    fact("visibility", m.distribution && m.distribution.visibility);
    if (m.price) fact("price", m.price.amount === 0 ? "Free" : `${m.price.amount} ${m.price.currency}`);
    if (m.web) {
      const net = m.web.network || [];
      fact("runs", `${m.web.entry}${net.length ? ` · network: ${net.join(", ")}` : " · offline"}`);
    }
    if (m.agent) fact("agent", `${m.agent.folder}/${m.agent.updates ? ` · updates from ${m.agent.updates.git}` : ""}`);
    if (m.native) {
      const parts = Object.entries(m.native).map(([p, v]) => `${p} ${v.app || v.exe}${v.minimumSystem ? ` (${v.minimumSystem}+)` : ""}`);
      fact("native", `${parts.join(" · ")} · runs outside the web sandbox`);
    }
    fact("docs", (m.docs || []).map((d) => d.title).join(" · "));
    fact("purchases", (m.purchases || []).map((p) => `${p.title} (${p.type}, ${p.price.amount} ${p.price.currency})`).join(" · "));
    fact("permissions", (m.permissions || []).map((p) => p.kind).join(", ") || "none");
    fact("privacy", ((m.privacy && m.privacy.collects) || []).map((c) => c.data).join(", ") || "Data Not Collected");
    for (const f of facts) console.log(f);
    console.log("  files");
    for (const [name, data] of r.files) console.log(`    ${String(data.length).padStart(9)}  ${name}`);
  }
  process.exit(r.ok && m ? 0 : 1);
}

function cmdUnpack(args) {
  const [file, folder] = args.filter((a) => !a.startsWith("-"));
  if (!file || !folder) die("unpack <file.vapp> <folder>");
  const r = loadPackage(file);
  if (!r.ok) {
    console.log(reportLine(file, r));
    die("refusing to unpack an invalid package");
  }
  for (const [name, data] of r.files) {
    const target = path.join(folder, ...name.split("/"));
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, data);
  }
  console.log(`unpacked ${r.files.size} files into ${folder}`);
}

function cmdKeygen(args) {
  const file = args.find((a) => !a.startsWith("-"));
  if (!file) die("keygen <key.pem>");
  if (fs.existsSync(file)) die(`${file} exists; not overwriting a key`);
  const { privateKey, publicKey } = crypto.generateKeyPairSync("ed25519");
  fs.writeFileSync(file, privateKey.export({ type: "pkcs8", format: "pem" }), { mode: 0o600, flag: "wx" });
  const der = publicKey.export({ type: "spki", format: "der" });
  console.log(`wrote ${file} (keep it private). Key id ${crypto.createHash("sha256").update(der).digest("hex").slice(0, 16)}`);
}

function cmdNew(args) {
  const { rest, options } = parseArgs(args, ["--name"], []);
  const folder = rest.find((a) => !a.startsWith("-"));
  if (!folder) die('new <folder> [--name "Name"]');
  const base = path.basename(path.resolve(folder));
  const id = base.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
  if (!/^[a-z][a-z0-9-]{1,39}$/.test(id))
    die(`✗ can't make an app id from "${base}": name the folder with letters, digits and dashes, starting with a letter`);
  const name = options["--name"] || id.split("-").map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(" ");
  if (fs.existsSync(folder) && fs.readdirSync(folder).length) die(`✗ ${folder} isn't empty; not writing over it`);
  for (const [rel, text] of Object.entries(starterFiles(id, name))) {
    const target = path.join(folder, rel);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, text);
  }
  const p = programName();
  console.log(`✓ ${folder}: ${name} (id ${id}). Edit it, then:`);
  console.log(`  ${p} pack ${folder}`);
  console.log(`  ${p} run ${id}-1.0.0.vapp`);
}

// ---- The store page's media ----

function mediaUsage() {
  const p = programName();
  return [
    `usage: ${p} media <folder> [list]`,
    `       ${p} media <folder> add <file> --caption "…" [--phone] [--poster still.png]`,
    `       ${p} media <folder> remove <item>`,
    `       ${p} media <folder> move <item> <place>`,
    "items are v1, v2, … for videos and s1, s2, … for screenshots, or their paths or file names",
  ].join("\n");
}

function mediaItems(m) {
  const items = [];
  (m.videos || []).forEach((v, i) => items.push({ id: `v${i + 1}`, kind: "video", list: "videos", index: i, path: v.video, entry: v }));
  (m.screenshots || []).forEach((s, i) => items.push({ id: `s${i + 1}`, kind: "image", list: "screenshots", index: i, path: s.image, entry: s }));
  return items;
}

function findItem(items, name) {
  return items.find((it) => it.id === name || it.path === name || it.path === `store/${name}` || path.basename(it.path || "") === name);
}

function listMedia(folder, m) {
  const items = mediaItems(m);
  if (!items.length) {
    console.log(`${m.name}: no videos or screenshots yet. Add one: ${programName()} media ${folder} add <file> --caption "…"`);
    return;
  }
  console.log(`${m.name}'s store page shows, in this order:`);
  for (const it of items) {
    const file = path.join(folder, it.path || "");
    const size = fs.existsSync(file) ? ` (${sizeText(fs.statSync(file).size)})` : " (missing)";
    const poster = it.kind === "video" && it.entry.poster ? `  poster ${it.entry.poster}` : "";
    console.log(`  ${it.id}  ${it.kind}  ${it.entry.device || "desktop"}  ${it.path}${size}  “${it.entry.caption || ""}”${poster}`);
  }
}

// What the App Store would say of the folder as it is.
function folderErrors(folder) {
  try {
    return packFolder(folder).result.errors;
  } catch (err) {
    return err.message.split("\n").map((l) => l.trim()).filter(Boolean);
  }
}

function safeName(name) {
  return name.replace(/[^A-Za-z0-9._-]+/g, "-").replace(/^[.-]+/, "");
}

function cmdMedia(args) {
  const { rest, options } = parseArgs(args, ["--caption", "--poster"], ["--phone"]);
  const [folder, action = "list", ...more] = rest;
  const manifestFile = folder ? path.join(folder, "manifest.json") : "";
  if (!folder || !fs.existsSync(manifestFile)) die(mediaUsage());
  const m = JSON.parse(fs.readFileSync(manifestFile, "utf8"));
  if (action === "list") return listMedia(folder, m);
  const before = folderErrors(folder);
  const original = fs.readFileSync(manifestFile);
  const copied = [];
  const moved = [];
  const items = mediaItems(m);
  const missing = (name) => die(`✗ ${m.name}: no video or screenshot "${name}" (see ${programName()} media ${folder})`);
  let done;
  if (action === "add") {
    const [file] = more;
    if (!file || options["--caption"] === undefined) die(mediaUsage());
    const ext = path.extname(file).toLowerCase();
    const video = ext === ".mp4";
    if (!video && ![".png", ".jpg", ".jpeg"].includes(ext)) die("✗ the store page takes PNG or JPEG screenshots and MP4 (H.264) videos");
    if (options["--poster"] && !video) die("✗ --poster is for a video");
    const copyIn = (from) => {
      const rel = `store/${video ? "videos" : "screenshots"}/${safeName(path.basename(from))}`;
      const target = path.join(folder, rel);
      if (items.some((it) => it.path === rel || (it.entry.poster && it.entry.poster === rel))) die(`✗ ${rel} is already on the store page`);
      if (fs.existsSync(target)) {
        if (!fs.readFileSync(target).equals(fs.readFileSync(from))) die(`✗ ${rel} is already there and is a different file; rename yours`);
      } else {
        fs.mkdirSync(path.dirname(target), { recursive: true });
        fs.copyFileSync(from, target);
        copied.push(target);
      }
      return rel;
    };
    const rel = copyIn(file);
    const entry = video ? { video: rel } : { image: rel };
    if (options["--poster"]) entry.poster = copyIn(options["--poster"]);
    entry.caption = options["--caption"];
    if (options["--phone"]) entry.device = "phone";
    if (video) (m.videos = m.videos || []).push(entry);
    else (m.screenshots = m.screenshots || []).push(entry);
    done = video ? "added a video" : "added a screenshot";
  } else if (action === "remove") {
    const it = findItem(items, more[0]);
    if (!it) missing(more[0]);
    m[it.list].splice(it.index, 1);
    if (it.list === "videos" && !m.videos.length) delete m.videos;
    const still = mediaItems(m).flatMap((x) => [x.path, x.entry.poster]).concat([m.icon]);
    for (const rel of [it.path, it.entry.poster].filter(Boolean)) {
      if (still.includes(rel) || !fs.existsSync(path.join(folder, rel))) continue;
      const aside = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "vapp-media-")), path.basename(rel));
      fs.renameSync(path.join(folder, rel), aside);
      moved.push({ rel, aside });
    }
    done = `removed ${it.path}`;
  } else if (action === "move") {
    const it = findItem(items, more[0]);
    if (!it) missing(more[0]);
    const place = Math.max(1, Number.parseInt(more[1], 10) || 1);
    const list = m[it.list];
    const [entry] = list.splice(it.index, 1);
    list.splice(Math.min(place - 1, list.length), 0, entry);
    done = `moved ${it.path} to ${it.kind === "video" ? "video" : "screenshot"} ${Math.min(place, list.length)}`;
  } else die(mediaUsage());
  fs.writeFileSync(manifestFile, `${JSON.stringify(m, null, 2)}\n`);
  const after = folderErrors(folder);
  const fresh = after.filter((e) => !before.includes(e));
  if (fresh.length) {
    fs.writeFileSync(manifestFile, original);
    for (const f of copied) fs.rmSync(f, { force: true });
    for (const { rel, aside } of moved) fs.renameSync(aside, path.join(folder, rel));
    console.log("✗ not changed: the App Store wouldn't take it");
    for (const e of fresh) console.log(`  error: ${e}`);
    process.exit(1);
  }
  for (const { aside } of moved) fs.rmSync(path.dirname(aside), { recursive: true, force: true });
  console.log(`✓ ${done}${moved.length ? ` (deleted ${moved.map((x) => x.rel).join(", ")})` : ""}`);
  listMedia(folder, m);
  console.log("Then raise the build, pack it and submit it again from Tamlix; the store page changes when the App Store approves it.");
}

// ---- Trying a package in a browser ----

const RUNTIME = String.raw`(() => {
  const m = window.__TAMLIX_MANIFEST__;
  if (!m || window.tamlix) return;
  const prefix = "tamlix:" + m.id + ":";
  const ls = window.localStorage;
  const read = (k, d) => { try { const v = ls.getItem(prefix + k); return v === null ? d : JSON.parse(v); } catch { return d; } };
  const write = (k, v) => ls.setItem(prefix + k, JSON.stringify(v));
  const kinds = (m.permissions || []).map((p) => p.kind);
  const products = m.purchases || [];
  const owned = () => read("owned", {});
  const balances = () => read("balance", {});
  const money = (p) => { try { return new Intl.NumberFormat(undefined, { style: "currency", currency: p.currency }).format(p.amount); } catch { return p.amount + " " + p.currency; } };
  const product = (id) => { const p = products.find((x) => x.id === id); if (!p) throw new Error("no product " + id + " in this app's manifest"); return p; };
  const sheet = (p) => new Promise((resolve) => {
    const box = document.createElement("div");
    box.style.cssText = "position:fixed;inset:0;display:grid;place-items:center;background:rgba(0,0,0,.4);z-index:2147483647;font:16px system-ui";
    const card = document.createElement("div");
    card.style.cssText = "background:#fff;color:#111;padding:20px;border-radius:12px;max-width:320px";
    const head = document.createElement("p"); head.textContent = "Test purchase · no money moves";
    const what = document.createElement("p"); what.textContent = p.title;
    const buy = document.createElement("button"); buy.textContent = "Buy for " + money(p.price);
    const cancel = document.createElement("button"); cancel.textContent = "Cancel";
    const close = (ok) => { box.remove(); resolve(ok); };
    buy.onclick = () => close(true); cancel.onclick = () => close(false);
    card.append(head, what, buy, cancel); box.append(card); document.body.append(box);
  });
  const tamlix = {
    version: "1",
    app: { id: m.id, name: m.name, version: m.version, build: m.build, kind: m.kind },
    storage: {
      get: async (k) => read("k:" + k, null),
      set: async (k, v) => { write("k:" + k, v); },
      remove: async (k) => { ls.removeItem(prefix + "k:" + k); },
      keys: async () => Object.keys(ls).filter((k) => k.startsWith(prefix + "k:")).map((k) => k.slice(prefix.length + 2)),
    },
    purchases: {
      products: async () => products.map((p) => ({ id: p.id, type: p.type, title: p.title, description: p.description, price: p.price,
        displayPrice: money(p.price), period: p.period, owned: !!owned()[p.id], balance: balances()[p.id] || 0 })),
      buy: async (id) => {
        const p = product(id);
        if (p.type !== "consumable" && owned()[id]) return { id, status: "purchased", already: true };
        const ok = await sheet(p);
        const result = { id, status: ok ? "purchased" : "cancelled" };
        if (ok) {
          if (p.type === "consumable") { const b = balances(); b[id] = (b[id] || 0) + (p.quantity || 1); write("balance", b); }
          else { const o = owned(); o[id] = true; write("owned", o); }
        }
        window.dispatchEvent(new CustomEvent("tamlix:purchase", { detail: result }));
        return result;
      },
      owned: async () => Object.keys(owned()),
      balance: async (id) => { product(id); return balances()[id] || 0; },
      consume: async (id, n = 1) => {
        product(id);
        const b = balances();
        if ((b[id] || 0) < n) throw new Error("not enough " + id + " (have " + (b[id] || 0) + ")");
        b[id] -= n; write("balance", b); return b[id];
      },
      restore: async () => Object.keys(owned()),
    },
    notify: async (o = {}) => {
      if (!kinds.includes("notifications")) throw new Error("the manifest doesn't ask for notifications");
      if (window.Notification && Notification.permission !== "granted") await Notification.requestPermission();
      if (window.Notification) new Notification(o.title || m.name, { body: o.body || "" });
    },
    docs: {
      list: async () => (m.docs || []).map((d) => ({ title: d.title, path: d.path })),
      open: async (p) => { const d = p || ((m.docs || [])[0] || {}).path; if (d) window.open("/" + d, "_blank"); },
    },
    routines: {
      list: async () => ((m.web && m.web.routines) || []).map((r) => ({ id: r.id, title: r.title, does: r.does, ...(read("r:" + r.id, null) || { at: null, days: null }) })),
      get: async (id) => read("r:" + id, null),
      set: async (id, at, days = "daily") => {
        if (!((m.web && m.web.routines) || []).some((r) => r.id === id)) throw new Error("no routine " + id + " in this app's manifest");
        if (!/^([01][0-9]|2[0-3]):[0-5][0-9]$/.test(at)) throw new Error("at is HH:MM, 24-hour");
        if (!["daily", "weekdays", "weekends"].includes(days)) throw new Error("days is daily, weekdays or weekends");
        write("r:" + id, { id, at, days }); return { id, at, days };
      },
      clear: async (id) => { ls.removeItem(prefix + "r:" + id); },
    },
    open: async (url) => { if (!/^https:\/\//.test(String(url))) throw new Error("only https links open"); window.open(url, "_blank"); },
  };
  if (kinds.includes("photos") && window.__TAMLIX_PHOTOS__) {
    const lib = window.__TAMLIX_PHOTOS__;
    tamlix.photos = {
      access: async () => "allowed", connect: async () => "allowed",
      day: async (d) => (lib.days || {})[d] || { photos: [], places: [] },
      thumb: async (id) => ((lib.thumbs || {})[id] || null),
      write: async () => { throw new Error("this sample library is read-only"); },
    };
  }
  Object.defineProperty(window, "tamlix", { value: Object.freeze(tamlix), enumerable: false });
})();
`;

const TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
  ".json": "application/json; charset=utf-8", ".md": "text/markdown; charset=utf-8", ".txt": "text/plain; charset=utf-8",
  ".svg": "image/svg+xml", ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".webp": "image/webp",
  ".mp3": "audio/mpeg", ".woff2": "font/woff2",
};

function cmdRun(args) {
  const { rest, options } = parseArgs(args, ["--port"], ["--no-open"]);
  const file = rest.find((a) => !a.startsWith("-"));
  const r = loadPackage(file);
  if (!r.ok) {
    console.log(reportLine(file, r));
    die("refusing to run an invalid package");
  }
  const m = r.manifest;
  const policy = `default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:; connect-src ${[
    "'self'",
    ...((m.web && m.web.network) || []),
  ].join(" ")}; frame-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'`;
  const home = m.web ? m.web.entry : (m.docs || [])[0] ? m.docs[0].path : "manifest.json";
  const server = http.createServer((req, res) => {
    let p = decodeURIComponent(new URL(req.url, "http://x").pathname);
    if (p === "/") {
      res.writeHead(302, { location: `/${home}` });
      return res.end();
    }
    const headers = { "content-security-policy": policy, "x-content-type-options": "nosniff", "cache-control": "no-store" };
    if (p === "/__tamlix/runtime.js") {
      res.writeHead(200, { ...headers, "content-type": TYPES[".js"] });
      return res.end(RUNTIME);
    }
    if (p.endsWith("/")) p += "index.html";
    const name = p.slice(1);
    if (!r.files.has(name) || name.startsWith("signature/")) {
      res.writeHead(404, { ...headers, "content-type": TYPES[".txt"] });
      return res.end("not in this package");
    }
    let body = r.files.get(name);
    const ext = path.extname(name).toLowerCase();
    if (ext === ".html" && name.startsWith("app/")) {
      const inject = `<script>window.__TAMLIX_MANIFEST__ = ${JSON.stringify(m).replace(/</g, "\\u003c")};</script><script src="/__tamlix/runtime.js"></script>`;
      const text = body.toString("utf8");
      const head = text.match(/<head[^>]*>/i);
      body = Buffer.from(head ? text.slice(0, head.index + head[0].length) + inject + text.slice(head.index + head[0].length) : inject + text, "utf8");
    }
    res.writeHead(200, { ...headers, "content-type": TYPES[ext] || "application/octet-stream" });
    res.end(body);
  });
  server.listen(Number(options["--port"] || 0), "127.0.0.1", () => {
    const url = `http://127.0.0.1:${server.address().port}/`;
    console.log(`${m.name} ${m.version} running at ${url}  (Ctrl-C to stop)`);
    if ((m.docs || []).length) console.log(`help: ${url}${m.docs[0].path}`);
    if (!m.web)
      console.log(m.native
        ? "this package is a native app: install it in Tamlix to run it (it opens only from Tamlix); the URL shows its help."
        : "this package has no web app (an agent); the URL shows its help.");
    if (process.platform === "darwin" && !options["--no-open"]) spawn("open", [url], { stdio: "ignore", detached: true }).unref();
  });
}

function main(argv) {
  const [command, ...args] = argv;
  switch (command) {
    case "new": return cmdNew(args);
    case "pack": return cmdPack(args);
    case "validate": return cmdValidate(args);
    case "run": return cmdRun(args);
    case "inspect": return cmdInspect(args);
    case "unpack": return cmdUnpack(args);
    case "keygen": return cmdKeygen(args);
    case "media": return cmdMedia(args);
    case "--version":
    case "-v":
      return console.log(VERSION);
    default:
      console.log(usage());
      process.exit(command === undefined || ["help", "--help", "-h"].includes(command) ? 0 : 2);
  }
}

main(process.argv.slice(2));
