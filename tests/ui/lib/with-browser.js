'use strict';
// Starts one Chromium for the whole run, hands its address to the test
// processes through the environment, and closes it when they are done.
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');
const { launchOptions } = require('./harness');

async function main() {
  const [command, ...args] = process.argv.slice(2);
  const server = await chromium.launchServer(launchOptions());
  const child = spawn(command, args, {
    stdio: 'inherit',
    env: Object.assign({}, process.env, { PENVASTO_BROWSER_WS: server.wsEndpoint() }),
  });
  const code = await new Promise((resolve) => child.on('exit', (c, signal) => resolve(signal ? 1 : c)));
  await server.close();
  process.exit(code);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
