/* Max-flow solver of the region extractor: two search trees grown from the source and the sink,
 * augmentation where they touch and adoption of orphaned nodes, with nodes and links addressed
 * by index. After a solve, bit 0 of a node's flags tells its side (set = sink side).
 */
#ifndef OVANTIS_QXR_GRAPH_H
#define OVANTIS_QXR_GRAPH_H

#include <stdint.h>

#include "mmem.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef QXR_API
#define QXR_API __attribute__((visibility("default")))
#endif

/* Largest node count a solve accepts. */
#define QXR_MAXFLOW_NODE_LIMIT 81920

/* Parent values besides a link index. */
#define QXR_NO_PARENT (-1)
#define QXR_TERMINAL (-2)
#define QXR_ORPHAN (-3)

typedef struct QXRGraphNode {
  int32_t first;    /* head of the outgoing link list, -1 = none */
  int32_t parent;   /* link towards the tree's root, or one of the values above */
  int32_t next;     /* next active node; -1 = in no list; its own index when last */
  uint32_t dist;    /* path length to the terminal as last measured */
  int32_t tr_cap;   /* residual terminal capacity: > 0 towards the source, < 0 towards the sink */
  uint32_t ts;      /* time at which dist was measured */
  uint32_t flags;   /* bit 0: in the sink tree */
} QXRGraphNode;

typedef struct QXRGraphLink {
  int32_t head;
  int32_t next;     /* next link of the same tail node, -1 = end */
  int32_t sister;   /* the reverse link */
  int32_t r_cap;    /* residual capacity */
} QXRGraphLink;

typedef struct QXROrphan {
  int32_t node;
  struct QXROrphan *next;
} QXROrphan;

typedef struct QXRGraph {
  uint32_t node_count;
  uint32_t link_count;
  QXRGraphNode *nodes;
  QXRGraphLink *links;
  uint32_t node_limit;
  uint32_t link_limit;
  int32_t in_first;
  int32_t in_last;
  int32_t cur_first;
  int32_t cur_last;
  uint32_t time;
  int64_t flow;             /* 64 bits: the sum of terminal and augmented flow can pass 2^31 */
  QXROrphan *orphan_first;
  QXROrphan *orphan_last;
  QXROrphan *free_orphans;
  QXROrphan *orphan_blocks;
  uint32_t orphan_block_size; /* records per orphan block, held per graph */
} QXRGraph;

/* 0; -4 missing graph; -3 no nodes; -1 an allocation failed. Zeroes the record, then allocates
 * n zeroed nodes and m zeroed links. */
QXR_API int32_t qfvideomskd_Alloc_Fgraph(MMemMgrHandle pool, QXRGraph *graph, uint32_t n, uint32_t m);
/* Frees nodes, links and every orphan block, then zeroes the record. */
QXR_API int32_t qfvideomskd_Free_Fgraph(MMemMgrHandle pool, QXRGraph *graph);
/* The new node's index; -1 for a missing graph or a full node array. */
QXR_API int32_t qfvideomskd_Add_Node(QXRGraph *graph);
/* 0; -4 missing graph; -3 a node index out of range or no room for two more links (nothing is
 * added then). */
QXR_API int32_t qfvideomskd_Add_Edge(QXRGraph *graph, int32_t i, int32_t j, int32_t cap, int32_t rev_cap);
/* Adds terminal capacities to node i; calls accumulate. 0; -4 missing graph; -3 bad index. */
QXR_API int32_t qfvideomskd_Set_t_Weight(QXRGraph *graph, int32_t i, int32_t source_cap, int32_t sink_cap);
/* Solves; n is the orphan block size (the node count of the graph). 0 when done; -4 missing
 * graph; -9 n above the node limit; -3 n below 1; -1 an orphan block cannot be allocated. */
QXR_API int32_t qfvideomskd_MaxFlow(MMemMgrHandle pool, QXRGraph *graph, int32_t n);

#ifdef __cplusplus
}
#endif

#endif
