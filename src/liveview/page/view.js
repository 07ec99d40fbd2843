// The live view's page: shows the pictures the game sends, turns mouse and
// touch on them into the game's pointer input, lists the scene and the log.
// Everything comes from the program that served this page, over one
// WebSocket at /ws.
"use strict";

const $ = (id) => document.getElementById(id);
const picture = $("picture"), overlay = $("overlay"), stage = $("stage");
const logBox = $("log"), treeBox = $("tree");
const kMaxLogLines = 2000;

let socket = null;
let screen = { width: 1080, height: 1920 };
let shownUrl = null;     // the picture on show (kept for "Save picture")
let shownFrame = 0;
let hovered = null;      // the tree node whose outline is drawn
let nodesById = new Map();
let refused = false;

// ---- the connection ---------------------------------------------------------

function connect() {
  setConnection("connecting…", "");
  socket = new WebSocket(`ws://${location.host}/ws`);
  socket.binaryType = "arraybuffer";
  socket.onopen = () => setConnection("live", "live");
  socket.onclose = (event) => {
    socket = null;
    if (refused) return;
    // The run may have ended, or restarted (virelune dev --watch): try again.
    setConnection(event.code === 1001 ? "the run ended; waiting for the next one…" : "disconnected; retrying…",
                  "gone");
    setTimeout(connect, 1000);
  };
  socket.onmessage = (event) => {
    if (typeof event.data === "string") onText(JSON.parse(event.data));
    else onPicture(event.data);
  };
}

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function setConnection(text, kind) {
  const c = $("connection");
  c.textContent = text;
  c.className = "connection " + kind;
}

function onText(m) {
  switch (m.t) {
    case "hello":
      setScreen(m.width, m.height);
      logBox.textContent = "";
      for (const [level, text] of m.log) addLog(level, text);
      send({ t: "rate", fps: Number($("rate").value) });
      break;
    case "log":
      for (const [level, text] of m.lines) addLog(level, text);
      break;
    case "tree":
      showTree(m);
      break;
    case "note":
      addLog("note", m.text);
      break;
    case "refused":
      refused = true;
      setConnection("refused: " + m.why, "gone");
      break;
  }
}

// A picture: a 4-byte big-endian length, the frame's JSON, then the PNG.
function onPicture(buffer) {
  const view = new DataView(buffer);
  const length = view.getUint32(0);
  const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
  const url = URL.createObjectURL(new Blob([new Uint8Array(buffer, 4 + length)], { type: "image/png" }));
  const previous = shownUrl;
  picture.onload = () => { if (previous) URL.revokeObjectURL(previous); };
  picture.src = url;
  shownUrl = url;
  shownFrame = header.frame;
  setScreen(header.width, header.height);
  $("frame").textContent = header.frame;
  $("time").textContent = header.time.toFixed(2);
  $("fps").textContent = Math.round(header.fps);
  $("state").textContent = header.paused ? "paused" : "running";
  $("state").className = "status " + (header.paused ? "paused" : "running");
}

let sized = false;
function setScreen(width, height) {
  if (!width || !height || (sized && width === screen.width && height === screen.height)) return;
  sized = true;
  screen = { width, height };
  stage.style.aspectRatio = `${width} / ${height}`;
  overlay.width = width;
  overlay.height = height;
  drawOutline();
}

// ---- the log ----------------------------------------------------------------

function addLog(level, text) {
  const atBottom = logBox.scrollTop + logBox.clientHeight >= logBox.scrollHeight - 4;
  const line = document.createElement("div");
  line.className = level;
  line.textContent = level === "info" || level === "note" ? text : `[${level}] ${text}`;
  logBox.appendChild(line);
  while (logBox.childElementCount > kMaxLogLines) logBox.firstElementChild.remove();
  if (atBottom) logBox.scrollTop = logBox.scrollHeight;
}

// ---- the scene tree ---------------------------------------------------------

const collapsed = new Set();  // ids of the nodes the user folded

function showTree(m) {
  $("tree-frame").textContent = `frame ${m.frame}` + (m.omitted ? `, ${m.omitted} objects not listed` : "");
  const shape = m.nodes.map((n) => `${n.id}/${n.parent}`).join(",");
  if (shape !== treeBox.dataset.shape) {
    treeBox.dataset.shape = shape;
    buildTree(m.nodes);
  }
  nodesById = new Map();
  for (const n of m.nodes) {
    nodesById.set(n.id, n);
    const li = treeBox.querySelector(`li[data-id="${n.id}"]`);
    if (li) fillNode(li, n);
  }
  if (hovered !== null && !nodesById.has(hovered)) hovered = null;
  drawOutline();
}

function buildTree(nodes) {
  const lists = [];
  const root = document.createElement("ul");
  nodes.forEach((n, i) => {
    const li = document.createElement("li");
    li.dataset.id = n.id;
    const line = document.createElement("div");
    line.className = "node";
    line.innerHTML = '<span class="toggle"></span><span class="name"></span> <span class="rect"></span> <span class="comp"></span>';
    line.addEventListener("mouseenter", () => { hovered = n.id; drawOutline(); });
    line.addEventListener("mouseleave", () => { if (hovered === n.id) { hovered = null; drawOutline(); } });
    line.querySelector(".toggle").addEventListener("click", () => {
      if (collapsed.has(n.id)) collapsed.delete(n.id); else collapsed.add(n.id);
      applyCollapsed(li);
    });
    li.appendChild(line);
    const children = document.createElement("ul");
    li.appendChild(children);
    lists[i] = children;
    (n.parent >= 0 ? lists[n.parent] : root).appendChild(li);
  });
  treeBox.replaceChildren(root);
  for (const li of treeBox.querySelectorAll("li")) applyCollapsed(li);
}

function applyCollapsed(li) {
  const children = li.lastElementChild;
  const has = children.childElementCount > 0;
  const folded = collapsed.has(Number(li.dataset.id));
  children.hidden = folded;
  li.firstElementChild.querySelector(".toggle").textContent = has ? (folded ? "▸" : "▾") : "";
}

const round = (v) => Math.round(v * 100) / 100;

function fillNode(li, n) {
  li.classList.toggle("inactive", !n.shown);
  const line = li.firstElementChild;
  line.querySelector(".name").textContent = n.name + (n.active ? "" : " (inactive)");
  line.querySelector(".comp").textContent = n.components.join(", ");
  const rect = line.querySelector(".rect");
  if (n.rect) {
    const [x, y] = n.rect.anchoredPosition, [w, h] = n.rect.sizeDelta;
    rect.textContent = `pos ${round(x)}, ${round(y)} size ${round(w)}×${round(h)}` +
      (n.rect.rotation ? ` rot ${round(n.rect.rotation)}°` : "");
    li.dataset.pos = `${round(x)},${round(y)}`;
  } else {
    rect.textContent = "";
    delete li.dataset.pos;
  }
  li.dataset.name = n.name;
}

function drawOutline() {
  const g = overlay.getContext("2d");
  g.clearRect(0, 0, overlay.width, overlay.height);
  const n = hovered !== null ? nodesById.get(hovered) : null;
  if (!n || !n.rect) return;
  const c = n.rect.corners;
  const scale = overlay.width / (overlay.clientWidth || overlay.width);
  g.lineWidth = Math.max(2, 2 * scale);
  g.strokeStyle = "#ff30d0";
  g.fillStyle = "rgba(255, 48, 208, 0.15)";
  g.beginPath();
  g.moveTo(c[0][0], c[0][1]);
  for (let i = 1; i < 4; ++i) g.lineTo(c[i][0], c[i][1]);
  g.closePath();
  g.fill();
  g.stroke();
}

// ---- input ------------------------------------------------------------------

// The picture's pixel under a page position, kept on the picture (a drag
// that leaves it goes on along its edge).
function toPicture(event) {
  const r = picture.getBoundingClientRect();
  const x = Math.round((event.clientX - r.left) * screen.width / r.width);
  const y = Math.round((event.clientY - r.top) * screen.height / r.height);
  return [Math.min(Math.max(x, 0), screen.width), Math.min(Math.max(y, 0), screen.height)];
}

// Browser pointers to the game's fingers: each takes the lowest free one.
const fingers = new Map();  // pointerId -> {finger, pinch}
function freeFinger() {
  const used = new Set();
  for (const f of fingers.values()) { used.add(f.finger); if (f.pinch) used.add(f.pinch); }
  for (let i = 0; i < 10; ++i) if (!used.has(i)) return i;
  return -1;
}

// With Shift held, a second finger mirrors the first through the screen's
// centre: dragging pinches.
function mirror([x, y]) { return [screen.width - x, screen.height - y]; }

function pointer(kind, f, [x, y]) {
  send({ t: kind, f: f.finger, x, y });
  if (f.pinch !== undefined) {
    const [mx, my] = mirror([x, y]);
    send({ t: kind, f: f.pinch, x: mx, y: my });
  }
}

picture.addEventListener("pointerdown", (event) => {
  event.preventDefault();
  $("screen").focus();
  const finger = freeFinger();
  if (finger < 0) return;
  const f = { finger };
  fingers.set(event.pointerId, f);
  if (event.shiftKey) {
    const second = freeFinger();
    if (second >= 0) f.pinch = second;
  }
  picture.setPointerCapture(event.pointerId);
  pointer("down", f, toPicture(event));
});
picture.addEventListener("pointermove", (event) => {
  const f = fingers.get(event.pointerId);
  if (f) pointer("move", f, toPicture(event));
});
function lift(event) {
  const f = fingers.get(event.pointerId);
  if (!f) return;
  fingers.delete(event.pointerId);
  pointer("up", f, toPicture(event));
}
picture.addEventListener("pointerup", lift);
picture.addEventListener("pointercancel", lift);

// The wheel in the input file's sense: turning it towards the user is a
// negative dy, as the game's scroll events have it.
picture.addEventListener("wheel", (event) => {
  event.preventDefault();
  const unit = event.deltaMode === 1 ? 40 : event.deltaMode === 2 ? 800 : 1;
  const [x, y] = toPicture(event);
  send({ t: "scroll", x, y, dx: Math.round(event.deltaX * unit), dy: -Math.round(event.deltaY * unit) });
}, { passive: false });

const kKeys = { Escape: "Escape", Enter: "Return", " ": "Space", Backspace: "Backspace", Tab: "Tab",
  ContextMenu: "Menu", ArrowUp: "UpArrow", ArrowDown: "DownArrow", ArrowLeft: "LeftArrow",
  ArrowRight: "RightArrow" };
$("screen").addEventListener("keydown", (event) => {
  const name = kKeys[event.key];
  if (!name || event.repeat) return;
  event.preventDefault();
  send({ t: "key", name });
});

// ---- the buttons ------------------------------------------------------------

$("pause").addEventListener("click", () => send({ t: "pause" }));
$("step").addEventListener("click", () => send({ t: "step" }));
$("resume").addEventListener("click", () => send({ t: "resume" }));
$("rate").addEventListener("change", () => send({ t: "rate", fps: Number($("rate").value) }));
$("save").addEventListener("click", (event) => {
  if (!shownUrl) { event.preventDefault(); return; }
  $("save").href = shownUrl;
  $("save").download = `frame-${shownFrame}.png`;
});

connect();
