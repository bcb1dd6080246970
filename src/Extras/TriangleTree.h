#pragma once
// The builder of a mesh's triangle tree (Mesh::BuildTriangleTree) and its debug drawings.

#include "Scene/Mesh.h"

#include <vector>

// The deepest level of a triangle tree (the root is level 0): its nodes are always leaves.
constexpr int kTriangleTreeDepth = 6;

// Builds node as the cube of edge size round centre: keeps the candidates that touch or enter
// it (positions in the mesh's space); with two or more kept above the deepest level it gets 8
// children of half the size, in the sign order (+,+,+), (+,+,-), (-,+,-), (-,+,+), (+,-,+),
// (+,-,-), (-,-,-), (-,-,+) of their offset, and keeps none itself; otherwise it is a leaf of
// the kept ones.
void BuildTriangleTreeNode(TriangleTreeNode& node, float size, const D3DXVECTOR3& centre,
                           const std::vector<TriangleTreeNode::CTriangle>& candidates,
                           const std::vector<D3DXVECTOR3>& positions, int depth);
