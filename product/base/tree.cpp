#include "base/tree.h"

namespace sm {
namespace {

constexpr int8_t kRed = 0;
constexpr int8_t kBlack = 1;
constexpr int8_t kNoChild = -1;

int side_of(const TreeNode* node) { return node->parent->child[1] == node ? 1 : 0; }

// A missing node and the root count as black.
int8_t colour_of(const TreeNode* node) {
  if (!node || !node->parent) return kBlack;
  return node->parent->link_colour[side_of(node)];
}

bool is_red(const TreeNode* node) { return colour_of(node) == kRed; }

// The root keeps no colour, so painting it is a no-op.
void paint(TreeNode* node, int8_t colour) {
  if (node && node->parent) node->parent->link_colour[side_of(node)] = colour;
}

// Points whatever pointed at `old_child` (its parent's link or the root) at
// `new_child`, leaving the link's colour as it was.
void replace(TreeNode** tree, TreeNode* parent, TreeNode* old_child, TreeNode* new_child) {
  if (!parent) {
    *tree = new_child;
  } else {
    parent->child[parent->child[1] == old_child ? 1 : 0] = new_child;
  }
  if (new_child) new_child->parent = parent;
}

// Moves `top` down to side `dir` and its child on the other side up into its
// place. Every node keeps its colour; since colours live in the links, they
// are rewritten to follow the nodes.
void rotate(TreeNode** tree, TreeNode* top, int dir) {
  const int up_side = 1 - dir;
  TreeNode* up = top->child[up_side];
  TreeNode* parent = top->parent;
  const int8_t top_colour = colour_of(top);
  const int8_t up_colour = top->link_colour[up_side];
  TreeNode* inner = up->child[dir];

  top->child[up_side] = inner;
  top->link_colour[up_side] = up->link_colour[dir];
  if (inner) inner->parent = top;

  replace(tree, parent, top, up);
  if (parent) parent->link_colour[side_of(up)] = up_colour;

  up->child[dir] = top;
  up->link_colour[dir] = top_colour;
  top->parent = up;
}

TreeNode* extreme(TreeNode* node, int side) {
  if (!node) return nullptr;
  while (node->child[side]) node = node->child[side];
  return node;
}

TreeNode* step(TreeNode* root, TreeNode* node, int side) {
  if (!node) return extreme(root, 1 - side);
  if (node->child[side]) return extreme(node->child[side], 1 - side);
  while (node->parent && node->parent->child[side] == node) node = node->parent;
  return node->parent;
}

void fix_after_insert(TreeNode** tree, TreeNode* node) {
  for (;;) {
    TreeNode* parent = node->parent;
    if (!parent || !is_red(parent)) return;
    TreeNode* grand = parent->parent;  // a red node is never the root
    const int parent_side = side_of(parent);
    TreeNode* uncle = grand->child[1 - parent_side];
    if (is_red(uncle)) {
      grand->link_colour[0] = kBlack;
      grand->link_colour[1] = kBlack;
      paint(grand, kRed);
      node = grand;
      continue;
    }
    if (side_of(node) != parent_side) {
      rotate(tree, parent, parent_side);
      parent = node;
    }
    rotate(tree, grand, 1 - parent_side);
    paint(parent, kBlack);
    paint(grand, kRed);
    return;
  }
}

// Restores equal black heights for a black node that is about to be removed
// as a leaf; `node` stays in place (and a leaf) throughout.
void fix_before_remove(TreeNode** tree, TreeNode* node) {
  while (node->parent && !is_red(node)) {
    TreeNode* parent = node->parent;
    const int side = side_of(node);
    TreeNode* sibling = parent->child[1 - side];  // exists: node is black
    if (is_red(sibling)) {
      rotate(tree, parent, side);
      paint(sibling, kBlack);
      paint(parent, kRed);
      sibling = parent->child[1 - side];
    }
    TreeNode* near = sibling->child[side];
    TreeNode* far = sibling->child[1 - side];
    if (!is_red(near) && !is_red(far)) {
      paint(sibling, kRed);
      node = parent;
      continue;
    }
    if (!is_red(far)) {
      rotate(tree, sibling, 1 - side);
      paint(near, kBlack);
      paint(sibling, kRed);
      far = sibling;
      sibling = near;
    }
    const int8_t parent_colour = colour_of(parent);
    rotate(tree, parent, side);
    paint(sibling, parent_colour);
    paint(parent, kBlack);
    paint(far, kBlack);
    return;
  }
  paint(node, kBlack);
}

}  // namespace

TreeNode* TreeFindSlot(TreeNode* root, TreeCompare compare, const void* context, TreeNode** slot) {
  TreeNode* match = nullptr;
  TreeNode* below = nullptr;
  for (TreeNode* node = root; node;) {
    const int order = compare(context, node);
    if (order > 0) {
      below = node;
      node = node->child[1];
    } else {
      if (order == 0) match = node;
      node = node->child[0];
    }
  }
  if (slot) *slot = below;
  return match;
}

TreeNode* TreeFind(TreeNode* root, TreeCompare compare, const void* context) {
  return TreeFindSlot(root, compare, context, nullptr);
}

TreeNode* TreeFindBelow(TreeNode* root, TreeCompare compare, const void* context) {
  TreeNode* below = nullptr;
  TreeFindSlot(root, compare, context, &below);
  return below;
}

void TreeInsertAfter(TreeNode** tree, TreeNode* position, TreeNode* node) {
  node->child[0] = node->child[1] = nullptr;
  node->link_colour[0] = node->link_colour[1] = kNoChild;

  TreeNode* at;
  int side;
  if (!position) {
    at = extreme(*tree, 0);
    side = 0;
  } else if (!position->child[1]) {
    at = position;
    side = 1;
  } else {
    at = extreme(position->child[1], 0);
    side = 0;
  }
  node->parent = at;
  if (!at) {
    *tree = node;
    return;
  }
  at->child[side] = node;
  at->link_colour[side] = kRed;
  fix_after_insert(tree, node);
}

void TreeRemove(TreeNode** tree, TreeNode* node) {
  // The node that leaves the structure has at most one child: the node
  // itself, or its predecessor standing in for it.
  TreeNode* leaving = node;
  if (node->child[0] && node->child[1]) leaving = extreme(node->child[0], 1);

  const int only = leaving->child[0] ? 0 : leaving->child[1] ? 1 : -1;
  if (only >= 0) {
    // A lone child is a red leaf: lift it so that `leaving` becomes a red
    // leaf whose removal changes no black height.
    TreeNode* child = leaving->child[only];
    const int8_t colour = colour_of(leaving);
    rotate(tree, leaving, 1 - only);
    paint(child, colour);
    paint(leaving, kRed);
  } else if (!is_red(leaving)) {
    fix_before_remove(tree, leaving);
  }

  TreeNode* parent = leaving->parent;
  if (!parent) {
    *tree = nullptr;
  } else {
    const int side = side_of(leaving);
    parent->child[side] = nullptr;
    parent->link_colour[side] = kNoChild;
  }

  if (leaving != node) {
    replace(tree, node->parent, node, leaving);
    for (int side = 0; side < 2; ++side) {
      leaving->child[side] = node->child[side];
      leaving->link_colour[side] = node->link_colour[side];
      if (leaving->child[side]) leaving->child[side]->parent = leaving;
    }
  }

  node->parent = nullptr;
  node->child[0] = node->child[1] = nullptr;
  node->link_colour[0] = node->link_colour[1] = kNoChild;
}

TreeNode* TreeNext(TreeNode* root, TreeNode* node) { return step(root, node, 1); }

TreeNode* TreePrev(TreeNode* root, TreeNode* node) { return step(root, node, 0); }

}  // namespace sm
