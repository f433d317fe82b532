/*
 * Each node sits in a balanced search tree and in a doubly linked list. Insertion descends the
 * tree with the caller's compare function, attaches a red leaf, takes its list position from its
 * tree successor, and then rebalances. Rotations and recolouring keep the in-order sequence, so
 * the list needs no repair afterwards. Lookup uses only the tree; walking and destruction use only
 * the list.
 */
#include "foundation/rbmap.h"

#include <cstdlib>

#include "foundation/mem.h"

OrderedMap *rbmapCreate(RbmapCompareFn compare, int32_t allowDuplicates) {
  if (!compare) return nullptr;
  auto *map = static_cast<OrderedMap *>(memAllocZero(sizeof(OrderedMap)));
  if (!map) return nullptr;
  map->compare = compare;
  map->allowDuplicates = allowDuplicates;
  return map;
}

OrderedMapNode *rbmapNodeCreate(void *key, void *value) {
  auto *node = static_cast<OrderedMapNode *>(memAllocZero(sizeof(OrderedMapNode)));
  if (!node) return nullptr;
  node->colour = RBMAP_RED;
  node->key = key;
  node->value = value;
  return node;
}

void rbmapRotateLeft(OrderedMap *map, OrderedMapNode *x) {
  OrderedMapNode *y = x->right;
  if (!y) return;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  y->parent = x->parent;
  // x->parent must still hold the old parent here to find the link that led to x, so it is
  // overwritten last.
  if (!x->parent)
    map->root = y;
  else if (x == x->parent->left)
    x->parent->left = y;
  else
    x->parent->right = y;
  y->left = x;
  x->parent = y;
}

void rbmapRotateRight(OrderedMap *map, OrderedMapNode *x) {
  OrderedMapNode *y = x->left;
  if (!y) return;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  if (!x->parent)
    map->root = y;
  else if (x == x->parent->right)
    x->parent->right = y;
  else
    x->parent->left = y;
  y->right = x;
  x->parent = y;
}

OrderedMapNode *rbmapSuccessor(OrderedMapNode *node) {
  if (!node) return nullptr;
  if (node->right) {
    node = node->right;
    while (node->left) node = node->left;
    return node;
  }
  // Climbing out of a right child reaches a node that comes earlier in order; the first ancestor
  // entered from its left is the successor.
  OrderedMapNode *p = node->parent;
  while (p && node == p->right) {
    node = p;
    p = p->parent;
  }
  return p;
}

namespace {

void rbmapFixInsert(OrderedMap *map, OrderedMapNode *z) {
  while (z->parent && z->parent->colour == RBMAP_RED) {
    OrderedMapNode *p = z->parent;
    OrderedMapNode *g = p->parent;  // a red node is never the root
    // A red uncle: recolour and go on from the grandparent, on either side.
    OrderedMapNode *uncle = p == g->left ? g->right : g->left;
    // A NULL uncle counts as black. Reddening the grandparent can clash with its own parent, so
    // the loop repeats two levels up.
    if (uncle && uncle->colour == RBMAP_RED) {
      p->colour = RBMAP_BLACK;
      uncle->colour = RBMAP_BLACK;
      g->colour = RBMAP_RED;
      z = g;
      continue;
    }
    // A black uncle: one or two rotations, written out for each side.
    if (p == g->left) {
      if (z == p->right) {
        z = p;
        rbmapRotateLeft(map, z);
        p = z->parent;
      }
      p->colour = RBMAP_BLACK;
      g->colour = RBMAP_RED;
      rbmapRotateRight(map, g);
    } else {
      // Inserting 10, 20, 15 comes here with z = 15, p = 20, g = 10: the right rotation lifts 15
      // above 20, then the left rotation makes 15 the black parent of red 10 and 20.
      if (z == p->left) {
        z = p;
        rbmapRotateRight(map, z);
        p = z->parent;
      }
      p->colour = RBMAP_BLACK;
      g->colour = RBMAP_RED;
      rbmapRotateLeft(map, g);
    }
  }
  // Recolouring may have reddened the root; blackening it keeps the untested use of g valid on the
  // next insert.
  map->root->colour = RBMAP_BLACK;
}

}  // namespace

OrderedMapNode *rbmapInsert(OrderedMap *map, void *key, void *value) {
  if (!map) return nullptr;
  OrderedMapNode *parent = nullptr;
  OrderedMapNode *at = map->root;
  while (at) {
    parent = at;
    int32_t c = map->compare(at->key, key);
    if (c == 0) break;
    at = c > 0 ? at->left : at->right;
  }
  bool forceRight = false;
  if (at) {  // an equal key
    if (!map->allowDuplicates) return nullptr;
    // With both sides taken, the node goes after the left subtree's maximum: for 5 over 3 and 8, a
    // second 5 becomes the right child of 3.
    if (at->left && at->right) {
      parent = at->left;
      while (parent->right) parent = parent->right;
      forceRight = true;
    } else {
      parent = at;
    }
  }
  OrderedMapNode *node = rbmapNodeCreate(key, value);
  if (!node) return nullptr;
  node->parent = parent;
  if (!parent) {
    map->root = node;
  } else {
    // That maximum may itself equal the key; a compare result of 0 could then put the node on its
    // left, one place too early.
    int32_t c = forceRight ? 1 : map->compare(key, parent->key);
    if (c > 0 || (c == 0 && parent->left))
      parent->right = node;
    else
      parent->left = node;
  }
  // Key-order list: directly before the in-order successor, else at the end.
  OrderedMapNode *succ = rbmapSuccessor(node);
  if (succ) {
    node->next = succ;
    node->prev = succ->prev;
    if (succ->prev)
      succ->prev->next = node;
    else
      map->first = node;
    succ->prev = node;
  } else {
    node->prev = map->last;
    if (map->last) map->last->next = node;
    map->last = node;
    if (!map->first) map->first = node;
  }
  rbmapFixInsert(map, node);
  map->count++;
  return node;
}

OrderedMapNode *rbmapFind(OrderedMap *map, const void *key) {
  if (!map) return nullptr;
  OrderedMapNode *at = map->root;
  while (at) {
    int32_t c = map->compare(at->key, key);
    if (c == 0) return at;
    at = c > 0 ? at->left : at->right;
  }
  return nullptr;
}

OrderedMapNode *rbmapNext(OrderedMapNode *node) { return node ? node->next : nullptr; }

void rbmapDestroy(OrderedMap *map, RbmapReleaseFn releaseKey, RbmapReleaseFn releaseValue) {
  if (!map) return;
  OrderedMapNode *node = map->first;
  while (node) {
    // Read before the node is freed.
    OrderedMapNode *next = node->next;
    if (releaseKey) releaseKey(&node->key);
    if (releaseValue) releaseValue(&node->value);
    free(node);
    node = next;
  }
  free(map);
}
