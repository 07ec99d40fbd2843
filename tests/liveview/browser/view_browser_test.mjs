// The live view's page in a real browser: Debian's Chromium, headless,
// driven by puppeteer-core. Runs the sample twice (the motion screen, then
// the list), plays it through the page, and replays the input file the page
// hands out.
//
//   node view_browser_test.mjs VIRELUNE [CHROMIUM]
//
// Prints "N passed, N failed" and exits non-zero when a check fails.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

let puppeteer;
try {
  puppeteer = (await import("puppeteer-core")).default;
} catch {
  console.error("view_browser_test: puppeteer-core is not installed here; run scripts/install-deps.sh");
  process.exit(1);
}

const [virelune, chromiumArg] = process.argv.slice(2);
const chromium = chromiumArg || process.env.CHROMIUM || "/usr/bin/chromium";
if (!virelune || !existsSync(virelune) || !existsSync(chromium)) {
  console.error(`usage: node view_browser_test.mjs VIRELUNE [CHROMIUM] (chromium looked for at ${chromium})`);
  process.exit(1);
}

let passed = 0, failed = 0;
function check(ok, what, detail = "") {
  if (ok) { ++passed; console.log(`ok: ${what}`); }
  else { ++failed; console.log(`FAILED: ${what}${detail ? ": " + detail : ""}`); }
  return ok;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(condition, what, ms = 15000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

const work = mkdtempSync(join(tmpdir(), "virelune-view-test-"));
// Every game this test starts, ended however the test ends.
const games = new Set();
process.on("exit", () => { for (const child of games) child.kill("SIGKILL"); });

// One run of the sample; its log lines as they come.
function startGame(name, args) {
  const dir = join(work, name);
  const child = spawn(virelune, ["run", "--editor", "--delta", "0.02", "--data", join(dir, "data"),
    "--cache", join(dir, "cache"), "--set", "quit_after=600", ...args], { stdio: ["ignore", "pipe", "inherit"] });
  games.add(child);
  child.on("exit", () => writeFileSync(join(work, `${name}.log`), game.lines.join("\n") + "\n"));
  const game = { child, lines: [], url: null, ended: new Promise((r) => child.on("exit", () => { games.delete(child); r(); })) };
  createInterface({ input: child.stdout }).on("line", (line) => {
    game.lines.push(line);
    const m = line.match(/view: open (http:\/\/\S+) in a browser/);
    if (m) game.url = m[1];
  });
  return game;
}

function replay(name, inputFile, frames, args) {
  const dir = join(work, name);
  const r = spawnSync(virelune, ["run", "--editor", "--delta", "0.02", "--data", join(dir, "data"),
    "--cache", join(dir, "cache"), "--set", "quit_after=600", "--input", inputFile, "--frames", String(frames),
    ...args], { encoding: "utf8", timeout: 120000 });
  return r.stdout.split("\n");
}

const launchArgs = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync"];
// Chromium will not start as root without it; nobody else needs it.
if (process.getuid?.() === 0) launchArgs.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: launchArgs,
  userDataDir: join(work, "chromium-profile"), ignoreDefaultArgs: ["--enable-automation"] });

// ---- page helpers -------------------------------------------------------------

async function open(game) {
  await until(() => game.url, "the view's address in the log");
  const page = await browser.newPage();
  page.on("pageerror", (e) => check(false, "the page runs without script errors", e.message));
  await page.setViewport({ width: 1400, height: 900 });
  await page.goto(game.url);
  await until(() => page.$eval("#frame", (e) => Number(e.textContent) > 0).catch(() => false), "a first picture");
  return page;
}
const frameOf = (page) => page.$eval("#frame", (e) => Number(e.textContent));
// The tree node of that name: its anchored position and picture corners.
async function node(page, name) {
  return page.evaluate((name) => {
    const li = document.querySelector(`#tree li[data-name="${name}"]`);
    return li ? { pos: li.dataset.pos, frame: document.querySelector("#tree-frame").textContent } : null;
  }, name);
}
// Page coordinates of a picture pixel.
async function at(page, x, y) {
  // The overlay has the screen's size in pixels from the first message on.
  const r = await page.evaluate(() => { const b = document.querySelector("#picture").getBoundingClientRect();
    const o = document.querySelector("#overlay");
    return { left: b.left, top: b.top, width: b.width, height: b.height, w: o.width, h: o.height }; });
  return { x: r.left + x * r.width / r.w, y: r.top + y * r.height / r.h };
}
async function drag(page, from, to, steps) {
  const a = await at(page, ...from), b = await at(page, ...to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  for (let i = 1; i <= steps; ++i) {
    await page.mouse.move(a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps);
    await sleep(30);
  }
  await page.mouse.up();
}
// The colour of a picture pixel as the page shows it.
async function pixel(page, x, y) {
  return page.evaluate(async (x, y) => {
    const img = document.querySelector("#picture");
    const c = document.createElement("canvas");
    c.width = img.naturalWidth; c.height = img.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    return Array.from(g.getImageData(x, y, 1, 1).data);
  }, x, y);
}
const inputFile = (page) => page.evaluate(async () => (await fetch("/input.txt")).text());
const lastFrameOf = (text) => Math.max(...text.split("\n").filter((l) => /^\d/.test(l)).map((l) => Number(l.split(" ")[0])));
const linesWith = (lines, part) => lines.filter((l) => l.includes(part)).map((l) => l.replace(/^\[\w+\] /, ""));

try {
  // ---- the motion screen: the jump, pause and step, a drag of the ground ------
  {
    const game = startGame("motion", ["--set", "demo=motion", "--view", "0"]);
    const page = await open(game);
    await until(() => node(page, "JumpButton"), "the scene tree");
    // The picture is the sample's screen: the orange button at (540, 380).
    let seen = [];
    const orange = await until(async () => {
      seen = await pixel(page, 540, 380);
      const [r, g, b] = seen;
      return r > 200 && g > 110 && g < 170 && b < 90;
    }, "the button in the picture", 5000).catch(() => false);
    check(orange, "the page shows the sample's screen", `pixel ${seen}`);
    check(await page.$eval("#input", (e) => e.getAttribute("href")) === "/input.txt", "the input file's link");

    await page.click("#pause");
    await until(() => page.$eval("#state", (e) => e.textContent === "paused"), "the paused state");
    const held = await frameOf(page);
    await sleep(700);
    check(await frameOf(page) === held, "pause stops the frame counter", `${held} then ${await frameOf(page)}`);
    check((await node(page, "JumpButton")).pos === "0,0", "the button rests at local Y 0");

    // Clicked while paused: the click is the next frame's input; each step
    // runs one frame, and the tree follows the jump.
    const button = await at(page, 540, 380);
    await page.mouse.click(button.x, button.y);
    const heights = [];
    for (let i = 0; i < 8; ++i) {
      const before = await frameOf(page);
      await page.click("#step");
      await until(async () => (await frameOf(page)) === before + 1 &&
        (await node(page, "JumpButton")).frame === `frame ${before + 1}`, "a stepped frame");
      heights.push((await node(page, "JumpButton")).pos);
    }
    check(heights.some((p) => p !== "0,0"), "a click on the button makes it jump", heights.join(" "));
    // Hovering the button holder's row outlines it over the picture.
    await page.hover('#tree li[data-name="JumpHolder"] .node');
    const outlined = await page.evaluate(() => {
      const o = document.querySelector("#overlay");
      const data = o.getContext("2d").getImageData(0, 0, o.width, o.height).data;
      let left = o.width, right = -1;
      for (let i = 3; i < data.length; i += 4)
        if (data[i] > 0) { const x = ((i - 3) / 4) % o.width; left = Math.min(left, x); right = Math.max(right, x); }
      return right - left + 1;
    });
    // The outline spans the holder's 420 pixels (and its line's width).
    check(outlined >= 418 && outlined <= 430, "hovering an object outlines it", `${outlined} pixels wide`);
    // Saving takes the picture on show.
    await page.evaluate(() => document.querySelector("#save").dispatchEvent(new MouseEvent("click")));
    const save = await page.$eval("#save", (e) => [e.getAttribute("href"), e.getAttribute("download")]);
    check(save[0]?.startsWith("blob:") && save[1] === `frame-${held + 8}.png`, "save picture offers the picture on show",
      JSON.stringify(save));

    await page.click("#resume");
    await until(async () => (await frameOf(page)) > held + 20, "the game running on");

    // A drag of the ground moves the camera; the log says where it let go.
    await drag(page, [700, 1000], [300, 1000], 12);
    await until(() => linesWith(game.lines, "MotionDemo: released at").length > 0, "the camera released");
    const recorded = await inputFile(page);
    game.child.kill("SIGTERM");
    await game.ended;
    writeFileSync(join(work, "motion-input.txt"), recorded);

    const replayed = replay("motion-replay", join(work, "motion-input.txt"), lastFrameOf(recorded) + 5,
      ["--set", "demo=motion"]);
    for (const part of ["MotionDemo: drag starts at", "MotionDemo: released at"]) {
      const live = linesWith(game.lines, part), again = linesWith(replayed, part);
      check(live.length > 0 && JSON.stringify(live) === JSON.stringify(again),
        `the recorded input replays to the same positions (${part})`, `${live} / ${again}`);
    }
    await page.close();
  }

  // ---- the list: a drag scrolls it ------------------------------------------
  {
    const game = startGame("list", ["--view", "0"]);
    const page = await open(game);
    await until(() => node(page, "Content"), "the list's content in the tree");
    const start = (await node(page, "Content")).pos;
    await drag(page, [540, 1500], [540, 700], 10);
    const moved = await until(async () => {
      const now = (await node(page, "Content")).pos;
      return now !== start ? now : null;
    }, "the list's content to move");
    check(Number(moved.split(",")[1]) > Number(start.split(",")[1]), "a drag scrolls the list", `${start} -> ${moved}`);
    await until(() => linesWith(game.lines, "shown in a recycled row").length > 0, "rows recycled");
    // Shift+drag: a second finger, mirrored through the screen's centre.
    await page.keyboard.down("Shift");
    await drag(page, [400, 900], [300, 800], 3);
    await page.keyboard.up("Shift");
    await sleep(300);
    const pinch = (await inputFile(page)).split("\n").filter((l) => / (down|up) 1 /.test(l));
    check(pinch.length === 2 && pinch[0].endsWith("down 1 680 1020") && pinch[1].endsWith("up 1 780 1120"),
      "a drag with Shift adds a mirrored second finger", pinch.join(" | "));
    await sleep(500);
    const recorded = await inputFile(page);
    await page.screenshot({ path: join(work, "list.png") });
    game.child.kill("SIGTERM");
    await game.ended;
    writeFileSync(join(work, "list-input.txt"), recorded);
    const replayed = replay("list-replay", join(work, "list-input.txt"), lastFrameOf(recorded) + 30, []);
    const live = linesWith(game.lines, "shown in a recycled row"), again = linesWith(replayed, "shown in a recycled row");
    // The list glides on after the release for as long as each run lasted:
    // the rows both runs got to must agree.
    const common = Math.min(live.length, again.length);
    check(common > 0 && JSON.stringify(again.slice(0, common)) === JSON.stringify(live.slice(0, common)),
      "the recorded drag replays to the same rows", `${live.length} live, ${again.length} replayed`);
    await page.close();
  }
} catch (e) {
  check(false, "the browser session", e.stack || String(e));
} finally {
  await browser.close();
  if (failed === 0) rmSync(work, { recursive: true, force: true });
  else console.log(`the runs' files are kept in ${work}`);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
