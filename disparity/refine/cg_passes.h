// The updates and sums of the bilateral solver's conjugate-gradient iteration
// that follow alpha, fused into one pass with the bits of the Eigen
// expressions named below, sums included.
//
// Eigen sums a vector of packets with two packet accumulators taking the
// packets in turn (the last one of an odd count added after the two are
// combined), then adds the packet's lanes and the elements past the last
// whole packet one by one. The fused pass forms its sums in that order,
// with Eigen's own packet operations, so that the packet and scalar parts of
// each element are also rounded (and on NEON flushed) as Eigen's are. Where
// Eigen does not vectorise floats, or the vectors are shorter than two
// packets, the Eigen expressions themselves are evaluated.
#ifndef DISPARITY_REFINE_CG_PASSES_H
#define DISPARITY_REFINE_CG_PASSES_H

#include <Eigen/Core>

// x += alpha * p; residual -= alpha * product; returns residual.squaredNorm()
// and sets *preconditioned to residual.dot(inverse.cwiseProduct(residual)),
// both of the new residual. All six vectors have the same size.
float UpdateResidual(float alpha, const Eigen::VectorXf& p, const Eigen::VectorXf& product,
                     const Eigen::VectorXf& inverse, Eigen::VectorXf& x, Eigen::VectorXf& residual,
                     float* preconditioned);

#endif
