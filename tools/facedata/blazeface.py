"""BlazeFace box teacher: the 256 x 256 "back" model run by OpenCV's DNN module, tiled for small
faces. Returns boxes in photo pixels with six key points (eyes, nose, mouth, ears)."""
import numpy as np
import cv2

SIZE = 256


def _anchors():
    a = []
    for grid, per in ((16, 2), (8, 6)):
        for y in range(grid):
            for x in range(grid):
                for _ in range(per):
                    a.append(((x + 0.5) / grid, (y + 0.5) / grid))
    return np.array(a, dtype=np.float32)


ANCHORS = _anchors()


class BlazeFace:
    def __init__(self, onnx_path, min_score=0.75):
        self.net = cv2.dnn.readNetFromONNX(onnx_path)
        self.min_score = min_score
        self.names = self.net.getUnconnectedOutLayersNames()

    def _run(self, rgb_square):
        """rgb_square: SIZE x SIZE x 3 uint8. Returns [(score, x0, y0, x1, y1, kps)] in 0..1."""
        blob = (rgb_square.astype(np.float32) / 127.5 - 1.0)[None]
        self.net.setInput(blob)
        outs = self.net.forward(self.names)
        scores, regs = [], []
        for o in outs:
            o = o.reshape(-1, o.shape[-1])
            (scores if o.shape[1] == 1 else regs).append(o)
        # Outputs come as (512 scores, 384 scores) and (512 regs, 384 regs); order by size.
        scores.sort(key=lambda s: -s.shape[0])
        regs.sort(key=lambda r: -r.shape[0])
        s = 1 / (1 + np.exp(-np.clip(np.concatenate(scores)[:, 0], -80, 80)))
        r = np.concatenate(regs)
        res = []
        for i in np.nonzero(s >= self.min_score)[0]:
            cx = ANCHORS[i, 0] + r[i, 0] / SIZE
            cy = ANCHORS[i, 1] + r[i, 1] / SIZE
            w, h = r[i, 2] / SIZE, r[i, 3] / SIZE
            kps = [(ANCHORS[i, 0] + r[i, 4 + 2 * k] / SIZE, ANCHORS[i, 1] + r[i, 5 + 2 * k] / SIZE)
                   for k in range(6)]
            res.append((float(s[i]), cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2, kps))
        return res

    def detect(self, rgb):
        """All faces of an RGB photo: the whole photo padded to a square, then overlapping square
        tiles of half and a quarter of the shorter side, merged by non-maximum suppression."""
        h, w = rgb.shape[:2]
        found = []
        windows = [(0, 0, max(w, h))]
        for frac in (0.5, 0.25):
            side = int(min(w, h) * frac)
            if side < 160:
                continue
            step = side // 2
            for y in range(0, max(1, h - side + step), step):
                for x in range(0, max(1, w - side + step), step):
                    windows.append((min(x, max(0, w - side)), min(y, max(0, h - side)), side))
        for x0, y0, side in windows:
            tile = np.zeros((side, side, 3), np.uint8)
            part = rgb[y0:y0 + side, x0:x0 + side]
            tile[:part.shape[0], :part.shape[1]] = part
            sq = cv2.resize(tile, (SIZE, SIZE), interpolation=cv2.INTER_AREA)
            for sc, a, b, c, d, kps in self._run(sq):
                box = [x0 + a * side, y0 + b * side, x0 + c * side, y0 + d * side]
                # A face cut by the tile border is left to another window.
                if side != windows[0][2] and (a < 0.02 or b < 0.02 or c > 0.98 or d > 0.98):
                    continue
                found.append((sc, box, [[x0 + u * side, y0 + v * side] for u, v in kps]))
        return nms(found)


def iou(a, b):
    ix = max(0.0, min(a[2], b[2]) - max(a[0], b[0]))
    iy = max(0.0, min(a[3], b[3]) - max(a[1], b[1]))
    inter = ix * iy
    u = (a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter
    return inter / u if u > 0 else 0.0


def inside(a, b):
    """The share of box a that lies inside box b."""
    ix = max(0.0, min(a[2], b[2]) - max(a[0], b[0]))
    iy = max(0.0, min(a[3], b[3]) - max(a[1], b[1]))
    area = (a[2] - a[0]) * (a[3] - a[1])
    return ix * iy / area if area > 0 else 0.0


def nms(found, limit=0.3):
    found = sorted(found, key=lambda f: -f[0])
    keep = []
    for f in found:
        if all(iou(f[1], k[1]) < limit and inside(f[1], k[1]) < 0.6 for k in keep):
            keep.append(f)
    return [{'score': round(s, 3), 'box': [round(v, 1) for v in b],
             'keypoints': [[round(x, 1), round(y, 1)] for x, y in k]} for s, b, k in keep]
