// rbmap: OrderedMap, a red-black tree keyed by opaque values with the caller's
// compare function, whose nodes are also linked in key order (first, last,
// next, previous), so that walking the map needs no tree search. Equal keys
// may be allowed. The map never owns keys or values; rbmapDestroy hands each
// key and value slot to the caller's release functions. No lock of its own:
// the owner guards it.
#pragma once

#include <cstdint>

// Compare function: negative, 0 or positive as a orders before, equal to or
// after b.
typedef int32_t (*RbmapCompareFn)(const void *a, const void *b);
// Release function: called with the address of a key or value slot.
typedef void (*RbmapReleaseFn)(void **slot);

constexpr int32_t RBMAP_RED = 0;
constexpr int32_t RBMAP_BLACK = 1;

struct OrderedMapNode {
  OrderedMapNode *left;    // smaller keys
  OrderedMapNode *right;   // larger keys
  OrderedMapNode *parent;
  OrderedMapNode *next;    // next node in key order
  OrderedMapNode *prev;    // previous node in key order
  int32_t colour;          // RBMAP_RED or RBMAP_BLACK
  void *key;
  void *value;
};

struct OrderedMap {
  OrderedMapNode *root;
  int32_t allowDuplicates;
  RbmapCompareFn compare;
  int32_t count;
  OrderedMapNode *first;  // smallest key
  OrderedMapNode *last;   // largest key
};

// New empty map; NULL when the compare function is NULL or memory is exhausted.
OrderedMap *rbmapCreate(RbmapCompareFn compare, int32_t allowDuplicates);

// Stores a new node for key and value and returns it; NULL when an equal key
// exists and duplicates are not allowed (nothing changes), for a NULL map or
// when memory is exhausted. A duplicate stands directly before the equal node
// it met in key order, or directly after it when that node has only a left
// child.
OrderedMapNode *rbmapInsert(OrderedMap *map, void *key, void *value);

// A node whose key compares equal (the first met on the search path), NULL
// when absent.
OrderedMapNode *rbmapFind(OrderedMap *map, const void *key);

// The next node in key order; NULL after the last and for NULL.
OrderedMapNode *rbmapNext(OrderedMapNode *node);

// Frees every node, in key order from the first, after calling the release
// functions (when given) with the address of its key and value slots; then
// frees the map. Nothing for NULL.
void rbmapDestroy(OrderedMap *map, RbmapReleaseFn releaseKey, RbmapReleaseFn releaseValue);

// The in-order successor found through the tree; NULL for the last node.
OrderedMapNode *rbmapSuccessor(OrderedMapNode *node);

// The standard rotations around the node, updating the root when needed.
void rbmapRotateLeft(OrderedMap *map, OrderedMapNode *node);
void rbmapRotateRight(OrderedMap *map, OrderedMapNode *node);

// New red node with all links NULL; NULL when memory is exhausted.
OrderedMapNode *rbmapNodeCreate(void *key, void *value);
