#pragma once
// How far trees keep from the camera paths. fb-worldgen places the trees and the tree-line cards
// by these rules and tests/assets checks the generated scene against them, key by key.

namespace fbgen {

// Every vertex of every tree-line card (bb_treeline_leaves_NN) is at least this far from every
// camera key's eye: a flat card only reads as a distant tree line.
constexpr double kTreeLineClearance = 420;
// Every vertex of every tree (Fir/Birch/Oak_cluster_NN_trunks and _needles/_leaves) and bush
// (Bush_twig_NN) is at least this far from every camera key's eye, so none fills the lens.
constexpr double kTreeEyeClearance = 24;
// ... and at least kSightRadius from the first kSightLength units of every key's line of sight
// (from the eye along the view direction), so no tree stands in the middle of a shot's view.
constexpr double kSightLength = 160;
constexpr double kSightRadius = 16;
// Every vertex of the far grass cards (Grass_patch_far_NN) is at least this far from every
// camera key's eye.
constexpr double kFarGrassClearance = 30;

}  // namespace fbgen
