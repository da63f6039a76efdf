// Runs the two JavaScript teachers on a list of photos and prints one JSON line per photo:
//   {"path", "width", "height", "human": [faces], "faceapi": [faces]}
// human face:   {score, box [x,y,w,h], mesh [[x,y,z] x 478], yaw, pitch, roll, emotion}
// faceapi face: {score, box [x,y,w,h], points [[x,y] x 68], expression}
//
// Usage: node run_teachers.js NODE_DIR LIST_FILE   (LIST_FILE: one image path a line, JPEG or PNG)
// NODE_DIR is the folder holding node_modules with the pinned teacher packages. Nothing is fetched
// from the network: fetch() is replaced by a reader of file:// URLs that refuses anything else.
'use strict';
const fs = require('fs');
const path = require('path');
const url = require('url');

const nodeDir = path.resolve(process.argv[2] || '.');
const listFile = process.argv[3];
if (!listFile) {
  process.stderr.write('usage: node run_teachers.js NODE_DIR LIST_FILE\n');
  process.exit(2);
}
const req = (name) => require(path.join(nodeDir, 'node_modules', name));

globalThis.fetch = async (input) => {
  const u = typeof input === 'string' ? input : input.url;
  if (!u.startsWith('file://')) throw new Error('network access refused: ' + u);
  const data = fs.readFileSync(url.fileURLToPath(u));
  return {
    ok: true,
    status: 200,
    url: u,
    headers: { get: () => null },
    arrayBuffer: async () => data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength),
    json: async () => JSON.parse(data.toString('utf8')),
    text: async () => data.toString('utf8'),
  };
};

const tf = req('@tensorflow/tfjs');
const wasm = req('@tensorflow/tfjs-backend-wasm');
const jpeg = req('jpeg-js');
const { PNG } = req('pngjs');
const H = req('@vladmandic/human/dist/human.node-wasm.js');
const faceapi = req('@vladmandic/face-api/dist/face-api.node-wasm.js');

function decode(file) {
  const buf = fs.readFileSync(file);
  let w, h, rgba;
  if (buf[0] === 0x89 && buf[1] === 0x50) {
    const png = PNG.sync.read(buf);
    w = png.width; h = png.height; rgba = png.data;
  } else {
    const img = jpeg.decode(buf, { useTArray: true, formatAsRGBA: true, maxMemoryUsageInMB: 1024 });
    w = img.width; h = img.height; rgba = img.data;
  }
  const rgb = new Uint8Array(w * h * 3);
  for (let i = 0, j = 0; i < w * h; i++) {
    rgb[j++] = rgba[4 * i]; rgb[j++] = rgba[4 * i + 1]; rgb[j++] = rgba[4 * i + 2];
  }
  return { w, h, rgb };
}

const r2 = (v) => Math.round(v * 100) / 100;

async function main() {
  wasm.setWasmPaths(path.join(nodeDir, 'node_modules/@tensorflow/tfjs-backend-wasm/dist/'));
  await tf.setBackend('wasm');
  await tf.ready();
  const Human = H.Human || H.default;
  const human = new Human({
    backend: 'wasm',
    modelBasePath: url.pathToFileURL(path.join(nodeDir, 'node_modules/@vladmandic/human/models/')).href + '/',
    wasmPath: path.join(nodeDir, 'node_modules/@tensorflow/tfjs-backend-wasm/dist/'),
    warmup: 'none',
    cacheSensitivity: 0,
    debug: false,
    filter: { enabled: false },
    face: {
      enabled: true,
      detector: { rotation: true, maxDetected: 50, minConfidence: 0.3, return: false },
      mesh: { enabled: true },
      iris: { enabled: true },
      emotion: { enabled: true },
      description: { enabled: false },
      antispoof: { enabled: false },
      liveness: { enabled: false },
    },
    body: { enabled: false },
    hand: { enabled: false },
    object: { enabled: false },
    gesture: { enabled: false },
    segmentation: { enabled: false },
  });
  await human.load();
  const faModels = path.join(nodeDir, 'node_modules/@vladmandic/face-api/model');
  await faceapi.nets.ssdMobilenetv1.loadFromDisk(faModels);
  await faceapi.nets.faceLandmark68Net.loadFromDisk(faModels);
  await faceapi.nets.faceExpressionNet.loadFromDisk(faModels);

  const files = fs.readFileSync(listFile, 'utf8').split('\n').map((s) => s.trim()).filter(Boolean);
  for (const file of files) {
    const out = { path: file };
    try {
      const img = decode(file);
      out.width = img.w; out.height = img.h;
      const t3 = tf.tensor3d(img.rgb, [img.h, img.w, 3], 'int32');
      const t4 = tf.expandDims(t3, 0);
      const res = await human.detect(t4);
      out.human = (res.face || []).map((f) => ({
        score: r2(f.score), box: f.box.map(r2),
        mesh: f.mesh.map((p) => [r2(p[0]), r2(p[1]), r2(p[2])]),
        yaw: f.rotation ? r2(f.rotation.angle.yaw) : null,
        pitch: f.rotation ? r2(f.rotation.angle.pitch) : null,
        roll: f.rotation ? r2(f.rotation.angle.roll) : null,
        emotion: (f.emotion || []).map((e) => [e.emotion, r2(e.score)]),
      }));
      const fa = await faceapi.detectAllFaces(t3, new faceapi.SsdMobilenetv1Options({ minConfidence: 0.3, maxResults: 50 }))
        .withFaceLandmarks().withFaceExpressions();
      out.faceapi = fa.map((d) => ({
        score: r2(d.detection.score),
        box: [d.detection.box.x, d.detection.box.y, d.detection.box.width, d.detection.box.height].map(r2),
        points: d.landmarks.positions.map((p) => [r2(p.x), r2(p.y)]),
        expression: Object.fromEntries(Object.entries(d.expressions).map(([k, v]) => [k, r2(v)])),
      }));
      tf.dispose([t3, t4]);
    } catch (e) {
      out.error = String(e && e.message ? e.message : e);
    }
    process.stdout.write(JSON.stringify(out) + '\n');
  }
}

main().catch((e) => { process.stderr.write(String(e && e.stack ? e.stack : e) + '\n'); process.exit(1); });
