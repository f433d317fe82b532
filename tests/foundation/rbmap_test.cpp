/*
 * Checks an ordered map that keeps its nodes both in a red-black tree and in a doubly linked list
 * in key order. The tests insert through the public calls, then compare the two structures node by
 * node and look at the order of keys or values. Further tests cover the placing of duplicates, the
 * release of keys and values, and single rotations.
 */
#include "foundation/rbmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Keys and values are integers carried in the pointer itself, so these maps own no memory for them
// and are destroyed without release functions.
void *p(intptr_t n) { return reinterpret_cast<void *>(n); }
intptr_t n(const void *q) { return reinterpret_cast<intptr_t>(q); }

// Compares instead of subtracting, as a difference of two intptr_t values may not fit the int32_t
// result.
int32_t compareInts(const void *a, const void *b) {
  return n(a) < n(b) ? -1 : n(a) > n(b) ? 1 : 0;
}

// Checks the red-black rules, the parent links and that the key-order list
// mirrors the in-order walk of the tree; returns the black height.
int checkSubtree(const OrderedMapNode *node, std::vector<const OrderedMapNode *> &inorder) {
  // An empty subtree counts as one black leaf, so a lone black node has height 2.
  if (!node) return 1;
  if (node->left) {
    EXPECT_EQ(node->left->parent, node);
  }
  if (node->right) {
    EXPECT_EQ(node->right->parent, node);
  }
  // A red node must not have a red child; together with equal black heights this bounds the depth
  // of the tree.
  if (node->colour == RBMAP_RED) {
    EXPECT_TRUE(!node->left || node->left->colour == RBMAP_BLACK);
    EXPECT_TRUE(!node->right || node->right->colour == RBMAP_BLACK);
  }
  int hl = checkSubtree(node->left, inorder);
  inorder.push_back(node);
  int hr = checkSubtree(node->right, inorder);
  EXPECT_EQ(hl, hr);
  return hl + (node->colour == RBMAP_BLACK ? 1 : 0);
}

std::vector<const OrderedMapNode *> checkMap(const OrderedMap *map) {
  std::vector<const OrderedMapNode *> inorder;
  if (map->root) {
    EXPECT_EQ(map->root->colour, RBMAP_BLACK);
    EXPECT_EQ(map->root->parent, nullptr);
  }
  // The returned height is not needed: equality of both sides has been checked at every node.
  checkSubtree(map->root, inorder);
  EXPECT_EQ(int(inorder.size()), map->count);
  std::vector<const OrderedMapNode *> listed;
  const OrderedMapNode *prev = nullptr;
  for (const OrderedMapNode *q = map->first; q; q = q->next) {
    EXPECT_EQ(q->prev, prev);
    listed.push_back(q);
    prev = q;
  }
  // Also holds for an empty map, where both are null.
  EXPECT_EQ(map->last, prev);
  EXPECT_EQ(listed, inorder);
  return listed;
}

}  // namespace

TEST(OrderedMap, WithoutDuplicatesRefusesAnEqualKeyAndWalksInOrder) {
  EXPECT_EQ(rbmapCreate(nullptr, 0), nullptr);
  OrderedMap *map = rbmapCreate(compareInts, 0);
  ASSERT_NE(map, nullptr);
  std::vector<intptr_t> keys(500);
  // 7 and 500 share no factor, so each key from 0 to 499 comes up once, out of order: 0, 7, 14,
  // and at i = 72, 504 % 500 = 4.
  for (int i = 0; i < 500; i++) keys[i] = i * 7 % 500;  // a permutation
  for (intptr_t key : keys) ASSERT_NE(rbmapInsert(map, p(key), p(key * 2)), nullptr);
  EXPECT_EQ(rbmapInsert(map, p(42), p(0)), nullptr);
  EXPECT_EQ(map->count, 500);
  auto listed = checkMap(map);
  intptr_t expect = 0;
  for (OrderedMapNode *q = map->first; q; q = rbmapNext(q)) EXPECT_EQ(n(q->key), expect++);
  EXPECT_EQ(expect, 500);
  OrderedMapNode *found = rbmapFind(map, p(42));
  ASSERT_NE(found, nullptr);
  // 84 is 42 * 2 from the first insert, so the refused insert with value 0 did not overwrite it.
  EXPECT_EQ(n(found->value), 84);
  EXPECT_EQ(rbmapFind(map, p(500)), nullptr);
  EXPECT_EQ(rbmapSuccessor(found), rbmapNext(found));
  EXPECT_EQ(rbmapSuccessor(map->last), nullptr);
  EXPECT_EQ(rbmapNext(nullptr), nullptr);
  rbmapDestroy(map, nullptr, nullptr);
  rbmapDestroy(nullptr, nullptr, nullptr);
}

TEST(OrderedMap, DuplicatesStandNextToTheEqualNodeTheyMet) {
  OrderedMap *map = rbmapCreate(compareInts, 1);
  // A single node (no children): the duplicate goes before it.
  OrderedMapNode *a = rbmapInsert(map, p(5), p(1));
  OrderedMapNode *b = rbmapInsert(map, p(5), p(2));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(map->first, b);
  EXPECT_EQ(b->next, a);
  // The root now has only a left child (b): the next duplicate goes right of
  // the root, directly after it.
  ASSERT_EQ(map->root, a);
  OrderedMapNode *c = rbmapInsert(map, p(5), p(3));
  EXPECT_EQ(a->right, c);
  EXPECT_EQ(a->next, c);
  // Root with both children: right child of the rightmost node of its left
  // subtree, directly before the root.
  OrderedMapNode *d = rbmapInsert(map, p(5), p(4));
  EXPECT_EQ(d->next, a);
  checkMap(map);
  std::vector<intptr_t> values;
  for (OrderedMapNode *q = map->first; q; q = q->next) values.push_back(n(q->value));
  // Equal keys do not keep insertion order: 2 goes before 1, 3 after 1, and 4 between 2 and 1.
  EXPECT_EQ(values, (std::vector<intptr_t>{2, 4, 1, 3}));
  rbmapDestroy(map, nullptr, nullptr);
}

TEST(OrderedMap, RandomInsertsKeepTheTreeBalancedAndSorted) {
  std::mt19937 rng(7);
  OrderedMap *map = rbmapCreate(compareInts, 1);
  std::vector<intptr_t> model;
  for (int i = 0; i < 3000; i++) {
    // 3000 inserts over 400 possible keys make many duplicates certain, and the fixed seed repeats
    // the same run.
    intptr_t key = rng() % 400;
    ASSERT_NE(rbmapInsert(map, p(key), p(i)), nullptr);
    model.push_back(key);
  }
  std::sort(model.begin(), model.end());
  auto listed = checkMap(map);
  ASSERT_EQ(listed.size(), model.size());
  for (size_t i = 0; i < model.size(); i++) EXPECT_EQ(n(listed[i]->key), model[i]);
  rbmapDestroy(map, nullptr, nullptr);
}

TEST(OrderedMap, DestroyHandsEverySlotToTheReleaseFunctionsInKeyOrder) {
  OrderedMap *map = rbmapCreate([](const void *a, const void *b) {
    return int32_t(std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)));
  }, 0);
  for (const char *word : {"pear", "apple", "fig", "kiwi"})
    rbmapInsert(map, strdup(word), strdup(word));
  // Static because the release function below captures nothing and so could not reach an ordinary
  // local variable.
  static std::vector<std::string> released;
  // A static keeps its contents if the test is repeated in one process.
  released.clear();
  rbmapDestroy(map,
               [](void **slot) {
                 // Copies the text before the key is freed on the next line.
                 released.push_back(static_cast<char *>(*slot));
                 free(*slot);
                 *slot = nullptr;
               },
               [](void **slot) { free(*slot); });
  EXPECT_EQ(released, (std::vector<std::string>{"apple", "fig", "kiwi", "pear"}));
}

TEST(OrderedMap, RotationsUpdateTheRoot) {
  OrderedMap *map = rbmapCreate(compareInts, 0);
  OrderedMapNode *one = rbmapInsert(map, p(1), nullptr);
  OrderedMapNode *two = rbmapInsert(map, p(2), nullptr);
  ASSERT_EQ(map->root, one);
  rbmapRotateLeft(map, one);
  EXPECT_EQ(map->root, two);
  EXPECT_EQ(two->left, one);
  EXPECT_EQ(one->parent, two);
  // Undoes the first rotation: 1 is the root again with 2 on its right, and map->root must follow
  // both times.
  rbmapRotateRight(map, two);
  EXPECT_EQ(map->root, one);
  EXPECT_EQ(one->right, two);
  OrderedMapNode *fresh = rbmapNodeCreate(p(3), p(4));
  EXPECT_EQ(fresh->colour, RBMAP_RED);
  EXPECT_EQ(fresh->left, nullptr);
  // The node was never inserted, so rbmapDestroy would not reach it.
  free(fresh);
  rbmapDestroy(map, nullptr, nullptr);
}
