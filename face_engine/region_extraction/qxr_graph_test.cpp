/*
 * Checks a max-flow solver in two ways. Random grids go both to the solver and to a separate Dinic
 * implementation, and the solver's flow and the capacity of the cut in its node flags must both
 * equal the reference. Hand-made graphs then pin statuses, limits and behaviour when a memory pool
 * runs out. A graph is allocated with node and link limits, filled with nodes, then with terminal
 * weights and edges by node index, solved, read and freed.
 */
#include "qxr_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// A grid graph kept as plain lists, fed both to the solver and to the reference.
struct GridGraph {
  int w = 0, h = 0;
  std::vector<int32_t> src, snk;          // per node
  // cap is the capacity from i to j and rev the one from j to i, so one entry covers both
  // directions.
  struct Edge { int32_t i, j, cap, rev; };
  std::vector<Edge> edges;
};

GridGraph make_grid(int w, int h, uint32_t seed, int32_t max_cap) {
  std::mt19937 rng(seed);
  // Zero is in the range, so some edges and terminals carry nothing.
  std::uniform_int_distribution<int32_t> cap(0, max_cap);
  std::uniform_int_distribution<int> pick(0, 3);
  GridGraph g;
  g.w = w;
  g.h = h;
  const int n = w * h;
  g.src.resize(n);
  g.snk.resize(n);
  for (int k = 0; k < n; ++k) {
    switch (pick(rng)) {  // a mix of source-only, sink-only, both and neither
      case 0: g.src[k] = cap(rng); break;
      case 1: g.snk[k] = cap(rng); break;
      case 2: g.src[k] = cap(rng); g.snk[k] = cap(rng); break;
      default: break;
    }
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int k = y * w + x;
      // Braces evaluate left to right, so the i to j capacity is drawn before the reverse one. A
      // 2x1 grid gets one edge, a 1x1 grid none.
      if (x + 1 < w) g.edges.push_back({k, k + 1, cap(rng), cap(rng)});
      if (y + 1 < h) g.edges.push_back({k, k + w, cap(rng), cap(rng)});
    }
  return g;
}

// Reference: Dinic's algorithm on an explicit source (n) and sink (n + 1), 64-bit flow.
int64_t reference_max_flow(const GridGraph &gg) {
  const int n = static_cast<int>(gg.src.size());
  const int s = n, t = n + 1, nv = n + 2;
  struct Arc { int to; int64_t cap; };
  std::vector<Arc> arcs;
  std::vector<std::vector<int>> adj(nv);
  // Arcs are stored in pairs at indices 2m and 2m + 1, so a ^ 1 is the opposite of arc a and
  // arcs[a ^ 1].to is the node that a leaves. An arc added on its own would break both uses.
  auto add = [&](int u, int v, int64_t c, int64_t rc) {
    adj[u].push_back(static_cast<int>(arcs.size()));
    arcs.push_back({v, c});
    adj[v].push_back(static_cast<int>(arcs.size()));
    arcs.push_back({u, rc});
  };
  for (int k = 0; k < n; ++k) {
    if (gg.src[k]) add(s, k, gg.src[k], 0);
    if (gg.snk[k]) add(k, t, gg.snk[k], 0);
  }
  // Both directions share one pair: flow along one arc adds to the capacity of the other, which
  // starts at rev instead of 0.
  for (const auto &e : gg.edges) add(e.i, e.j, e.cap, e.rev);

  // A node enters the queue once per phase, when its level leaves -1, so nv slots are enough.
  std::vector<int> level(nv), it(nv), queue(nv);
  int64_t flow = 0;
  for (;;) {
    std::fill(level.begin(), level.end(), -1);
    int qh = 0, qt = 0;
    queue[qt++] = s;
    level[s] = 0;
    while (qh < qt) {
      const int u = queue[qh++];
      for (int a : adj[u])
        if (arcs[a].cap > 0 && level[arcs[a].to] < 0) {
          level[arcs[a].to] = level[u] + 1;
          queue[qt++] = arcs[a].to;
        }
    }
    if (level[t] < 0) return flow;
    std::fill(it.begin(), it.end(), 0);
    std::vector<int> path;  // arcs from s
    int u = s;
    for (;;) {
      if (u == t) {
        int64_t b = INT64_MAX;
        for (int a : path) b = std::min(b, arcs[a].cap);
        // cut becomes the index of the first saturated arc. The path before it is still usable, so
        // the search resumes there and not at s. Capacities 5, 2, 2 give b = 2 and cut = 1: the
        // first arc stays, with 3 left.
        size_t cut = path.size();
        for (size_t k = 0; k < path.size(); ++k) {
          arcs[path[k]].cap -= b;
          arcs[path[k] ^ 1].cap += b;
          if (arcs[path[k]].cap == 0 && cut == path.size()) cut = k;
        }
        flow += b;
        path.resize(cut);
        u = path.empty() ? s : arcs[path.back()].to;
        continue;
      }
      bool advanced = false;
      for (; it[u] < static_cast<int>(adj[u].size()); ++it[u]) {
        const int a = adj[u][it[u]];
        if (arcs[a].cap > 0 && level[arcs[a].to] == level[u] + 1) {
          path.push_back(a);
          u = arcs[a].to;
          advanced = true;
          break;
        }
      }
      if (advanced) continue;
      // Dead end: clearing the level keeps the rest of this phase from entering u again. When this
      // happens at s, the phase is over and the levels are rebuilt.
      level[u] = -1;
      if (u == s) break;
      const int a = path.back();
      path.pop_back();
      u = arcs[a ^ 1].to;
      // it[u] still points at the arc just undone, so it has to be stepped past.
      ++it[u];
    }
  }
}

// Capacity of the cut the solver's sink flags describe, on the original capacities.
int64_t cut_capacity(const GridGraph &gg, const QXRGraph &g) {
  auto sink_side = [&](int k) { return (g.nodes[k].flags & 1u) != 0; };
  // A sink-side node has its source link cut and pays src; a source-side node pays snk. An edge
  // counts only in its direction from the source side to the sink side.
  int64_t c = 0;
  for (size_t k = 0; k < gg.src.size(); ++k)
    c += sink_side(static_cast<int>(k)) ? gg.src[k] : gg.snk[k];
  for (const auto &e : gg.edges) {
    if (!sink_side(e.i) && sink_side(e.j)) c += e.cap;
    if (!sink_side(e.j) && sink_side(e.i)) c += e.rev;
  }
  return c;
}

void build(QXRGraph *g, const GridGraph &gg) {
  const int n = static_cast<int>(gg.src.size());
  // An edge takes two links, one per direction, hence twice the edge count. The ASSERT macros
  // return without a value, so this helper has to be void.
  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, g, n, static_cast<uint32_t>(2 * gg.edges.size())), 0);
  // The index must equal k, because weights, edges and cut_capacity all use the grid index as the
  // node index.
  for (int k = 0; k < n; ++k) ASSERT_EQ(qfvideomskd_Add_Node(g), k);
  for (int k = 0; k < n; ++k) ASSERT_EQ(qfvideomskd_Set_t_Weight(g, k, gg.src[k], gg.snk[k]), 0);
  for (const auto &e : gg.edges) ASSERT_EQ(qfvideomskd_Add_Edge(g, e.i, e.j, e.cap, e.rev), 0);
}

TEST(MaxFlow, RandomGridsMatchReferenceFlowAndCut) {
  struct Case { int w, h; uint32_t seed; int32_t max_cap; };
  const Case cases[] = {
      {1, 1, 1, 9},     {2, 1, 2, 9},      {3, 3, 3, 5},       {7, 5, 4, 1},
      {16, 16, 5, 20},  {40, 25, 6, 1000}, {100, 80, 7, 3},    {64, 64, 8, 1 << 20},
      {256, 320, 9, 3}, // 81,920 nodes, the largest solve
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " seed " << c.seed);
    const GridGraph gg = make_grid(c.w, c.h, c.seed, c.max_cap);
    QXRGraph g;
    build(&g, gg);
    ASSERT_EQ(qfvideomskd_MaxFlow(nullptr, &g, c.w * c.h), 0);
    const int64_t ref = reference_max_flow(gg);
    EXPECT_EQ(g.flow, ref);
    // No cut costs less than the maximum flow, so flags describing a worse cut show up here as a
    // larger sum even when the flow is right.
    EXPECT_EQ(cut_capacity(gg, g), ref);
    qfvideomskd_Free_Fgraph(nullptr, &g);
  }
}

TEST(MaxFlow, FlowPastThirtyTwoBitsIsExact) {
  // 2^31 - 1 through each of many nodes: the total passes what an int32 holds.
  GridGraph gg = make_grid(8, 4, 11, 1000);
  // Each node can pass INT32_MAX straight from source to sink, so the grid edges cannot add
  // anything: 32 nodes give 68,719,476,704.
  for (size_t k = 0; k < gg.src.size(); ++k) gg.src[k] = gg.snk[k] = INT32_MAX;
  QXRGraph g;
  build(&g, gg);
  ASSERT_EQ(qfvideomskd_MaxFlow(nullptr, &g, 32), 0);
  EXPECT_EQ(g.flow, int64_t{INT32_MAX} * 32);
  EXPECT_EQ(g.flow, reference_max_flow(gg));
  qfvideomskd_Free_Fgraph(nullptr, &g);
}

TEST(MaxFlow, SmallGraphs) {
  QXRGraph g;
  // Two nodes: source 5 on node 0, sink 3 on node 1, an edge of 2 both ways.
  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, &g, 2, 2), 0);
  qfvideomskd_Add_Node(&g);
  qfvideomskd_Add_Node(&g);
  EXPECT_EQ(qfvideomskd_Add_Node(&g), -1);  // beyond the node limit
  qfvideomskd_Set_t_Weight(&g, 0, 5, 0);
  qfvideomskd_Set_t_Weight(&g, 1, 0, 3);
  ASSERT_EQ(qfvideomskd_Add_Edge(&g, 0, 1, 2, 2), 0);
  EXPECT_EQ(qfvideomskd_Add_Edge(&g, 0, 1, 2, 2), -3);  // past the link limit: refused
  EXPECT_EQ(g.link_count, 2u);
  ASSERT_EQ(qfvideomskd_MaxFlow(nullptr, &g, 2), 0);
  // The edge is the bottleneck: min(5, 2, 3) = 2. Node 0 still has 3 to draw from the source, and
  // node 1 can still send 1 to the sink, which fixes their sides.
  EXPECT_EQ(g.flow, 2);
  EXPECT_EQ(g.nodes[0].flags & 1u, 0u);
  EXPECT_EQ(g.nodes[1].flags & 1u, 1u);
  qfvideomskd_Free_Fgraph(nullptr, &g);
  EXPECT_EQ(g.nodes, nullptr);

  // Accumulating terminal weights: (5, 0) then (0, 3) leaves 2 and adds 3 to the flow.
  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, &g, 1, 0), 0);
  qfvideomskd_Add_Node(&g);
  qfvideomskd_Set_t_Weight(&g, 0, 5, 0);
  qfvideomskd_Set_t_Weight(&g, 0, 0, 3);
  EXPECT_EQ(g.nodes[0].tr_cap, 2);
  // No solve has run: flow that passes straight through a node is counted when its weights are
  // set.
  EXPECT_EQ(g.flow, 3);
  qfvideomskd_Free_Fgraph(nullptr, &g);

  // All terminal capacities 0: flow 0, every node on the source side.
  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, &g, 3, 4), 0);
  for (int k = 0; k < 3; ++k) qfvideomskd_Add_Node(&g);
  qfvideomskd_Add_Edge(&g, 0, 1, 4, 4);
  qfvideomskd_Add_Edge(&g, 1, 2, 4, 4);
  ASSERT_EQ(qfvideomskd_MaxFlow(nullptr, &g, 3), 0);
  EXPECT_EQ(g.flow, 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(g.nodes[k].flags & 1u, 0u);
  qfvideomskd_Free_Fgraph(nullptr, &g);
}

TEST(MaxFlow, ArgumentsAndNodeLimit) {
  QXRGraph g;
  EXPECT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, nullptr, 1, 1), -4);
  EXPECT_EQ(qfvideomskd_Add_Node(nullptr), -1);
  EXPECT_EQ(qfvideomskd_Add_Edge(nullptr, 0, 0, 1, 1), -4);
  EXPECT_EQ(qfvideomskd_Set_t_Weight(nullptr, 0, 1, 1), -4);
  EXPECT_EQ(qfvideomskd_MaxFlow(nullptr, nullptr, 1), -4);
  EXPECT_EQ(qfvideomskd_Free_Fgraph(nullptr, nullptr), 0);

  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(nullptr, &g, 4, 8), 0);
  qfvideomskd_Add_Node(&g);
  EXPECT_EQ(qfvideomskd_Add_Edge(&g, 0, 1, 1, 1), -3);  // node 1 not added yet
  // Node 3 is within the limit of 4 but has not been added, and only added nodes can be named.
  EXPECT_EQ(qfvideomskd_Set_t_Weight(&g, 3, 1, 1), -3);
  // One more than the 256 x 320 = 81,920 nodes solved above.
  EXPECT_EQ(qfvideomskd_MaxFlow(nullptr, &g, 81921), -9);
  EXPECT_EQ(g.orphan_blocks, nullptr);  // refused before allocating
  EXPECT_EQ(qfvideomskd_MaxFlow(nullptr, &g, 0), -3);
  qfvideomskd_Free_Fgraph(nullptr, &g);
}

TEST(MaxFlow, OrphanBlockAllocationFailuresAreReported) {
  std::vector<uint8_t> block(4096);
  MMemMgrHandle pool = MMemMgrCreate(block.data(), block.size());
  ASSERT_NE(pool, nullptr);
  QXRGraph g;
  // Node 0 to node 1 saturates both terminals at once: two orphans, while a block of two
  // records holds one free record, so a second block is needed.
  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(pool, &g, 2, 2), 0);
  qfvideomskd_Add_Node(&g);
  qfvideomskd_Add_Node(&g);
  qfvideomskd_Set_t_Weight(&g, 0, 1, 0);
  qfvideomskd_Set_t_Weight(&g, 1, 0, 1);
  qfvideomskd_Add_Edge(&g, 0, 1, 1, 1);
  MMemStats st;
  ASSERT_EQ(MMemGetStats(pool, &st), 0);
  const size_t one_block = 2 * sizeof(QXROrphan);
  // The filler's own header also comes out of the free chunk, so subtracting it and one_block
  // leaves exactly one_block free. The check on largest_free confirms this before the solve
  // depends on it.
  void *filler = MMemAlloc(pool, st.largest_free - MMEM_HEADER_BYTES - one_block);
  ASSERT_NE(filler, nullptr);
  ASSERT_EQ(MMemGetStats(pool, &st), 0);
  ASSERT_EQ(st.largest_free, one_block);
  EXPECT_EQ(qfvideomskd_MaxFlow(pool, &g, 2), -1);
  qfvideomskd_Free_Fgraph(pool, &g);

  // No room for even the first block.
  MMemFree(pool, filler);
  ASSERT_EQ(qfvideomskd_Alloc_Fgraph(pool, &g, 2, 2), 0);
  ASSERT_EQ(MMemGetStats(pool, &st), 0);
  filler = MMemAlloc(pool, st.largest_free);
  ASSERT_NE(filler, nullptr);
  EXPECT_EQ(qfvideomskd_MaxFlow(pool, &g, 2), -1);
  qfvideomskd_Free_Fgraph(pool, &g);
  MMemFree(pool, filler);
  ASSERT_EQ(MMemGetStats(pool, &st), 0);
  // Neither failed solve may leave a block behind: with the graph and the filler freed, the pool
  // has no used chunk.
  EXPECT_EQ(st.used_chunks, 0);
}

}  // namespace
