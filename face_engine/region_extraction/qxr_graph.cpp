/*
 * Computes a maximum flow and the minimum cut that goes with it, on nodes and links kept in two
 * arrays. A caller allocates the graph, adds nodes before the edges and terminal weights that name
 * them, solves, reads the node flags and frees it. In a solve an active node extends its tree
 * until it meets the other one, flow is pushed along the joined path, and nodes cut off by a
 * filled link look for a new parent or become free. The active queues, orphan list and clock in
 * the graph record link these steps. Solving uses up the stored capacities.
 */
#include "qxr_graph.h"

#include <limits.h>

namespace {

constexpr uint32_t kSinkFlag = 1u;

// The bit has meaning during a solve only while the node has a parent; a freed node may still
// carry its old side.
bool in_sink(const QXRGraphNode &n) { return (n.flags & kSinkFlag) != 0; }

// Appends node i to the incoming queue. A queued node's next is never -1, because the last one
// points to itself, so this one field also stops a node from being queued twice.
void activate(QXRGraph *g, int32_t i) {
  QXRGraphNode *nodes = g->nodes;
  if (nodes[i].next != -1) return;
  if (g->in_last >= 0)
    nodes[g->in_last].next = i;
  else
    g->in_first = i;
  g->in_last = i;
  nodes[i].next = i;
}

// Takes nodes from the current queue and, once it is empty, turns the incoming queue into the
// current one. Nodes activated meanwhile thus wait for the next pass. Returns -1 when both are
// empty.
int32_t next_active(QXRGraph *g) {
  QXRGraphNode *nodes = g->nodes;
  for (;;) {
    int32_t i = g->cur_first;
    if (i < 0) {
      g->cur_first = g->in_first;
      g->cur_last = g->in_last;
      g->in_first = g->in_last = -1;
      i = g->cur_first;
      if (i < 0) return -1;
    }
    if (nodes[i].next == i)
      g->cur_first = g->cur_last = -1;
    else
      g->cur_first = nodes[i].next;
    // Clearing next lets the node be activated again. A node freed while it waited is dropped by
    // the test below.
    nodes[i].next = -1;
    if (nodes[i].parent != QXR_NO_PARENT) return i;
  }
}

// A block's record 0 chains the blocks; records 1.. form the free list.
bool add_orphan_block(MMemMgrHandle pool, QXRGraph *g) {
  const uint32_t n = g->orphan_block_size;
  auto *block = static_cast<QXROrphan *>(MMemAlloc(pool, sizeof(QXROrphan) * n));
  if (!block) return false;
  block[0].node = -1;
  block[0].next = g->orphan_blocks;
  g->orphan_blocks = block;
  for (uint32_t k = 1; k < n; ++k) {
    block[k].node = -1;
    // The last record leads on to the old free list. With n = 4, records 1, 2 and 3 become free
    // and record 0 stays out of use as the chain.
    block[k].next = k + 1 < n ? &block[k + 1] : g->free_orphans;
  }
  g->free_orphans = &block[1];
  return true;
}

QXROrphan *new_orphan(MMemMgrHandle pool, QXRGraph *g) {
  if (!g->free_orphans && !add_orphan_block(pool, g)) return nullptr;
  QXROrphan *r = g->free_orphans;
  g->free_orphans = r->next;
  return r;
}

// Marks node i as an orphan and queues a record for it at the front or the end of the list.
bool add_orphan(MMemMgrHandle pool, QXRGraph *g, int32_t i, bool rear) {
  g->nodes[i].parent = QXR_ORPHAN;
  QXROrphan *r = new_orphan(pool, g);
  if (!r) return false;
  r->node = i;
  // A front insert leaves orphan_last alone. adopt detaches the first record and clears
  // orphan_last as it takes it, before a rear insert can happen.
  if (!rear) {
    r->next = g->orphan_first;
    g->orphan_first = r;
    return true;
  }
  r->next = nullptr;
  if (g->orphan_last)
    g->orphan_last->next = r;
  else
    g->orphan_first = r;
  g->orphan_last = r;
  return true;
}

bool orphan_front(MMemMgrHandle pool, QXRGraph *g, int32_t i) { return add_orphan(pool, g, i, false); }
bool orphan_rear(MMemMgrHandle pool, QXRGraph *g, int32_t i) { return add_orphan(pool, g, i, true); }

// Pushes flow along source, tail's branch, link a, head's branch, sink. With a at 5, a source root
// at 3 and a sink root at -4, b is 3: the source root drops to 0 and is orphaned, the sink root
// keeps -1. False means an orphan record could not be allocated.
bool augment(MMemMgrHandle pool, QXRGraph *g, int32_t a) {
  QXRGraphNode *nodes = g->nodes;
  QXRGraphLink *links = g->links;
  const int32_t tail = links[links[a].sister].head;
  const int32_t head = links[a].head;

  int32_t b = links[a].r_cap;
  int32_t i = tail;
  // Parent links point to the root, but flow in the source tree runs away from it, so the sister's
  // capacity is the limit. In the sink tree below, the parent link itself is.
  for (int32_t p; (p = nodes[i].parent) != QXR_TERMINAL; i = links[p].head) {
    const int32_t c = links[links[p].sister].r_cap;
    if (c < b) b = c;
  }
  if (nodes[i].tr_cap < b) b = nodes[i].tr_cap;
  i = head;
  for (int32_t p; (p = nodes[i].parent) != QXR_TERMINAL; i = links[p].head)
    if (links[p].r_cap < b) b = links[p].r_cap;
  if (-nodes[i].tr_cap < b) b = -nodes[i].tr_cap;

  links[links[a].sister].r_cap += b;
  links[a].r_cap -= b;
  i = tail;
  for (int32_t p; (p = nodes[i].parent) != QXR_TERMINAL;) {
    const int32_t s = links[p].sister;
    links[p].r_cap += b;
    links[s].r_cap -= b;
    const int32_t up = links[p].head;
    // A filled link cuts i off from its parent. Going rootwards with front inserts leaves the
    // orphan nearest the terminal ahead of those below it.
    if (links[s].r_cap == 0 && !orphan_front(pool, g, i)) return false;
    i = up;
  }
  nodes[i].tr_cap -= b;
  if (nodes[i].tr_cap == 0 && !orphan_front(pool, g, i)) return false;
  i = head;
  for (int32_t p; (p = nodes[i].parent) != QXR_TERMINAL;) {
    links[links[p].sister].r_cap += b;
    links[p].r_cap -= b;
    const int32_t up = links[p].head;
    if (links[p].r_cap == 0 && !orphan_front(pool, g, i)) return false;
    i = up;
  }
  nodes[i].tr_cap += b;
  if (nodes[i].tr_cap == 0 && !orphan_front(pool, g, i)) return false;
  g->flow += b;
  return true;
}

// The residual capacity that lets flow run between orphan i and its neighbour over a0 in the
// direction of i's tree: into i for the source tree, out of i for the sink tree.
int32_t tree_cap(const QXRGraphLink *links, int32_t a0, bool sink) {
  return sink ? links[a0].r_cap : links[links[a0].sister].r_cap;
}

// Gives orphan i the neighbour of its own tree with the shortest proven path to the terminal as
// parent. Failing that, i becomes free and its children become orphans in turn.
bool process_orphan(MMemMgrHandle pool, QXRGraph *g, int32_t i) {
  QXRGraphNode *nodes = g->nodes;
  QXRGraphLink *links = g->links;
  const bool sink = in_sink(nodes[i]);
  const uint32_t time = g->time;
  int32_t best = QXR_NO_PARENT;
  int64_t d_min = INT32_MAX;

  for (int32_t a0 = nodes[i].first; a0 != -1; a0 = links[a0].next) {
    if (tree_cap(links, a0, sink) <= 0) continue;
    int32_t j = links[a0].head;
    if (in_sink(nodes[j]) != sink || nodes[j].parent == QXR_NO_PARENT) continue;
    int64_t d = 0;
    bool found = false;
    for (;;) {
      // A stamp of the current time means this node's path was already proven in this round, so
      // its stored distance finishes the count.
      if (nodes[j].ts == time) {
        d += nodes[j].dist;
        found = true;
        break;
      }
      const int32_t p = nodes[j].parent;
      ++d;
      if (p == QXR_TERMINAL) {
        nodes[j].ts = time;
        nodes[j].dist = 1;
        found = true;
        break;
      }
      // The neighbour hangs below an orphan, perhaps i itself; adopting it could close a loop.
      if (p == QXR_ORPHAN) break;
      j = links[p].head;
    }
    if (!found) continue;
    if (d < d_min) {
      best = a0;
      d_min = d;
    }
    // Stamps the path just walked so later walks stop early. For j, k, root the count d is 3, and
    // the nodes get 3, 2 and 1.
    for (j = links[a0].head; nodes[j].ts != time; j = links[nodes[j].parent].head) {
      nodes[j].ts = time;
      nodes[j].dist = static_cast<uint32_t>(d);
      --d;
    }
  }

  nodes[i].parent = best;
  if (best != QXR_NO_PARENT) {
    nodes[i].ts = time;
    nodes[i].dist = static_cast<uint32_t>(d_min + 1);
    return true;
  }
  for (int32_t a0 = nodes[i].first; a0 != -1; a0 = links[a0].next) {
    const int32_t j = links[a0].head;
    const int32_t p = nodes[j].parent;
    if (in_sink(nodes[j]) != sink || p == QXR_NO_PARENT) continue;
    // This neighbour could still reach i, so it must be active again to win the freed node back.
    if (tree_cap(links, a0, sink) > 0) activate(g, j);
    if (p != QXR_TERMINAL && p != QXR_ORPHAN && links[p].head == i && !orphan_rear(pool, g, j))
      return false;
  }
  return true;
}

bool adopt(MMemMgrHandle pool, QXRGraph *g) {
  while (g->orphan_first) {
    QXROrphan *rest = g->orphan_first->next;
    // The first record is cut off from the rest, so children orphaned while it is handled queue
    // right behind it and are settled before the older orphans.
    g->orphan_first->next = nullptr;
    while (QXROrphan *r = g->orphan_first) {
      g->orphan_first = r->next;
      if (!g->orphan_first) g->orphan_last = nullptr;
      const int32_t i = r->node;
      // The record goes back to the free list before processing, which may need it again; its node
      // index was copied first.
      r->next = g->free_orphans;
      g->free_orphans = r;
      if (!process_orphan(pool, g, i)) return false;
    }
    g->orphan_first = rest;
  }
  return true;
}

// Growth from node i; the link from the source-tree node to the sink-tree node where the trees
// meet, or -1.
int32_t grow(QXRGraph *g, int32_t i) {
  QXRGraphNode *nodes = g->nodes;
  QXRGraphLink *links = g->links;
  const QXRGraphNode &ni = nodes[i];
  const bool sink = in_sink(ni);
  for (int32_t a = ni.first; a != -1; a = links[a].next) {
    const int32_t s = links[a].sister;
    // Growth follows flow: out of i over a in the source tree, into i over the sister in the sink
    // tree.
    if ((sink ? links[s].r_cap : links[a].r_cap) <= 0) continue;
    const int32_t j = links[a].head;
    QXRGraphNode &nj = nodes[j];
    if (nj.parent == QXR_NO_PARENT) {
      nj.flags = sink ? (nj.flags | kSinkFlag) : (nj.flags & ~kSinkFlag);
      nj.parent = s;
      nj.ts = ni.ts;
      nj.dist = ni.dist + 1;
      activate(g, j);
    } else if (in_sink(nj) != sink) {
      // augment relies on a link that runs from the source tree to the sink tree, so a sink-side
      // meeting returns the sister.
      return sink ? s : a;
    } else if (nj.ts <= ni.ts && nj.dist > ni.dist) {
      // The neighbour is in the same tree, and its distance is longer and no more recent, so it
      // moves under i.
      nj.parent = s;
      nj.ts = ni.ts;
      nj.dist = ni.dist + 1;
    }
  }
  return -1;
}

}  // namespace

extern "C" {

// m counts single links, and an edge takes two: 10 edges need m = 20.
int32_t qfvideomskd_Alloc_Fgraph(MMemMgrHandle pool, QXRGraph *graph, uint32_t n, uint32_t m) {
  if (!graph) return -4;
  MMemSet(graph, 0, sizeof(*graph));
  if (n == 0) return -3;
  graph->node_limit = n;
  graph->link_limit = m;
  // Index 0 is a real node, so a zeroed queue would not be empty; -1 is needed.
  graph->in_first = graph->in_last = graph->cur_first = graph->cur_last = -1;
  graph->nodes = static_cast<QXRGraphNode *>(MMemAlloc(pool, sizeof(QXRGraphNode) * n));
  graph->links = m ? static_cast<QXRGraphLink *>(MMemAlloc(pool, sizeof(QXRGraphLink) * m)) : nullptr;
  if (!graph->nodes || (m && !graph->links)) {
    qfvideomskd_Free_Fgraph(pool, graph);
    return -1;
  }
  MMemSet(graph->nodes, 0, sizeof(QXRGraphNode) * n);
  if (m) MMemSet(graph->links, 0, sizeof(QXRGraphLink) * m);
  return 0;
}

int32_t qfvideomskd_Free_Fgraph(MMemMgrHandle pool, QXRGraph *graph) {
  if (!graph) return 0;
  MMemFree(pool, graph->nodes);
  MMemFree(pool, graph->links);
  for (QXROrphan *b = graph->orphan_blocks; b;) {
    // The chain is stored inside the block, so it is read before the block is freed.
    QXROrphan *next = b[0].next;
    MMemFree(pool, b);
    b = next;
  }
  MMemSet(graph, 0, sizeof(*graph));
  return 0;
}

int32_t qfvideomskd_Add_Node(QXRGraph *graph) {
  if (!graph || !graph->nodes || graph->node_count >= graph->node_limit) return -1;
  const int32_t i = static_cast<int32_t>(graph->node_count++);
  QXRGraphNode &n = graph->nodes[i];
  n.first = -1;
  n.parent = QXR_NO_PARENT;
  n.next = -1;
  return i;
}

int32_t qfvideomskd_Add_Edge(QXRGraph *graph, int32_t i, int32_t j, int32_t cap, int32_t rev_cap) {
  if (!graph) return -4;
  if (i < 0 || j < 0 || static_cast<uint32_t>(i) >= graph->node_count ||
      static_cast<uint32_t>(j) >= graph->node_count)
    return -3;
  const uint32_t a = graph->link_count;
  // The first test guards the unsigned subtraction, which would wrap to a huge limit for 0 or 1.
  if (graph->link_limit < 2 || a > graph->link_limit - 2) return -3;
  QXRGraphLink *l = graph->links;
  QXRGraphNode *nodes = graph->nodes;
  l[a] = {j, nodes[i].first, static_cast<int32_t>(a + 1), cap};
  nodes[i].first = static_cast<int32_t>(a);
  // The list head of j is read after that of i was changed, so both links are chained even when i
  // equals j.
  l[a + 1] = {i, nodes[j].first, static_cast<int32_t>(a), rev_cap};
  nodes[j].first = static_cast<int32_t>(a + 1);
  graph->link_count = a + 2;
  return 0;
}

int32_t qfvideomskd_Set_t_Weight(QXRGraph *graph, int32_t i, int32_t source_cap, int32_t sink_cap) {
  if (!graph) return -4;
  if (i < 0 || static_cast<uint32_t>(i) >= graph->node_count) return -3;
  QXRGraphNode &n = graph->nodes[i];
  // What both terminals share goes straight to the flow and only the difference stays. Weights (5,
  // 3) add 3 and leave 2; a further (0, 4) adds 2 and leaves -2. The sums are 64-bit so that they
  // cannot overflow.
  int64_t src = source_cap, snk = sink_cap;
  if (n.tr_cap > 0)
    src += n.tr_cap;
  else
    snk -= n.tr_cap;
  graph->flow += src < snk ? src : snk;
  n.tr_cap = static_cast<int32_t>(src - snk);
  return 0;
}

int32_t qfvideomskd_MaxFlow(MMemMgrHandle pool, QXRGraph *graph, int32_t n) {
  if (!graph) return -4;
  if (n > QXR_MAXFLOW_NODE_LIMIT) return -9;
  if (n < 1) return -3;
  // A block of one record would hold no free record, so blocks hold at least two.
  graph->orphan_block_size = n < 2 ? 2u : static_cast<uint32_t>(n);
  if (!add_orphan_block(pool, graph)) return -1;

  // Queues, clock and trees start afresh, but link capacities, terminal capacities and flow carry
  // on from their present values.
  graph->in_first = graph->in_last = graph->cur_first = graph->cur_last = -1;
  graph->time = 0;
  graph->orphan_first = graph->orphan_last = nullptr;
  QXRGraphNode *nodes = graph->nodes;
  for (uint32_t k = 0; k < graph->node_count; ++k) {
    QXRGraphNode &nd = nodes[k];
    nd.next = -1;
    nd.ts = 0;
    nd.flags &= ~kSinkFlag;
    if (nd.tr_cap != 0) {
      if (nd.tr_cap < 0) nd.flags |= kSinkFlag;
      nd.parent = QXR_TERMINAL;
      nd.dist = 1;
      activate(graph, static_cast<int32_t>(k));
    } else {
      nd.parent = QXR_NO_PARENT;
    }
  }

  int32_t cur = -1;
  for (;;) {
    if (cur >= 0) {
      // Takes back the mark set before the last augmentation. The node stays current, as it may
      // touch the other tree again, unless adoption freed it.
      nodes[cur].next = -1;
      if (nodes[cur].parent == QXR_NO_PARENT) cur = -1;
    }
    if (cur < 0) {
      cur = next_active(graph);
      if (cur < 0) break;
    }
    const int32_t a = grow(graph, cur);
    // A new time makes all earlier distance stamps stale, since the coming push may break the
    // paths they describe.
    ++graph->time;
    if (a < 0) {
      cur = -1;
      continue;
    }
    // Pointing to itself, the node looks queued, so activate passes over it during adoption though
    // it is in no list.
    nodes[cur].next = cur;
    if (!augment(pool, graph, a) || !adopt(pool, graph)) return -1;
  }
  // A node that left the sink tree and found no way back reaches neither terminal; mixing such
  // nodes across sides would not be a minimum cut, so all of them read as the source side.
  for (uint32_t k = 0; k < graph->node_count; ++k)
    if (nodes[k].parent == QXR_NO_PARENT) nodes[k].flags &= ~kSinkFlag;
  return 0;
}

}  // extern "C"
