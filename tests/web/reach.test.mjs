// The page for those who do not meet it with a mouse on a served page in a
// browser with WebGL: the keyboard alone reaches and works the picture
// chooser, whose focus shows, and a screen reader finds a button and a
// status line that announces; a browser without WebGL, and the page opened
// as a file, each get a message that says why the editor cannot run and
// what to do, with no uncaught error. In Chromium, Firefox and WebKit.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { browsers, openPage, shownEditor } from './support/browser.mjs';
import { assertQuietConsole, editorPage, scratch } from './support/cases.mjs';
import { webBuild } from './support/linux.mjs';
import { colourAt, pngOf, readPng } from './support/pictures.mjs';

after(() => scratch.remove());

const statusText = (page) => page.$eval('[role=status]', (status) => status.textContent);

for (const { name: browserName, launch, launchWithoutWebGL } of browsers) {
describe(`the keyboard and screen readers, in ${browserName}`, () => {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => { await browser?.close(); });

  test('Tab reaches the picture chooser, a button whose focus shows, which Enter and Space open; ' +
       'the status line is a live region from the start', async () => {
    const file = join(scratch.folder, 'keyboard.png');
    writeFileSync(file, pngOf(16, 16, (x, y) => [x * 16, y * 16, 128, 255]));
    const page = await editorPage(browser);
    try {
      await shownEditor(page.page);
      // Found by the role and name the accessibility tree gives them.
      assert.ok(await page.page.$('::-p-aria([name="Use your own picture…"][role="button"])'),
                'the accessibility tree has no button "Use your own picture…"');
      assert.ok(await page.page.$('::-p-aria([role="status"])'), 'the accessibility tree has no status before any message');

      const button = await page.page.$('#choose');
      const box = await button.boundingBox();
      // A pixel just outside the button's border: the page's background until the focus ring is drawn there.
      const ring = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y - 3) };
      const ringColour = async () => colourAt(readPng(await page.page.screenshot()), ring.x, ring.y);
      const unfocused = await ringColour();
      let presses = 0;
      // The 16 control points and the resize corner come first.
      while (!(await button.evaluate((element) => element === document.activeElement)) && presses < 24) {
        await page.page.keyboard.press('Tab');
        presses++;
      }
      assert.ok(await button.evaluate((element) => element === document.activeElement),
                `Tab did not reach the picture chooser in ${presses} presses`);
      const focused = await ringColour();
      assert.ok(focused.some((channel, k) => Math.abs(channel - unfocused[k]) > 60),
                `no focus shows at (${ring.x}, ${ring.y}) above the button: expected a colour other than ` +
                `${unfocused}, observed ${focused}`);

      // Each key goes to the button, which Tab has been seen to reach: the
      // editor's frame, starting, may have taken the focus meanwhile.
      await button.focus();
      const [spaceChooser] = await Promise.all([page.page.waitForFileChooser(), page.page.keyboard.press(' ')]);
      await spaceChooser.cancel();
      await button.focus();
      const [chooser] = await Promise.all([page.page.waitForFileChooser(), page.page.keyboard.press('Enter')]);
      await chooser.accept([file]);
      await page.page.waitForFunction(() => document.querySelector('[role=status]').textContent === 'Showing keyboard.png.');
      assertQuietConsole(page.console);
    } finally {
      await page.close();
    }
  });
});

describe(`where the editor cannot run, in ${browserName}`, () => {
  test('without WebGL the status line says the page needs it', async () => {
    const browser = await launchWithoutWebGL();
    try {
      const page = await editorPage(browser);
      try {
        await page.page.waitForFunction(() => document.querySelector('[role=status]').textContent !== '');
        assert.equal(await statusText(page.page),
                     'kalvoran: this page needs WebGL, which this browser does not have or has turned off');
        assertQuietConsole(page.console);
      } finally {
        await page.close();
      }
    } finally {
      await browser.close();
    }
  });

  test('opened as a file, the page says it must be served by a web server, and how; a picture chosen ' +
       'gets the same', async () => {
    const browser = await launch();
    try {
      const { page, console } = await openPage(browser, 'file://' + join(webBuild, 'index.html'));
      const advice = /^This page must be served by a web server, not opened as a file: run scripts\/serve-web FOLDER .*any static web server/;
      assert.match(await statusText(page), advice);
      const file = join(scratch.folder, 'from-file.png');
      writeFileSync(file, pngOf(4, 4, () => [1, 2, 3, 255]));
      // The status line emptied, so that the wait is for the page's answer to the picture.
      await page.$eval('[role=status]', (status) => { status.textContent = ''; });
      const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#choose')]);
      await chooser.accept([file]);
      await page.waitForFunction(() => document.querySelector('[role=status]').textContent !== '');
      assert.match(await statusText(page), advice);
      assertQuietConsole(console);
    } finally {
      await browser.close();
    }
  });
});
}
