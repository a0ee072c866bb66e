// The delivery package card (C04) against the stand-in platform and engine:
// following the job until the package is ready (C05 inserted before C04),
// downloading with the bearer token and Range resumes, the engine pull and
// the page's fallback upload, the failure panels, and what is stored.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { test } from 'node:test';
import { STORED_USER, platformRequests, screenshot, useBrowser, waitFor } from './harness.mjs';
import {
  billingButton,
  cardHeading,
  openFromHome,
  openStoredProject,
  reloadMidJob,
  SEEDED_PID,
  seededCard,
  seededProject,
  startAfreshPastUnreadableJob,
  startEntry,
  storedProject,
  storedProjectWhen,
} from './pages.mjs';

useBrowser();

const DATASET = 'ds_e2e_1';
const READY = [{ status: 'succeeded', delivery_status: 'delivered', progress: 1 }];
const CONTENT_PATH = `/research/datasets/${DATASET}/download/content`;
const SLOW = { timeout: 15_000 };

// A project whose dataset card has just handed over to C04.
function deliveryProject() {
  return seededProject({
    stage: 'dataset_quoted',
    cards: [
      seededCard({ id: 'card_c03', kind: 'dataset_spec', stage: 'routed', status: 'confirmed', title: 'C03 数据集规格' }),
      seededCard({
        id: 'card_c04',
        kind: 'download_location',
        stage: 'dataset_quoted',
        title: 'C04 交付包下载',
        data: {
          dataset_id: DATASET,
          database_id: 'nhanes',
          template_id: 'nhanes_core',
          template_ids: ['nhanes_core'],
          templates: [{ template_id: 'nhanes_core', params: { cycles: ['2017-2018'] } }],
          selection: {
            database_id: 'nhanes',
            template_id: 'nhanes_core',
            params: { cycles: ['2017-2018'] },
            driver_template_id: null,
            driver_params: {},
          },
          delivery_mode: 'rows',
          reused: false,
          package_id: null,
          expires_at: null,
          summary: '等待交付',
        },
      }),
    ],
  });
}

async function openDelivery(t, { platform = {}, engine = {}, project = deliveryProject() } = {}) {
  const app = await openStoredProject(t, project, {
    platform: { delivery: { datasets: { [DATASET]: { polls: READY } } }, ...platform },
    engine: { delivery: { polls: 1 }, ...engine },
  });
  await cardHeading(app.page).filter({ hasText: 'C04 交付包下载' }).waitFor();
  return app;
}

const stored = storedProject;
const footerButton = (page, name) => page.locator('.dfoot').getByRole('button', { name, exact: true });
const packageRequests = async (engine) =>
  (await engine.requests()).filter((r) => r.method === 'POST' && /\/local\/projects\/[^/]+\/package$/.test(r.url));

async function waitReady(page) {
  await page.getByTestId('delivery-ready').waitFor(SLOW);
}

test('a delivered package inserts C05 just before C04, which stays on show', async (t) => {
  const { page, platform } = await openDelivery(t);
  await waitReady(page);
  const project = await storedProjectWhen(page, (p) => p.stage === 'dataset_ready');
  assert.deepEqual(
    project.cards.map((c) => [c.kind, c.status]),
    [
      ['dataset_spec', 'confirmed'],
      ['import_check', 'awaiting_user'],
      ['download_location', 'awaiting_user'],
    ],
  );
  const descriptor = project.cards[2].data.download;
  assert.equal(project.cards[1].data.platform_dataset_id, DATASET);
  assert.equal(project.cards[1].data.package_sha256, descriptor.package_sha256);
  assert.match(project.messages.at(-1).text, /^交付包已就绪：\d+\.\d KB · 校验码 [0-9a-f]{10}…[0-9a-f]{8} · 7 天后过期/);
  // C04 is still the card on show, and the platform was asked with the user's token.
  await cardHeading(page).filter({ hasText: 'C04 交付包下载' }).waitFor();
  const [detail] = await platformRequests(platform, 'GET', `/research/datasets/${DATASET}`);
  const [download] = await platformRequests(platform, 'GET', `/research/datasets/${DATASET}/download`);
  assert.equal(detail.headers.authorization, `Bearer ${STORED_USER.token}`);
  assert.equal(download.headers.authorization, `Bearer ${STORED_USER.token}`);
});

test('every download click resumes with Range, verifies the hash and appends a decision', async (t) => {
  const { page, platform } = await openDelivery(t, {
    platform: { delivery: { datasets: { [DATASET]: { polls: READY } }, content: [{ cutAfter: 2000, then: 'end' }] } },
  });
  await waitReady(page);
  const first = page.waitForEvent('download');
  await footerButton(page, '下载数据包').click();
  const saved = await first;
  assert.equal(saved.suggestedFilename(), `pkg_${DATASET}.zip`);
  await page.getByText('sha256 校验通过 · 已交给浏览器保存。').waitFor();
  await page.getByText('代理流中途停滞 1 次，已按 Range 续传补齐（size_bytes 复核通过）。').waitFor();
  await screenshot(page, 'card-delivery-downloaded');

  const requests = await platformRequests(platform, 'GET', CONTENT_PATH, 2);
  assert.deepEqual(
    requests.map((r) => [r.headers.authorization, r.headers.range]),
    [
      [`Bearer ${STORED_USER.token}`, undefined],
      [`Bearer ${STORED_USER.token}`, 'bytes=2000-'],
    ],
  );
  const again = page.waitForEvent('download');
  await footerButton(page, '重新下载').click();
  await again;
  const project = await storedProjectWhen(page, (p) => p.decisions.length === 2);
  const descriptor = project.cards.find((c) => c.kind === 'download_location').data.download;
  for (const decision of project.decisions) {
    assert.equal(decision.cardType, 'download_location');
    assert.deepEqual(decision.choice, {
      dataset_id: DATASET,
      mode: 'proxy',
      package_sha256: descriptor.package_sha256,
      size_bytes: descriptor.size_bytes,
      filename: `pkg_${DATASET}.zip`,
      sha256_verified: true,
    });
  }
});

test('a hash mismatch is shown, logged, and the package is never uploaded', async (t) => {
  const { page, engine } = await openDelivery(t, {
    platform: { delivery: { datasets: { [DATASET]: { polls: READY, sha256: 'f'.repeat(64) } } } },
  });
  await waitReady(page);
  const download = page.waitForEvent('download');
  await footerButton(page, '下载数据包').click();
  await download;
  await page.getByText('包体已下载但 sha256 与交付描述不一致，请重新下载后再导入。').waitFor();
  const logged = await waitFor(async () => (await stored(page)).decisions[0]);
  assert.equal(logged.choice.sha256_verified, false);

  // The engine's pull fails on the hash too; the page's own copy mismatches as well.
  await footerButton(page, '导入到本机引擎').click();
  await page.getByText(/导入本机引擎失败：页面取到的包体 sha256 与交付描述不一致，已丢弃，请重试/).waitFor(SLOW);
  const posts = await packageRequests(engine);
  assert.equal(posts.length, 1);
  assert.equal(posts[0].body.package_sha256, 'f'.repeat(64));
  assert.equal((await stored(page)).cards.find((c) => c.kind === 'download_location').status, 'awaiting_user');
});

test('an engine pull refused for its URL makes the page fetch the package and upload it', async (t) => {
  const { page, engine, platform } = await openDelivery(t, {
    engine: { delivery: { polls: 1, pull: { error: { code: 'bad_download_url', message: '无法访问下载地址' } } } },
  });
  await waitReady(page);
  await footerButton(page, '导入到本机引擎').click();
  await cardHeading(page).filter({ hasText: 'C05 导入校验' }).waitFor(SLOW);

  const [pull, upload] = await packageRequests(engine);
  assert.deepEqual(pull.body, {
    download_url: `https://platform.quillmoor.top/api/research/datasets/${DATASET}/download/content`,
    bearer_token: STORED_USER.token,
    package_sha256: (await stored(page)).cards.find((c) => c.kind === 'download_location').data.download.package_sha256,
  });
  assert.equal(upload.body.multipart, true);
  assert.deepEqual(
    upload.body.fields.map(({ name, filename, type }) => ({ name, filename, type })),
    [{ name: 'file', filename: `pkg_${DATASET}.zip`, type: 'application/zip' }],
  );
  const [content] = await platformRequests(platform, 'GET', CONTENT_PATH);
  assert.equal(content.headers.authorization, `Bearer ${STORED_USER.token}`);

  const project = await stored(page);
  const c04 = project.cards.find((c) => c.kind === 'download_location');
  const c05 = project.cards.find((c) => c.kind === 'import_check');
  assert.equal(c04.status, 'confirmed');
  assert.equal(c04.data.local_dataset_id, c05.data.dataset_id);
  assert.equal(c05.data.import_result.profile_summary.n_rows, 5120);
  assert.equal(c05.data.summary, '已导入 · 5,120 行 × 10 列');
  assert.match(project.messages.at(-1).text, /^交付包已导入本机引擎：dataset ds_raw_\w+ · 5,120 行 × 10 列；进入 C05 导入校验。$/);
});

for (const [what, pull, uploads] of [
  ['its engine pull', {}, 0],
  ['an engine pull that then fails for a download reason, so the page uploads the package', { error: { code: 'bad_download_url', message: '无法访问下载地址' } }, 1],
]) {
  test(`C04 reloaded during ${what}: it follows that import and fills C05 once`, async (t) => {
    const app = await openDelivery(t, { engine: { delivery: { polls: 1, pull } } });
    const { page, engine } = app;
    await waitReady(page);
    const jobId = await reloadMidJob(app, '腰围研究', () => footerButton(page, '导入到本机引擎').click());
    await cardHeading(page).filter({ hasText: 'C05 导入校验' }).waitFor(SLOW);

    const posts = await packageRequests(engine);
    assert.deepEqual(posts.map((r) => (r.body?.multipart ? 'upload' : 'pull')), ['pull', ...Array(uploads).fill('upload')]);
    const project = await stored(page);
    const c04 = project.cards.find((c) => c.kind === 'download_location');
    const c05 = project.cards.find((c) => c.kind === 'import_check');
    assert.deepEqual([c04.status, c04.data.engine_job, c04.data.local_dataset_id], ['confirmed', null, c05.data.dataset_id]);
    assert.equal(c05.data.import_job_id === jobId, uploads === 0, 'the result is that of the pull when it succeeded');
    assert.equal(c05.data.import_result.profile_summary.n_rows, 5120);
    assert.equal(project.messages.filter((m) => m.text.startsWith('交付包已导入本机引擎：')).length, 1);
  });
}

test('C04 whose import the engine can no longer read lets it go at the second retry, and the third imports anew; the late import is never stored', async (t) => {
  const app = await openDelivery(t, { engine: { delivery: { polls: 1 } } });
  const { page } = app;
  await waitReady(page);
  const { abandoned, firstStarts, starts } = await startAfreshPastUnreadableJob(app, {
    start: () => footerButton(page, '导入到本机引擎').click(),
    retry: () => page.locator('.errbox').getByRole('button', { name: '重试' }).click(),
    startPath: `/projects/${SEEDED_PID}/package`,
  });
  assert.deepEqual([firstStarts.length, starts.length], [1, 2]);
  await cardHeading(page).filter({ hasText: 'C05 导入校验' }).waitFor(SLOW);

  const project = await stored(page);
  const c04 = project.cards.find((c) => c.kind === 'download_location');
  const c05 = project.cards.find((c) => c.kind === 'import_check');
  assert.deepEqual([c04.status, c04.data.engine_job, c04.data.local_dataset_id], ['confirmed', null, c05.data.dataset_id]);
  assert.match(c05.data.import_job_id, /^job_/);
  assert.notEqual(c05.data.import_job_id, abandoned.job_id);
  assert.notEqual(c05.data.dataset_id, abandoned.result.dataset_id);
  assert.equal(project.messages.filter((m) => m.text.startsWith('交付包已导入本机引擎：')).length, 1);
});

test('an unreachable engine shows its box and the page does not fetch the package', async (t) => {
  const { page, platform, engine } = await openDelivery(t, { engine: { delivery: { pull: { drop: true } } } });
  await waitReady(page);
  await footerButton(page, '导入到本机引擎').click();
  await page.getByText('本机分析引擎未启动（').waitFor(SLOW);
  assert.equal(platform.requestsTo('GET', CONTENT_PATH).length, 0);
  // A cut connection may be retried by the browser itself; none of the requests is an upload.
  const posts = await packageRequests(engine);
  assert.ok(posts.length >= 1);
  assert.ok(posts.every((r) => r.body?.download_url !== undefined && r.body?.multipart === undefined));
});

test('an expired package needs two clicks, then sweeps every live card after routed', async (t) => {
  const expired = { status: 410, body: { detail: { code: 'artifact_expired', message: '交付包已过期' } } };
  const { page } = await openDelivery(t, {
    platform: { routes: { [`GET /research/datasets/${DATASET}/download`]: expired } },
  });
  const panel = page.getByTestId('delivery-expired');
  await panel.waitFor(SLOW);
  await panel.getByRole('button', { name: '回 C03 重新报价' }).click();
  await panel.getByRole('button', { name: '再点一次确认（4 秒内）' }).waitFor();
  assert.equal((await stored(page)).stage, 'dataset_quoted');
  await panel.getByRole('button', { name: '再点一次确认（4 秒内）' }).click();
  const project = await storedProjectWhen(page, (p) => p.stage === 'routed');
  assert.deepEqual(
    project.cards.map((c) => [c.kind, c.status]),
    [
      ['dataset_spec', 'confirmed'],
      ['download_location', 'superseded'],
    ],
  );
  assert.equal(project.messages.at(-1).text, '交付包已过期：已回到「已选库」，dataset_quoted 之后的卡片全部作废，请重新走 C03 取数规格与报价。');
});

test('a package not yet delivered shows the 409 panel and is asked for again', async (t) => {
  const pending = { status: 409, body: { detail: { code: 'artifact_delivery_pending', message: '包体尚未落交付区' } } };
  const { page, platform } = await openDelivery(t, {
    platform: { routes: { [`GET /research/datasets/${DATASET}/download`]: [pending] } },
  });
  await page.getByTestId('delivery-pending').waitFor(SLOW);
  // The next poll that reports success asks for the descriptor again, which now answers.
  await waitReady(page);
  assert.equal(platform.requestsTo('GET', `/research/datasets/${DATASET}/download`).length, 2);
});

test('the package the stand-in platform delivers is a zip whose hash the descriptor names', async (t) => {
  const { page, platform } = await openDelivery(t);
  await waitReady(page);
  const descriptor = (await stored(page)).cards.find((c) => c.kind === 'download_location').data.download;
  const answer = await page.evaluate(
    async ([path, token]) => {
      const response = await fetch(`/api${path}`, { headers: { Authorization: `Bearer ${token}` } });
      return Array.from(new Uint8Array(await response.arrayBuffer()));
    },
    [CONTENT_PATH, STORED_USER.token],
  );
  const bytes = Buffer.from(answer);
  assert.equal(bytes.subarray(0, 2).toString(), 'PK');
  assert.equal(createHash('sha256').update(bytes).digest('hex'), descriptor.package_sha256);
  assert.ok(platform.requestsTo('GET', CONTENT_PATH).length >= 1);
});

// A project whose database is chosen, opened with its C03 quoted and submitted: C04 then follows the job.
async function submitFromC03(t) {
  const chosen = seededProject({
    stage: 'routed',
    cards: [seededCard({ id: 'card_c02', kind: 'db_candidates', stage: 'routed', status: 'confirmed', title: 'C02 数据库候选', data: { database_id: 'nhanes' } })],
  });
  const app = await openStoredProject(t, chosen, {
    platform: { delivery: { polls: [{ status: 'running', delivery_status: 'pending', progress: 0.5 }, ...READY] } },
    engine: { delivery: { polls: 1 } },
  });
  const { page } = app;
  await startEntry(page, '取数规格');
  await cardHeading(page).filter({ hasText: 'C03 数据集规格' }).waitFor();
  await page.getByRole('button', { name: '获取报价', exact: true }).click();
  await page.getByLabel(/我已核对规格并提交抽取/).check();
  await page.getByRole('button', { name: '提交抽取', exact: true }).click();
  await page.getByRole('button', { name: '再次点击确认提交', exact: true }).click();
  await cardHeading(page).filter({ hasText: 'C04 交付包下载' }).waitFor(SLOW);
  return app;
}

test('a submitted dataset walks from C03 through C04 to C05 and the paid-analysis confirmation', async (t) => {
  const { page, platform, engine } = await submitFromC03(t);
  // C04 follows the submitted job: running, then delivered.
  await waitReady(page);
  const [dataset] = platform.state.datasets.keys();
  await footerButton(page, '导入到本机引擎').click();
  await cardHeading(page).filter({ hasText: 'C05 导入校验' }).waitFor(SLOW);
  const [pull] = await packageRequests(engine);
  assert.equal(pull.body.download_url, `https://platform.quillmoor.top/api/research/datasets/${dataset}/download/content`);

  await page.locator('.dfoot input[type="checkbox"]').check();
  await page.locator('.dfoot').getByRole('button', { name: '接受并继续' }).click();
  const project = await storedProjectWhen(page, (p) => p.stage === 'imported');
  assert.deepEqual(
    project.cards.map((c) => [c.kind, c.status]),
    [
      ['db_candidates', 'confirmed'],
      ['dataset_spec', 'confirmed'],
      ['import_check', 'confirmed'],
      ['download_location', 'confirmed'],
      ['billing', 'awaiting_user'],
    ],
  );
  assert.equal(project.cards[2].data.platform_dataset_id, dataset);
  assert.deepEqual(
    project.decisions.map((d) => d.cardType),
    ['dataset_spec', 'import_check'],
  );
});

test('the balance follows the export charged at delivery: once the descriptor is fetched the balance is asked for again', async (t) => {
  const { page, platform } = await submitFromC03(t);
  await billingButton(page).filter({ hasText: '¥100.00' }).waitFor();
  await waitReady(page);
  const [dataset] = platform.state.datasets.keys();
  const descriptorAt = platform.requests.findIndex((r) => r.method === 'GET' && r.path === `/research/datasets/${dataset}/download`);
  await waitFor(
    () => platform.requests.slice(descriptorAt + 1).some((r) => r.method === 'GET' && r.path === '/billing/balance'),
    { what: 'a balance request after the descriptor' },
  );
  const charged = platform.state.balance.amount;
  assert.ok(charged < 100, `the export was charged (balance ${charged})`);
  await billingButton(page).filter({ hasText: `¥${charged.toFixed(2)}` }).waitFor();
  // C04 is still the card on show.
  await cardHeading(page).filter({ hasText: 'C04 交付包下载' }).waitFor();
});

for (const [what, reply, shown] of [
  ['an HTML page answered with 200', { text: '<html><head><title>登录门户</title></head><body>请登录</body></html>', contentType: 'text/html' }, '取交付描述失败：响应不是 JSON（HTTP 200 · 登录门户）（invalid_json）'],
  ['a descriptor without a digest', { body: { download_url: 'https://x/y', size_bytes: 10 } }, '取交付描述失败：响应缺少字段（HTTP 200 · package_sha256）（invalid_response）'],
]) {
  test(`${what} is an error in the card, not a ready package, and a retry fetches the descriptor again`, async (t) => {
    const { page, platform } = await openDelivery(t, {
      platform: { routes: { [`GET /research/datasets/${DATASET}/download`]: [reply] } },
    });
    const box = page.locator('.errbox', { hasText: shown });
    await box.waitFor(SLOW);
    assert.equal(await box.locator('.grow').textContent(), shown);
    assert.equal(await page.getByTestId('delivery-ready').count(), 0);
    const kept = await stored(page);
    assert.equal(kept.stage, 'dataset_quoted');
    assert.deepEqual(kept.cards.map((c) => c.kind), ['dataset_spec', 'download_location']);
    assert.equal(kept.cards[1].data.download, undefined);
    await box.getByRole('button', { name: '重试' }).click();
    await waitReady(page);
    assert.equal(platform.requestsTo('GET', `/research/datasets/${DATASET}/download`).length, 2);
  });
}

test('after a failed pull the page holds the fetched package: the upload shows as such, and its retry uploads the same package again', async (t) => {
  const { page, engine, platform } = await openDelivery(t, {
    engine: {
      delivery: {
        polls: 2,
        pull: { error: { code: 'bad_download_url', message: '无法访问下载地址' } },
        upload: { error: { code: 'disk_full', message: '磁盘已满' } },
      },
    },
  });
  await waitReady(page);
  await footerButton(page, '导入到本机引擎').click();
  await page.locator('.jobprog-head', { hasText: '上传包体到本机引擎并导入' }).waitFor(SLOW);
  const failed = page.locator('.errbox', { hasText: '导入本机引擎失败：' });
  await failed.waitFor(SLOW);
  assert.equal(await failed.locator('.grow').textContent(), '导入本机引擎失败：磁盘已满（disk_full）');
  assert.equal(await footerButton(page, '导入到本机引擎').getAttribute('title'), '直接上传已取到的包体');

  await engine.setScenario({ delivery: { polls: 1 } });
  await failed.getByRole('button', { name: '重试' }).click();
  await cardHeading(page).filter({ hasText: 'C05 导入校验' }).waitFor(SLOW);
  const posts = await packageRequests(engine);
  assert.deepEqual(
    posts.map((r) => (r.body.multipart ? 'upload' : 'pull')),
    ['pull', 'upload', 'upload'],
  );
  assert.deepEqual(posts[2].body.fields.map((f) => f.filename), [`pkg_${DATASET}.zip`]);
  assert.equal(platform.requestsTo('GET', CONTENT_PATH).length, 1);
});

test('a failed import shows the engine error as given, without a restart hint', async (t) => {
  const { page } = await openDelivery(t, { engine: { delivery: { pull: { reply: { status: 503, body: {} } } } } });
  await waitReady(page);
  await footerButton(page, '导入到本机引擎').click();
  const failed = page.locator('.errbox', { hasText: '导入本机引擎失败：' });
  await failed.waitFor(SLOW);
  assert.equal(await failed.locator('.grow').textContent(), '导入本机引擎失败：本机引擎请求失败（HTTP 503）（http_503）');
});

test('a package whose content answer carries a detail that is no text fails with the generic code and text', async (t) => {
  const odd = { status: 403, body: { detail: { code: 403, message: { zh: '无权下载' } } } };
  const { page } = await openDelivery(t, {
    platform: { delivery: { datasets: { [DATASET]: { polls: READY } }, content: [odd] } },
  });
  await waitReady(page);
  await footerButton(page, '下载数据包').click();
  const failed = page.locator('.errbox', { hasText: '下载数据包失败' });
  await failed.waitFor(SLOW);
  assert.equal(await failed.locator('.grow').textContent(), '下载数据包失败：请求失败（HTTP 403）（http_403）');
});

// How much of an element shows on the screen, within every box that scrolls
// or clips it: 1 when all of it does.
const shownFraction = (locator) =>
  locator.evaluate(
    (element) =>
      new Promise((resolve) => {
        const observer = new IntersectionObserver(([entry]) => {
          observer.disconnect();
          resolve(entry.intersectionRatio);
        });
        observer.observe(element);
      }),
  );

// The card scrolled to its end, where its buttons are, as a user does to press one.
async function scrollToFoot(page) {
  await page.locator('.dcard .dbody').evaluate((body) => body.scrollTo({ top: body.scrollHeight, behavior: 'instant' }));
  await page.locator('.dcard .dfoot').evaluate((foot) => foot.scrollIntoView({ block: 'end', behavior: 'instant' }));
}

test('a download failure shows where the user pressed: it is brought into view and announced, again at each failure', async (t) => {
  const forbidden = { status: 403, body: { detail: { code: 'download_forbidden', message: '无权下载该数据包' } } };
  const { page, platform } = await openDelivery(t, {
    platform: { delivery: { datasets: { [DATASET]: { polls: READY } }, content: [forbidden, forbidden] } },
  });
  await waitReady(page);
  const shown = '下载数据包失败：无权下载该数据包（download_forbidden）';
  const failure = page.getByRole('alert').filter({ hasText: shown });
  for (const attempt of [1, 2]) {
    await scrollToFoot(page);
    // Where the failure shows, under the job's status at the top of the card, is out of view.
    const above = attempt === 1 ? page.getByTestId('dataset-job') : failure;
    assert.equal(await shownFraction(above), 0, `out of view before press ${attempt}`);
    await footerButton(page, '下载数据包').click();
    await waitFor(() => platform.requestsTo('GET', CONTENT_PATH).length === attempt, { what: `download ${attempt}` });
    await failure.waitFor();
    await waitFor(async () => (await shownFraction(failure)) === 1, { what: `failure ${attempt} wholly in view` });
    const box = await failure.boundingBox();
    const viewport = page.viewportSize();
    assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, `failure ${attempt} within the window: ${JSON.stringify(box)}`);
    assert.equal(await failure.locator('.grow').textContent(), shown);
  }
  await screenshot(page, 'card-delivery-failure-in-view');
});

test('C04 drawn anew after the app was closed keeps the delivery status and the package name', async (t) => {
  const { page } = await openDelivery(t);
  await waitReady(page);
  await storedProjectWhen(page, (p) => p.stage === 'dataset_ready');
  const kvValue = (root, label) => root.locator('.kvline', { has: page.locator('span', { hasText: label }) }).locator('b');
  const shown = async () => ({
    delivery: await kvValue(page.getByTestId('dataset-job'), 'delivery_status').textContent(),
    packageId: await kvValue(page.getByTestId('dataset-job'), 'package_id').textContent(),
    folder: await kvValue(page.getByTestId('delivery-ready'), '权威目录').textContent(),
  });
  const before = await shown();
  assert.deepEqual(before, {
    delivery: '已落交付区 · delivered',
    packageId: `pkg_${DATASET}`,
    folder: `projects/prj_seed0001/datasets/pkg_${DATASET}/`,
  });

  await page.reload();
  await openFromHome(page, (await stored(page)).name);
  await waitReady(page);
  assert.deepEqual(await shown(), before);
});
