#!/usr/bin/env node
// Runs the page's browser flows: the built page served from loopback to headless Chromium, with the
// mock bridge in place before the page's script. Exit 0: all passed, 1: a flow failed, 77: skipped.
//
//   node tests/page/run_flows.mjs --dist build/dev/page/dist [--out DIR] [--file NAME.mjs] [--only TEXT]
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { installMockBridge } from './mock_bridge.mjs';
import { DEFAULT_WAIT_MS, mockControls } from './flow_kit.mjs';

const SKIP = 77;
// A flow's limit, only a backstop against a flow that hangs: each of its waits has its own limit
// (DEFAULT_WAIT_MS), and a loaded machine can make a flow of many pictures take minutes.
const FLOW_TIMEOUT_MS = 600000;
const VIEWPORT = { width: 1120, height: 720 };
const here = dirname(fileURLToPath(import.meta.url));
const pageDir = resolve(here, '../../page');

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.json': 'application/json',
};

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

function serve(root) {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://page').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': MIME[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

async function loadFlows(file, only) {
  const dir = join(here, 'flows');
  const flows = [];
  const names = file ? [file] : readdirSync(dir).filter((n) => n.endsWith('.mjs')).sort();
  for (const name of names) {
    const module = await import(pathToFileURL(join(dir, name)).href);
    for (const flow of module.default ?? []) {
      const full = { ...flow, file: name };
      if (!only || `${name} ${flow.name}`.includes(only)) flows.push(full);
    }
  }
  return flows;
}

function withTimeout(promise, ms) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the flow did not end within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

async function runFlow(browser, base, flow, out) {
  const context = await browser.newContext({ viewport: flow.viewport ?? VIEWPORT, locale: 'vi-VN' });
  const errors = [];
  try {
    await context.addInitScript(installMockBridge, { answers: flow.answers ?? {}, storage: flow.storage ?? {} });
    // Playwright's own waits (a locator's waitFor, click, fill) get the same generous limit.
    context.setDefaultTimeout(DEFAULT_WAIT_MS);
    const page = await context.newPage();
    page.on('pageerror', (err) => errors.push(String(err)));
    await page.goto(`${base}/`);
    await withTimeout(flow.run({ page, mock: mockControls(page), base, out }), Math.max(flow.timeout ?? 0, FLOW_TIMEOUT_MS));
    if (errors.length && !flow.allowPageErrors) throw new Error(`uncaught error in the page: ${errors[0]}`);
  } catch (err) {
    const pages = context.pages();
    if (pages.length) {
      const picture = join(out, `flow-failed-${flow.file.replace(/\.mjs$/, '')}.png`);
      await pages[0].screenshot({ path: picture }).catch(() => {});
    }
    throw err;
  } finally {
    await context.close();
  }
}

async function main() {
  const dist = resolve(option('dist', join(pageDir, 'dist')));
  const out = resolve(option('out', tmpdir()));
  const chromium = option('chromium', '/usr/bin/chromium');
  if (!existsSync(join(dist, 'index.html'))) {
    console.log(`SKIP - no built page in ${dist}`);
    return SKIP;
  }
  if (!existsSync(chromium)) {
    console.log(`SKIP - no Chromium at ${chromium}`);
    return SKIP;
  }
  const { chromium: launcher } = createRequire(join(pageDir, 'package.json'))('playwright-core');
  const flows = await loadFlows(option('file'), option('only'));
  const server = await serve(dist);
  const base = `http://127.0.0.1:${server.address().port}`;
  // Playwright gives the browser a fresh profile folder of its own (--user-data-dir) and removes it.
  const browser = await launcher.launch({
    executablePath: chromium,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  let failed = 0;
  try {
    for (const flow of flows) {
      const started = Date.now();
      try {
        await runFlow(browser, base, flow, out);
        console.log(`ok - ${flow.file}: ${flow.name} (${Date.now() - started} ms)`);
      } catch (err) {
        failed += 1;
        console.log(`FAIL - ${flow.file}: ${flow.name}\n    ${String(err?.stack ?? err).split('\n').join('\n    ')}`);
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
  console.log(`${flows.length - failed} passed, ${failed} failed`);
  return failed === 0 && flows.length > 0 ? 0 : 1;
}

main().then(
  (code) => process.exit(code),
  (err) => {
    console.log(`FAIL - ${err?.stack ?? err}`);
    process.exit(1);
  },
);
