import { startKit, answerSignedIn } from './support/kit.mjs';
import { readFileSync } from 'node:fs';
const cg = process.env.CG;
const usage = () => Number(readFileSync(`/sys/fs/cgroup/cpuacct/${cg}/cpuacct.usage`, 'utf8')) / 1e9;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ALEX = { id: '069a79f444e94726a5befca90e38aaf5', name: 'Alex' };
const kit = await startKit();
const { page } = await kit.openPage((c) => answerSignedIn(c, ALEX));
await sleep(3000);
for (const mode of ['idle', 'raf', 100, 'idle', 'raf', 100]) {
  const t0 = usage();
  if (mode === 'idle') await sleep(4000);
  else await page.waitForFunction(() => window.__never === 1, null, { timeout: 4000, polling: mode }).catch(() => {});
  console.log(mode, ((usage() - t0) / 4).toFixed(3), 'CPU-s per s');
}
await kit.close();
